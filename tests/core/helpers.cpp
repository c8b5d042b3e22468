/*
 * Builds numbered test data, drives sockets and scripted peers with it, and gathers what they send
 * or report. A payload is fully determined by its number and size, and its first four bytes hold
 * the number, so a receiver can read the number and rebuild the expected bytes for comparison.
 * Taps and collectors work on the datagrams instead and pick them by sequence number or type.
 * Results of connect callbacks go through one map shared by all callers, guarded by a lock,
 * because the library may report them from its own thread.
 */
#include "tests/core/helpers.h"

#include <fstream>
#include <numeric>

namespace zyt::test {

namespace {

// By socket id and apart from the callers, since a callback may still be running when its socket has been closed.
std::mutex callbackLock;
// Entries stay after their socket is gone.
std::map<int, int> callbackErrors;

} // namespace

Bytes payload(int n, size_t size)
{
    // The number serves as the seed, then overwrites the first four bytes, so `size` must be at
    // least 4.
    Bytes bytes = randomBytes(size, static_cast<uint64_t>(n));
    std::copy_n(bigEndian({static_cast<uint32_t>(n)}).begin(), sizeof(uint32_t), bytes.begin());
    return bytes;
}

int numberOf(const Bytes& payload)
{
    return static_cast<int>(wordsOf(payload).at(0));
}

Bytes payloads(int count, size_t size)
{
    Bytes all;
    for (int n = 0; n < count; ++n)
        append(all, payload(n, size));
    return all;
}

void sendPackets(const ScriptedPeer& peer, const std::vector<int>& numbers, size_t size)
{
    for (const int n : numbers)
        peer.send(peer.data(n, payload(n, size)));
}

std::vector<int> range(int first, int end)
{
    // `end` must not lie below `first`, since a negative difference would turn into a huge size.
    std::vector<int> numbers(end - first);
    std::iota(numbers.begin(), numbers.end(), first);
    return numbers;
}

Datagrams putInFlight(ScriptedLink& link, int count)
{
    Datagrams packets;
    for (int n = 0; n < count; ++n) {
        link.socket.send(payload(n));
        // Waiting for each packet before sending the next keeps payload n in packet n. This counts
        // from the start of the connection, so nothing may have been sent on it before.
        packets.push_back(link.peer.await([&](const Datagram& data) { return data.sequence() == link.peer.seq(n); }));
    }
    return packets;
}

Datagrams untilIdle(ScriptedPeer& peer)
{
    Datagrams all = peer.sync();
    peer.await([&](const Datagram& datagram) {
        // The condition also does the collecting, so the keep-alive that ends the wait is the last
        // element.
        all.push_back(datagram);
        return datagram.is(Control::KeepAlive);
    });
    return all;
}

std::vector<Words> bodiesOf(Control type, const Datagrams& datagrams)
{
    std::vector<Words> bodies;
    for (const Datagram& datagram : datagrams)
        if (datagram.is(type))
            bodies.push_back(datagram.words());
    return bodies;
}

Tap losing(const std::vector<int>& numbers)
{
    // The numbers are copied into the tap, which outlives the argument. Parity passes because it
    // carries the number of a data packet and would otherwise be lost along with it.
    return [numbers](Direction, Datagram& datagram) {
        return !datagram.isData() || datagram.isParity() || datagram.isRetransmitted() ||
               std::count(numbers.begin(), numbers.end(), static_cast<int>(datagram.sequence())) == 0;
    };
}

Words sequencesOf(const Datagrams& datagrams)
{
    Words sequences;
    for (const Datagram& datagram : datagrams)
        if (datagram.isData())
            sequences.push_back(datagram.sequence());
    return sequences;
}

ScriptedLink messageLink(const Options& options)
{
    Handshake offer = handshakeFor(Mode::File);
    offer.blocks[0] = termsBlock(Command::Request, flag::MESSAGES);
    return {Mode::File, Options{{ZYTO_MESSAGEAPI, true}} + options, offer};
}

std::vector<int> play(const Socket& from, const Socket& to, int count)
{
    // Otherwise a stall of the machine would cost messages.
    from.set(ZYTO_SNDDROPDELAY, -1);
    // Sizes run from 16 to 1316 bytes: message 14 has 16 + 1358 % 1301 = 73.
    const auto message = [](int n) { return payload(n, 16 + n * 97 % 1301); };
    const std::jthread source([&](const std::stop_token& stop) {
        // Numbering continues past `count` at a slower pace until the function returns and the
        // thread is stopped.
        for (int n = 0; !stop.stop_requested(); ++n) {
            const Bytes bytes = message(n);
            zyt_send(from, bytes.data(), static_cast<int>(bytes.size()));
            std::this_thread::sleep_for(n < count ? 500us : 10ms);
        }
    });
    std::vector<int> delivered;
    // The first number from `count` on ends the loop. Messages that arrive changed are left out of
    // the result.
    for (Bytes bytes = to.receive(); numberOf(bytes) < count; bytes = to.receive())
        if (bytes == message(numberOf(bytes)))
            delivered.push_back(numberOf(bytes));
    return delivered;
}

bool becomesConnected(const Socket& socket)
{
    return eventually([&] { return socket.state() == ZYT_SOCK_CONNECTED; });
}

bool isBroken(const Socket& socket)
{
    return socket.state() >= ZYT_SOCK_BROKEN;
}

bool breaks(const Socket& socket)
{
    return eventually([&] { return isBroken(socket); });
}

Poller::Poller(const Socket& socket, int events)
{
    EXPECT_EQ(zyt_epoll_add_usock(id_, socket, &events), 0);
}

int Poller::wait(std::chrono::milliseconds patience) const
{
    ZYT_EPOLL_EVENT_STR ready{};
    return zyt_epoll_uwait(id_, &ready, 1, patience.count()) > 0 ? ready.events : 0;
}

Caller::Caller(Mode mode, const Options& options) : socket(mode, Options{NON_BLOCKING} + options)
{
    // A C callback can't capture anything, so the code is filed under the socket's id in the
    // shared map.
    const auto note = [](void*, int id, int code, const sockaddr*, int) {
        const std::lock_guard lock(callbackLock);
        // emplace leaves an existing entry alone, so a later call doesn't replace the first code.
        callbackErrors.emplace(id, code);
    };
    EXPECT_EQ(zyt_connect_callback(socket, note, nullptr), 0);
}

int Caller::error() const
{
    const std::lock_guard lock(callbackLock);
    const auto found = callbackErrors.find(socket);
    return found == callbackErrors.end() ? 0 : found->second;
}

int Caller::awaitError() const
{
    return eventually([&] { return error() != 0; }) ? error() : 0;
}

// mkstemp creates the file and writes its final name over the X's in `path_`, so the stream below
// opens that same file.
TemporaryFile::TemporaryFile(const Bytes& content) : path_(testing::TempDir() + "zyt-XXXXXX")
{
    ::close(::mkstemp(path_.data()));
    std::ofstream(path_, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

TemporaryFile::~TemporaryFile()
{
    ::unlink(path());
}

Bytes TemporaryFile::content() const
{
    std::ifstream file(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

} // namespace zyt::test

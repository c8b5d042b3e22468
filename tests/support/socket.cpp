#include "tests/support/socket.h"

#include "tests/support/wait.h"

#include <future>
#include <stdexcept>

namespace zyt::test {

namespace {

constexpr size_t CHUNK_BYTES = 65536;

int checked(int result, const std::string& call)
{
    if (result < 0)
        throw std::runtime_error(call + ": " + zyt_getlasterror_str());
    return result;
}

Options presetOf(Mode mode)
{
    const int patienceMs = std::chrono::milliseconds(PATIENCE).count();
    return {{ZYTO_TRANSTYPE, mode == Mode::File ? ZYT_TRANSTYPE_FILE : ZYT_TRANSTYPE_LIVE},
            {ZYTO_SENDTIMEOUT, patienceMs},
            {ZYTO_RECVTIMEOUT, patienceMs},
            {ZYTO_CONNTIMEO, patienceMs},
            // Longer than any wait, or a break would end a wait that something else should have ended.
            {ZYTO_PEERIDLETIMEO, 3 * patienceMs}};
}

} // namespace

Options operator+(Options first, const Options& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

int errorOf(int64_t result)
{
    return result < 0 ? zyt_getlasterror(nullptr) : 0;
}

Socket::Socket() : id_(checked(zyt_create_socket(), "create")) {}

Socket::Socket(Mode mode, const Options& options) : Socket()
{
    set(presetOf(mode) + options);
}

Socket& Socket::operator=(Socket&& other) noexcept
{
    const Socket former(std::exchange(id_, std::exchange(other.id_, -1)));
    return *this;
}

Socket::~Socket()
{
    if (id_ < 0)
        return;
    const linger off{0, 0};
    zyt_setsockflag(id_, ZYTO_LINGERTIME, &off, sizeof off);
    zyt_close(id_);
}

void Socket::set(const Options& options) const
{
    for (const Option& option : options)
        checked(zyt_setsockflag(id_, option.id, option.value.data(), static_cast<int>(option.value.size())),
                "set option " + std::to_string(option.id));
}

int Socket::read(ZYT_SOCKOPT option, void* value, int room) const
{
    checked(zyt_getsockflag(id_, option, value, &room), "get option " + std::to_string(option));
    return room;
}

std::string Socket::text(ZYT_SOCKOPT option) const
{
    char value[1024];
    return std::string(value, read(option, value, sizeof value));
}

Address Socket::bind(const Address& local) const
{
    checked(zyt_bind(id_, local.get(), local.size()), "bind");
    return address();
}

Address Socket::listen(const Address& local, int backlog) const
{
    const Address bound = bind(local);
    checked(zyt_listen(id_, backlog), "listen");
    return bound;
}

Address Socket::address() const
{
    Address own;
    int size = sizeof own.storage;
    checked(zyt_getsockname(id_, own.get(), &size), "getsockname");
    return own;
}

Socket Socket::accept() const
{
    // A caller has its answer a moment before the connection is queued.
    int accepted = -1;
    (void)eventually([&] { return errorOf(accepted = zyt_accept(id_, nullptr, nullptr)) != ZYT_E_NO_DATA; });
    return adopt(checked(accepted, "accept"));
}

int Socket::connect(const Address& remote, int isn) const
{
    return errorOf(isn < 0 ? zyt_connect(id_, remote.get(), remote.size())
                           : zyt_connect_debug(id_, remote.get(), remote.size(), isn));
}

void Socket::close() const
{
    checked(zyt_close(id_), "close");
}

CBytePerfMon Socket::stats(bool clear) const
{
    CBytePerfMon record{};
    checked(zyt_bistats(id_, &record, clear, true), "statistics");
    return record;
}

void Socket::send(const Bytes& bytes) const
{
    for (size_t at = 0; at < bytes.size();)
        at += checked(zyt_send(id_, &bytes[at], static_cast<int>(bytes.size() - at)), "send");
}

Bytes Socket::receive(size_t room) const
{
    Bytes bytes(room);
    bytes.resize(checked(zyt_recv(id_, bytes.data(), static_cast<int>(room)), "receive"));
    return bytes;
}

Bytes Socket::receiveUpTo(size_t size) const
{
    // A live socket refuses a buffer smaller than a payload, whatever is waiting.
    const size_t spare = get<bool>(ZYTO_MESSAGEAPI) ? CHUNK_BYTES : 0;
    Bytes bytes(size + spare);
    size_t filled = 0;
    while (filled < size) {
        const int received = zyt_recv(id_, &bytes[filled], static_cast<int>(bytes.size() - filled));
        if (received <= 0)
            break;
        filled += received;
    }
    bytes.resize(filled);
    return bytes;
}

int Socket::receiveError() const
{
    Bytes room(CHUNK_BYTES);
    return errorOf(zyt_recv(id_, room.data(), static_cast<int>(room.size())));
}

Bytes transfer(const Socket& from, const Socket& to, const Bytes& bytes)
{
    const size_t payload = from.get(ZYTO_PAYLOADSIZE);
    const size_t piece = payload > 0 ? payload : CHUNK_BYTES;
    auto sending = std::async(std::launch::async, [&] {
        for (size_t at = 0; at < bytes.size(); at += piece)
            from.send(Bytes(bytes.begin() + at, bytes.begin() + std::min(at + piece, bytes.size())));
    });
    Bytes received = to.receiveUpTo(bytes.size());
    sending.get();
    return received;
}

} // namespace zyt::test

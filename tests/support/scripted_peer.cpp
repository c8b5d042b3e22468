#include "tests/support/scripted_peer.h"

#include "tests/support/wait.h"

#include <future>
#include <stdexcept>

namespace zyt::test {

using std::chrono::steady_clock;

namespace {

constexpr uint32_t LIVE_LATENCY_MS = 120;
constexpr uint32_t COOKIE = 0x0C00C1E5;

const Handshake INDUCTION{.version = 4, .type = Handshake::LEGACY_TYPE, .request = step::INDUCTION};

} // namespace

Handshake handshakeFor(Mode mode, Command terms)
{
    if (mode == Mode::Live)
        return {.blocks = {termsBlock(terms, flag::LIVE, LIVE_LATENCY_MS, LIVE_LATENCY_MS)}};
    const uint32_t flags = flag::MESSAGES | (terms == Command::Request ? flag::STREAM : 0);
    return {.blocks = {termsBlock(terms, flags), textBlock(Command::Congestion, "file")}};
}

Handshake legacyHandshake()
{
    return {.version = 4, .type = Handshake::LEGACY_TYPE};
}

Datagram ScriptedPeer::data(int n, Bytes payload, uint32_t marks) const
{
    return dataPacket(seq(n), marks | static_cast<uint32_t>(n + 1), std::move(payload));
}

void ScriptedPeer::send(Datagram datagram) const
{
    if (datagram.destination == 0)
        datagram.destination = remoteId;
    if (datagram.timestamp == 0)
        datagram.timestamp = static_cast<uint32_t>((steady_clock::now() - start_) / std::chrono::microseconds(1));
    socket_.send(remote, datagram.bytes());
}

void ScriptedPeer::send(Handshake handshake) const
{
    handshake.socketId = ID;
    handshake.isn = isn;
    send(handshake.datagram());
}

Datagram ScriptedPeer::receive()
{
    const auto bytes = socket_.receive(remote, PATIENCE);
    if (!bytes)
        throw std::runtime_error("the scripted peer received nothing");
    return Datagram::parse(*bytes).value();
}

Datagram ScriptedPeer::await(const std::function<bool(const Datagram&)>& wanted)
{
    for (const auto deadline = steady_clock::now() + PATIENCE; steady_clock::now() < deadline;)
        if (Datagram datagram = receive(); wanted(datagram))
            return datagram;
    throw std::runtime_error("the scripted peer did not receive what it waited for");
}

Datagram ScriptedPeer::await(Control type)
{
    return await([&](const Datagram& datagram) { return datagram.is(type); });
}

Datagram ScriptedPeer::await(Command command)
{
    return await([&](const Datagram& datagram) { return datagram.is(command); });
}

Datagram ScriptedPeer::awaitData()
{
    return await(&Datagram::isData);
}

Datagrams ScriptedPeer::awaitData(size_t count)
{
    Datagrams packets(count);
    for (Datagram& packet : packets)
        packet = awaitData();
    return packets;
}

Datagram ScriptedPeer::awaitAck(int n)
{
    return await([&](const Datagram& ack) {
        return ack.is(Control::Ack) && ack.words().size() > 1 && ack.words()[0] == seq(n);
    });
}

Handshake ScriptedPeer::awaitHandshake()
{
    return Handshake::parse(await(Control::Handshake)).value();
}

Handshake ScriptedPeer::awaitHandshake(int32_t request)
{
    const Datagram found = await([&](const Datagram& datagram) {
        return datagram.is(Control::Handshake) && Handshake::parse(datagram).value().request == request;
    });
    return *Handshake::parse(found);
}

Datagrams ScriptedPeer::sync()
{
    Datagrams meanwhile;
    // Twice, since an answer to a handshake may overtake the other answers to the same batch of datagrams.
    for (int round = 0; round < 2; ++round) {
        send(INDUCTION);
        await([&](const Datagram& datagram) {
            meanwhile.push_back(datagram);
            const auto answer = Handshake::parse(datagram);
            return answer &&
                   (remoteId == 0 ? answer->request == step::INDUCTION : answer->version == INDUCTION.version);
        });
        meanwhile.pop_back();
    }
    return meanwhile;
}

Handshake ScriptedPeer::induce(const Address& listener)
{
    remote = listener;
    remoteId = 0;
    send(INDUCTION);
    return awaitHandshake(step::INDUCTION);
}

Handshake ScriptedPeer::call(const Address& listener, Handshake conclusion)
{
    conclusion.cookie = induce(listener).cookie;
    send(conclusion);
    const Handshake answer = awaitHandshake();
    if (answer.request == step::CONCLUSION)
        remoteId = answer.socketId;
    return answer;
}

Handshake ScriptedPeer::awaitCaller(uint32_t version)
{
    Handshake induction = awaitHandshake(step::INDUCTION);
    remoteId = induction.socketId;
    isn = induction.isn;
    induction.version = version;
    induction.type = version > 4 ? Handshake::MAGIC : Handshake::LEGACY_TYPE;
    induction.cookie = COOKIE;
    send(induction.datagram());
    return awaitHandshake(step::CONCLUSION);
}

ScriptedLink::ScriptedLink(Mode mode, const Options& options, const Handshake& offer, Role role)
{
    if (role == Role::Accepted) {
        listener = Socket(mode, options);
        conclusion = peer.call(listener.listen(), offer);
        if (conclusion.request != step::CONCLUSION)
            throw std::runtime_error("the listener answered " + std::to_string(conclusion.request));
        socket = listener.accept();
        return;
    }
    socket = Socket(mode, options);
    auto connecting = std::async(std::launch::async, [&] { return socket.connect(peer.address(), ScriptedPeer::ISN); });
    conclusion = peer.awaitCaller(offer.version);
    peer.send(offer);
    if (const int error = connecting.get())
        throw std::runtime_error(std::string("connect: ") + zyt_strerror(error, 0));
}

} // namespace zyt::test

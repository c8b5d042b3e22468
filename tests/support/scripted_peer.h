// A peer that is played by the test: it sends only what it is told to, and has no thread and no timers. A wait that
// runs out of patience throws.
#pragma once

#include "tests/support/datagram.h"
#include "tests/support/socket.h"

#include <functional>

namespace zyt::test {

/// The handshake of a version-5 peer with the defaults of that mode; `terms` is `Request` or `Response`.
Handshake handshakeFor(Mode mode, Command terms = Command::Request);
/// The handshake of a version-4 peer.
Handshake legacyHandshake();

class ScriptedPeer {
public:
    static constexpr uint32_t ID = 0x01020304;
    /// Just below the wrap, so that every script of a few packets crosses it.
    static constexpr uint32_t ISN = 0x7FFFFFFC;

    const Address& address() const { return socket_.address(); }
    /// The sequence number of packet `n`, counted from 0, in either direction.
    uint32_t seq(int n) const { return (isn + static_cast<uint32_t>(n)) & SEQUENCE_MASK; }
    /// Packet `n` as a message of its own, numbered `n + 1`.
    Datagram data(int n, Bytes payload, uint32_t marks = mark::SOLO) const;

    /// Sends to `remote`. A destination of 0 becomes `remoteId`, and a timestamp of 0 the present.
    void send(Datagram datagram) const;
    /// Sends it with this peer's socket id and ISN.
    void send(Handshake handshake) const;

    /// The next datagram. Its sender becomes `remote`.
    Datagram receive();
    /// These skip datagrams until one of the wanted kind comes.
    Datagram await(const std::function<bool(const Datagram&)>& wanted);
    Datagram await(Control type);
    Datagram await(Command command);
    Datagram awaitData();
    Datagrams awaitData(size_t count);
    /// The first full ACK of everything before packet `n`.
    Datagram awaitAck(int n);
    Handshake awaitHandshake();
    Handshake awaitHandshake(int32_t request);

    /// Returns once the library has handled all that was sent so far, with what it sent meanwhile: an induction is
    /// answered in its turn by listeners and by connected sockets, and changes nothing.
    Datagrams sync();

    /// As a caller: the first round trip, which returns the listener's answer with the cookie.
    Handshake induce(const Address& listener);
    /// As a caller: both round trips. Returns the answer to `conclusion`, which may be a rejection.
    Handshake call(const Address& listener, Handshake conclusion);
    /// As a listener of that version: answers a caller's induction and returns its conclusion.
    Handshake awaitCaller(uint32_t version = 5);

    Address remote;
    uint32_t remoteId = 0;
    uint32_t isn = ISN;

private:
    LoopbackSocket socket_{Address::unusedHost()};
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

/// A library socket connected to a scripted peer.
struct ScriptedLink {
    enum class Role { Accepted, Caller }; ///< Of the library's socket.

    explicit ScriptedLink(Mode mode, const Options& options = {}) : ScriptedLink(mode, options, handshakeFor(mode)) {}
    /// `offer` is the peer's conclusion.
    ScriptedLink(Mode mode, const Options& options, const Handshake& offer, Role role = Role::Accepted);

    ScriptedPeer peer;
    Socket listener = Socket::adopt(-1);
    Socket socket = Socket::adopt(-1);
    Handshake conclusion; ///< The library's.
};

} // namespace zyt::test

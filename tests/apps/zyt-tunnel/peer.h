// The programs at the ends of a tunnel: a connection or a listener of either scheme, behind one interface.
// Every call gives up after `PATIENCE`. One thread may send while another receives.
#pragma once

#include "tests/support/socket.h"
#include "zytcore/runtime/descriptor.h"

#include <atomic>
#include <string>

namespace zyt::test {

inline const std::string TCP = "tcp";
inline const std::string ZYT = "zyt";

/// What a peer found when it could receive no more.
enum class End { NotYet, Clean, Broken, TimedOut };

class Peer {
public:
    explicit Peer(Descriptor tcp);
    explicit Peer(Socket zyt) : zyt_(std::move(zyt)) {}

    /// A TCP peer takes only ZYTO_RCVBUF from the `options`. Throws if it cannot connect.
    static Peer connect(const std::string& scheme, const Address& to, const Options& options = {});

    /// False if the connection ended first.
    bool send(const Bytes& bytes) const;
    /// Sends on a TCP connection until the other side has stopped taking data.
    void fill() const;
    /// Receives until `size` bytes are there or `end` says why they are not.
    Bytes receive(size_t size = SIZE_MAX);
    End end() const { return end_; }
    /// Receives, and expects nothing but the end.
    End awaitEnd();

    /// Waits until the other side has acknowledged all that was sent.
    [[nodiscard]] bool flush() const;
    /// Closes as an application would.
    void close();
    /// Closes a TCP connection with a reset.
    void reset();

    const Socket& zyt() const { return zyt_; }

private:
    Descriptor tcp_;
    Socket zyt_ = Socket::adopt(-1);
    End end_ = End::NotYet;
};

class Server {
public:
    /// Bound, but refusing every call until `open`.
    explicit Server(std::string scheme, const Options& options = {}, int family = AF_INET);

    void open();
    const Address& address() const { return address_; }
    std::string uri() const;
    /// Throws if nobody calls.
    Peer accept() const;

private:
    const std::string scheme_;
    std::atomic<bool> open_{false};
    Descriptor tcp_;
    Socket zyt_ = Socket::adopt(-1);
    Address address_;
};

std::string uriOf(const std::string& scheme, const Address& address);

/// True if `size` random bytes that `from` sends, on a thread of its own, are what `to` receives.
[[nodiscard]] bool carries(const Peer& from, Peer& to, size_t size = 100, uint64_t seed = 1);

} // namespace zyt::test

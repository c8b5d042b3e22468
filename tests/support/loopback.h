// Loopback addresses and a plain UDP socket on them, for the fixtures that stand outside the library.
#pragma once

#include "tests/support/bytes.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <system_error>

namespace zyt::test {

struct Address {
    sockaddr_in6 storage{};

    /// 127.0.0.1 or ::1. Port 0 leaves the choice to the system.
    static Address loopback(int family = AF_INET, uint16_t port = 0)
    {
        if (family == AF_INET)
            return ipv4(INADDR_LOOPBACK, port);
        return {{AF_INET6, htons(port), 0, in6addr_loopback, 0}};
    }

    /// A loopback host that this process has not used yet. The library remembers the round-trip time of each host, and
    /// one connection of a test must not inherit it from another.
    static Address unusedHost()
    {
        static std::atomic<uint32_t> used{0};
        return ipv4(INADDR_LOOPBACK + ++used, 0);
    }

    static Address ipv4(uint32_t host, uint16_t port)
    {
        const sockaddr_in plain{AF_INET, htons(port), {htonl(host)}, {}};
        Address address;
        std::memcpy(&address.storage, &plain, sizeof plain);
        return address;
    }

    int family() const { return storage.sin6_family; }
    uint16_t port() const { return ntohs(storage.sin6_port); }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    int size() const { return family() == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6); }
    bool operator==(const Address& other) const { return std::memcmp(get(), other.get(), size()) == 0; }
};

/// An integer option of a system socket; -1 if it cannot be read.
inline int systemOption(int socket, int level, int option)
{
    int value = -1;
    socklen_t length = sizeof value;
    ::getsockopt(socket, level, option, &value, &length);
    return value;
}

class LoopbackSocket {
public:
    explicit LoopbackSocket(const Address& local = Address::loopback())
        : fd_(::socket(local.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        // As much as the system grants: only the test should decide what is lost.
        const int room = 64 << 20;
        socklen_t size = sizeof address_.storage;
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room) < 0 ||
            ::bind(fd_, local.get(), local.size()) < 0 || ::getsockname(fd_, address_.get(), &size) < 0)
            throw std::system_error(errno, std::generic_category(), "UDP socket");
    }

    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    ~LoopbackSocket() { ::close(fd_); }

    int fd() const { return fd_; }
    const Address& address() const { return address_; }

    void send(const Address& to, const Bytes& bytes) const
    {
        ::sendto(fd_, bytes.data(), bytes.size(), 0, to.get(), to.size());
    }

    /// The next datagram, whose sender goes into `from`, or nothing if none comes in time.
    std::optional<Bytes> receive(Address& from, std::chrono::milliseconds patience) const
    {
        pollfd readable{fd_, POLLIN, 0};
        if (patience.count() > 0 && ::poll(&readable, 1, static_cast<int>(patience.count())) <= 0)
            return std::nullopt;
        char buffer[16384];
        socklen_t size = sizeof from.storage;
        const ssize_t length = ::recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT, from.get(), &size);
        if (length < 0)
            return std::nullopt;
        return Bytes(buffer, buffer + length);
    }

private:
    int fd_;
    Address address_;
};

} // namespace zyt::test

// Socket addresses of either family, and the four words in which a handshake carries one. Plain values.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace zyt {

struct sockaddr_any {
    /// No address: all zero.
    sockaddr_any() = default;
    /// The wildcard address and port 0 of AF_INET or AF_INET6; no address for any other family.
    explicit sockaddr_any(int family);
    explicit sockaddr_any(const sockaddr_in& address);
    explicit sockaddr_any(const sockaddr_in6& address);
    /// A copy of an application's address. A `length` of 0 stands for that of the family. A missing address, one of
    /// another family or one that is too short gives no address, with `len` 0.
    sockaddr_any(const sockaddr* address, socklen_t length);

    /// As the constructor above, but nothing where that gives no address.
    static std::optional<sockaddr_any> from(const sockaddr* address, int length);

    int family() const { return sin6.sin6_family; }
    /// The length to give to system calls: that of the family, 0 for no address.
    socklen_t size() const { return family() == AF_INET ? sizeof sin : family() == AF_INET6 ? sizeof sin6 : 0; }
    sockaddr* get() { return &sa; }
    const sockaddr* get() const { return &sa; }

    /// In host byte order. Both families keep the port in the same place.
    uint16_t port() const { return ntohs(sin6.sin6_port); }
    void setPort(uint16_t port) { sin6.sin6_port = htons(port); }

    /// The host is 0.0.0.0 or ::, whatever the port.
    bool isWildcard() const;
    /// Same family and host, whatever the ports.
    bool sameHost(const sockaddr_any& other) const;
    bool operator==(const sockaddr_any& other) const { return port() == other.port() && sameHost(other); }

    /// "192.0.2.1:4200", "::1:4200" or "unknown:0".
    std::string str() const;

    union {
        sockaddr_in6 sin6{};
        sockaddr_in sin;
        sockaddr sa;
    };
    /// For system calls that fill in an address: the room at first, then the length of what they wrote.
    socklen_t len = sizeof(sockaddr_in6);
};

/// The bytes of an IP address in memory order: IPv4 in word 0 with the others zero, IPv6 in all four.
using AddressWords = std::array<uint32_t, 4>;

/// True if the 16 bytes at `address` begin with the prefix of ::ffff:a.b.c.d.
bool checkMappedIPv4(const void* address);

struct CIPAddress {
    static void ntop(const sockaddr_any& address, AddressWords& words);
    /// Sets the host of `address` from `words`, in the form that `peer` has: IPv4, IPv6 or IPv4-mapped. Family and
    /// port stay. Words that should hold an IPv4 address and do not are logged, and give the all-zero host.
    static void pton(sockaddr_any& address, const AddressWords& words, const sockaddr_any& peer);
    /// Equal hosts and ports, both read as IPv4 if `family` is AF_INET and as IPv6 otherwise.
    static bool ipcmp(const sockaddr* a, const sockaddr* b, int family = AF_INET);
    /// The host's bytes: decimal between dots for IPv4, hexadecimal between colons for IPv6.
    static std::string show(const sockaddr* address);
};

} // namespace zyt

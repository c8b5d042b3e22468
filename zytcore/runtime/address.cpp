// Copying, comparing and showing socket addresses, and their form in a handshake.
#include "zytcore/runtime/address.h"

#include "zytcore/runtime/logging.h"

#include <netdb.h>

#include <cstring>
#include <span>
#include <sstream>
#include <utility>

namespace zyt {
namespace {

/// What precedes the IPv4 address in ::ffff:a.b.c.d.
constexpr std::array<uint8_t, 12> MAPPED_PREFIX{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

template <typename Numbers>
std::string joined(const Numbers& numbers, const char* separator, std::ios_base& (*base)(std::ios_base&))
{
    std::ostringstream text;
    // Empty before the first number and the separator from then on, so none leads or trails.
    const char* before = "";
    // Widening to unsigned makes a byte print as a number; a uint8_t would go out as a character.
    for (const unsigned number : numbers)
        text << std::exchange(before, separator) << base << number;
    return text.str();
}

/// The IPv4 address in `words`. Which form it has depends on the family of the socket that the peer uses.
std::optional<in_addr_t> carriedIPv4(const AddressWords& words)
{
    if (checkMappedIPv4(words.data()))
        return words[3];
    if (words[1] == 0 && words[2] == 0 && words[3] == 0)
        return words[0];

    // The halves are read in the machine's own byte order, so on a little-endian one the bytes 20
    // 01 are logged as 120.
    std::array<uint16_t, 8> halves;
    std::memcpy(halves.data(), words.data(), sizeof halves);
    ZYT_LOG(inlog.Error,
            "pton: IPE or net error: can't determine IPv4 carryover format: " << joined(halves, ":", std::hex));
    return std::nullopt;
}

in6_addr mappedIPv4(in_addr_t host)
{
    in6_addr mapped{};
    std::memcpy(mapped.s6_addr, MAPPED_PREFIX.data(), MAPPED_PREFIX.size());
    // The host is in network byte order already, so its four bytes go behind the prefix unchanged.
    std::memcpy(mapped.s6_addr + MAPPED_PREFIX.size(), &host, sizeof host);
    return mapped;
}

/// `address` as one of `family`, whatever its own family field says.
sockaddr_any readAs(int family, const sockaddr* address)
{
    // The family fixes how many bytes are copied, so the caller must have that many readable at
    // the address: 16 for AF_INET, 28 for AF_INET6.
    sockaddr_any result(family);
    std::memcpy(&result.sin6, address, result.size());
    // The copy has just overwritten the family with the caller's, which may differ.
    result.sin6.sin6_family = static_cast<sa_family_t>(family);
    return result;
}

} // namespace

sockaddr_any::sockaddr_any(int family)
{
    if (family == AF_INET || family == AF_INET6) {
        sin6.sin6_family = static_cast<sa_family_t>(family);
        // size() depends on the family, which therefore has to be set first.
        len = size();
    }
}

sockaddr_any::sockaddr_any(const sockaddr_in& address)
    : sockaddr_any(readAs(AF_INET, reinterpret_cast<const sockaddr*>(&address)))
{}

sockaddr_any::sockaddr_any(const sockaddr_in6& address)
    : sockaddr_any(readAs(AF_INET6, reinterpret_cast<const sockaddr*>(&address)))
{}

sockaddr_any::sockaddr_any(const sockaddr* address, socklen_t length) : len(0)
{
    // Even the shorter IPv4 form must fit before the family is read. A length of 20 is enough for
    // AF_INET but gives no address for AF_INET6.
    const auto holds = [length](size_t size) { return length == 0 || length >= size; };
    if (!address || !holds(sizeof sin))
        return;
    if (address->sa_family == AF_INET || (address->sa_family == AF_INET6 && holds(sizeof sin6)))
        *this = readAs(address->sa_family, address);
}

std::optional<sockaddr_any> sockaddr_any::from(const sockaddr* address, int length)
{
    const sockaddr_any copy(address, static_cast<socklen_t>(length));
    if (copy.len == 0)
        return std::nullopt;
    return copy;
}

bool sockaddr_any::isWildcard() const
{
    // Without the size check, no address at all would equal the all-zero value built here and pass
    // for a wildcard.
    return size() != 0 && sameHost(sockaddr_any(family()));
}

bool sockaddr_any::sameHost(const sockaddr_any& other) const
{
    if (family() != other.family())
        return false;
    if (family() == AF_INET)
        return sin.sin_addr.s_addr == other.sin.sin_addr.s_addr;
    // Only the 16 address bytes count, not the scope id or flow label. Two values without an
    // address are all zero here and compare equal.
    return std::memcmp(&sin6.sin6_addr, &other.sin6.sin6_addr, sizeof(in6_addr)) == 0;
}

std::string sockaddr_any::str() const
{
    if (size() == 0)
        return "unknown:0";
    std::array<char, NI_MAXHOST> host;
    // The numeric flags keep this from asking a name server. If the call fails, the text has an
    // empty host, as in ":4200".
    const bool shown =
        getnameinfo(get(), size(), host.data(), host.size(), nullptr, 0, NI_NUMERICHOST | NI_NUMERICSERV) == 0;
    return std::string(shown ? host.data() : "") + ":" + std::to_string(port());
}

bool checkMappedIPv4(const void* address)
{
    return std::memcmp(address, MAPPED_PREFIX.data(), MAPPED_PREFIX.size()) == 0;
}

void CIPAddress::ntop(const sockaddr_any& address, AddressWords& words)
{
    // The address stays in network byte order; the zero words behind it are what carriedIPv4
    // recognizes this form by.
    if (address.family() == AF_INET)
        words = {address.sin.sin_addr.s_addr, 0, 0, 0};
    else
        std::memcpy(words.data(), &address.sin6.sin6_addr, sizeof words);
}

void CIPAddress::pton(sockaddr_any& address, const AddressWords& words, const sockaddr_any& peer)
{
    if (peer.family() == AF_INET) {
        address.sin.sin_addr.s_addr = carriedIPv4(words).value_or(INADDR_ANY);
    } else if (checkMappedIPv4(&peer.sin6.sin6_addr)) {
        const auto host = carriedIPv4(words);
        address.sin6.sin6_addr = host ? mappedIPv4(*host) : in6_addr{};
    } else {
        std::memcpy(&address.sin6.sin6_addr, words.data(), sizeof words);
    }
}

bool CIPAddress::ipcmp(const sockaddr* a, const sockaddr* b, int family)
{
    // Both sides are read as the same family whatever their own fields say, so both must be as
    // long as that family's structure.
    const int readFamily = family == AF_INET ? AF_INET : AF_INET6;
    return readAs(readFamily, a) == readAs(readFamily, b);
}

std::string CIPAddress::show(const sockaddr* address)
{
    // Length 0 trusts the family field for the size. A null pointer gives no address and ends at
    // the last line.
    const sockaddr_any copy(address, 0);
    if (copy.family() == AF_INET)
        return joined(std::span(reinterpret_cast<const uint8_t*>(&copy.sin.sin_addr), sizeof(in_addr)), ".", std::dec);
    // One number for each of the 16 bytes, without padding or shortening, so ::1 shows fifteen
    // zeros and then 1.
    if (copy.family() == AF_INET6)
        return joined(copy.sin6.sin6_addr.s6_addr, ":", std::hex);
    return "(unsupported sockaddr type)";
}

} // namespace zyt

// Socket addresses and their form in a handshake.
#include "zytcore/runtime/address.h"

#include "tests/runtime/log_redirect.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace zyt {
namespace {

// Checks how socket addresses are built from text or raw memory, printed, compared, and carried as
// four 32-bit words. The tests get their addresses from at(), which takes a host with a colon for
// IPv6 and anything else for IPv4, and which fails the running test if inet_pton rejects the text.
// wordsOf() puts such an address through ntop, and the handshake test gives those words to pton
// together with a peer address, whose form decides how they are read back.
sockaddr_any at(const std::string& host, uint16_t port = 4200)
{
    const bool isIPv6 = host.find(':') != std::string::npos;
    sockaddr_any address(isIPv6 ? AF_INET6 : AF_INET);
    void* bytes = isIPv6 ? static_cast<void*>(&address.sin6.sin6_addr) : &address.sin.sin_addr;
    EXPECT_EQ(inet_pton(address.family(), host.c_str(), bytes), 1);
    address.setPort(port);
    return address;
}

AddressWords wordsOf(const std::string& host)
{
    // The nines show up in a comparison if ntop leaves a word unwritten; for IPv4 the last three
    // must come back as 0.
    AddressWords words{9, 9, 9, 9};
    CIPAddress::ntop(at(host), words);
    return words;
}

TEST(Address, Texts)
{
    EXPECT_EQ(at("192.0.2.1", 65535).str(), "192.0.2.1:65535");
    EXPECT_EQ(at("::1").str(), "::1:4200");
    EXPECT_EQ(sockaddr_any(AF_UNIX).str(), "unknown:0");
    EXPECT_EQ(CIPAddress::show(at("192.0.2.1").get()), "192.0.2.1");
    // The sixteen bytes are written one by one in hex without leading zeros, so 2001 becomes 20:1
    // and 0db8 becomes d:b8, and no run of zeros is shortened.
    EXPECT_EQ(CIPAddress::show(at("2001:db8::ff").get()), "20:1:d:b8:0:0:0:0:0:0:0:0:0:0:0:ff");
    EXPECT_EQ(CIPAddress::show(sockaddr_any().get()), "(unsupported sockaddr type)");
}

TEST(Address, IsCopiedOnlyIfTheLengthHoldsItsFamily)
{
    const struct {
        int family;
        int length;
        // The expected len: 16 for IPv4 and 28 for IPv6. A length of 0, or -1 for IPv4, lets the
        // family decide, a shorter one gives 0, and any excess is ignored.
        socklen_t copied;
    } cases[]{
        {AF_INET, 0, 16},    {AF_INET, 1, 0},   {AF_INET, 15, 0},  {AF_INET, 16, 16},
        {AF_INET, -1, 16},   {AF_INET6, 0, 28}, {AF_INET6, 27, 0}, {AF_INET6, 28, 28},
        {AF_INET6, 128, 28}, {AF_UNIX, 0, 0},   {AF_UNIX, 110, 0},
    };
    for (const auto& given : cases) {
        SCOPED_TRACE(testing::Message() << "family " << given.family << ", length " << given.length);
        sockaddr_any source = at(given.family == AF_INET ? "192.0.2.1" : "2001:db8::1");
        // Changes something only for AF_UNIX, which is put on an IPv6 address and must be refused
        // whatever the length.
        source.sin6.sin6_family = given.family;
        // No more memory than may be read, for the address sanitizer to guard.
        const auto* bytes = reinterpret_cast<const char*>(&source);
        // Length 15 gives a 15-byte block, so reading a whole IPv4 address would run past its end;
        // 128 is capped at the 28 bytes taken from source.
        const std::vector<char> exact(bytes, bytes + (given.length > 0 ? std::min(given.length, 28) : source.len));
        const auto* address = reinterpret_cast<const sockaddr*>(exact.data());

        EXPECT_EQ(sockaddr_any(address, given.length).len, given.copied);
        EXPECT_EQ(sockaddr_any::from(address, given.length), given.copied ? std::optional(source) : std::nullopt);
    }
    EXPECT_FALSE(sockaddr_any::from(nullptr, 16));
}

TEST(Address, EqualsOnlyWithTheSameFamilyHostAndPort)
{
    const sockaddr_any all[]{at("0.0.0.0"), at("192.0.2.1"), at("192.0.2.2"), at("192.0.2.1", 1),    at("::"),
                             at("::1"),     at("::2"),       at("::1", 1),    at("::ffff:192.0.2.1")};
    for (const auto& a : all) {
        EXPECT_EQ(a.isWildcard(), &a == &all[0] || &a == &all[4]) << a.str();
        for (const auto& b : all) {
            SCOPED_TRACE(a.str() + " and " + b.str());
            EXPECT_EQ(a == b, &a == &b);
            if (a.family() == b.family()) {
                EXPECT_EQ(CIPAddress::ipcmp(a.get(), b.get(), a.family()), &a == &b);
            }
        }
    }
    EXPECT_FALSE(sockaddr_any().isWildcard());
}

TEST(Address, HandshakeWordsAreReadInThePeersForm)
{
    EXPECT_EQ(wordsOf("192.0.2.1"), (AddressWords{htonl(0xC0000201), 0, 0, 0}));

    const struct {
        const char* sent;
        const char* peer;
        const char* read;
        bool logged = false;
    } cases[]{
        {"192.0.2.1", "10.0.0.1", "192.0.2.1"},
        {"::ffff:192.0.2.1", "10.0.0.1", "192.0.2.1"},
        {"192.0.2.1", "::ffff:10.0.0.1", "::ffff:192.0.2.1"},
        {"::ffff:192.0.2.1", "::ffff:10.0.0.1", "::ffff:192.0.2.1"},
        {"2001:db8::7", "::1", "2001:db8::7"},
        {"101:0:abab::", "10.0.0.1", "0.0.0.0", true},
        {"101:0:abab::", "::ffff:10.0.0.1", "::", true},
    };
    const std::string complaint =
        "*E:ZYT.in: pton: IPE or net error: can't determine IPv4 carryover format: 101:0:abab:0:0:0:0:0\n";
    test::LogRedirect log;
    for (const auto& given : cases) {
        SCOPED_TRACE(std::string(given.sent) + " from " + given.peer);
        sockaddr_any address = at(given.peer, 77);
        // The address starts with port 77 while the peer argument has 4200, so the 77 expected
        // below shows that pton leaves the port alone.
        CIPAddress::pton(address, wordsOf(given.sent), at(given.peer));
        EXPECT_EQ(address.str(), at(given.read, 77).str());
        EXPECT_EQ(log.take(), given.logged ? complaint : "");
    }
}

} // namespace
} // namespace zyt

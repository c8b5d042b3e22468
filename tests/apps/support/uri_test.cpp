/*
 * Checks the URI parser and the masking of secrets against tables of texts and expected results.
 * The first test cuts each text into its parts; the next two go on from a parsed object, to its
 * numeric port and to the text put together again. The last one hands plain text to the masking
 * functions, which must hide a secret and leave the rest unchanged.
 */
#include "apps/support/secrets.h"
#include "apps/support/uri.h"

#include <gtest/gtest.h>

namespace {

using enum UriParser::Type;

TEST(Uri, SplitsIntoItsParts)
{
    const struct {
        const char* text;
        UriParser::Type type;
        const char* parts; // scheme|host|port|path
        Parameters query{};
    } cases[] = {
        {"ZYT://Host:5000", URI_ZYT, "zyt|Host|5000|"},
        {"tcp://:5000", URI_TCP, "tcp||5000|"},
        {"rtp://5000", URI_RTP, "rtp||5000|"},
        {"5000", URI_UNKNOWN, "||5000|"},
        {"host:1234", URI_UNKNOWN, "|host|1234|"},
        {"weird://0", URI_UNKNOWN, "weird|0||"},
        {"zyt://[::1]", URI_ZYT, "zyt|::1||"},
        {"zyt://[fe80::1%a/b]:9000/p", URI_ZYT, "zyt|fe80::1%a/b|9000|/p"},
        {"zyt://[::1]x:5", URI_ZYT, "zyt|[::1]x|5|"},
        {"zyt://[::1", URI_ZYT, "zyt|[:|1|"},
        {"zyt://user@[::1]:5000", URI_ZYT, "zyt|[::1]|5000|", {{"user", "user"}}},
        {"rtmp://u:p:q@h?user=v", URI_RTMP, "rtmp|h||", {{"user", "v"}, {"password", "p:q"}}},
        {"udp://@239.1.1.1:5000", URI_UDP, "udp|239.1.1.1|5000|", {{"multicast", "1"}}},
        {"http://host/path:99", URI_HTTP, "http|host||/path:99"},
        {"udp://h:1?ttl=4&x&ttl=8&a=b=c://?&e=", URI_UDP, "udp|h|1|", {{"ttl", "8"}, {"a", "b=c://?"}, {"e", ""}}},
        {"", URI_FILE, "file|||"},
        {"dir/file.ts", URI_FILE, "file|||dir/file.ts"},
        {"/./x", URI_FILE, "file|||/./x"},
        {"file:///./rel/x", URI_FILE, "file|||rel/x"},
        {"file:///./", URI_FILE, "file|||/./"},
    };
    UriParser uri; // Reused, for nothing may be left over from the text before.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        // A text without a scheme is not always a file in this mode: "dir/file.ts" is one, but
        // "5000" gives a port and "host:1234" a host and a port.
        uri.Parse(row.text, UriParser::READ_AS_FILE);
        EXPECT_EQ(uri.proto() + '|' + uri.host() + '|' + uri.port() + '|' + uri.path(), row.parts);
        EXPECT_EQ(uri.type(), row.type);
        EXPECT_EQ(uri.queryMap(), row.query);
        EXPECT_EQ(uri.uri(), row.text);
    }
    EXPECT_THROW(uri.queryValue("absent"), std::out_of_range);
}

TEST(Uri, PortNumberIsZeroUnlessInRange)
{
    const std::pair<std::string, int> cases[] = {{"65535", 65535}, {"80x", 80}, {"65537", 0},     {"-1", 0},
                                                 {"x", 0},         {"", 0},     {"4294967376", 0}};
    // Leading digits count, so "80x" gives 80. Two numbers would look valid if cut to fewer bits:
    // 65537 is 65536 + 1 and would become 1, and 4294967376 is 2^32 + 80 and would become 80.
    for (const auto& [port, number] : cases)
        EXPECT_EQ(UriParser("tcp://h:" + port).portno(), number) << port;
}

TEST(Uri, IsRebuiltFromItsParts)
{
    EXPECT_EQ(UriParser("tcp://h:0").makeUri(), "tcp://h");
    EXPECT_EQ(UriParser("ZYT://[::1]:5000/p?b=2&a=1").makeUri(), "zyt://::1:5000/p?a=1&b=2");
    EXPECT_EQ(UriParser("name").makeUri(), "file:///name");
    // The mode decides what a lone word is: the default above makes it a path, this one a host.
    EXPECT_EQ(UriParser("name", UriParser::READ_AS_HOST).makeUri(), "name:");
}

TEST(Secrets, AreMaskedEvenInAMistypedUri)
{
    // A value is hidden up to the next '&', so "s?e@c=t" goes whole. A password before the host is
    // hidden up to the last '@', so "se/c@ret" does too. Names match in mixed case, and also after
    // an '&' with no '?' before it.
    const std::pair<const char*, const char*> cases[] = {
        {"zyt://[::1]:1?streamid=a:b@c", "zyt://[::1]:1?streamid=a:b@c"},
        {"zyt://user@h:1", "zyt://user@h:1"},
        {"zyt://h:1?passphrase=s?e@c=t&mss=1&password=x", "zyt://h:1?passphrase=***&mss=1&password=***"},
        {"zyt://h:1?passphrase=a&passphrase=b", "zyt://h:1?passphrase=***&passphrase=***"},
        {"zyt://h:1&PassPhrase=secret", "zyt://h:1&PassPhrase=***"},
        {"zyt://user:se/c@ret@h:1", "zyt://user:***@h:1"},
    };
    for (const auto& [uri, shown] : cases)
        EXPECT_EQ(MaskSecrets(uri), shown);

    EXPECT_EQ(MaskSecret("passphrase", "secret"), "***");
    EXPECT_EQ(MaskSecret("password", "secret"), "***");
    EXPECT_EQ(MaskSecret("latency", "200"), "200");
}

} // namespace

#include "tests/apps/media/fixtures.h"

#include <filesystem>

namespace zyt::test {
namespace {

using MediaFactory = MediaTest;

TEST_F(MediaFactory, GivesNothingForAUriThatNamesNoMedium)
{
    for (const char* uri : {"", "con", "file:///tmp/x", "file://other", "tcp://127.0.0.1:5000", "127.0.0.1:5000"}) {
        EXPECT_EQ(Source::Create(uri), nullptr) << uri;
        EXPECT_EQ(Target::Create(uri), nullptr) << uri;
    }
}

TEST_F(MediaFactory, TakesOnlyPortsFrom1024To65535)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", "0"},           {":0", "0"},         {":x", "0"},         {":1023", "1023"},
        {":-2000", "-2000"}, {":65536", "65536"}, {":70536", "70536"}, {":4294972296", "4294972296"},
    };
    for (const auto& row : cases) {
        for (const std::string scheme : {"udp", "zyt"}) {
            const std::string uri = scheme + "://127.0.0.1" + row.first;
            const std::string complaint = "Port value invalid: " + row.second + " - must be >=1024\n";
            const auto create = [&] {
                EXPECT_EQ(failureOf([&] { Source::Create(uri); }), "argument: Invalid port number");
                EXPECT_EQ(failureOf([&] { Target::Create(uri); }), "argument: Invalid port number");
            };
            EXPECT_EQ(standardErrorOf(create), complaint + complaint) << uri;
        }
    }
    EXPECT_EQ(Target::Create("udp://127.0.0.1:1024")->uri.portno(), 1024);
    EXPECT_EQ(Target::Create("udp://127.0.0.1:65535")->uri.portno(), 65535);
}

TEST_F(MediaFactory, ABadZytUriGivesItsError)
{
    const std::string badParameters = ": Operation not supported: Bad parameters";
    const std::pair<std::string, std::string> cases[] = {
        {"zyt://127.0.0.1:5000?mode=Caller", "transmission: error: Invalid mode: Success"},
        {"zyt://127.0.0.1:5000?timeout=abc", "argument: stoi"},
        {"zyt://127.0.0.1:5000?linger=abc", "argument: stoi"},
        {"zyt://127.0.0.1:5000?port=99999999999", "range: stoi"},
        {"zyt://127.0.0.1:5000?port=70536", "range: Invalid port number"},
        {"zyt://127.0.0.1:5000?passphrase=short", "transmission: error: ConfigurePre" + badParameters},
        {"zyt://127.0.0.1:5000?passphrase=", "transmission: error: ConfigurePre" + badParameters},
        {"zyt://:5000?mss=1", "transmission: error: ConfigurePre" + badParameters},
        {"zyt://no..host:5000", "transmission: error: zyt_connect" + badParameters},
        {"zyt://:5000?adapter=no..host", "transmission: error: zyt_bind" + badParameters},
        {"zyt://127.0.0.1:5000?adapter=no..host", "transmission: error: zyt_bind" + badParameters},
        {"zyt://no..host:5000?adapter=127.0.0.1",
         "transmission: error: OpenRendezvous: invalid target host specification: no..host: Success"},
    };
    for (const auto& row : cases) {
        zyt_clearlasterror();
        EXPECT_EQ(failureOf([&] { Source::Create(row.first); }), row.second) << row.first;
        EXPECT_EQ(failureOf([&] { Target::Create(row.first); }), row.second) << row.first;
    }
}

TEST_F(MediaFactory, ABadUdpUriGivesItsErrorAndLeavesNoSocket)
{
    const std::string noMembership = "transmission: error: adding to multicast membership failed: ";
    const std::pair<std::string, std::string> cases[] = {
        {"udp://@127.0.0.1:5000", "runtime: UdpCommon: requested multicast for a non-multicast-type IP address"},
        {"udp://240.0.0.1:5000?multicast=",
         "runtime: UdpCommon: requested multicast for a non-multicast-type IP address"},
        {"udp://[::1]:5000?multicast=1", "runtime: UdpCommon: Multicast on IPv6 is not yet supported"},
        {"udp://127.0.0.1:5000?ttl=x", "argument: stoi"},
        {"udp://239.77.0.1:5000?adapter=203.0.113.77", noMembership + "No such device"},
        {"udp://239.77.0.1:5000?adapter=127.0.0.1&source=x", noMembership + "Invalid argument"},
    };
    const auto openDescriptors = [] { return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}); };
    const auto before = openDescriptors();
    for (const auto& row : cases) {
        EXPECT_EQ(failureOf([&] { Source::Create(row.first); }), row.second) << row.first;
        EXPECT_EQ(failureOf([&] { Target::Create(row.first); }), row.second) << row.first;
    }
    // Not equal: the collector may meanwhile release the ports of earlier tests in this process.
    EXPECT_LE(openDescriptors(), before);

    const auto bindIpv6 = [] {
        EXPECT_EQ(failureOf([] { Source::Create("udp://[::1]:5000"); }),
                  "transmission: error: Binding address for UDP: Address family not supported by protocol");
    };
    EXPECT_EQ(standardErrorOf(bindIpv6),
              "\nERROR #" + std::to_string(EAFNOSUPPORT) + ": Address family not supported by protocol\n");
}

TEST_F(MediaFactory, AMulticastTargetRefusesAnIpv6Adapter)
{
    // Joining the group of all hosts sends nothing, on whichever interface.
    const std::string failure = failureOf([] { Target::Create("udp://224.0.0.1:5000?adapter=::1"); });
    if (failure.ends_with("No such device"))
        GTEST_SKIP() << "no route for multicast";
    EXPECT_EQ(failure, "transmission: error: UDP/target: IPv6 multicast not supported in the application: Success");
}

} // namespace
} // namespace zyt::test

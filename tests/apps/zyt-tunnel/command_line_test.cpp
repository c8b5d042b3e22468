// The options and URIs of the program, and what it prints.
#include "tests/apps/zyt-tunnel/route.h"
#include "tests/support/relay.h"
#include "tests/support/wait.h"

#include <gmock/gmock.h>

#include <csignal>
#include <thread>

namespace zyt::test {
namespace {

using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Port 0 lets the system choose a free port, so tunnels that run side by side do not collide.
const std::string ANY_TCP = "tcp://127.0.0.1:0";
const std::string ANY_ZYT = "zyt://127.0.0.1:0";
/// A call URI for a tunnel that ends before it calls.
const std::string SOME_TCP = "tcp://127.0.0.1:9";

TEST(CommandLine, ABadOneGivesItsTextAndStatus)
{
    Server takenTcp(TCP);
    takenTcp.open();
    const LoopbackSocket takenUdp;
    const std::string usage = "Usage: " TUNNEL_PROGRAM " <listen-uri> <call-uri>\n";
    const std::string badScheme = "ERROR: only tcp and zyt schemes supported";
    const std::string badPassphrase = "ERROR (internal): Option 'passphrase' was refused (it must have 10 to 80 "
                                      "characters); not going on without it\n";
    // Were these read by their leading digits, the tunnel would try to take a port that is taken.
    const std::string takenPort = std::to_string(takenTcp.address().port());
    const std::string badPort = "ERROR (internal): Invalid port number in ";

    // The text is only the beginning of what is expected, so it can stop at the first star of a
    // masked value. In the second row "-c" takes the second URI as its value, which leaves one URI
    // and brings up the usage. 2147483648 is 2^31, one more than a 32-bit int holds. A wrong
    // scheme gives status 255, the other rows 1.
    const struct {
        Arguments arguments;
        int status;
        std::string text;
    } cases[] = {
        {{}, 1, usage},
        {{ANY_TCP, "-c", ANY_TCP}, 1, usage},
        {{"udp://:5000", ANY_TCP}, 255, badScheme},
        {{ANY_ZYT, "some/file"}, 255, badScheme},
        {{"-c", "0", ANY_TCP, ANY_TCP}, 1, "ERROR: chunk size"},
        {{"-chunk", "-5", ANY_TCP, ANY_TCP}, 1, "ERROR: chunk size"},
        {{"-c:big", ANY_TCP, ANY_TCP}, 1, "ERROR: chunk size"},
        {{"-c", "2147483648", ANY_TCP, ANY_TCP}, 1, "ERROR: chunk size"},
        {{"tcp://:65536", SOME_TCP}, 1, "ERROR (internal): Invalid port number in tcp://:65536\n"},
        {{ANY_TCP, "zyt://h:http?passphrase=x"},
         1,
         "ERROR (internal): Invalid port number in zyt://h:http?passphrase=*"},
        {{"tcp://127.0.0.1", SOME_TCP}, 1, "ERROR (internal): Missing port number in tcp://127.0.0.1\n"},
        {{"zyt://:?passphrase=x", SOME_TCP}, 1, "ERROR (internal): Missing port number in zyt://:?passphrase=*"},
        {{ANY_TCP, "zyt://[::1]"}, 1, "ERROR (internal): Missing port number in zyt://[::1]\n"},
        {{ANY_TCP, "tcp://127.0.0.1:00"}, 1, "ERROR (internal): Invalid port number in tcp://127.0.0.1:00\n"},
        {{takenTcp.uri() + "x", SOME_TCP}, 1, badPort + takenTcp.uri() + "x\n"},
        {{"tcp://127.0.0.1:+" + takenPort, SOME_TCP}, 1, badPort + "tcp://127.0.0.1:+" + takenPort + '\n'},
        {{uriOf(ZYT, takenUdp.address()) + "junk", SOME_TCP}, 1, badPort + uriOf(ZYT, takenUdp.address()) + "junk\n"},
        {{takenTcp.uri(), SOME_TCP + "x"}, 1, badPort + SOME_TCP + "x\n"},
        {{takenTcp.uri(), "zyt://127.0.0.1: 9"}, 1, badPort + "zyt://127.0.0.1: 9\n"},
        {{ANY_ZYT + "?mode=listener", SOME_TCP},
         1,
         "ERROR (internal): No option 'mode' is required, it defaults to position of the argument\n"},
        {{ANY_ZYT + "?blocking=1", SOME_TCP}, 1, "ERROR (internal): Blocking is not configurable here.\n"},
        {{ANY_ZYT + "?linger=long", SOME_TCP}, 1, "ERROR (internal): Option 'linger'"},
        {{ANY_ZYT + "?passphrase=short&mss=1", SOME_TCP}, 1, "Failed options: [ passphrase mss ]\n" + badPassphrase},
        {{ANY_ZYT + "?passphrase=&mss=1400", SOME_TCP}, 1, "Failed options: [ passphrase ]\n" + badPassphrase},
        {{"-ll:fatal", ANY_ZYT + "?pbkeylen=128", SOME_TCP}, 1, "Failed options: [ pbkeylen ]\nERROR"},
        {{ANY_ZYT + "?enforcedencryption=Yes", SOME_TCP}, 1, "Failed options: [ enforcedencryption ]\nERROR"},
        {{takenTcp.uri(), SOME_TCP}, 1, "ERROR: bind: Address already in use\n"},
        {{"-ll:fatal", uriOf(ZYT, takenUdp.address()), SOME_TCP}, 1, "ERROR: zyt_bind: "},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::PrintToString(row.arguments));
        TunnelProcess tunnel(row.arguments);
        EXPECT_EQ(tunnel.status(), row.status);
        EXPECT_THAT(tunnel.err(), StartsWith(row.text));
        EXPECT_EQ(tunnel.out(), "");
    }
}

TEST(CommandLine, VerboseOutputIsOnUnlessItsValueSaysNo)
{
    // A listener that cannot be created ends the program just after its first verbose line.
    for (const std::string option : {"-v", "-verbose:yes", "-v:off", "-s"}) {
        // The option stands between the URIs and another argument follows them, yet the program
        // gets as far as the listener, whose "mode" it refuses.
        TunnelProcess tunnel({"ZYT://:0?mode=x", option, "TCP://h:80", "ignored"});
        EXPECT_EQ(tunnel.status(), 1);
        EXPECT_EQ(tunnel.out().starts_with("LISTEN type=zyt, CALL type=tcp\n"),
                  option == "-v" || option.ends_with("yes"))
            << option;
    }
}

TEST(CommandLine, VerboseOutputTellsOfAConnectionWithoutItsSecrets)
{
    const Options secret{{ZYTO_PASSPHRASE, "open-sesame-now"}};
    Route route({ZYT, ZYT}, {.query = "&passphrase=open-sesame-now&password=sesame&maxbw=1000000", .server = secret});
    Ends ends = route.connect(secret);
    ASSERT_TRUE(ends.work());
    // The second such line shows that the accept loop has come round again. Were the client closed
    // sooner, "EOF. Exiting engine." could be printed before it, and the story below expects them
    // the other way round.
    ASSERT_TRUE(route.tunnel.says("Waiting for connection...", 2));
    ends.client.close();
    EXPECT_EQ(ends.server.awaitEnd(), End::Clean);
    route.tunnel.signal(SIGINT);
    EXPECT_EQ(route.tunnel.status(), 0);

    const std::string accepted = "zyt://127.0.0.1:[0-9]+";
    // Other options may stand before "&passphrase", but no blank or line end, so the match cannot
    // run on into another line. The stars are escaped, for three real ones must stand there.
    const std::string called = accepted + "\\?[^ \n]*&passphrase=\\*{3}&password=\\*{3}&maxbw=1000000";
    const std::string lines[] = {
        "Waiting for connection...",
        "Setting option: maxbw = 1000000",
        "accepted a connection from " + accepted,
        "Connection accepted. Connecting to the relay...",
        "Setting option: maxbw = 1000000",
        "Connected. Establishing pipe.",
        "Tunnelbox: Starting tunnel: " + accepted + " <-> " + called,
        "START: " + accepted + " --> " + called,
        "START: " + called + " --> " + accepted,
        "Waiting for connection...",
        "EOF. Exiting engine.",
        "Medium broken: " + accepted,
        "Closing ZYT socket for " + accepted,
    };
    std::string story;
    for (const std::string& line : lines)
        story += line + '\n';
    // The lines must follow each other with nothing in between. What comes before the first and
    // after the last is left open, and so is the place of the error line checked next.
    EXPECT_THAT(route.tunnel.out(), ContainsRegex(story));
    EXPECT_THAT(route.tunnel.out(), HasSubstr("Error while reading - interrupting engine: zyt3>zyt2\n"));
    // Both secrets contain "sesame", so one search covers the passphrase and the password.
    EXPECT_THAT(route.tunnel.out() + route.tunnel.err(), Not(HasSubstr("sesame")));
}

TEST(CommandLine, LogOptionsSelectTheTunnelsOwnLines)
{
    // Both the level and the area count: "debug" lets the line through, "conn" as the only area
    // shuts it out, and a list with "app" brings it back.
    const std::pair<Arguments, bool> cases[] = {
        {{}, false},
        {{"-ll", "debug"}, true},
        {{"-ll", "debug", "-lf", "conn"}, false},
        {{"-loglevel", "7", "-logfa", "conn,app"}, true},
    };
    // It is never opened, so it holds its port but refuses calls, and the tunnel has to close the
    // client.
    const Server refusing(TCP);
    for (auto [arguments, logged] : cases) {
        arguments.insert(arguments.end(), {"-v", ANY_TCP, refusing.uri()});
        const TunnelProcess tunnel(arguments);
        // Waiting for the client's end gives the tunnel time to deal with the connection, and so
        // to write the line, before the error stream is read.
        Peer::connect(TCP, tunnel.address()).awaitEnd();
        EXPECT_EQ(testing::Value(tunnel.err(), ContainsRegex("TUNNELAPP: Setting SO_RCVTIMEO to @[0-9]+: SUCCEEDED")),
                  logged)
            << testing::PrintToString(arguments);
    }
}

TEST(Uris, ACallIsNeverMadeWithoutTheEncryptionAskedFor)
{
    // An empty passphrase is most often a variable that was not set.
    for (const std::string passphrase : {"short", ""}) {
        const Route route({TCP, ZYT}, {.query = "&passphrase=" + passphrase});
        // A listener with such a passphrase ends the program, as the table of bad command lines
        // shows. Here only the call is given up, and the client sees a clean end.
        EXPECT_EQ(route.call().awaitEnd(), End::Clean) << passphrase;
        EXPECT_EQ(route.tunnel.err(), "Failed options: [ passphrase ]\n") << passphrase;
    }
}

TEST(Uris, OtherRefusedOptionsAreOnlyReported)
{
    const Route route({TCP, ZYT}, {.query = "&transtype=live&latency=soon&oheadbw=1"});
    EXPECT_TRUE(route.connect().work());
    // The refusals come as two lines here, while the table of bad command lines has "passphrase"
    // and "mss" in one list. The order of the lines is part of the check.
    EXPECT_EQ(route.tunnel.err(), "Failed options: [ latency ]\nFailed options: [ oheadbw ]\n");
}

TEST(Uris, ACallGoesToAnIpv6Address)
{
    // Binding to the IPv6 loopback shows whether there is one; a machine without it skips the test
    // instead of failing it.
    if (const Descriptor probe(socket(AF_INET6, SOCK_DGRAM, 0));
        bind(probe.get(), Address::loopback(AF_INET6).get(), sizeof(sockaddr_in6)) != 0)
        GTEST_SKIP() << "no IPv6 loopback";

    for (const std::string& scheme : {TCP, ZYT}) {
        Server server(scheme, {}, AF_INET6);
        server.open();
        const TunnelProcess tunnel({"-v", ANY_TCP, server.uri() + PATIENT});
        EXPECT_TRUE((Ends{Peer::connect(TCP, tunnel.address()), server.accept()}.work())) << scheme;
    }
}

TEST(Uris, ASendBufferSmallerThanAChunkHoldsNothingBack)
{
    const Route route({TCP, ZYT}, {.query = "&sndbuf=1472"});
    Ends ends = route.connect();
    // Bytes held back would leave the receiver waiting until its patience runs out, with fewer
    // than the 4000 it asked for, and carries() would return false.
    EXPECT_TRUE(carries(ends.client, ends.server, 4000));
}

TEST(Uris, MessagesArriveWholeAndInOrderAndEndCleanly)
{
    // The receiving tunnel has the smaller chunk.
    const Route far({ZYT, TCP}, {.query = "&messageapi=1", .chunk = "500"});
    // The near tunnel must call the front of this relay and not the far tunnel itself, or no
    // packet would be put out of order.
    const Relay link(far.entry, {.reorder = 0.1});
    // A full message of 2000 bytes is four times the far tunnel's chunk of 500, so a receiver that
    // dropped the rest of a message would lose data here.
    const TunnelProcess near({"-v", "-c", "2000", ANY_TCP, uriOf(ZYT, link.front()) + PATIENT + "&messageapi=1"});
    Ends ends{Peer::connect(TCP, near.address()), far.server.accept()};

    EXPECT_TRUE(carries(ends.client, ends.server, 300'000));
    // Without this check the test could pass on a link that disturbed nothing.
    EXPECT_GT(link.harmed(), 0);
    ends.client.close();
    EXPECT_EQ(ends.server.awaitEnd(), End::Clean);
}

} // namespace
} // namespace zyt::test

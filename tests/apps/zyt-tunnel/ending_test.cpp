// How connections and the program end, and what the peers learn from it.
#include "tests/apps/zyt-tunnel/route.h"
#include "tests/support/wait.h"

#include <csignal>
#include <thread>

namespace zyt::test {
namespace {

using namespace std::chrono_literals;

TEST(Ending, AKilledFarEndIsReportedAsAReset)
{
    Route far({ZYT, TCP});
    const TunnelProcess near({"-v", "tcp://127.0.0.1:0", uriOf(ZYT, far.entry) + "?conntimeo=30000"});
    Ends ends{Peer::connect(TCP, near.address()), far.server.accept()};
    ASSERT_TRUE(ends.work());

    far.tunnel.signal(SIGKILL);
    EXPECT_EQ(far.tunnel.status(), -SIGKILL);
    EXPECT_EQ(ends.client.awaitEnd(), End::Broken);
}

TEST(Ending, AResetIsPassedOnAfterTheDataBeforeIt)
{
    const Route route({TCP, TCP});
    Ends ends = route.connect({{ZYTO_RCVBUF, 4096}});
    const Bytes sent = randomBytes(50'000);
    ASSERT_TRUE(ends.server.send(sent) && ends.server.flush());
    ends.server.reset();

    ASSERT_TRUE(route.tunnel.says("Medium broken: "));
    EXPECT_TRUE(ends.client.receive() == sent);
    EXPECT_EQ(ends.client.end(), End::Broken);
}

TEST(Ending, AResetIsPassedOnWhenAWriteMeetsItFirst)
{
    // The engine that reads from the server has a backlog to work off, so the other one finds the reset.
    const Route route({TCP, TCP});
    Ends ends = route.connect();
    ends.server.fill();
    ends.server.reset();
    ASSERT_TRUE(ends.client.send(Bytes(1)));

    ASSERT_TRUE(route.tunnel.says("Medium broken: "));
    EXPECT_FALSE(ends.client.receive().empty());
    EXPECT_EQ(ends.client.end(), End::Broken);
}

TEST(Ending, AReaderThatStartsLateGetsEverythingAndACleanEnd)
{
    // More than the TCP buffers hold, so the near tunnel is blocked in a write while the library collects sockets.
    const Chain chain({.query = "&passphrase=a long enough secret"});
    Ends ends = chain.connect();
    const Bytes sent = randomBytes(9'000'000);
    ASSERT_TRUE(ends.server.send(sent));
    ends.server.close();

    ASSERT_TRUE(chain.far.tunnel.says("Closing ZYT socket for "));
    std::this_thread::sleep_for(2500ms); // Two rounds of the collector.
    ASSERT_TRUE(ends.client.send(Bytes(1)));
    ASSERT_TRUE(chain.near.says("ERROR: zyt_send: "));
    EXPECT_TRUE(ends.client.receive() == sent);
    EXPECT_EQ(ends.client.end(), End::Clean);
}

TEST(Ending, TheTailArrivesWhenTheServerMustWriteBeforeItReads)
{
    const Chain chain({.query = "&sndbuf=100000&rcvbuf=100000", .server = {{ZYTO_RCVBUF, 4096}}});
    Ends ends = chain.connect();
    const Bytes sent = randomBytes(100'000);
    ASSERT_TRUE(ends.client.send(sent));
    ends.client.close();
    ASSERT_TRUE(chain.near.says("EOF. Exiting engine."));

    // More than all the buffers on the way back hold, and nobody there to read it.
    EXPECT_TRUE(ends.server.send(Bytes(20'000'000)));
    EXPECT_TRUE(ends.server.receive() == sent);
}

TEST(Ending, LingerLimitsTheWaitForAPeerThatDoesNotRead)
{
    const Route route({TCP, ZYT}, {.query = "&linger=1", .server = {{ZYTO_RCVBUF, 4096}}});
    Ends ends = route.connect();
    ASSERT_TRUE(ends.client.send(Bytes(1'000'000)));
    ends.client.close();
    EXPECT_TRUE(eventually([&] { return ends.server.zyt().state() != ZYT_SOCK_CONNECTED; }));
    EXPECT_NE(route.tunnel.err().find("bytes unacknowledged"), std::string::npos);
}

TEST(Ending, AWriteThatTheLibraryRefusesCutsThatTunnel)
{
    // The live controller takes nothing longer than the payload size.
    const Options live{{ZYTO_CONGESTION, "live"}, {ZYTO_MESSAGEAPI, true}, {ZYTO_PAYLOADSIZE, 1000}};
    const Route route({TCP, ZYT}, {.query = "&congestion=live&messageapi=1&payloadsize=1000", .server = live});
    Ends ends = route.connect();
    ASSERT_TRUE(ends.client.send(Bytes(4000)));
    EXPECT_EQ(ends.client.awaitEnd(), End::Broken);
}

TEST(Ending, ASignalStopsTheServiceAndCutsItsStreams)
{
    Route route({TCP, ZYT});
    Ends ends = route.connect();
    ASSERT_TRUE(ends.work());

    route.tunnel.signal(SIGTERM);
    EXPECT_EQ(ends.client.awaitEnd(), End::Broken);
    EXPECT_EQ(ends.server.awaitEnd(), End::Clean);
    EXPECT_EQ(route.tunnel.status(), 0);
    EXPECT_EQ(route.tunnel.count("Service stopped. Exiting.\n"), 1U);
}

TEST(Ending, ASecondSignalEndsTheProgramAtOnce)
{
    const LoopbackSocket silent;
    TunnelProcess tunnel({"-v", "tcp://127.0.0.1:0", uriOf(ZYT, silent.address()) + "?conntimeo=100000"});
    const Peer client = Peer::connect(TCP, tunnel.address());
    ASSERT_TRUE(tunnel.says("Connecting to the relay..."));

    tunnel.signal(SIGTERM);
    ASSERT_TRUE(tunnel.says("Closing TCP socket for "));
    tunnel.signal(SIGTERM);
    EXPECT_EQ(tunnel.status(), -SIGTERM);
}

} // namespace
} // namespace zyt::test

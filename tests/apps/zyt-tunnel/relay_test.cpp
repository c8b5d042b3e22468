// What must hold for every pair of schemes.
#include "tests/apps/zyt-tunnel/route.h"

#include <csignal>
#include <future>
#include <thread>

namespace zyt::test {
namespace {

using namespace std::chrono_literals;

class Relaying : public testing::TestWithParam<Schemes> {};

INSTANTIATE_TEST_SUITE_P(Schemes, Relaying, allSchemes());

bool carriesBothWaysAtOnce(Ends& ends, size_t size, uint64_t seed)
{
    auto down = std::async(std::launch::async, [&] { return carries(ends.server, ends.client, size, 2 * seed); });
    return carries(ends.client, ends.server, size, 2 * seed + 1) && down.get();
}

TEST_P(Relaying, CarriesBothDirectionsAtOnce)
{
    const Route route(GetParam());
    Ends ends = route.connect();
    EXPECT_TRUE(carriesBothWaysAtOnce(ends, 5'000'000, 1));
}

TEST_P(Relaying, ASenderThatClosesAtOnceLosesNothing)
{
    constexpr size_t PACKET = 1456;
    const Route route(GetParam(), {.chunk = "65536"});
    for (const size_t size : {size_t{0}, size_t{1}, PACKET, 64 * PACKET, 128 * PACKET, 1024 * PACKET + 1}) {
        for (const bool up : {true, false}) {
            SCOPED_TRACE(testing::Message() << size << (up ? " up" : " down"));
            Ends ends = route.connect();
            Peer& sender = up ? ends.client : ends.server;
            Peer& receiver = up ? ends.server : ends.client;

            const Bytes sent = randomBytes(size, size);
            const std::jthread sending([&] {
                sender.send(sent);
                sender.close();
            });
            EXPECT_TRUE(receiver.receive() == sent);
            EXPECT_EQ(receiver.end(), End::Clean);
        }
    }
}

TEST_P(Relaying, AnAnswerArrivesThoughTheClientIsStillSending)
{
    // With tiny chunks and a small window, much of the answer is still in the tunnel when the server has gone.
    const Route route(GetParam(), {.chunk = "32"});
    Ends ends = route.connect({{ZYTO_RCVBUF, 4096}});
    const std::jthread flood([&](const std::stop_token& stop) {
        for (const Bytes more(1000); !stop.stop_requested() && ends.client.send(more);)
            std::this_thread::sleep_for(1ms);
    });

    // A Zyt window is counted in packets, and one that is full so early can leave the sender at 16 of them a second.
    const Bytes answer = randomBytes(GetParam().listen == TCP ? 100'000 : 3000);
    ASSERT_EQ(ends.server.receive(1).size(), 1U);
    ASSERT_TRUE(ends.server.send(answer) && ends.server.flush());
    ends.server.close();

    ASSERT_TRUE(route.tunnel.says("Medium broken: " + route.server.uri()));
    EXPECT_TRUE(ends.client.receive() == answer);
    EXPECT_NE(ends.client.end(), End::TimedOut);
}

TEST_P(Relaying, ASilentConnectionStaysUp)
{
    const Route route(GetParam());
    Ends ends = route.connect();
    ASSERT_TRUE(ends.work());
    std::this_thread::sleep_for(2500ms); // Longer than two of the tunnel's receive time-outs.
    route.tunnel.stopAndContinue();
    EXPECT_TRUE(ends.work());
}

TEST_P(Relaying, FiftyConnectionsDoNotMix)
{
    const Route route(GetParam());
    std::vector<Ends> connections;
    for (int i = 0; i < 50; ++i) {
        // Some follow one that has just ended, and so may be given the same descriptors.
        if (i % 5 == 0)
            route.connect().client.close();
        connections.push_back(route.connect());
    }

    std::vector<std::future<bool>> whole;
    for (Ends& ends : connections)
        whole.push_back(std::async(std::launch::async, carriesBothWaysAtOnce, std::ref(ends), 50'000, whole.size()));
    for (std::future<bool>& result : whole)
        EXPECT_TRUE(result.get());
}

TEST_P(Relaying, ARefusedCallLeavesTheListenerServing)
{
    Route route(GetParam(), {.serverOpen = false});
    EXPECT_EQ(route.call().awaitEnd(), End::Clean);
    EXPECT_TRUE(route.tunnel.says("Connection reported, but failed"));

    route.server.open();
    EXPECT_TRUE(route.connect().work());
}

TEST_P(Relaying, APeerThatStopsReadingHoldsUpNobodyElse)
{
    Route route(GetParam(), {.query = "&sndbuf=100000&rcvbuf=100000", .server = {{ZYTO_RCVBUF, 4096}}});

    // One tunnel is stuck in its close, and another in a write.
    Ends lingering = route.connect();
    ASSERT_TRUE(lingering.client.send(Bytes(60'000)));
    lingering.client.close();
    ASSERT_TRUE(route.tunnel.says("EOF. Exiting engine."));

    Ends blocked = route.connect();
    const std::jthread flood([&] {
        for (const Bytes more(100'000); blocked.client.send(more);) {
        }
    });

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(route.connect().work());

    route.tunnel.signal(SIGINT);
    EXPECT_EQ(route.tunnel.status(), 0);
}

} // namespace
} // namespace zyt::test

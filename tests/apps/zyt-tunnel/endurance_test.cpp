// The tunnel under long use, hostile input and want of resources.
#include "tests/apps/zyt-tunnel/route.h"
#include "tests/support/wait.h"

#include <thread>

namespace zyt::test {
namespace {

using namespace std::chrono_literals;

/// What a process holds that every connection must give back.
struct Holdings {
    explicit Holdings(const TunnelProcess& tunnel)
        : descriptors(tunnel.descriptors()), threads(tunnel.figure("Threads"))
    {}

    bool operator==(const Holdings&) const = default;

    size_t descriptors;
    long threads;
};

/// In batches that stay below the usual limit of descriptors, for the library keeps a socket a little after its close.
void openAndClose(const Chain& chain, int batches, const Holdings& near, const Holdings& far)
{
    for (int batch = 0; batch < batches; ++batch) {
        const Bytes sent = randomBytes(5000);
        std::vector<Peer> receivers;
        for (int i = 0; i < (SANITIZED ? 25 : 200); ++i) {
            Ends ends = chain.connect();
            ASSERT_TRUE((i % 2 == 0 ? ends.client : ends.server).send(sent));
            receivers.push_back(std::move(i % 2 == 0 ? ends.server : ends.client));
        }
        for (Peer& receiver : receivers)
            ASSERT_TRUE(receiver.receive() == sent);
        receivers.clear();
        ASSERT_TRUE(eventually([&] { return Holdings(chain.near) == near && Holdings(chain.far.tunnel) == far; }));
    }
}

TEST(Endurance, AThousandConnectionsLeaveNothingBehind)
{
    const Chain chain;
    // The library starts its collector with its first socket, which the near tunnel does not have yet.
    Holdings near(chain.near);
    ++near.threads;
    const Holdings far(chain.far.tunnel);

    // The first batch fills the allocator's pools and the cache of thread stacks.
    openAndClose(chain, 1, near, far);
    const auto memoryKiB = [&] { return chain.near.figure("VmRSS") + chain.far.tunnel.figure("VmRSS"); };
    const long before = memoryKiB();
    openAndClose(chain, SANITIZED ? 1 : 5, near, far);

    // The sanitizers hold freed memory back, and one of them looks for leaks itself when the tunnel exits.
    if (!SANITIZED) {
        constexpr long SLACK_KIB = 16 * 1024;
        EXPECT_TRUE(eventually([&] { return memoryKiB() < before + SLACK_KIB; })) << before << " to " << memoryKiB();
    }
}

TEST(Endurance, JunkOnThePortDoesNotDisturbATransfer)
{
    const Chain chain({.query = "&passphrase=a long enough secret"});
    std::atomic<size_t> sent{0};
    const std::jthread attacker([&](const std::stop_token& stop) {
        const LoopbackSocket socket;
        for (uint64_t seed = 0; !stop.stop_requested(); ++seed, ++sent) {
            Bytes junk = randomBytes(seed % 3 == 0 ? seed % 1600 : 64 + seed % 5 * 4, seed);
            if (seed % 3 == 1) // A handshake's header, which reaches the listener.
                std::copy_n(fromHex("80000000 00000000 00000000 00000000").begin(), 16, junk.begin());
            socket.send(chain.far.entry, junk);
            if (seed % 16 == 0)
                std::this_thread::sleep_for(1ms);
        }
    });

    Ends ends = chain.connect();
    EXPECT_THROW(chain.far.call({{ZYTO_PASSPHRASE, "a wrong passphrase"}}), std::runtime_error);
    while (sent < 5000)
        ASSERT_TRUE(carries(ends.client, ends.server, 1'000'000) && carries(ends.server, ends.client, 1'000'000));
    EXPECT_TRUE(chain.connect().work());
}

TEST(Endurance, WantOfDescriptorsPasses)
{
    if (std::string_view(TUNNEL_SANITIZERS).find("undefined") != std::string_view::npos)
        GTEST_SKIP() << "this sanitizer needs a pipe to check the type of an object";

    for (const Schemes& schemes : {Schemes{TCP, ZYT}, Schemes{ZYT, TCP}}) {
        SCOPED_TRACE(testing::PrintToString(schemes));
        const Route route(schemes);
        Ends earlier = route.connect();
        ASSERT_TRUE(earlier.work() && route.tunnel.says("Waiting for connection...", 2));

        // An accept that is under way has its descriptor already, so the call is what fails first.
        const auto start = std::chrono::steady_clock::now();
        const rlim_t usual = route.tunnel.limit(RLIMIT_NOFILE, STDERR_FILENO + 1);
        EXPECT_EQ(route.call().awaitEnd(), End::Clean);
        EXPECT_TRUE(earlier.work());

        const std::string failure = "Connection reported, but failed";
        ASSERT_TRUE(route.tunnel.says(failure, schemes.listen == TCP ? 5 : 1));
        route.tunnel.limit(RLIMIT_NOFILE, usual);
        EXPECT_TRUE(route.connect().work());

        const size_t failures = route.tunnel.count(failure);
        EXPECT_LE(failures, 2 + (std::chrono::steady_clock::now() - start) / 10ms) << "the accept loop spins";
    }
}

TEST(Endurance, WantOfThreadsClosesTheConnectionAndPasses)
{
    if (SANITIZED)
        GTEST_SKIP() << "the sanitizers cannot live with a limit on the address space";

    pthread_attr_t defaults;
    size_t stackBytes = 0;
    pthread_getattr_default_np(&defaults);
    pthread_attr_getstacksize(&defaults, &stackBytes);
    pthread_attr_destroy(&defaults);

    // Room for the stack of neither engine, and for that of the first only.
    for (const size_t room : {stackBytes / 2, stackBytes * 3 / 2}) {
        const Route route({TCP, TCP});
        const rlim_t usual = route.tunnel.limit(RLIMIT_AS, route.tunnel.figure("VmSize") * 1024 + room);
        Ends ends = route.connect();
        EXPECT_NE(ends.client.awaitEnd(), End::TimedOut);
        EXPECT_NE(ends.server.awaitEnd(), End::TimedOut);

        route.tunnel.limit(RLIMIT_AS, usual);
        EXPECT_TRUE(route.connect().work());
    }
}

} // namespace
} // namespace zyt::test

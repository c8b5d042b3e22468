#include "zytcore/buffer/peer_cache.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <thread>

namespace zyt::test {
namespace {

CInfoBlock record(const std::string& host, int rttUs = 0)
{
    const bool v6 = host.find(':') != std::string::npos;
    sockaddr_any address(v6 ? AF_INET6 : AF_INET);
    void* const bytes = v6 ? static_cast<void*>(&address.sin6.sin6_addr) : &address.sin.sin_addr;
    EXPECT_EQ(inet_pton(address.family(), host.c_str(), bytes), 1);
    address.setPort(static_cast<uint16_t>(rttUs));

    CInfoBlock info(address);
    info.rttUs = rttUs;
    info.bandwidth = 2 * rttUs;
    return info;
}

/// 0 if the host is unknown.
int rttOf(const PeerCache& cache, const std::string& host)
{
    CInfoBlock info = record(host);
    const bool found = cache.lookup(info);
    EXPECT_EQ(found, info.rttUs != 0);
    EXPECT_EQ(info.bandwidth, 2 * info.rttUs);
    return info.rttUs;
}

TEST(PeerCache, TellsHostsApartEvenWithEqualKeys)
{
    const char* const hosts[] = {"1.2.3.4", "102:304::", "::102:304", "::ffff:1.2.3.4", "::102:305"};
    EXPECT_EQ(record(hosts[0]).getKey(), record(hosts[1]).getKey());
    EXPECT_EQ(record(hosts[1]).getKey(), record(hosts[2]).getKey());

    PeerCache cache;
    for (int i = 0; i < std::ssize(hosts); ++i) {
        EXPECT_EQ(rttOf(cache, hosts[i]), 0);
        cache.update(record(hosts[i], i + 1));
    }
    for (int i = 0; i < std::ssize(hosts); ++i)
        EXPECT_EQ(rttOf(cache, hosts[i]), i + 1);
}

TEST(PeerCache, KeepsNoRecordWithANegativeKey)
{
    PeerCache cache;
    cache.update(record("200.0.0.200", 5));
    EXPECT_EQ(rttOf(cache, "200.0.0.200"), 0);
}

TEST(PeerCache, ForgetsTheHostUpdatedLongestAgo)
{
    PeerCache cache(3);
    cache.update(record("10.0.0.1", 1));
    cache.update(record("10.0.0.2", 2));
    cache.update(record("10.0.0.1", 11));
    EXPECT_EQ(rttOf(cache, "10.0.0.2"), 2);
    cache.update(record("10.0.0.3", 3));

    EXPECT_EQ(rttOf(cache, "10.0.0.1"), 11);
    EXPECT_EQ(rttOf(cache, "10.0.0.2"), 0);
    EXPECT_EQ(rttOf(cache, "10.0.0.3"), 3);
}

TEST(PeerCache, IsSharedBetweenThreads)
{
    PeerCache cache(4);
    const auto use = [&cache] {
        for (int i = 1; i < 2000; ++i) {
            cache.update(record("10.0.0." + std::to_string(i % 5), i));
            rttOf(cache, "10.0.0.1");
        }
    };
    std::thread other(use);
    use();
    other.join();
}

} // namespace
} // namespace zyt::test

/*
 * Runs UDP sources and targets against plain loopback sockets and checks what ends a source, which
 * multicast senders it hears, and how a target treats a missing host or a bad option. Each test
 * builds its medium from a URI, then looks at the packets, at the system socket underneath or at
 * the text written to the log. Reads do not wait, so a result of -1 can mean just a pause, and
 * errno and End() tell it from a failure.
 */
#include "tests/apps/media/fixtures.h"

namespace zyt::test {
namespace {

using UdpMedia = MediaTest;

TEST_F(UdpMedia, NeitherAPauseNorAnEmptyDatagramEndsASource)
{
    const Endpoint endpoint;
    const auto source = Source::Create(endpoint.uri("udp"));
    const LoopbackSocket sender;

    sender.send(endpoint.address(), {});
    // Waits until the empty datagram has arrived. Without this the -1 below could come from a
    // queue with nothing in it.
    pollfd readable{source->GetSysSocket(), POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, std::chrono::milliseconds(PATIENCE).count()), 1);
    // Starts with ten bytes so that the check for an empty payload shows that Read() cleared it.
    MediaPacket packet{.payload = Bytes(10)};
    errno = 0;
    EXPECT_EQ(source->Read(CHUNK, packet), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_TRUE(packet.payload.empty());

    const int64_t before = zyt_time_now();
    // The two empty datagrams must be passed over to reach the 100 bytes. The last one is 50 bytes
    // too long and is cut to CHUNK, which leaves the same leading bytes that randomBytes(CHUNK)
    // gives.
    for (const size_t size : {size_t{0}, size_t{0}, size_t{100}, CHUNK + 50})
        sender.send(endpoint.address(), randomBytes(size));
    packet = nextPacket(*source);
    EXPECT_EQ(packet.payload, randomBytes(100));
    EXPECT_GE(packet.time, before);
    EXPECT_EQ(nextPacket(*source).payload, randomBytes(CHUNK));
    EXPECT_TRUE(source->IsOpen());
    EXPECT_FALSE(source->End());
}

TEST_F(UdpMedia, AReceiveErrorEndsASource)
{
    const Endpoint endpoint;
    const auto source = Source::Create(endpoint.uri("udp"));
    // A connected socket hears that nothing listens at the other end.
    const Endpoint nobody;
    ASSERT_EQ(::connect(source->GetSysSocket(), nobody.address().get(), nobody.address().size()), 0);
    ASSERT_EQ(::send(source->GetSysSocket(), "x", 1, 0), 1);

    MediaPacket packet;
    // The refusal comes back as an ICMP message and shows up in a later receive, so the read is
    // repeated until it does.
    EXPECT_TRUE(eventually([&] { return source->Read(CHUNK, packet) == -1 && errno == ECONNREFUSED; }));
    EXPECT_TRUE(source->End());
}

TEST_F(UdpMedia, MulticastReachesEveryMemberThatWantsItsSender)
{
    const Endpoint endpoint;
    const auto group = [&](const std::string& query) {
        return endpoint.uri("udp", "adapter=127.0.0.1&" + query, "239.77.0.1");
    };
    beVerbose();
    // Accepts a sender address that this test does not use, while sharing group and port with the
    // two members below.
    const auto choosy = Source::Create(group("source=127.0.0.9"));
    EXPECT_EQ(verbose.str(), "Multicast: home address: 127.0.0.1:" + std::to_string(endpoint.port()) +
                                 "\nMulticast(POSIX): will bind to IGMP address: 239.77.0.1\n");
    const std::unique_ptr<Source> members[] = {Source::Create(group("")), Source::Create(group("source=127.0.0.1"))};

    // A TTL of 0 keeps the datagram on this machine.
    write(*Target::Create(group("ttl=0")), randomBytes(500));
    for (const auto& member : members)
        EXPECT_EQ(nextPacket(*member).payload, randomBytes(500));
    MediaPacket packet;
    // Read last: the other members have their copies by now, so one meant for this source would
    // have arrived too.
    EXPECT_EQ(choosy->Read(CHUNK, packet), -1);
}

TEST_F(UdpMedia, ATargetWithoutAHostSendsToThisMachine)
{
    const LoopbackSocket receiver;
    const std::string port = std::to_string(receiver.address().port());
    // Outside a group the adapter means nothing.
    const auto send = [&] { write(*Target::Create("udp://:" + port + "?adapter=::1"), randomBytes(7)); };
    EXPECT_EQ(standardErrorOf(send),
              "\nWARN Host for UDP target is not provided. Will send to localhost:" + port + ".\n");
    Address from;
    EXPECT_EQ(receiver.receive(from, PATIENCE), randomBytes(7));
}

TEST_F(UdpMedia, OptionsAreSetAndTheirFailuresAreOnlyWarnings)
{
    beVerbose();
    // One `ttl` sets both the unicast and the multicast limit, and 0x10 is read as hexadecimal 16.
    const auto target = Target::Create("udp://127.0.0.1:5000?ttl=8&iptos=0x10&mcloop=0");
    EXPECT_EQ(systemOption(target->GetSysSocket(), IPPROTO_IP, IP_TTL), 8);
    EXPECT_EQ(systemOption(target->GetSysSocket(), IPPROTO_IP, IP_MULTICAST_TTL), 8);
    EXPECT_EQ(systemOption(target->GetSysSocket(), IPPROTO_IP, IP_TOS), 16);
    EXPECT_EQ(systemOption(target->GetSysSocket(), IPPROTO_IP, IP_MULTICAST_LOOP), 0);

    // 300 does not fit the one byte of a TTL, so both of its options fail and give a warning each;
    // the target opens all the same.
    EXPECT_TRUE(Target::Create("udp://127.0.0.1:5000?ttl=300&rcvbuf=much")->IsOpen());
    EXPECT_EQ(verbose.str(), "WARNING: failed to set 'ttl' (IP_TTL) to 300\n"
                             "WARNING: failed to set 'ttl' (IP_MULTICAST_TTL) to 300\n"
                             "WARNING: failed to set 'rcvbuf' to much\n");
}

} // namespace
} // namespace zyt::test

// The UDP channel: its settings, and the datagrams that a batch puts on the wire.
#include "tests/queue/fixtures.h"

#include <fcntl.h>
#include <sys/ioctl.h>

namespace zyt::test {
namespace {

using testing::ElementsAre;

sockaddr_any ipv6(const char* host)
{
    sockaddr_any address(AF_INET6);
    EXPECT_EQ(::inet_pton(AF_INET6, host, &address.sin6.sin6_addr), 1);
    return address;
}

// Index serves as both sequence number and random seed, so expectStaged can rebuild the same bytes
// from the sizes alone. Numbering restarts at 0 with each call.
void stage(SendBatch& batch, const sockaddr_any& to, const std::vector<size_t>& sizes)
{
    for (size_t index = 0; index < sizes.size(); ++index)
        ASSERT_TRUE(batch.append(to, makeData(0, static_cast<int32_t>(index), randomBytes(sizes[index], index))));
}

// Reads in arrival order and stops at the first mismatch, so a lost, repeated or reordered
// datagram shows up as a wrong index.
void expectStaged(const Peer& peer, const std::vector<size_t>& sizes)
{
    for (uint32_t index = 0; index < sizes.size(); ++index)
        ASSERT_EQ(peer.next().bytes(), data(index, sizes[index]).bytes()) << "datagram " << index;
}

std::vector<size_t> runLengths(const SendBatch& batch)
{
    std::vector<size_t> lengths;
    for (const SendBatch::Run& run : batch.runs())
        lengths.push_back(run.datagrams);
    return lengths;
}

TEST(Channel, SetsTtlAndTosForEachVersionOfIpThatItsAddressSpeaks)
{
    struct Case {
        sockaddr_any address;
        bool ipv4, ipv6;
    };
    // The wildcard "::" with ipv6Only at 0 takes both versions, while "::1" speaks IPv6 alone. The
    // mapped address is IPv6 in form but carries IPv4, so only the IPv4 options apply.
    for (const Case& test : {Case{sockaddr_any(AF_INET), true, false}, Case{ipv6("::"), true, true},
                             Case{ipv6("::1"), false, true}, Case{ipv6("::ffff:127.0.0.1"), true, false}}) {
        SCOPED_TRACE(test.address.str());
        CChannel channel;
        channel.setConfig({.ipTtl = 7, .ipTos = 0x28, .ipv6Only = 0, .bindToDevice = ""});
        channel.open(test.address);
        // Comparing two booleans also tests the negative: where a version is not spoken, its
        // option must not have the configured value.
        EXPECT_EQ(channel.sockoptQuery(IPPROTO_IP, IP_TTL) == 7, test.ipv4);
        EXPECT_EQ(channel.sockoptQuery(IPPROTO_IP, IP_TOS) == 0x28, test.ipv4);
        EXPECT_EQ(channel.sockoptQuery(IPPROTO_IPV6, IPV6_UNICAST_HOPS) == 7, test.ipv6);
        EXPECT_EQ(channel.sockoptQuery(IPPROTO_IPV6, IPV6_TCLASS) == 0x28, test.ipv6);
        EXPECT_EQ(channel.getIpTTL(), 7);
        EXPECT_EQ(channel.getIpToS(), 0x28);
    }
}

TEST(Channel, OpensOnAFamilyWithItsSettings)
{
    CChannel channel;
    channel.setConfig({.ipv6Only = 1, .bindToDevice = "", .udpSndBufSize = 20'000, .udpRcvBufSize = 30'000});
    channel.open(AF_INET6);

    sockaddr_any bound;
    channel.getSockAddr(bound);
    // Opening by family alone binds to the wildcard address, with a port that the kernel picks.
    EXPECT_TRUE(bound.family() == AF_INET6 && bound.isWildcard() && bound.port() != 0) << bound.str();
    EXPECT_EQ(channel.sockoptQuery(IPPROTO_IPV6, IPV6_V6ONLY), 1);
    // The kernel doubles what it is asked for.
    EXPECT_EQ(channel.getSndBufSize(), 40'000);
    EXPECT_EQ(channel.getRcvBufSize(), 60'000);
    EXPECT_EQ(channel.ioctlQuery(FIONREAD), 0);
    EXPECT_TRUE(::fcntl(channel.descriptor(), F_GETFD) & FD_CLOEXEC);

    channel.close();
    // After closing, the getter throws, whereas the raw query and the send answer -1.
    EXPECT_EQ(errorOf([&] { channel.getIpTTL(); }), 5003);
    EXPECT_EQ(channel.ioctlQuery(FIONREAD), -1);
    EXPECT_EQ(channel.sendto(ipv6("::1"), makeAck(1)), -1);
}

TEST(Channel, BindsToADevice)
{
    CChannel channel;
    channel.setConfig({.bindToDevice = "lo"});
    if (errorOf([&] { channel.open(AF_INET); }) != 0)
        GTEST_SKIP() << "this kernel keeps the option for root";
    // Filled beforehand so that a getBind which writes nothing cannot pass.
    char name[32] = "not yet read";
    EXPECT_TRUE(channel.getBind(name, sizeof name));
    EXPECT_STREQ(name, "lo");
}

TEST(Channel, ReportsWhyItCannotOpen)
{
    // Stays bound for the whole test, so that opening the same address a second time must fail.
    const Peer taken;
    struct Case {
        CZytMuxerConfig config;
        sockaddr_any address;
        int error;
    };
    // In order: a default address, an address in use, a TTL above the 255 that IP can carry, a
    // device that does not exist, and a device binding asked for on an IPv6 address.
    for (const Case& test : {Case{{}, sockaddr_any{}, 1000}, Case{{}, taken.where(), 1003},
                             Case{{.ipTtl = 300, .bindToDevice = ""}, sockaddr_any(AF_INET), 1003},
                             Case{{.bindToDevice = "no-such-device"}, sockaddr_any(AF_INET), 1003},
                             Case{{.bindToDevice = "lo"}, sockaddr_any(AF_INET6), 5003}}) {
        CMultiplexer port(1, test.config, PAYLOAD_BYTES);
        EXPECT_EQ(errorOf([&] { port.open(test.address); }), test.error) << test.address.str();
        // A failed open must not leave a half-configured descriptor behind.
        EXPECT_EQ(port.channel.descriptor(), -1);
    }
}

TEST(Channel, GivesAnAttachedSocketBackAsItWasUntilThePortHasStarted)
{
    const Peer application;
    const int socket = application.fd();
    // Reads through the application's own descriptor, so it works before, during and after the
    // channel's use of it.
    const auto settings = [&] {
        return std::vector{systemOption(socket, SOL_SOCKET, SO_RCVBUF), systemOption(socket, SOL_SOCKET, SO_SNDBUF),
                           systemOption(socket, IPPROTO_IP, IP_TTL), systemOption(socket, IPPROTO_IP, IP_TOS),
                           systemOption(socket, SOL_SOCKET, SO_TIMESTAMPNS)};
    };
    const std::vector<int> before = settings();
    const CZytMuxerConfig accepted{
        .ipTtl = 7, .ipTos = 0x28, .bindToDevice = "", .udpSndBufSize = 20'000, .udpRcvBufSize = 30'000};
    // Differs in the device alone, so the attach fails although the other settings are valid.
    // Whatever was applied by then has to be undone.
    CZytMuxerConfig refused = accepted;
    refused.bindToDevice = "no-such-device";

    CChannel failing;
    failing.setConfig(refused);
    EXPECT_EQ(errorOf([&] { failing.attach(socket, application.where()); }), 1003);
    EXPECT_EQ(failing.descriptor(), -1);
    // F_GETFD fails on a closed descriptor, so this shows that the application's socket is still
    // open.
    EXPECT_NE(::fcntl(socket, F_GETFD), -1);
    EXPECT_EQ(settings(), before);

    // As when the port's threads cannot start.
    CChannel unstarted;
    unstarted.setConfig(accepted);
    unstarted.attach(socket, application.where());
    // Proves that the settings did reach the socket; otherwise finding the old ones after the
    // close would show nothing.
    EXPECT_EQ(unstarted.getIpTTL(), 7);
    unstarted.close();
    EXPECT_NE(::fcntl(socket, F_GETFD), -1);
    EXPECT_EQ(settings(), before);

    // A port that has started takes the socket over, and closes it in the end, which frees its address.
    const sockaddr_any loopback = any(Address::loopback());
    sockaddr_any bound;
    {
        // Not closed here: once attached to a port that starts, the descriptor belongs to the
        // port, which closes it at the end of this block.
        const int given = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::bind(given, loopback.get(), loopback.size()), 0);
        CMultiplexer port(1, accepted, PAYLOAD_BYTES);
        port.attach(given, loopback);
        // Has to be read inside the block, while the socket still exists, to learn which address
        // to bind again.
        port.channel.getSockAddr(bound);
    }
    const int again = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Would fail with the address in use if the port had left its socket open.
    EXPECT_EQ(::bind(again, bound.get(), bound.size()), 0) << bound.str();
    ::close(again);
}

TEST(Channel, GivesAnAttachedSocketBackTheTimestampsThatItHad)
{
    // The port asks for nanoseconds, which replaces microseconds; and turning nanoseconds off turns both off.
    struct Case {
        const char* what;
        // The option that the application sets before the attach, or nothing.
        std::optional<int> kind;
        // What SO_TIMESTAMP and SO_TIMESTAMPNS are expected to read, before the attach and again
        // after the close. The kernel keeps one kind at a time, so they are never both 1.
        int micro, nano;
    };
    const Case cases[] = {
        {"none", std::nullopt, 0, 0},
        {"microseconds", SO_TIMESTAMP, 1, 0},
        {"nanoseconds", SO_TIMESTAMPNS, 0, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const Peer application;
        const int socket = application.fd();
        const int on = 1;
        if (test.kind) {
            ASSERT_EQ(::setsockopt(socket, SOL_SOCKET, *test.kind, &on, sizeof on), 0);
        }
        const auto stamps = [&] {
            return std::pair{systemOption(socket, SOL_SOCKET, SO_TIMESTAMP),
                             systemOption(socket, SOL_SOCKET, SO_TIMESTAMPNS)};
        };
        ASSERT_EQ(stamps(), std::pair(test.micro, test.nano));

        // As when the port's threads cannot start.
        CChannel unstarted;
        unstarted.attach(socket, application.where());
        // Holds in all three cases, so in the microseconds case the application's own choice
        // really was replaced and has to be restored.
        EXPECT_EQ(unstarted.sockoptQuery(SOL_SOCKET, SO_TIMESTAMPNS), 1);
        unstarted.close();
        EXPECT_EQ(stamps(), std::pair(test.micro, test.nano));
    }
}

TEST(Channel, SwapsTheWholeWordsOfAControlPayloadAndLeavesThePacketAlone)
{
    const Peer peer;
    CChannel channel;
    channel.open(AF_INET);

    // The second word has four equal bytes, so its first half looks the same in either byte order.
    uint32_t body[] = {0x01020304, 0xEEEEEEEE};
    const int32_t number = 9;
    CPacket packet;
    // Six bytes are one whole word and half of another. The whole word goes out in network order,
    // as 01020304, and the two bytes left over follow as they are.
    packet.pack(UMSG_ACK, &number, body, 6);
    packet.setTimestamp(0x0A0B0C0D);
    packet.setDestId(5);

    SendBatch batch;
    // The same packet is sent by batch and then directly. If the first send left its words swapped
    // in memory, the second would put different bytes on the wire.
    batch.append(peer.where(), packet);
    channel.sendto(batch);
    // 16 bytes of header and 6 of payload.
    EXPECT_EQ(channel.sendto(peer.where(), packet), 22);
    for (int copy = 0; copy < 2; ++copy)
        EXPECT_EQ(peer.next().bytes(), fromHex("80020000 00000009 0A0B0C0D 00000005 01020304 EEEE"));

    channel.sendto(peer.where(), makeData(0, 3, randomBytes(9000, 3)));
    EXPECT_EQ(peer.next().bytes(), data(3, 9000).bytes());
}

TEST(SendBatch, JoinsOnlyWhatTheKernelCanCutApartAgain)
{
    const Peer first, second;
    SendBatch batch;
    stage(batch, first.where(), {1456, 1456, 1184, 1456, 1456, 1184, 1184, 1456});
    stage(batch, second.where(), {1456});
    // The kernel cuts a joined buffer at one fixed size, and only the last piece may be shorter.
    // So 1456, 1456, 1184 join and the 1184 ends the run. The fourth 1184 of the list cannot be
    // followed by a longer 1456, and a new destination starts a new run.
    EXPECT_THAT(runLengths(batch), ElementsAre(3, 3, 1, 1, 1));

    batch.clear();
    stage(batch, first.where(), std::vector<size_t>(50, 1456));
    stage(batch, second.where(), std::vector<size_t>(70, 4));
    // With its header each large datagram takes 1472 bytes: 44 make 64,768, while 45 would make
    // 66,240, more than the 65,507 that one UDP send over IPv4 can hold. Small ones meet the limit
    // of 64 pieces first.
    EXPECT_THAT(runLengths(batch), ElementsAre(44, 6, 64, 6));
}

TEST(SendBatch, TakesPacketsOfAnySizeUntilItIsFull)
{
    // The largest size plus a 16-byte header gives 65,507, the most that a UDP datagram over IPv4
    // can carry.
    for (const size_t size : {0, 1456, 9000, 65'491}) {
        SCOPED_TRACE(size);
        const CPacket packet = makeData(1, 1, Bytes(size));
        const sockaddr_any to(AF_INET);
        SendBatch batch;
        while (!batch.halfFull()) {
            // Below half full, a batch must still have room for two packets of the largest size,
            // whatever was put in before.
            ASSERT_TRUE(batch.hasRoom(65'491, 2));
            batch.append(to, packet);
        }
        // Goes on until the batch is full and has no room for this size. The assertion fails if an
        // append is refused before that point.
        while (!batch.full() || batch.hasRoom(size))
            ASSERT_TRUE(batch.append(to, packet));
        EXPECT_FALSE(batch.append(to, packet));
        EXPECT_LE(batch.size(), SendBatch::MAX_PACKETS);
    }
}

// Puts the edges of joining next to each other: short tails, a repeat of the tail's size, empty
// datagrams, small ones, pairs too large for one frame, and sizes that grow again.
const std::vector<size_t> MIXED_SIZES{1456, 1456, 1184, 1456, 1456, 1184, 0, 0, 5, 5, 3, 9000, 9000, 1456, 1};

TEST(Channel, PutsTheSameDatagramsOnTheWireWithAndWithoutOffload)
{
    for (const int family : {AF_INET, AF_INET6}) {
        for (const bool offload : {true, false}) {
            SCOPED_TRACE(testing::Message() << "family " << family << ", offload " << offload);
            const Peer peer(family);
            Port port(family, offload);
            // Offload may be missing from the kernel, so the test compares with this starting
            // state and does not demand segmentation.
            const bool segmented = port.channel.segmentsOnSend();
            // The second list exceeds the bytes, and the third the number of pieces, that fit in
            // one segmented send.
            for (const auto& sizes : {MIXED_SIZES, std::vector<size_t>(50, 1456), std::vector<size_t>(128, 8)}) {
                SendBatch batch;
                stage(batch, peer.where(), sizes);
                port.channel.sendto(batch);
                EXPECT_TRUE(batch.empty());
                expectStaged(peer, sizes);
            }
            EXPECT_EQ(port.channel.segmentsOnSend(), segmented && offload);
        }
    }
}

TEST(Channel, LosesNothingWhenSegmentingIsRefused)
{
    const Peer peer;
    CChannel channel;
    channel.open(AF_INET);
    // The kernel does not segment for a socket that sends no checksums.
    const int on = 1;
    ASSERT_EQ(::setsockopt(channel.descriptor(), SOL_SOCKET, SO_NO_CHECK, &on, sizeof on), 0);

    SendBatch batch;
    // The first round meets the refusal and must resend what was refused. The second starts with
    // segmentation already off.
    for (int round = 0; round < 2; ++round) {
        stage(batch, peer.where(), MIXED_SIZES);
        channel.sendto(batch);
        expectStaged(peer, MIXED_SIZES);
        EXPECT_FALSE(channel.segmentsOnSend());
    }
}

TEST(Channel, ABadDestinationCostsOthersNeitherPacketsNorOffload)
{
    for (const bool offload : {true, false}) {
        const Peer peer;
        Port port(AF_INET, offload);
        const bool segmented = port.channel.segmentsOnSend();
        const std::vector<size_t> sizes{100, 100, 100};

        SendBatch batch;
        // Neither can be sent to: the first has port 0, the second is an IPv6 address on an IPv4
        // socket. Each is followed by good datagrams that must still arrive.
        for (const sockaddr_any& bad : {any(Address::loopback(AF_INET, 0)), any(Address::loopback(AF_INET6, 9))}) {
            stage(batch, bad, sizes);
            stage(batch, peer.where(), sizes);
        }
        port.channel.sendto(batch);
        expectStaged(peer, sizes);
        expectStaged(peer, sizes);
        // An error caused by the address must not be mistaken for a refusal to segment, which
        // would switch offload off for all destinations.
        EXPECT_EQ(port.channel.segmentsOnSend(), segmented);
    }
}

TEST(ArrivalClock, FollowsTheStampsAndSurvivesStepsOfTheWallClock)
{
    struct Case {
        const char* what;
        // Microseconds: now and arrival are on the steady clock, wallNow and stamp on the wall
        // clock. In the first case the clocks differ by 9,000,000, so the stamp 9,009,700 becomes
        // 9,700. The second would give 9,600 and is held at 9,700, so that arrivals do not run
        // backwards.
        int64_t now, wallNow, stamp, arrival;
    };
    // After the step forward the difference is 19,000,000, which puts an older stamp far in the
    // past; it counts as 900,000, when the step was first seen, and so does the next. After the
    // step back an older stamp lies in the future and is limited to now.
    const Case cases[] = {
        {"plain", 10'000, 9'010'000, 9'009'700, 9'700},
        {"out of order", 10'100, 9'010'100, 9'009'600, 9'700},
        {"no stamp", 10'200, 9'010'200, 0, 10'200},
        {"after a pause", 500'000, 9'500'000, 9'499'990, 499'990},
        {"stamped before a step forward", 900'000, 19'900'000, 9'899'000, 900'000},
        {"the same, read later", 900'050, 19'900'050, 9'899'010, 900'000},
        {"stamped after it", 901'000, 19'901'000, 19'900'900, 900'900},
        {"stamped before a step back", 950'000, 950'000, 19'949'000, 950'000},
        {"the same, read later", 950'050, 950'050, 19'949'010, 950'050},
        {"stamped after it", 960'000, 960'000, 959'000, 959'000},
    };
    // One clock serves all cases, since each depends on the arrivals and the clock difference left
    // by those before it. Their order matters.
    ArrivalClock clock;
    for (const Case& test : cases) {
        clock.startBatch(TimePoint(test.now * 1us), WallTime(test.wallNow * 1us));
        EXPECT_EQ(clock.arrivalOf(WallTime(test.stamp * 1us)).time_since_epoch().count(), test.arrival) << test.what;
    }
}

} // namespace
} // namespace zyt::test

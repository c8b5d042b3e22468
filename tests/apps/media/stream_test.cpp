// Data through the media, and the reports on it.
#include "apps/media/reporter.h"
#include "tests/apps/media/fixtures.h"
#include "tests/support/connection.h"

namespace zyt::test {
namespace {

using MediaStream = MediaTest;

// Counts the compact JSON reports in `text` that belong to one socket, at one line a report. The
// comma in the prefix ends the number, so socket 7 does not also count the lines of socket 71.
int reportsOn(ZYTSOCKET socket, const std::string& text)
{
    std::istringstream lines(text);
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line.starts_with("{\"sid\":" + std::to_string(socket) + ',');
    return count;
}

/// UDP source, `sender`, `receiver`, UDP target: each datagram must come out as it went in.
void expectUnchangedStream(Target& sender, Source& receiver)
{
    constexpr size_t DATAGRAMS = 200;
    // Odd indexes give full chunks, even ones give 1 + 7 * i bytes, from 1 at i = 0 up to 1387 at
    // i = 198. The index is also the second argument, so the receiving loop can make the same
    // bytes again instead of storing them.
    const auto datagram = [](size_t i) { return randomBytes(i % 2 ? CHUNK : 1 + 7 * i, i); };
    transmit_stats_writer = ZytStatsWriterFactory(FORMAT_JSON);
    // 200 / 4 = 50 packets to a report, hence the four reports expected from each side at the end.
    transmit_stats_report = DATAGRAMS / 4;
    std::ostringstream sent;
    std::ostringstream received;

    const Endpoint entry;
    const LoopbackSocket outside;
    // The source has to exist before the first datagram is sent, since UDP drops what arrives at
    // an unbound port.
    const auto input = Source::Create(entry.uri("udp"));
    const auto output = Target::Create("udp://127.0.0.1:" + std::to_string(outside.address().port()));
    // Each datagram is read back before the next one goes out, so the UDP queue holds one at a
    // time and cannot overflow.
    for (size_t i = 0; i < DATAGRAMS; ++i) {
        outside.send(entry.address(), datagram(i));
        const MediaPacket packet = nextPacket(*input);
        write(sender, packet.payload, packet.time, sent);
    }
    for (size_t i = 0; i < DATAGRAMS; ++i) {
        const MediaPacket packet = nextPacket(receiver, received);
        write(*output, packet.payload, packet.time);
        Address from;
        ASSERT_EQ(outside.receive(from, PATIENCE), datagram(i)) << i;
    }

    // The peer confirms data some time after it was written, so the count of what is still unsent
    // is polled down to zero rather than read once.
    EXPECT_TRUE(eventually([&] { return sender.Still() == 0; }));
    EXPECT_EQ(reportsOn(sender.GetZYTSocket(), sent.str()), 4);
    EXPECT_EQ(reportsOn(receiver.GetZYTSocket(), received.str()), 4);
}

TEST_F(MediaStream, GoesFromACallerToAListener)
{
    const Endpoint endpoint;
    const std::string query = PATIENT + "passphrase=a long secret";
    // The explicit mode is needed because a URI with a host and no adapter would make this side a
    // caller too.
    const auto receiver = Source::Create(endpoint.uri("zyt", query + "&mode=server"));
    auto sender = Target::Create(endpoint.uri("zyt", query));
    EXPECT_TRUE(sender->IsOpen());
    EXPECT_FALSE(receiver->IsOpen());
    // A source reports its end before a caller has been accepted as well as after the connection
    // is lost, so End() means something only once acceptCaller() is through.
    EXPECT_TRUE(receiver->End());

    acceptCaller(*receiver);
    ASSERT_TRUE(becomesConnected(sender->GetZYTSocket()));
    EXPECT_TRUE(receiver->IsOpen());
    EXPECT_FALSE(receiver->End());
    expectUnchangedStream(*sender, *receiver);

    sender.reset();
    // The closing travels over the network, so the receiver learns of it with a delay.
    EXPECT_TRUE(eventually([&] { return receiver->End(); }));
    EXPECT_FALSE(receiver->IsOpen());
}

TEST_F(MediaStream, GoesFromAListenerToACaller)
{
    const Endpoint endpoint;
    // An empty host together with an adapter makes a listener without any mode in the query.
    const auto sender = Target::Create(endpoint.uri("zyt", PATIENT + "adapter=" + Endpoint::HOST, ""));
    auto receiver = Source::Create(endpoint.uri("zyt", PATIENT));
    acceptCaller(*sender);
    ASSERT_TRUE(becomesConnected(receiver->GetZYTSocket()));
    EXPECT_FALSE(sender->Broken());
    expectUnchangedStream(*sender, *receiver);

    receiver.reset();
    EXPECT_TRUE(eventually([&] { return sender->Broken(); }));
    EXPECT_EQ(sender->Write("x", 1, 0), -1);
}

TEST_F(MediaStream, GoesThroughARendezvous)
{
    // The sides have a host each, and both bind the port that they call.
    const Endpoint endpoint;
    // Host and adapter together select rendezvous. Each side's adapter is the other's host, and
    // the two loopback addresses let both bind one port number on the same machine.
    const auto sender = Target::Create(endpoint.uri("zyt", PATIENT + "adapter=127.77.0.1", "127.77.0.2"));
    const auto receiver = Source::Create(endpoint.uri("zyt", PATIENT + "adapter=127.77.0.2", "127.77.0.1"));
    ASSERT_TRUE(becomesConnected(sender->GetZYTSocket()));
    ASSERT_TRUE(becomesConnected(receiver->GetZYTSocket()));
    expectUnchangedStream(*sender, *receiver);
}

/// A calling target and a listening source, connected.
struct MediaPair {
    // Uses EXPECT because the fatal assertions of GoogleTest return from the function, which a
    // constructor does not allow.
    explicit MediaPair(const std::string& query)
        : receiver(Source::Create(endpoint.uri("zyt", PATIENT + query + "&mode=listener"))),
          sender(Target::Create(endpoint.uri("zyt", PATIENT + query)))
    {
        acceptCaller(*receiver);
        EXPECT_TRUE(becomesConnected(sender->GetZYTSocket()));
    }

    // The order of these members matters: they are initialized as declared, so the port is known
    // first and the listener exists before the caller calls it.
    Endpoint endpoint;
    std::unique_ptr<Source> receiver;
    std::unique_ptr<Target> sender;
};

TEST_F(MediaStream, KeepsTheSpacingOfSourceTimes)
{
    // Drift correction is off, as it could move one delivery time against the other. Only the
    // difference of the times is compared, so a constant delay between the two sides does no harm.
    const MediaPair link("drifttracer=no");
    const int64_t now = zyt_time_now();
    write(*link.sender, randomBytes(1), now);
    write(*link.sender, randomBytes(1), now + 12'345);
    const int64_t first = nextPacket(*link.receiver).time;
    EXPECT_EQ(nextPacket(*link.receiver).time - first, 12'345);
}

TEST_F(MediaStream, AFullBufferIsAPauseAndLosesNothing)
{
    // The two buffers take about 100,000 bytes together, a third of what is sent, so the sender
    // must stall until the receiver reads.
    const MediaPair link("transtype=file&sndbuf=50000&rcvbuf=50000&linger=0");
    const Bytes sent = randomBytes(300'001);
    size_t written = 0;
    // Writes on from `written` until a write is refused or nothing is left. A refusal makes count
    // -1, and the loop then stops before adding it, so the next call resumes at the same byte.
    const auto fillBuffer = [&] {
        for (int count = 0; count >= 0 && (written += count) < sent.size();)
            count = link.sender->Write(&sent[written], sent.size() - written, 0);
    };
    EXPECT_TRUE(eventually([&] { return fillBuffer(), link.sender->Still() > 0; }));
    // The refused write leaves this code behind, and the target must tell a full buffer from a
    // broken connection.
    EXPECT_EQ(zyt_getlasterror(nullptr), ZYT_E_NO_SEND_SPACE);
    EXPECT_FALSE(link.sender->Broken());

    Bytes received;
    MediaPacket packet;
    // Reading frees room that the next fillBuffer() uses. The result of Read() is not looked at,
    // so a read without data has to leave the payload empty, or old bytes would be appended twice.
    EXPECT_TRUE(eventually([&] {
        fillBuffer();
        link.receiver->Read(100'000, packet);
        received.insert(received.end(), packet.payload.begin(), packet.payload.end());
        return received.size() >= sent.size();
    }));
    EXPECT_EQ(received, sent);
}

/// Writes "b" for a bandwidth report, and for statistics the number of packets received in their interval.
struct TerseWriter : ZytStatsWriter {
    std::string WriteStats(int, const CBytePerfMon& record) override { return std::to_string(record.pktRecvUnique); }
    std::string WriteBandwidth(double) override { return "b"; }
};

TEST_F(MediaStream, ReportsComeWithTheirPeriodsAndOnlyStatisticsClear)
{
    // With a period of 3 a report comes at calls 2 and 5. In ".b2...b3.." the first statistics
    // cover 2 packets and clear them, the second cover 3, and call 6 leaves 1 uncleared. With
    // totals the second shows 5 and all 6 remain. The last row clears at call 5 although there is
    // no writer.
    const struct {
        int bandwidthPeriod, statsPeriod;
        bool total, writer;
        const char* printed; ///< A dot follows each call.
        int uncleared;
    } cases[] = {
        {0, 0, false, true, "......", 6},      {3, 0, false, true, ".b...b..", 6},
        {3, 3, false, true, ".b2...b3..", 1},  {3, 3, true, true, ".b2...b5..", 6},
        {2, 3, false, true, "b.2.b..b3..", 1}, {0, 1, false, true, "1.1.1.1.1.1.", 0},
        {3, 3, false, false, "......", 1},
    };
    Connection link(Mode::File);
    for (const auto& row : cases) {
        transmit_bw_report = row.bandwidthPeriod;
        transmit_stats_report = row.statsPeriod;
        transmit_total_stats = row.total;
        transmit_stats_writer = row.writer ? std::make_shared<TerseWriter>() : nullptr;
        // The rows share one connection, so what the previous row left in its counters is cleared
        // first.
        link.accepted.stats(true);

        Reporter reporter;
        const auto sixCalls = [&] {
            for (int call = 0; call < 6; ++call) {
                // One small transfer before each count makes the packets in a report equal the
                // calls since the last clearing.
                link.transfer(randomBytes(10));
                reporter.count(link.accepted, std::cerr);
                std::cerr << '.';
            }
        };
        EXPECT_EQ(standardErrorOf(sixCalls), row.printed);
        EXPECT_EQ(link.accepted.stats().pktRecvUnique, row.uncleared) << row.printed;
    }
}

TEST_F(MediaStream, AConnectionThatHasEndedIsNotReportedOn)
{
    transmit_stats_writer = std::make_shared<TerseWriter>();
    // A period of 1 reports at every call on a live connection, so the silence below is owed to
    // the state of the socket.
    transmit_stats_report = 1;
    Connection link(Mode::Live);
    link.caller.close();
    ASSERT_TRUE(eventually([&] { return link.accepted.state() >= ZYT_SOCK_BROKEN; }));

    std::ostringstream reports;
    Reporter().count(link.accepted, reports);
    EXPECT_EQ(reports.str(), "");
}

} // namespace
} // namespace zyt::test

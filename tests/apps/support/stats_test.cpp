/*
 * Checks the text of the statistics writers, as JSON, CSV and columns, and the choice of a writer
 * by name. One record with distinct values goes through each format, and the whole output is
 * compared, so a swapped or missing field shows. The report holds the current time, which a helper
 * replaces with a fixed word first. Some settings outlast a call: the CSV writer remembers that it
 * wrote its header, and the locale and the time zone belong to the whole process.
 */
#include "apps/support/stats_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <locale>

namespace {

/// No two fields are equal, and the wide ones need more than 32 bits.
CBytePerfMon filledRecord()
{
    // The braces zero the fields that are not assigned below.
    CBytePerfMon r{};
    r.msTimeStamp = 5'000'000'001;
    r.pktFlowWindow = 2, r.pktCongestionWindow = 3, r.pktFlightSize = 4;
    // Floating-point values print with six significant digits: 12.3456789 becomes 12.3457, and
    // 1234567.0 becomes 1.23457e+06.
    r.msRTT = 12.3456789, r.mbpsBandwidth = 6.5, r.mbpsMaxBW = 1234567.0;
    r.pktSent = 5'000'000'008, r.pktSentUnique = 9, r.pktSndLoss = 10, r.pktSndDrop = 11, r.pktRetrans = 12;
    // The largest 64-bit value must print as 18446744073709551615; passing through a signed type
    // would turn it into -1.
    r.pktSndFilterExtra = 13, r.byteSent = UINT64_MAX, r.byteSentUnique = 15, r.byteSndDrop = 16;
    r.byteAvailSndBuf = 17, r.msSndBuf = 18, r.mbpsSendRate = 19.25, r.usPktSndPeriod = 20;
    r.pktRecv = 21, r.pktRecvUnique = 22, r.pktRcvLoss = 23, r.pktRcvDrop = 24, r.pktRcvRetrans = 25;
    r.pktRcvBelated = 26, r.pktRcvFilterExtra = 27, r.pktRcvFilterSupply = 28, r.pktRcvFilterLoss = 29;
    r.byteRecv = 30, r.byteRecvUnique = 31, r.byteRcvLoss = 32, r.byteRcvDrop = 33;
    r.byteAvailRcvBuf = 34, r.msRcvBuf = 35, r.mbpsRecvRate = 0.36, r.msRcvTsbPdDelay = 37;
    r.pktRcvAvgBelatedTime = 38.5, r.pktReorderDistance = 39;
    return r;
}

/// The report on that record, with NOW for a timestamp of this moment.
std::string report(ZytStatsWriter& writer)
{
    // The writer takes its timestamp between this moment and `after`, so the two bound it. Text
    // order equals time order here because the fields have fixed widths and run from the year down
    // to microseconds.
    const std::string before = ZytStatsWriter::print_timestamp();
    std::string text = writer.WriteStats(77, filledRecord());
    const std::string after = ZytStatsWriter::print_timestamp();
    for (size_t at = 0; at < text.size(); ++at) {
        // Tries each stretch of the text that is as long as a timestamp and replaces the first one
        // within the bounds.
        if (const std::string piece = text.substr(at, before.size()); before <= piece && piece <= after)
            return text.replace(at, piece.size(), "NOW");
    }
    // With no timestamp found the text stays as it is, and the caller's comparison fails and shows
    // it.
    return text;
}

// Expected by both JSON tests; the pretty one removes its layout before comparing.
const std::string COMPACT_JSON =
    R"({"sid":77,"timepoint":"NOW","time":5000000001,"window":{"flow":2,"congestion":3,"flight":4},)"
    R"("link":{"rtt":12.3457,"bandwidth":6.5,"maxBandwidth":1.23457e+06},)"
    R"("send":{"packets":5000000008,"packetsUnique":9,"packetsLost":10,"packetsDropped":11,"packetsRetransmitted":12,)"
    R"("packetsFilterExtra":13,"bytes":18446744073709551615,"bytesUnique":15,"bytesDropped":16,"byteAvailBuf":17,)"
    R"("msBuf":18,"mbitRate":19.25,"sendPeriod":20},)"
    R"("recv":{"packets":21,"packetsUnique":22,"packetsLost":23,"packetsDropped":24,"packetsRetransmitted":25,)"
    R"("packetsBelated":26,"packetsFilterExtra":27,"packetsFilterSupply":28,"packetsFilterLoss":29,"bytes":30,)"
    R"("bytesUnique":31,"bytesLost":32,"bytesDropped":33,"byteAvailBuf":34,"msBuf":35,"mbitRate":0.36,)"
    R"("msTsbPdDelay":37}})"
    "\n";

TEST(StatsWriter, JsonIsOneLineWhateverTheLocale)
{
    struct Commas : std::numpunct<char> {
        Commas() : numpunct(1) {} // A count of 1 keeps the locale from deleting it.
        char do_decimal_point() const override { return ','; }
        // Groups of three digits: a writer that followed this locale would print 5,000,000,001 for
        // the time and 12,3457 for the round trip, neither of them valid JSON numbers.
        std::string do_grouping() const override { return "\3"; }
    };
    static Commas commas;
    // Streams take the global locale when they are constructed, so it is changed before the writer
    // is made. The former one is put back at the end for the tests that follow.
    const std::locale former = std::locale::global(std::locale(std::locale::classic(), &commas));

    const auto writer = ZytStatsWriterFactory(FORMAT_JSON);
    EXPECT_EQ(report(*writer), COMPACT_JSON);
    EXPECT_EQ(writer->WriteBandwidth(1234.5), "{\"bandwidth\":1234.5}\n");
    std::locale::global(former);
}

TEST(StatsWriter, PrettyJsonDiffersOnlyInItsLayout)
{
    const auto writer = ZytStatsWriterFactory(FORMAT_JSON);
    writer->options["pretty"] = "";
    std::string text = report(*writer);

    EXPECT_TRUE(text.starts_with("{\n\t\"sid\":77,\n\t\"timepoint\":\"NOW\",\n\t\"time\":5000000001,\n"
                                 "\t\"window\":{\n\t\t\"flow\":2,\n\t\t\"congestion\":3,\n\t\t\"flight\":4\n\t},\n"
                                 "\t\"link\":{\n\t\t\"rtt\":12.3457,\n"))
        << text;
    EXPECT_TRUE(text.ends_with(",\n\t\t\"msTsbPdDelay\":37\n\t}\n}\n\n")) << text;
    std::erase_if(text, [](char c) { return c == '\n' || c == '\t'; });
    // Erasing took every line end, including the one that closes the compact form, so one is added
    // back.
    EXPECT_EQ(text + '\n', COMPACT_JSON);
    EXPECT_EQ(writer->WriteBandwidth(0), "{\"bandwidth\":0}\n");
}

TEST(StatsWriter, CsvHasItsHeaderOnce)
{
    // "Time" stands twice in the header, and the row of values repeats 5000000001 to match.
    const std::string header =
        "Timepoint,Time,SocketID,Time,pktFlowWindow,pktCongestionWindow,pktFlightSize,msRTT,mbpsBandwidth,mbpsMaxBW,"
        "pktSent,pktSentUnique,pktSndLoss,pktSndDrop,pktRetrans,pktSndFilterExtra,byteSent,byteSentUnique,byteSndDrop,"
        "byteAvailSndBuf,msSndBuf,mbpsSendRate,usPktSndPeriod,pktRecv,pktRecvUnique,pktRcvLoss,pktRcvDrop,"
        "pktRcvRetrans,pktRcvBelated,pktRcvFilterExtra,pktRcvFilterSupply,pktRcvFilterLoss,byteRecv,byteRecvUnique,"
        "byteRcvLoss,byteRcvDrop,byteAvailRcvBuf,msRcvBuf,mbpsRecvRate,msRcvTsbPdDelay\n";
    const std::string values =
        "NOW,5000000001,77,5000000001,2,3,4,12.3457,6.5,1.23457e+06,5000000008,9,10,11,12,13,18446744073709551615,"
        "15,16,17,18,19.25,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,0.36,37\n";

    const auto writer = ZytStatsWriterFactory(FORMAT_CSV);
    // A bandwidth line comes first to show that it neither brings the header nor uses it up.
    EXPECT_EQ(writer->WriteBandwidth(6.5), "+++/+++ZYT BANDWIDTH: 6.5\n");
    EXPECT_EQ(report(*writer), header + values);
    EXPECT_EQ(report(*writer), values);
    // The header belongs to the writer, not to the process: a new writer starts with it again.
    EXPECT_EQ(report(*ZytStatsWriterFactory(FORMAT_CSV)), header + values);
}

TEST(StatsWriter, ColumnsLineUp)
{
    const auto writer = ZytStatsWriterFactory(FORMAT_COLUMNS);
    // Numbers are padded on the left: after "SENT:" both 5000000008 and 10 fill twelve characters.
    // Units follow without a space.
    EXPECT_EQ(report(*writer), "======= ZYT STATS: sid=77\n"
                               "PACKETS     SENT:  5000000008  RECEIVED:            21\n"
                               "LOST PKT    SENT:          10  RECEIVED:            23\n"
                               "REXMIT      SENT:          12  RECEIVED:            25\n"
                               "DROP PKT    SENT:          11  RECEIVED:            24\n"
                               "FILTER EXTRA  TX:          13        RX:            27\n"
                               "FILTER RX  SUPPL:          28  RX  LOSS:            29\n"
                               "RATE     SENDING:       19.25  RECEIVING:         0.36\n"
                               "BELATED RECEIVED:          26  AVG TIME:          38.5\n"
                               "REORDER DISTANCE:          39\n"
                               "WINDOW      FLOW:           2  CONGESTION:           3  FLIGHT:           4\n"
                               "LINK         RTT:   12.3457ms  BANDWIDTH:      6.5Mb/s \n"
                               "BUFFERLEFT:  SND:          17  RCV:                 34\n");
    EXPECT_EQ(writer->WriteBandwidth(6.5), "+++/+++ZYT BANDWIDTH: 6.5\n");
}

TEST(StatsWriter, TimestampIsLocalTimeToTheMicrosecond)
{
    using namespace std::chrono;
    // In this notation the sign is reversed: CET-1 is one hour ahead of UTC, so 13:07 UTC prints
    // as 14:07 with +0100. The zone stays set after this test; report() is not affected, as it
    // compares local times with each other.
    setenv("TZ", "CET-1", 1);
    tzset();
    // 4,512,999 ns is almost 4513 microseconds, but the expected 004512 shows that the rest is cut
    // off, not rounded.
    const auto moment = sys_days(2024y / March / 5) + 13h + 7min + 9s + 4'512'999ns;
    EXPECT_EQ(ZytStatsWriter::print_timestamp(moment), "2024-03-05T14:07:09.004512+0100");
}

TEST(StatsWriter, FormatIsChosenByName)
{
    // Format names are case-sensitive. What follows the first comma goes to the extras, even for
    // an unknown format: "xml," empties them. Without a comma they keep their former content.
    const struct {
        const char* text;
        ZytStatsPrintFormat format;
        const char* extras = "untouched";
    } cases[] = {
        {"default", FORMAT_COLUMNS}, {"csv", FORMAT_CSV},  {"json,pretty,x", FORMAT_JSON, "pretty,x"},
        {"JSON", FORMAT_INVALID},    {"", FORMAT_INVALID}, {"xml,", FORMAT_INVALID, ""},
    };
    for (const auto& row : cases) {
        std::string extras = "untouched";
        EXPECT_EQ(ParsePrintFormat(row.text, extras), row.format) << row.text;
        EXPECT_EQ(extras, row.extras);
    }
    EXPECT_EQ(ZytStatsWriterFactory(FORMAT_INVALID), nullptr);
    // A number outside the known formats gives no writer, so callers have to check for null.
    EXPECT_EQ(ZytStatsWriterFactory(static_cast<ZytStatsPrintFormat>(7)), nullptr);
}

} // namespace

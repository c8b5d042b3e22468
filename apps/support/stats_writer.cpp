// The three writers of statistics reports.
#include "apps/support/stats_writer.h"

#include "apps/support/stats_table.h"

#include <ctime>
#include <iomanip>
#include <sstream>
#include <utility>

namespace {

/// Programs read the reports, so an application's locale must not put commas into the numbers.
class Text : public std::ostringstream {
public:
    Text() { imbue(std::locale::classic()); }
};

std::string bandwidthLine(double mbps)
{
    Text out;
    out << "+++/+++ZYT BANDWIDTH: " << mbps << '\n';
    return out.str();
}

/// Nested JSON objects, on one line or with a line for each member. Keys are not escaped.
class JsonText {
public:
    explicit JsonText(bool pretty) : pretty_(pretty) { open(); }

    /// Starts a member; its value goes into the stream that is returned.
    std::ostream& member(std::string_view key)
    {
        if (!std::exchange(atFirstMember_, false))
            out_ << ',';
        breakLine();
        return out_ << '"' << key << "\":";
    }

    void openObject(std::string_view key)
    {
        member(key);
        open();
    }

    /// Closes every object but the outermost.
    void returnToTop()
    {
        while (depth_ > 1)
            close();
    }

    std::string finish()
    {
        returnToTop();
        close();
        breakLine();
        return out_.str() + '\n';
    }

private:
    void open()
    {
        out_ << '{';
        ++depth_;
        atFirstMember_ = true;
    }

    void close()
    {
        --depth_;
        breakLine();
        out_ << '}';
    }

    void breakLine()
    {
        if (pretty_)
            out_ << '\n' << std::string(depth_, '\t');
    }

    Text out_;
    bool pretty_;
    size_t depth_ = 0;
    bool atFirstMember_ = true;
};

class ZytStatsJson : public ZytStatsWriter {
public:
    std::string WriteStats(int sid, const CBytePerfMon& record) override
    {
        JsonText json(options.contains("pretty"));
        json.member("sid") << sid;
        json.member("timepoint") << '"' << print_timestamp() << '"';

        ZytStatCat category = STAT_GENERAL;
        for (const auto& field : g_ZytStatsTable) {
            if (field->category != category) {
                category = field->category;
                json.returnToTop();
                json.openObject(zyt_json_cat_names[category]);
            }
            field->PrintValue(json.member(field->name), record);
        }
        return json.finish();
    }

    std::string WriteBandwidth(double mbpsBandwidth) override
    {
        JsonText json(false);
        json.member("bandwidth") << mbpsBandwidth;
        return json.finish();
    }
};

class ZytStatsCsv : public ZytStatsWriter {
public:
    std::string WriteStats(int sid, const CBytePerfMon& record) override
    {
        Text out;
        if (!std::exchange(headerWritten_, true)) {
            // The table has "Time" too. Readers count the columns, so both stay.
            out << "Timepoint,Time,SocketID";
            for (const auto& field : g_ZytStatsTable)
                out << ',' << field->longName;
            out << '\n';
        }

        out << print_timestamp() << ',' << record.msTimeStamp << ',' << sid;
        for (const auto& field : g_ZytStatsTable)
            field->PrintValue(out << ',', record);
        out << '\n';
        return out.str();
    }

    std::string WriteBandwidth(double mbpsBandwidth) override { return bandwidthLine(mbpsBandwidth); }

private:
    bool headerWritten_ = false;
};

class ZytStatsCols : public ZytStatsWriter {
public:
    std::string WriteStats(int sid, const CBytePerfMon& r) override
    {
        const auto cell = std::setw(11);
        Text out;
        out << "======= ZYT STATS: sid=" << sid << '\n';
        out << "PACKETS     SENT: " << cell << r.pktSent << "  RECEIVED:   " << cell << r.pktRecv << '\n';
        out << "LOST PKT    SENT: " << cell << r.pktSndLoss << "  RECEIVED:   " << cell << r.pktRcvLoss << '\n';
        out << "REXMIT      SENT: " << cell << r.pktRetrans << "  RECEIVED:   " << cell << r.pktRcvRetrans << '\n';
        out << "DROP PKT    SENT: " << cell << r.pktSndDrop << "  RECEIVED:   " << cell << r.pktRcvDrop << '\n';
        out << "FILTER EXTRA  TX: " << cell << r.pktSndFilterExtra;
        out << "        RX:   " << cell << r.pktRcvFilterExtra << '\n';
        out << "FILTER RX  SUPPL: " << cell << r.pktRcvFilterSupply;
        out << "  RX  LOSS:   " << cell << r.pktRcvFilterLoss << '\n';
        out << "RATE     SENDING: " << cell << r.mbpsSendRate << "  RECEIVING:  " << cell << r.mbpsRecvRate << '\n';
        out << "BELATED RECEIVED: " << cell << r.pktRcvBelated;
        out << "  AVG TIME:   " << cell << r.pktRcvAvgBelatedTime << '\n';
        out << "REORDER DISTANCE: " << cell << r.pktReorderDistance << '\n';
        out << "WINDOW      FLOW: " << cell << r.pktFlowWindow << "  CONGESTION: " << cell << r.pktCongestionWindow;
        out << "  FLIGHT: " << cell << r.pktFlightSize << '\n';
        out << "LINK         RTT: " << std::setw(9) << r.msRTT;
        out << "ms  BANDWIDTH:  " << std::setw(7) << r.mbpsBandwidth << "Mb/s \n";
        out << "BUFFERLEFT:  SND: " << cell << r.byteAvailSndBuf;
        out << "  RCV:        " << cell << r.byteAvailRcvBuf << '\n';
        return out.str();
    }

    std::string WriteBandwidth(double mbpsBandwidth) override { return bandwidthLine(mbpsBandwidth); }
};

} // namespace

std::string ZytStatsWriter::print_timestamp(std::chrono::system_clock::time_point now)
{
    using namespace std::chrono;
    const auto wholeSeconds = floor<seconds>(now);
    const std::time_t sinceEpoch = system_clock::to_time_t(wholeSeconds);
    std::tm local{};
    localtime_r(&sinceEpoch, &local);

    Text out;
    out << std::put_time(&local, "%FT%T.");
    out << std::setfill('0') << std::setw(6) << floor<microseconds>(now - wholeSeconds).count();
    out << std::put_time(&local, "%z");
    return out.str();
}

ZytStatsPrintFormat ParsePrintFormat(std::string format, std::string& extras)
{
    if (const size_t comma = format.find(','); comma != std::string::npos) {
        extras = format.substr(comma + 1);
        format.erase(comma);
    }
    if (format == "default")
        return FORMAT_COLUMNS;
    if (format == "json")
        return FORMAT_JSON;
    return format == "csv" ? FORMAT_CSV : FORMAT_INVALID;
}

std::shared_ptr<ZytStatsWriter> ZytStatsWriterFactory(ZytStatsPrintFormat format)
{
    switch (format) {
    case FORMAT_COLUMNS:
        return std::make_shared<ZytStatsCols>();
    case FORMAT_JSON:
        return std::make_shared<ZytStatsJson>();
    case FORMAT_CSV:
        return std::make_shared<ZytStatsCsv>();
    default:
        return nullptr;
    }
}

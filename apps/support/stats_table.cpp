// The table of printable statistics fields.
#include "apps/support/stats_table.h"

namespace {

template <typename T>
class ZytStatDataType : public ZytStatData {
public:
    ZytStatDataType(ZytStatCat group, std::string_view key, std::string_view column, T CBytePerfMon::*member)
        : ZytStatData(group, key, column), member_(member)
    {}

    std::ostream& PrintValue(std::ostream& out, const CBytePerfMon& record) const override
    {
        return out << record.*member_;
    }

private:
    T CBytePerfMon::*member_;
};

template <typename T>
std::unique_ptr<const ZytStatData> make_stat(ZytStatCat category, std::string_view name, std::string_view longName,
                                             T CBytePerfMon::*member)
{
    return std::make_unique<ZytStatDataType<T>>(category, name, longName, member);
}

} // namespace

const std::array<std::unique_ptr<const ZytStatData>, 37> g_ZytStatsTable{
    make_stat(STAT_GENERAL, "time", "Time", &CBytePerfMon::msTimeStamp),
    make_stat(STAT_WINDOW, "flow", "pktFlowWindow", &CBytePerfMon::pktFlowWindow),
    make_stat(STAT_WINDOW, "congestion", "pktCongestionWindow", &CBytePerfMon::pktCongestionWindow),
    make_stat(STAT_WINDOW, "flight", "pktFlightSize", &CBytePerfMon::pktFlightSize),
    make_stat(STAT_LINK, "rtt", "msRTT", &CBytePerfMon::msRTT),
    make_stat(STAT_LINK, "bandwidth", "mbpsBandwidth", &CBytePerfMon::mbpsBandwidth),
    make_stat(STAT_LINK, "maxBandwidth", "mbpsMaxBW", &CBytePerfMon::mbpsMaxBW),
    make_stat(STAT_SEND, "packets", "pktSent", &CBytePerfMon::pktSent),
    make_stat(STAT_SEND, "packetsUnique", "pktSentUnique", &CBytePerfMon::pktSentUnique),
    make_stat(STAT_SEND, "packetsLost", "pktSndLoss", &CBytePerfMon::pktSndLoss),
    make_stat(STAT_SEND, "packetsDropped", "pktSndDrop", &CBytePerfMon::pktSndDrop),
    make_stat(STAT_SEND, "packetsRetransmitted", "pktRetrans", &CBytePerfMon::pktRetrans),
    make_stat(STAT_SEND, "packetsFilterExtra", "pktSndFilterExtra", &CBytePerfMon::pktSndFilterExtra),
    make_stat(STAT_SEND, "bytes", "byteSent", &CBytePerfMon::byteSent),
    make_stat(STAT_SEND, "bytesUnique", "byteSentUnique", &CBytePerfMon::byteSentUnique),
    make_stat(STAT_SEND, "bytesDropped", "byteSndDrop", &CBytePerfMon::byteSndDrop),
    make_stat(STAT_SEND, "byteAvailBuf", "byteAvailSndBuf", &CBytePerfMon::byteAvailSndBuf),
    make_stat(STAT_SEND, "msBuf", "msSndBuf", &CBytePerfMon::msSndBuf),
    make_stat(STAT_SEND, "mbitRate", "mbpsSendRate", &CBytePerfMon::mbpsSendRate),
    make_stat(STAT_SEND, "sendPeriod", "usPktSndPeriod", &CBytePerfMon::usPktSndPeriod),
    make_stat(STAT_RECV, "packets", "pktRecv", &CBytePerfMon::pktRecv),
    make_stat(STAT_RECV, "packetsUnique", "pktRecvUnique", &CBytePerfMon::pktRecvUnique),
    make_stat(STAT_RECV, "packetsLost", "pktRcvLoss", &CBytePerfMon::pktRcvLoss),
    make_stat(STAT_RECV, "packetsDropped", "pktRcvDrop", &CBytePerfMon::pktRcvDrop),
    make_stat(STAT_RECV, "packetsRetransmitted", "pktRcvRetrans", &CBytePerfMon::pktRcvRetrans),
    make_stat(STAT_RECV, "packetsBelated", "pktRcvBelated", &CBytePerfMon::pktRcvBelated),
    make_stat(STAT_RECV, "packetsFilterExtra", "pktRcvFilterExtra", &CBytePerfMon::pktRcvFilterExtra),
    make_stat(STAT_RECV, "packetsFilterSupply", "pktRcvFilterSupply", &CBytePerfMon::pktRcvFilterSupply),
    make_stat(STAT_RECV, "packetsFilterLoss", "pktRcvFilterLoss", &CBytePerfMon::pktRcvFilterLoss),
    make_stat(STAT_RECV, "bytes", "byteRecv", &CBytePerfMon::byteRecv),
    make_stat(STAT_RECV, "bytesUnique", "byteRecvUnique", &CBytePerfMon::byteRecvUnique),
    make_stat(STAT_RECV, "bytesLost", "byteRcvLoss", &CBytePerfMon::byteRcvLoss),
    make_stat(STAT_RECV, "bytesDropped", "byteRcvDrop", &CBytePerfMon::byteRcvDrop),
    make_stat(STAT_RECV, "byteAvailBuf", "byteAvailRcvBuf", &CBytePerfMon::byteAvailRcvBuf),
    make_stat(STAT_RECV, "msBuf", "msRcvBuf", &CBytePerfMon::msRcvBuf),
    make_stat(STAT_RECV, "mbitRate", "mbpsRecvRate", &CBytePerfMon::mbpsRecvRate),
    make_stat(STAT_RECV, "msTsbPdDelay", "msRcvTsbPdDelay", &CBytePerfMon::msRcvTsbPdDelay),
};

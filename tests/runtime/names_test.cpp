// The ends of each table of names, and what lies beyond them.
#include "zytcore/runtime/names.h"

#include <gtest/gtest.h>

namespace zyt {
namespace {

// Checks that each lookup gives a text even for values outside its table, and here that the byte
// total is computed in 64 bits, as 44 * 0xFFFFFFFF would not fit into 32.
static_assert(PacketMetric{0xFFFFFFFF, 10}.fullBytes() == 44 * 0xFFFFFFFFULL + 10);

TEST(Names, EveryValueHasATextAlsoOutsideItsTable)
{
    // Reasons are probed where the answer changes: 16 is the last with its own text, 17 to 999 are
    // unknown, and from 1000 on they belong to the application. The second argument of
    // MessageTypeStr matters only for UMSG_EXT, so the 99 beside UMSG_PEERERROR is ignored.
    const std::pair<std::string, const char*> cases[]{
        {zyt_rejectreason_str(ZYT_REJECT_BADSECRET), "Incorrect passphrase"},
        {zyt_rejectreason_str(16), "Connection timeout"},
        {zyt_rejectreason_str(17), "Unknown or erroneous"},
        {zyt_rejectreason_str(-1), "Unknown or erroneous"},
        {zyt_rejectreason_str(999), "Unknown or erroneous"},
        {zyt_rejectreason_str(1000), "Application-defined rejection reason"},
        {MessageTypeStr(UMSG_PEERERROR, 99), "peererror"},
        {MessageTypeStr(UDTMessageType{9}), "unknown"},
        {MessageTypeStr(UMSG_EXT, ZYT_CMD_GROUP), "EXT:group"},
        {MessageTypeStr(UMSG_EXT, 9), "EXT:unknown"},
        {ConnectStatusStr(CONNSTAT_RUNNING), "RUNNING"},
        {ConnectStatusStr(EConnectStatus{4}), "REJECTED"},
        {TransmissionEventStr(TRANSEV_CUSTOM), "custom"},
        {TransmissionEventStr(TRANSEV_COUNT), "UNKNOWN"},
        {TransmissionEventStr(ETransmissionEvent{-1}), "UNKNOWN"},
        {zyt_logging::SockStatusStr(ZYT_SOCKSTATUS(0)), "???"},
        {zyt_logging::SockStatusStr(ZYT_SOCK_INIT), "INIT"},
        {zyt_logging::SockStatusStr(ZYT_SOCK_NONEXIST), "NONEXIST"},
        {zyt_logging::SockStatusStr(ZYT_SOCKSTATUS(10)), "???"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(text, expected);
}

} // namespace
} // namespace zyt

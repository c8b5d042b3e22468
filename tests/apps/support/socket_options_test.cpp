/*
 * Checks the path from textual options to socket settings, for the library's sockets and for
 * system ones, along with the choice of connection mode and the making of addresses.
 * ZytConfigurePre() applies what must be set before connecting and returns the mode;
 * ZytConfigurePost() applies the rest. Both take the same full set of options, pick their own from
 * it and can add the names that failed to a list. The tests read the values back from the socket,
 * so they cover the parsing and the setting together.
 */
#include "apps/support/socket_options.h"
#include "tests/support/socket.h"
#include "zytcore/runtime/descriptor.h"

#include <gtest/gtest.h>

namespace zyt::test {
namespace {

using enum SocketOption::ConnMode;
using Names = std::vector<std::string>;

TEST(TextOptions, EachNameSetsItsOptionAtItsTime)
{
    // The expected value must differ from the socket's default, or a row marked afterConnect would
    // seem to be set too early. Number texts follow the C prefixes, so "010" is 8 for ipttl, but
    // maxbw reads its leading zero as decimal; its value also needs more than 32 bits. Text after
    // the digits is ignored, as in "1400bytes". The transtype rows are seen through the payload
    // size, which the file preset makes 0.
    const struct {
        const char* name;
        const char* text;
        ZYT_SOCKOPT id;
        int64_t value;
        bool afterConnect = false;
    } cases[] = {
        {"transtype", "file", ZYTO_PAYLOADSIZE, 0},
        {"transtype", "0x1", ZYTO_PAYLOADSIZE, 0},
        {"maxbw", "05000000000", ZYTO_MAXBW, 5'000'000'000, true},
        {"pbkeylen", "24", ZYTO_PBKEYLEN, 24},
        {"mss", "1400bytes", ZYTO_MSS, 1400},
        {"fc", "0x40", ZYTO_FC, 64},
        {"sndbuf", "147200", ZYTO_SNDBUF, 147200},
        {"rcvbuf", "147200", ZYTO_RCVBUF, 147200},
        {"ipttl", "010", ZYTO_IPTTL, 8},
        {"iptos", "16", ZYTO_IPTOS, 16},
        {"inputbw", "7", ZYTO_INPUTBW, 7, true},
        {"mininputbw", "7", ZYTO_MININPUTBW, 7, true},
        {"oheadbw", "7", ZYTO_OHEADBW, 7, true},
        {"latency", "7", ZYTO_LATENCY, 7},
        {"tsbpdmode", "no", ZYTO_TSBPDMODE, 0},
        {"tlpktdrop", "off", ZYTO_TLPKTDROP, 0},
        {"snddropdelay", "7", ZYTO_SNDDROPDELAY, 7, true},
        {"nakreport", "false", ZYTO_NAKREPORT, 0},
        {"conntimeo", "7", ZYTO_CONNTIMEO, 7},
        {"drifttracer", "0", ZYTO_DRIFTTRACER, 0, true},
        {"lossmaxttl", "7", ZYTO_LOSSMAXTTL, 7, true},
        {"rcvlatency", "7", ZYTO_RCVLATENCY, 7},
        {"peerlatency", "7", ZYTO_PEERLATENCY, 7},
        {"minversion", "0x010300", ZYTO_MINVERSION, 0x010300},
        {"messageapi", "0", ZYTO_MESSAGEAPI, 0},
        {"payloadsize", "7", ZYTO_PAYLOADSIZE, 7},
        {"kmrefreshrate", "7", ZYTO_KMREFRESHRATE, 7},
        {"kmpreannounce", "7", ZYTO_KMPREANNOUNCE, 7},
        {"enforcedencryption", "0", ZYTO_ENFORCEDENCRYPTION, 0},
        {"ipv6only", "1", ZYTO_IPV6ONLY, 1},
        {"peeridletimeo", "7", ZYTO_PEERIDLETIMEO, 7},
        {"retransmitalgo", "0", ZYTO_RETRANSMITALGO, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A new socket for each row keeps the settings of one row out of the next.
        const Socket socket;
        EXPECT_EQ(ZytConfigurePre(socket, "", {{row.name, row.text}}), MODE_LISTENER);
        // True in two ways: a row for before the connection has its value by now, and an
        // afterConnect row must not have it yet.
        EXPECT_EQ(socket.get<int64_t>(row.id) == row.value, !row.afterConnect);
        ZytConfigurePost(socket, {{row.name, row.text}});
        EXPECT_EQ(socket.get<int64_t>(row.id), row.value);
    }
}

TEST(TextOptions, RefineThePreset)
{
    const Socket socket;
    // The preset has to be applied before the single options, or it would overwrite the message
    // API and the congestion control chosen here.
    const Parameters options{{"transtype", "file"},  {"linger", "5"},     {"messageapi", "yes"},
                             {"congestion", "live"}, {"streamid", "a=b"}, {"packetfilter", "fec,cols:4"}};
    EXPECT_EQ(ZytConfigurePre(socket, "host", options), MODE_CALLER);
    EXPECT_EQ(socket.get<linger>(ZYTO_LINGERTIME).l_linger, 5);
    EXPECT_TRUE(socket.get<bool>(ZYTO_MESSAGEAPI));
    EXPECT_EQ(socket.text(ZYTO_CONGESTION), "live");
    EXPECT_EQ(socket.text(ZYTO_STREAMID), "a=b");
    EXPECT_EQ(socket.text(ZYTO_PACKETFILTER), "fec,cols:4");

    ZytConfigurePre(socket, "", {{"linger", "0"}});
    // Zero seconds switches lingering off instead of leaving it on with no time. A text that is no
    // number throws, unlike the failures that are put on a list.
    EXPECT_EQ(socket.get<linger>(ZYTO_LINGERTIME).l_onoff, 0);
    EXPECT_THROW(ZytConfigurePre(socket, "", {{"linger", "long"}}), std::invalid_argument);
}

TEST(TextOptions, FailuresAreListedAndStopNothing)
{
    const Socket socket;
    // Names and words are case-sensitive, so "Caller" and "No" fail, and 99999999999 does not fit
    // 32 bits. The unknown name is not reported at all.
    const Parameters options{{"mode", "Caller"},    {"transtype", "vod"}, {"passphrase", "short"},
                             {"fc", "99999999999"}, {"latency", "abc"},   {"tsbpdmode", "No"},
                             {"conntimeo", "7"},    {"oheadbw", "1"},     {"unknown", "1"}};
    Names failures;
    EXPECT_EQ(ZytConfigurePre(socket, "", options, &failures), MODE_INVALID);
    // Adds to the list that ZytConfigurePre() began, which puts oheadbw, an option for after the
    // connection, at its end.
    ZytConfigurePost(socket, options, &failures);
    EXPECT_EQ(failures, (Names{"mode", "transtype", "passphrase", "fc", "latency", "tsbpdmode", "oheadbw"}));
    // This option comes after several failed ones and was still applied.
    EXPECT_EQ(socket.get(ZYTO_CONNTIMEO), 7);
    // Without a list the return value alone tells of the failure: an empty host would otherwise
    // have given a listener.
    EXPECT_EQ(ZytConfigurePre(socket, "", {{"latency", "-1"}}), MODE_INVALID);
}

TEST(TextOptions, AnEmptyPassphraseIsRefusedLikeAShortOne)
{
    const Socket socket;
    for (const char* text : {"", "nine char"}) {
        // Clears the error of the round before, so that the code checked below belongs to this
        // one.
        zyt_clearlasterror();
        Names failures;
        EXPECT_EQ(ZytConfigurePre(socket, "", {{"passphrase", text}}, &failures), MODE_INVALID) << text;
        EXPECT_EQ(failures, Names{"passphrase"}) << text;
        EXPECT_EQ(zyt_getlasterror(nullptr), ZYT_E_BAD_PARAMS) << text;
    }
    // Only a text is refused: the library's own call still removes the secret.
    EXPECT_EQ(zyt_setsockflag(socket, ZYTO_PASSPHRASE, "", 0), 0);
}

TEST(TextOptions, ReachASystemSocket)
{
    const Descriptor udp(::socket(AF_INET, SOCK_DGRAM, 0));
    // The test counts on the first entry being the one for IP_TOS, which the value read back
    // confirms.
    const SocketOption& tos = udp_options.front();
    EXPECT_FALSE(tos.apply<SocketOption::SYSTEM_SOCKET>(-1, "0x10"));
    EXPECT_TRUE(tos.apply<SocketOption::SYSTEM_SOCKET>(udp.get(), "0x10"));

    int value = 0;
    socklen_t size = sizeof value;
    getsockopt(udp.get(), IPPROTO_IP, IP_TOS, &value, &size);
    EXPECT_EQ(value, 16);
}

TEST(TextOptions, ModeIsNamedOrFollowsFromHostAndAdapter)
{
    // The arguments are mode, host and adapter. A named mode wins over the other two; "default"
    // derives it from them, and an empty mode is not taken for "default".
    EXPECT_EQ(ZytInterpretMode("client", "", ""), MODE_CALLER);
    EXPECT_EQ(ZytInterpretMode("server", "h", "a"), MODE_LISTENER);
    EXPECT_EQ(ZytInterpretMode("rendezvous", "", ""), MODE_RENDEZVOUS);
    EXPECT_EQ(ZytInterpretMode("default", "", "a"), MODE_LISTENER);
    EXPECT_EQ(ZytInterpretMode("default", "h", "a"), MODE_RENDEZVOUS);
    EXPECT_EQ(ZytInterpretMode("", "h", ""), MODE_INVALID);
}

TEST(CreateAddr, TakesWildcardsNumbersAndNames)
{
    // The family picks the wildcard, IPv4 if none is given, and guides the lookup of names, but a
    // numeric address keeps its own family. ":::80" is the address "::" followed by ":80". A
    // failed lookup loses the port as well.
    EXPECT_EQ(CreateAddr("", 80).str(), "0.0.0.0:80");
    EXPECT_EQ(CreateAddr("", 80, AF_INET6).str(), ":::80");
    EXPECT_EQ(CreateAddr("::1", 80, AF_INET).str(), "::1:80");
    EXPECT_EQ(CreateAddr("192.0.2.1", 80, AF_INET6).str(), "192.0.2.1:80");
    EXPECT_EQ(CreateAddr("localhost", 80, AF_INET).str(), "127.0.0.1:80");
    // The resolver refuses this without asking a name server.
    EXPECT_EQ(CreateAddr("no..name", 80).str(), "unknown:0");
}

} // namespace
} // namespace zyt::test

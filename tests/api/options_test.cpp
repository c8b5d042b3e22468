/*
 * Checks the socket options: defaults, ranges, the moment until which each can be set, and how
 * they affect one another. The table ROWS drives two of the tests, so an option added there is
 * checked for its values, its independence from the others and its moment. Values are kept as raw
 * bytes and compared as such, which makes the width of the type part of each expectation. The
 * remaining tests cover adjusted values, presets, lengths, refused ids and what a connection
 * passes on.
 */
#include "tests/api/helpers.h"

#include <algorithm>

namespace zyt::test {
namespace {

using namespace std::string_literals;

int setError(ZYTSOCKET socket, const Option& option)
{
    return errorOf(zyt_setsockflag(socket, option.id, option.value.data(), static_cast<int>(option.value.size())));
}

int getError(ZYTSOCKET socket, int id, int room)
{
    // On the heap and of the exact size, so that a sanitizer sees a write past the end.
    std::vector<char> value(room);
    return errorOf(zyt_getsockflag(socket, static_cast<ZYT_SOCKOPT>(id), value.data(), &room));
}

// Compares bytes and length, so an expected value must have the exact type of the option: an int
// does not match an option of 8 bytes.
void expectValues(const Socket& socket, const Options& expected)
{
    for (const Option& option : expected)
        EXPECT_EQ(socket.text(option.id), option.value) << "option " << option.id;
}

// The last moment at which an option can be set. A listener counts as connected.
enum When { BeforeBind, BeforeConnect, Always };

struct Row {
    When when;
    // What a fresh socket must report before anything is set.
    Option initial;
    Options good; ///< Each reads back as it was set.
    // Each is refused with ZYT_E_BAD_PARAMS and leaves the value as it was.
    Options bad;
};

// T is deduced from `initial` alone, as braced lists take no part in that. Options of 8 bytes
// therefore spell out row<int64_t>; a plain 0 would give values of 4 bytes.
template <typename T>
Row row(ZYT_SOCKOPT id, When when, T initial, std::vector<T> good, std::vector<T> bad = {})
{
    Row result{when, {id, initial}, {}, {}};
    for (const T& value : good)
        result.good.emplace_back(id, value);
    for (const T& value : bad)
        result.bad.emplace_back(id, value);
    return result;
}

// The one good value is the opposite of the default, so reading it back proves that the setting
// took effect.
Row flag(ZYT_SOCKOPT id, When when, bool initial)
{
    return row<bool>(id, when, initial, {!initial});
}

/// Every option that can be both set and read.
const std::vector<Row> ROWS = {
    row(ZYTO_MSS, BeforeBind, 1500, {76, 9000}, {75, -1}),
    flag(ZYTO_SNDBLOCKING, Always, true),
    flag(ZYTO_RCVBLOCKING, Always, true),
    row(ZYTO_FC, BeforeConnect, 25600, {32}, {31}),
    row(ZYTO_SNDBUF, BeforeBind, 8192 * 1472, {1472}, {0}),
    row(ZYTO_RCVBUF, BeforeBind, 8192 * 1472, {33 * 1472}, {0}),
    row(ZYTO_LINGERTIME, Always, linger{0, 0}, {linger{1, 7}}),
    row(ZYTO_UDPSNDBUF, BeforeBind, 65536, {1501}),
    row(ZYTO_UDPRCVBUF, BeforeBind, 12288000, {1501}),
    flag(ZYTO_RENDEZVOUSMODE, BeforeConnect, false),
    row(ZYTO_SENDTIMEOUT, Always, -1, {-1, 5}, {-2}),
    row(ZYTO_RECVTIMEOUT, Always, -1, {-1, 5}, {-2}),
    flag(ZYTO_SHAREPORT, BeforeBind, true),
    row<int64_t>(ZYTO_MAXBW, Always, -1, {-1, int64_t{1} << 40}, {-2, -(int64_t{1} << 32)}),
    flag(ZYTO_SENDER, BeforeConnect, false),
    flag(ZYTO_TSBPDMODE, BeforeConnect, true),
    row<int64_t>(ZYTO_INPUTBW, Always, 0, {0, int64_t{1} << 40}, {-1}),
    row(ZYTO_OHEADBW, Always, 25, {5, 100}, {4, 101}),
    row(ZYTO_PBKEYLEN, BeforeConnect, 0, {0, 16, 24, 32}, {8, 17}),
    row(ZYTO_IPTTL, BeforeBind, -1, {-1, 1, 255}, {-2, 0, 256}),
    row(ZYTO_IPTOS, BeforeBind, -1, {0xB8}),
    flag(ZYTO_TLPKTDROP, BeforeConnect, true),
    row(ZYTO_SNDDROPDELAY, Always, 0, {-1, 9}, {-2}),
    flag(ZYTO_NAKREPORT, BeforeConnect, true),
    row(ZYTO_OWNVERSION, BeforeConnect, 0x010404, {0x010300}),
    row(ZYTO_CONNTIMEO, BeforeConnect, 3000, {0, INT32_MAX}, {-1}),
    flag(ZYTO_DRIFTTRACER, Always, true),
    row<int64_t>(ZYTO_MININPUTBW, Always, 0, {0, 77}, {-1}),
    row(ZYTO_LOSSMAXTTL, Always, 0, {40}),
    row(ZYTO_RCVLATENCY, BeforeConnect, 120, {0, 300}, {-1}),
    row(ZYTO_PEERLATENCY, BeforeConnect, 0, {0, 300}, {-1}),
    row(ZYTO_MINVERSION, BeforeConnect, 0x010000, {0x010400}),
    row(ZYTO_STREAMID, BeforeConnect, ""s, {"a\0b"s, std::string(512, 's')}, {std::string(513, 's')}),
    row(ZYTO_CONGESTION, BeforeConnect, "live"s, {"file"s}, {""s, "fil"s, "LIVE"s}),
    flag(ZYTO_MESSAGEAPI, BeforeConnect, true),
    row(ZYTO_PAYLOADSIZE, BeforeConnect, 1316, {0, 1456}, {-1, 1457}),
    row(ZYTO_KMPREANNOUNCE, BeforeConnect, 0, {0, 0x7FFFFF}, {-1, 0x800000}),
    row(ZYTO_KMREFRESHRATE, BeforeConnect, 0, {0, 0x2000000}, {-1}),
    flag(ZYTO_ENFORCEDENCRYPTION, BeforeConnect, true),
    row(ZYTO_IPV6ONLY, BeforeBind, -1, {0, 1}),
    row(ZYTO_PEERIDLETIMEO, BeforeConnect, 5000, {0, 9000}, {-1}),
    row(ZYTO_BINDTODEVICE, BeforeBind, ""s, {std::string(15, 'd')}, {std::string(16, 'd')}),
    row(ZYTO_PACKETFILTER, BeforeConnect, ""s, {"fec,cols:10,rows:5"s},
        {""s, "other,cols:10"s, "fec,cols"s, "fec,cols:1"s, "fec,cols:" + std::string(54, '0') + "10"}),
    row(ZYTO_RETRANSMITALGO, BeforeConnect, 1, {0}, {-1, 2}),
};

TEST(Options, EachHasItsDefaultItsRangeAndAPlaceOfItsOwn)
{
    const LogCapture quiet;
    for (const Row& option : ROWS) {
        SCOPED_TRACE(option.initial.id);
        const Socket fresh;
        expectValues(fresh, {option.initial});
        for (const Option& value : option.good) {
            fresh.set({value});
            expectValues(fresh, {value});
        }
        // Runs after the good values, so the check that follows shows that no refusal disturbed
        // the last of them.
        for (const Option& value : option.bad)
            EXPECT_EQ(setError(fresh, value), ZYT_E_BAD_PARAMS);
        expectValues(fresh, {option.good.back()});

        // These two change how other options read.
        if (option.initial.id == ZYTO_MSS || option.initial.id == ZYTO_KMREFRESHRATE)
            continue;
        // Two options that shared a place would show here, because setting one would move the
        // other from its default.
        for (const Row& other : ROWS) {
            if (&other != &option)
                expectValues(fresh, {other.initial});
        }
    }
}

TEST(Options, EachCanBeSetOnlyUntilItsMoment)
{
    const Link link(Mode::Live);
    const Socket bound;
    bound.bind();
    std::vector<Row> rows = ROWS;
    // These three are not in ROWS, as they cannot be read back or change other options too. Only
    // the outcome of setting them counts here, so their initial value is not looked at.
    rows.push_back(row(ZYTO_TRANSTYPE, BeforeBind, 0, {0}));
    rows.push_back(row(ZYTO_LATENCY, BeforeConnect, 0, {0}));
    rows.push_back(row(ZYTO_PASSPHRASE, BeforeConnect, ""s, {""s}));

    for (const Row& option : rows) {
        SCOPED_TRACE(option.initial.id);
        const Option& value = option.good.back();
        // BeforeBind fails with ZYT_E_BOUND_SOCKET on all three sockets, connected or not.
        // BeforeConnect succeeds on the bound one and fails with ZYT_E_CONNECTED_SOCKET on the
        // other two. Always succeeds everywhere.
        const int whenBound = option.when == BeforeBind ? ZYT_E_BOUND_SOCKET : 0;
        const int whenConnected = option.when == BeforeConnect ? ZYT_E_CONNECTED_SOCKET : whenBound;
        EXPECT_EQ(setError(bound, value), whenBound);
        EXPECT_EQ(setError(link.listener, value), whenConnected);
        EXPECT_EQ(setError(link.caller, value), whenConnected);
        // The public list must hold each option that can be set at any time exactly once, and none
        // of the others; the bool compares as 1 or 0.
        EXPECT_EQ(std::count(std::begin(zyt_post_opt_list), std::end(zyt_post_opt_list), value.id),
                  option.when == Always);
    }

    link.listener.close();
    EXPECT_EQ(setError(link.listener, {ZYTO_SENDTIMEOUT, 1}), ZYT_E_BROKEN);
}

TEST(Options, SomeAdjustWhatTheyAreGivenOrEachOther)
{
    const LogCapture log;
    // Settings on the left, what must then be read on the right. An MSS of 1400 leaves 1400 - 28 =
    // 1372 bytes after the IPv4 and UDP headers, and the default buffers hold 8192 such packets. A
    // window of 40 packets caps the receive buffer at 40 * 1472. A refresh rate of 1000 sets the
    // announcement to (1000 - 1) / 2 = 499, unless a smaller one such as 10 was chosen before.
    const std::pair<Options, Options> cases[] = {
        {{{ZYTO_MSS, 1400}}, {{ZYTO_SNDBUF, 8192 * 1372}, {ZYTO_RCVBUF, 8192 * 1372}}},
        {{{ZYTO_UDPSNDBUF, 2000}, {ZYTO_MSS, 9000}}, {{ZYTO_MSS, 2000}}},
        {{{ZYTO_UDPSNDBUF, 1}, {ZYTO_UDPRCVBUF, -5}}, {{ZYTO_UDPSNDBUF, 1500}, {ZYTO_UDPRCVBUF, 1500}}},
        {{{ZYTO_SNDBUF, 1}, {ZYTO_RCVBUF, 1}}, {{ZYTO_SNDBUF, 1472}, {ZYTO_RCVBUF, 32 * 1472}}},
        {{{ZYTO_SNDBUF, INT32_MAX}, {ZYTO_MSS, 9000}}, {{ZYTO_SNDBUF, INT32_MAX}}},
        {{{ZYTO_FC, 40}, {ZYTO_RCVBUF, 100'000'000}}, {{ZYTO_RCVBUF, 40 * 1472}}},
        {{{ZYTO_LATENCY, 200}}, {{ZYTO_LATENCY, 200}, {ZYTO_RCVLATENCY, 200}, {ZYTO_PEERLATENCY, 200}}},
        {{{ZYTO_CONGESTION, "vod"}}, {{ZYTO_CONGESTION, "file"}}},
        {{{ZYTO_KMREFRESHRATE, 1000}}, {{ZYTO_KMPREANNOUNCE, 499}}},
        {{{ZYTO_KMPREANNOUNCE, 10}, {ZYTO_KMREFRESHRATE, 1000}}, {{ZYTO_KMPREANNOUNCE, 10}}},
        {{{ZYTO_KMREFRESHRATE, 8193}, {ZYTO_KMPREANNOUNCE, 0}}, {{ZYTO_KMPREANNOUNCE, 0}}},
        {{{ZYTO_KMREFRESHRATE, INT32_MAX}, {ZYTO_KMREFRESHRATE, 0}}, {{ZYTO_KMPREANNOUNCE, 0x7FFFFF}}},
        {{{ZYTO_PAYLOADSIZE, 1456}, {ZYTO_PACKETFILTER, "fec,cols:4"}}, {{ZYTO_PAYLOADSIZE, 1452}}},
        {{{ZYTO_PAYLOADSIZE, 0}, {ZYTO_PACKETFILTER, "fec,cols:4"}}, {{ZYTO_PAYLOADSIZE, 0}}},
    };
    for (const auto& [settings, expected] : cases) {
        const Socket socket;
        // The settings apply in the order written, and the order matters: the cap on the receive
        // buffer, for one, needs the window to be set first.
        socket.set(settings);
        expectValues(socket, expected);
    }
    EXPECT_TRUE(log.contains("ZYTO_KMREFRESHRATE=0x3e8: setting ZYTO_KMPREANNOUNCE=0x1f3"));
    EXPECT_TRUE(log.contains("ZYTO_KMREFRESHRATE=0x1000000: setting ZYTO_KMPREANNOUNCE=0x7fffff"));
    EXPECT_TRUE(log.contains("Due to filter-required extra 4 bytes, ZYTO_PAYLOADSIZE fixed to 1452 bytes"));

    const Socket socket;
    socket.set({{ZYTO_KMREFRESHRATE, 1000}, {ZYTO_PACKETFILTER, "fec,cols:4"}});
    // With a refresh rate of 1000 the limit is 499, so 500 is one too many. 0 stands for a default
    // of 0x1000 = 4096, which is over the limit as well, and the log names that number. The filter
    // takes 4 of the 1456 payload bytes, so 1453 no longer fits.
    for (const Option& value : Options{{ZYTO_KMPREANNOUNCE, 500}, {ZYTO_KMPREANNOUNCE, 0}, {ZYTO_PAYLOADSIZE, 1453}})
        EXPECT_EQ(setError(socket, value), ZYT_E_BAD_PARAMS);
    EXPECT_TRUE(log.contains("ZYTO_KMPREANNOUNCE=0x1000 exceeds KmRefresh/2, 0x1f3 - OPTION REJECTED."));
}

TEST(Options, TheTransmissionTypeSwitchesBetweenTwoPresets)
{
    const Socket socket;
    // The peer latency is set first to show that a preset overwrites earlier choices.
    socket.set({{ZYTO_PEERLATENCY, 50}, {ZYTO_TRANSTYPE, ZYT_TRANSTYPE_FILE}});
    expectValues(socket, {{ZYTO_RCVLATENCY, 0},
                          {ZYTO_PEERLATENCY, 0},
                          {ZYTO_TLPKTDROP, false},
                          {ZYTO_SNDDROPDELAY, -1},
                          {ZYTO_MESSAGEAPI, false},
                          {ZYTO_TSBPDMODE, false},
                          {ZYTO_NAKREPORT, false},
                          {ZYTO_RETRANSMITALGO, 0},
                          {ZYTO_PAYLOADSIZE, 0},
                          {ZYTO_LINGERTIME, linger{1, 180}},
                          {ZYTO_CONGESTION, "file"}});

    socket.set(ZYTO_TRANSTYPE, ZYT_TRANSTYPE_LIVE);
    // The refused type must change nothing: the loop below still has to find the live preset,
    // which equals the defaults of a fresh socket.
    EXPECT_EQ(setError(socket, {ZYTO_TRANSTYPE, 2}), ZYT_E_BAD_PARAMS);
    for (const Row& option : ROWS)
        expectValues(socket, {option.initial});
}

TEST(Options, TheLengthDecidesHowAValueIsRead)
{
    const Socket socket;
    const auto set = [&](ZYT_SOCKOPT id, const void* value, int length) {
        return errorOf(zyt_setsockopt(socket, 0, id, value, length));
    };
    const int64_t wide = 0x0101;
    // On a little-endian host the bytes are 01 01 00 and so on. Length 1 reads the first byte and
    // length 4 the number 257, both true; lengths 2 and 8 count as false although the bytes are
    // not zero. The outcomes alternate, so each call has to change the flag.
    for (const auto& [length, on] : {std::pair{1, true}, {2, false}, {4, true}, {8, false}}) {
        EXPECT_EQ(set(ZYTO_SENDER, &wide, length), 0);
        EXPECT_EQ(socket.get<bool>(ZYTO_SENDER), on) << length;
    }

    EXPECT_EQ(set(ZYTO_FC, &wide, 8), ZYT_E_BAD_PARAMS);
    EXPECT_EQ(set(ZYTO_MAXBW, &wide, 4), ZYT_E_BAD_PARAMS);
    EXPECT_EQ(set(ZYTO_LINGERTIME, &wide, 4), ZYT_E_BAD_PARAMS);
    // A length of 0 passes as unstated, and the full 8 bytes are read from the pointer, as the
    // check of ZYTO_MAXBW below confirms.
    EXPECT_EQ(set(ZYTO_MAXBW, &wide, 0), 0);
    EXPECT_EQ(set(ZYTO_CONGESTION, "file", -1), 0);
    EXPECT_EQ(set(ZYTO_BINDTODEVICE, "lo", -1), 0);
    expectValues(socket, {{ZYTO_MAXBW, wide}, {ZYTO_CONGESTION, "file"}, {ZYTO_BINDTODEVICE, "lo"}});

    // For these two, -1 asks for the length of a terminated string, but other negative lengths are
    // refused.
    for (const ZYT_SOCKOPT id : {ZYTO_CONGESTION, ZYTO_BINDTODEVICE})
        EXPECT_EQ(set(id, "file", -2), ZYT_E_BAD_PARAMS);
    for (const ZYT_SOCKOPT id : {ZYTO_STREAMID, ZYTO_PASSPHRASE, ZYTO_PACKETFILTER})
        EXPECT_EQ(set(id, "fec,cols:10", -1), ZYT_E_BAD_PARAMS);
    // A passphrase has 10 to 80 characters, or none at all.
    for (const int length : {0, 9, 10, 80, 81}) {
        const bool fits = length != 9 && length != 81;
        EXPECT_EQ(setError(socket, {ZYTO_PASSPHRASE, std::string(length, 'p')}), fits ? 0 : ZYT_E_BAD_PARAMS);
    }
}

TEST(Options, ReadingNeverWritesPastTheCallersBuffer)
{
    const Socket socket;
    socket.set(ZYTO_STREAMID, "12345");
    // The least room that suffices. A stream id needs its current length and a terminator, 5 + 1 =
    // 6, whereas the device name asks for 16, its longest 15 and a terminator, even while it is
    // unset.
    const std::pair<ZYT_SOCKOPT, int> leastRoom[] = {{ZYTO_MSS, 4},      {ZYTO_SOCKSTATE, 4},
                                                     {ZYTO_MAXBW, 8},    {ZYTO_LINGERTIME, 8},
                                                     {ZYTO_STREAMID, 6}, {ZYTO_BINDTODEVICE, 16}};
    for (const auto& [id, room] : leastRoom) {
        EXPECT_EQ(getError(socket, id, room), 0) << id;
        EXPECT_EQ(getError(socket, id, room - 1), ZYT_E_BAD_PARAMS) << id;
    }

    // A stated room of 0 is not refused: the value is written all the same and its size of 4 comes
    // back, so the variable must have the full room.
    int mss = 0, unstated = 0;
    EXPECT_EQ(zyt_getsockopt(socket, 0, ZYTO_MSS, &mss, &unstated), 0);
    EXPECT_EQ(mss, 1500);
    EXPECT_EQ(unstated, 4);
}

TEST(Options, SomeIdsCannotBeSetOrRead)
{
    const LogCapture log;
    const Socket socket;
    for (const int id : {-1, 3, 10, 11, 17, 18, 19, 20, 28, 35, 39, 40, 41, 57, 58, 59, 62})
        EXPECT_EQ(setError(socket, {static_cast<ZYT_SOCKOPT>(id), 1}), ZYT_E_BAD_PARAMS) << id;
    EXPECT_TRUE(log.contains("OPTION: #17 UNKNOWN"));
    // The room of 100 rules out a short buffer as the reason. The two lists differ, since some ids
    // can only be set and others only be read; a refused read gives ZYT_E_NOTSUP, not
    // ZYT_E_BAD_PARAMS.
    for (const int id : {-1, 10, 11, 26, 39, 50, 57, 58, 59, 62})
        EXPECT_EQ(getError(socket, id, 100), ZYT_E_NOTSUP) << id;
}

TEST(Options, AnAcceptedSocketInheritsAllButTheStreamIdAndReportsItsConnection)
{
    const Options secret{{ZYTO_PASSPHRASE, "open sesame"}, {ZYTO_PBKEYLEN, 24}};
    const Options inherited{{ZYTO_OHEADBW, 40}, {ZYTO_LINGERTIME, linger{0, 3}}, {ZYTO_IPTTL, 9}};
    const Socket listener(Mode::Live, secret + inherited + Options{{ZYTO_STREAMID, "mine"}, {ZYTO_RCVLATENCY, 200}});
    const Socket caller(Mode::Live, secret);
    ASSERT_EQ(caller.connect(listener.listen(), 12345), 0);

    const Socket accepted = listener.accept();
    expectValues(accepted, inherited);
    expectValues(accepted, {{ZYTO_STREAMID, ""}, {ZYTO_RECVKMSTATE, ZYT_KM_SECURED}});
    // The caller sets no latency of its own: the 200 is the listener's ZYTO_RCVLATENCY, learned
    // while connecting. Nothing has been sent to it, so it is writable but not readable.
    expectValues(caller, {{ZYTO_INITSEQ, 12345},
                          {ZYTO_SOCKSTATE, ZYT_SOCK_CONNECTED},
                          {ZYTO_EVENTS, ZYT_EPOLL_WRITE},
                          {ZYTO_SNDBUFFERED, 0},
                          {ZYTO_RCVBUFFERED, 0},
                          {ZYTO_PEERPROTOVERSION, ZYT_DEF_VERSION},
                          {ZYTO_PEERLATENCY, 200},
                          {ZYTO_KMSTATE, ZYT_KM_SECURED},
                          {ZYTO_SENDKMSTATE, ZYT_KM_SECURED}});
}

TEST(Options, ASendBufferSmallerThanAPacketStillCarriesData)
{
    // The buffer is raised to a single packet of 1472 bytes. The 5000 bytes need at least four, so
    // each has to leave before the next finds room.
    const Link link(Mode::File, {{ZYTO_SNDBUF, 1}});
    const Bytes sent = randomBytes(5000);
    EXPECT_EQ(transfer(link.caller, link.accepted, sent), sent);
}

} // namespace
} // namespace zyt::test

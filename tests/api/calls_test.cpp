// The calls that need little more than their forwarding: data, statistics, errors, the log, and the frame around all.
#include "tests/api/helpers.h"
#include "zytcore/api/frame.h"
#include "zytcore/api/socket_ids.h"

#include <sstream>

namespace zyt::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

TEST(Data, EveryFormOfSendMeetsEveryFormOfReceive)
{
    // Without this, a slow run could have late packets dropped, and the receiving calls would no
    // longer match the sending ones.
    const Link link(Mode::Live, {{ZYTO_TLPKTDROP, false}});
    const ZYTSOCKET from = link.caller, to = link.accepted;
    const int64_t sourceTime = zyt_time_now();
    // The two control blocks are initialised in the two ways on offer: by the call below, and from
    // the default constant.
    ZYT_MsgCtrl_ sending, receiving = zyt_msgctrl_default;
    zyt_msgctrl_init(&sending);
    const char text[] = "abcdefg";

    // A braced list is evaluated from left to right, so the messages go out in this order. Each
    // has a length of its own, from 1 to 7, which shows in the results which receive call got
    // which message.
    const int sent[] = {
        zyt_sendmsg2(from, text, 1, &sending),
        UDT::sendmsg(from, text, 2, -1, true, sourceTime),
        zyt_sendmsg2(from, text, 3, nullptr),
        zyt_sendmsg(from, text, 4, -1, 7),
        zyt_send(from, text, 5),
        UDT::send(from, text, 6, 0),
        UDT::sendmsg(from, text, 7),
    };
    char room[ZYT_LIVE_MAX_PLSIZE];
    int64_t playTime = 0;
    const int received[] = {
        zyt_recvmsg2(to, room, sizeof room, &receiving),
        UDT::recvmsg(to, room, sizeof room, playTime),
        zyt_recvmsg2(to, room, sizeof room, nullptr),
        zyt_recvmsg(to, room, sizeof room),
        zyt_recv(to, room, sizeof room),
        UDT::recv(to, room, sizeof room, 0),
        UDT::recvmsg(to, room, sizeof room),
    };
    EXPECT_THAT(sent, ElementsAre(1, 2, 3, 4, 5, 6, 7));
    EXPECT_THAT(received, ElementsAre(1, 2, 3, 4, 5, 6, 7));
    EXPECT_EQ(std::string(room, 7), text);

    EXPECT_EQ(sending.packetSeq, link.caller.get(ZYTO_INITSEQ));
    EXPECT_EQ(receiving.packetSeq, sending.packetSeq);
    EXPECT_EQ(receiving.msgNo, 1);
    // Times are in microseconds, so the second message plays at least 120 ms after its source
    // time. That time was taken before the first message was sent, hence its play time must not be
    // later than the first one's.
    EXPECT_GE(playTime, sourceTime + 120'000);
    EXPECT_LE(playTime, receiving.sourceTime);
}

TEST(Data, NeedsAConnection)
{
    const Socket socket;
    CBytePerfMon stats;
    char room[ZYT_LIVE_MAX_PLSIZE];
    // Starts at a value other than 0 to show that the failing call resets it.
    int64_t playTime = 99;
    EXPECT_EQ(errorOf(zyt_send(socket, "x", 1)), ZYT_E_NO_CONNECTION);
    EXPECT_EQ(errorOf(UDT::recvmsg(socket, room, sizeof room, playTime)), ZYT_E_NO_CONNECTION);
    EXPECT_EQ(playTime, 0);
    EXPECT_EQ(errorOf(zyt_bstats(socket, &stats, 0)), ZYT_E_NO_CONNECTION);
    EXPECT_EQ(zyt_getsndbuffer(socket, nullptr, nullptr), -1);
}

TEST(Statistics, CountWhatWasReceivedAndShowWhatIsWaiting)
{
    const Link link(Mode::File, {{ZYTO_RCVBUF, 1}});
    const auto receivedSinceClearing = [&](auto read) {
        CBytePerfMon stats{};
        EXPECT_EQ(read(&stats), 0);
        return stats.pktRecvUnique;
    };
    ASSERT_EQ(transfer(link.caller, link.accepted, HELLO), HELLO);
    // The calls build on each other: this one reads the count without clearing it, the next still
    // sees 1 and clears it, and the last finds 0.
    EXPECT_EQ(receivedSinceClearing([&](auto* stats) { return zyt_bistats(link.accepted, stats, 0, 1); }), 1);
    EXPECT_EQ(receivedSinceClearing([&](auto* stats) { return zyt_bstats(link.accepted, stats, 2); }), 1);
    EXPECT_EQ(receivedSinceClearing([&](auto* stats) { return UDT::bstats(link.accepted, stats); }), 0);
    EXPECT_EQ(errorOf(zyt_bstats(link.accepted, nullptr, 0)), ZYT_E_BAD_PARAMS);

    // More than the receiver takes.
    link.caller.send(randomBytes(200 * ZYT_LIVE_MAX_PLSIZE));
    size_t packets = 0, bytes = 0;
    EXPECT_GE(zyt_getsndbuffer(link.caller, &packets, &bytes), 0);
    EXPECT_GT(packets, 100u);
    // Just one packet may be partly filled, so the bytes can differ from full packets by at most
    // one payload.
    EXPECT_NEAR(bytes, packets * ZYT_LIVE_MAX_PLSIZE, ZYT_LIVE_MAX_PLSIZE);
}

TEST(Properties, StreamIdAndRejectReasonHaveCallsOfTheirOwn)
{
    const Socket socket;
    EXPECT_TRUE(setstreamid(socket, std::string(512, 's')));
    // One character over the limit; the refused value must leave the previous one in place.
    EXPECT_FALSE(setstreamid(socket, std::string(513, 't')));
    EXPECT_EQ(getstreamid(socket), std::string(512, 's'));
    // An id with a null character in it is accepted, but reads back as far as that character: "a".
    EXPECT_TRUE(setstreamid(socket, std::string("a\0b", 3)));
    EXPECT_EQ(getstreamid(socket), "a");
    // The id cannot be changed on a connected socket.
    EXPECT_FALSE(setstreamid(Link().caller, "late"));

    // 1000 is the lowest reason that an application may set.
    EXPECT_EQ(errorOf(zyt_setrejectreason(socket, 999)), ZYT_E_BAD_PARAMS);
    EXPECT_EQ(setrejectreason(socket, 1000), 0);
    EXPECT_EQ(zyt_getrejectreason(socket), 1000);
}

TEST(Errors, AnUnknownSocketIsRefusedOrPassedOverInSilence)
{
    const ZYTSOCKET id = UNKNOWN_SOCKET;
    Address address = Address::loopback();
    int value = 0, length = sizeof address.storage;
    CBytePerfMon stats;
    // A common return type lets calls with different results share one loop. Those that return a
    // bool or a string are mapped to -1 on failure, the form that errorOf is given elsewhere.
    const std::function<int64_t()> refusing[] = {
        [&] { return zyt_listen(id, 1); },
        [&] { return zyt_accept(id, nullptr, nullptr); },
        [&] { return zyt_connect(id, address.get(), length); },
        [&] { return zyt_connect_bind(id, address.get(), address.get(), length); },
        [&] { return UDT::close(id); },
        [&] { return zyt_getsockname(id, address.get(), &length); },
        [&] { return UDT::getsockopt(id, 0, ZYTO_MSS, &value, &length); },
        [&] { return UDT::setsockopt(id, 0, ZYTO_MSS, &value, length); },
        [&] { return zyt_send(id, "x", 1); },
        [&] { return zyt_recv(id, reinterpret_cast<char*>(&value), 1); },
        [&] { return zyt_bstats(id, &stats, 0); },
        [&] { return zyt_connection_time(id); },
        [&] { return zyt_setrejectreason(id, 1000); },
        [&] {
            return zyt_listen_callback(
                id, [](void*, int, int, const sockaddr*, const char*) { return 0; }, nullptr);
        },
        [&] {
            return zyt_connect_callback(
                id, [](void*, int, int, const sockaddr*, int) {}, nullptr);
        },
        [&] { return zyt_epoll_add_usock(zyt_epoll_create(), id, nullptr); },
        [&] { return setstreamid(id, "x") ? 0 : -1; },
        [&] { return getstreamid(id).empty() ? -1 : 0; },
    };
    for (const auto& refuse : refusing) {
        // Keeps an error left by the previous call from passing for this one. The index in the
        // message is the distance from the start of the array.
        zyt_clearlasterror();
        EXPECT_EQ(errorOf(refuse()), ZYT_E_BAD_SOCKET_ID) << "call " << &refuse - refusing;
    }

    // A pointer that is missing is refused before the socket is looked for.
    int64_t playTime = 0;
    const std::function<int64_t()> missing[] = {
        [&] { return zyt_getsockflag(id, ZYTO_MSS, &value, nullptr); },
        [&] { return zyt_setsockflag(id, ZYTO_MSS, nullptr, 4); },
        [&] { return zyt_send(id, nullptr, 1); },
        [&] { return zyt_sendmsg2(id, nullptr, 1, nullptr); },
        [&] { return UDT::sendmsg(id, nullptr, 1); },
        [&] { return zyt_recv(id, nullptr, 1); },
        [&] { return zyt_recvmsg2(id, nullptr, 1, nullptr); },
        [&] { return UDT::recvmsg(id, nullptr, 1, playTime); },
    };
    for (const auto& refuse : missing) {
        zyt_clearlasterror();
        EXPECT_EQ(errorOf(refuse()), ZYT_E_BAD_PARAMS) << "call " << &refuse - missing;
    }

    // The calls from here on tolerate the unknown socket or the null pointer. The error is cleared
    // first, so the final check proves that none of them recorded one.
    zyt_clearlasterror();
    zyt_msgctrl_init(nullptr);
    EXPECT_EQ(zyt_close(id), 0);
    EXPECT_EQ(zyt_getsockstate(id), ZYT_SOCK_NONEXIST);
    EXPECT_EQ(zyt_getrejectreason(id), ZYT_REJECT_UNKNOWN);
    EXPECT_EQ(zyt_getsndbuffer(id, nullptr, nullptr), -1);
    EXPECT_EQ(zyt_getlasterror(nullptr), ZYT_SUCCESS);
}

TEST(Errors, TheLastErrorBelongsToItsThreadAndOutlastsSuccesses)
{
    const char* const text = "Operation not supported: Invalid socket ID";
    // This error has to survive two things: a failure on another thread, and then a successful
    // call on this one.
    UDT::close(UNKNOWN_SOCKET);
    std::thread([] { zyt_listen(UNKNOWN_SOCKET, 0); }).join();
    const Socket created;

    EXPECT_EQ(UDT::getlasterror_code(), ZYT_E_BAD_SOCKET_ID);
    // All ways of asking give the same text. The system error passed along with the code, EIO or
    // 0, does not change it.
    for (const char* told : {zyt_getlasterror_str(), UDT::getlasterror_desc(), UDT::getlasterror().what(),
                             zyt_strerror(5004, EIO), UDT::geterror_desc(5004, 0)})
        EXPECT_STREQ(told, text);
    EXPECT_STREQ(zyt_strerror(-1, 0), "UNDEFINED ERROR");
    EXPECT_STREQ(zyt_strerror(ZYT_E_UNKNOWN, 0), "UNDEFINED ERROR");
    EXPECT_STREQ(zyt_rejectreason_str(ZYT_REJECT_TIMEOUT), "Connection timeout");
}

TEST(Errors, TheFrameTurnsForeignExceptionsIntoCodes)
{
    const LogCapture log;
    const auto exhaust = [] { throw std::bad_alloc(); };
    // For an operation marked as allocating, running out of memory is an expected outcome with a
    // code of its own and no log entry. Unmarked, the same exception counts as unexpected and is
    // logged.
    EXPECT_EQ(errorOf(guarded({"listen", Operation::ALLOCATES}, exhaust)), ZYT_E_NO_BUFFER);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(errorOf(guarded("close", exhaust)), ZYT_E_UNKNOWN);
    // St9bad_alloc is the mangled type name under the Itanium C++ ABI, which GCC and Clang follow.
    EXPECT_TRUE(log.contains("close: UNEXPECTED EXCEPTION: St9bad_alloc: std::bad_alloc"));
}

TEST(Library, TellsItsVersionAndItsClock)
{
    EXPECT_EQ(zyt_getversion(), 0x010404u);
    EXPECT_EQ(zyt_clock_type(), 1);
    // Read before the library's clock: both run on the steady clock, so the later reading cannot
    // be smaller.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    EXPECT_GE(zyt_time_now(), std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

TEST(SocketIds, CountDownAndSkipThoseInUseOnceTheyHaveComeRound)
{
    std::set<ZYTSOCKET> used;
    const auto inUse = [&](ZYTSOCKET id) { return used.contains(id); };
    // Counting down from 1 does not give 0 but starts again at the top of the range.
    EXPECT_EQ(SocketIds(1).next(inUse), 0x3FFFFFFF);

    // Starting at 3 with a top of 5, the ids are 2 and 1, then 5, 4 and 3 after the wrap. With all
    // five in use the search ends in an exception instead of going round forever, and once 5 is
    // released it is found again.
    SocketIds ids(3, 5);
    for (const ZYTSOCKET expected : {2, 1, 5, 4, 3}) {
        EXPECT_EQ(ids.next(inUse), expected);
        used.insert(expected);
    }
    EXPECT_THROW(ids.next(inUse), CUDTException);
    used.erase(5);
    EXPECT_EQ(ids.next(inUse), 5);
}

TEST(LogControl, LevelAreasFlagsAndStreamDecideWhatIsWritten)
{
    using namespace zyt_logging;
    // Static, so that the lambda below can use it without a capture, and so that it outlives the
    // test should the log still refer to it.
    static std::ostringstream stream;
    // Provokes one error in the connection area, and one in that of polling.
    const auto logged = [] {
        // Emptied first, so each result holds just the messages of this round.
        stream.str("");
        zyt_accept(UNKNOWN_SOCKET, nullptr, nullptr);
        zyt_epoll_uwait(-1, nullptr, 0, 0);
        return stream.str();
    };
    const std::string connection = ": zyt_accept: invalid listener socket ID value: 2147483647";
    const std::string polling = ": EID:-1 INVALID.";

    setlogstream(stream);
    EXPECT_THAT(logged(), HasSubstr("*E:ZYT.cn" + connection + '\n'));
    // With all decoration and line ends switched off, the two messages follow each other directly
    // and can be compared as a whole.
    zyt_setlogflags(LOGFLAG_NO_TIME | LOGFLAG_NO_THREADNAME | LOGFLAG_NO_PREFIX | LOGFLAG_NO_EOL);
    EXPECT_EQ(logged(), connection + polling);
    zyt_dellogfa(LOGFA_CONN);
    EXPECT_EQ(logged(), polling);
    zyt_addlogfa(LOGFA_CONN);
    // 63 is the highest area that is accepted; 64 and -1 are out of range.
    zyt_addlogfa(63);
    EXPECT_THROW(addlogfa(64), std::out_of_range);
    EXPECT_THROW(dellogfa(-1), std::out_of_range);
    EXPECT_EQ(logged(), connection + polling);

    const int areas[] = {LOGFA_CONN, 70, LOGFA_EPOLL_API};
    // The exception comes partway: the old selection is gone and the area before the 70 is in
    // effect, but the one after it was never added. So only the connection error is logged.
    EXPECT_THROW(zyt_resetlogfa(areas, 3), std::out_of_range);
    EXPECT_EQ(logged(), connection);
    // This form passes over the 70 without an exception.
    resetlogfa({LOGFA_EPOLL_API, 70});
    EXPECT_EQ(logged(), polling);
    // A null list changes nothing, even with a count of 2.
    zyt_resetlogfa(nullptr, 2);
    EXPECT_EQ(logged(), polling);
    setloglevel(LogLevel::fatal);
    EXPECT_EQ(logged(), "");

    // The log settings are shared by the whole process, so they are put back for the tests that
    // run later.
    setlogstream(std::cerr);
    setloglevel(LogLevel::warning);
    setlogflags(0);
    for (LogFA area = 0; area < LOGFA_COUNT; ++area)
        addlogfa(area);
}

} // namespace
} // namespace zyt::test

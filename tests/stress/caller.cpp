/*
 * Makes random calls of the library from several threads at once. act draws an action by weight,
 * publishes its name, runs it, then clears the published socket and counts the action as finished.
 * Actions take socket numbers from the shared table, where another thread may replace or close
 * them at any moment, so failure is an ordinary outcome and most results are dropped. Steps that
 * open a socket swap it into a slot, and whoever swaps a number out closes it.
 */
#include "tests/stress/caller.h"

#include "tests/support/socket.h"

#include <zyt/udt.h>

namespace zyt::test {

namespace {

// Restart number n waits for n * 20 accepted connections in total: 20 for the first, 40 for the
// second.
constexpr int ACCEPTED_PER_RESTART = 20;

/// Sockets of one kind can connect to each other. The listener in place `n` of the table is of kind `n`.
const std::array<Options, 3> KINDS{{
    {{ZYTO_TRANSTYPE, ZYT_TRANSTYPE_FILE}},
    {{ZYTO_TRANSTYPE, ZYT_TRANSTYPE_FILE},
     {ZYTO_MESSAGEAPI, true},
     {ZYTO_PASSPHRASE, "a passphrase for all"},
     {ZYTO_KMREFRESHRATE, 100},
     {ZYTO_KMPREANNOUNCE, 20}},
    {{ZYTO_LATENCY, 20}, {ZYTO_PACKETFILTER, "fec,cols:4,rows:3"}},
}};

// An entry may undo what a socket's kind needs, such as the other passphrase or rendezvous mode,
// so some connections may fail because of it.
const Options SETTINGS{
    {ZYTO_SNDBLOCKING, true},
    {ZYTO_SNDBLOCKING, false},
    {ZYTO_RCVBLOCKING, true},
    {ZYTO_RCVBLOCKING, false},
    {ZYTO_SENDTIMEOUT, -1},
    {ZYTO_SENDTIMEOUT, 1},
    {ZYTO_RECVTIMEOUT, -1},
    {ZYTO_RECVTIMEOUT, 1},
    {ZYTO_MAXBW, int64_t{0}},
    {ZYTO_MAXBW, int64_t{200'000}},
    {ZYTO_MAXBW, int64_t{-1}},
    {ZYTO_INPUTBW, int64_t{1'000'000}},
    {ZYTO_OHEADBW, 50},
    {ZYTO_LOSSMAXTTL, 5},
    {ZYTO_SNDDROPDELAY, -1},
    {ZYTO_DRIFTTRACER, false},
    {ZYTO_MSS, 600},
    {ZYTO_FC, 32},
    {ZYTO_SNDBUF, 50'000},
    {ZYTO_RCVBUF, 50'000},
    {ZYTO_SHAREPORT, false},
    {ZYTO_RENDEZVOUSMODE, true},
    {ZYTO_SENDER, true},
    {ZYTO_TSBPDMODE, false},
    {ZYTO_TLPKTDROP, false},
    {ZYTO_NAKREPORT, false},
    {ZYTO_STREAMID, "a stream"},
    {ZYTO_PASSPHRASE, "another passphrase"},
    {ZYTO_PBKEYLEN, 32},
    {ZYTO_ENFORCEDENCRYPTION, false},
    {ZYTO_CONNTIMEO, 10},
    {ZYTO_PEERIDLETIMEO, 100},
};

void set(int socket, const Option& option)
{
    zyt_setsockflag(socket, option.id, option.value.data(), static_cast<int>(option.value.size()));
}

/// On a loopback host of this process's own: a port that it has given up may be another test's by now.
Address ownAddress(uint16_t port = 0)
{
    // Process 1000 gets 0x7F8003E8, which is 127.128.3.232.
    return Address::ipv4(0x7F800000 + static_cast<uint32_t>(getpid()), port);
}

/// Port 0 if the socket has none.
Address addressOf(int socket)
{
    Address address;
    int size = sizeof address.storage;
    return ownAddress(zyt_getsockname(socket, address.get(), &size) == 0 ? address.port() : 0);
}

// The hooks run on the library's threads, and take their chances from the socket's number.

int onAccept(void*, ZYTSOCKET accepted, int, const sockaddr*, const char*)
{
    set(accepted, SETTINGS[accepted % SETTINGS.size()]);
    // Number 143 is a multiple of both 13 and 11: it gets entry 143 % 32 = 15, is closed inside
    // its own hook, and the hook still returns -1.
    if (accepted % 13 == 0)
        zyt_close(accepted);
    return accepted % 11 == 0 ? -1 : 0;
}

void onConnectionEnd(void*, ZYTSOCKET socket, int, const sockaddr*, int)
{
    // Odd numbers are left open here, so both a close from inside the hook and a later one from a
    // caller's thread occur.
    if (socket % 2 == 0)
        closeWithin(socket, 0);
}

} // namespace

// The linger time has to be set before the close that goes by it. Zero seconds switch lingering
// off.
void closeWithin(int socket, int seconds)
{
    set(socket, {ZYTO_LINGERTIME, linger{seconds > 0, seconds}});
    zyt_close(socket);
}

void Caller::act()
{
    struct Action {
        const char* name;
        void (Caller::*run)();
        int weight;
    };
    static constexpr Action CHANGES[] = {
        {"create", &Caller::create, 4},         {"bind", &Caller::bind, 8},
        {"listen", &Caller::listen, 4},         {"open a listener", &Caller::openListener, 30},
        {"connect", &Caller::connect, 8},       {"call", &Caller::call, 40},
        {"rendezvous", &Caller::rendezvous, 4}, {"close", &Caller::close, 10},
        {"restart", &Caller::restart, 1},
    };
    static constexpr Action USES[] = {
        {"accept", &Caller::accept, 10},
        {"set an option", &Caller::setOption, 2},
        {"get an option", &Caller::getOption, 10},
        {"send", &Caller::send, 30},
        {"receive", &Caller::receive, 40},
        {"move a file", &Caller::moveFile, 1},
        {"inspect", &Caller::inspect, 10},
        {"subscribe", &Caller::subscribe, 10},
        {"poll", &Caller::poll, 10},
        {"replace a container", &Caller::replaceContainer, 1},
    };
    constexpr int HEAVIEST = 40;

    // Only one draw in four spends from the ration. The count may fall below zero, which does not
    // add up, since the supervising thread stores a new value instead of adding to it.
    const bool change = oneIn(4) && table_.changesAllowed.fetch_sub(1, RELAXED) > 0;
    const Action* action = nullptr;
    // Rejecting an even draw by weight makes the weights proportional: 40 passes every time, 10
    // once in four. A weight above HEAVIEST would count as HEAVIEST.
    do
        action = change ? &among(CHANGES) : &among(USES);
    while (below(HEAVIEST) >= action->weight);

    // Published before the run, so that the report of a hang names the call that is stuck.
    activity_.name.store(action->name, RELAXED);
    (this->*action->run)();
    workOn(ZYT_INVALID_SOCK);
    activity_.finished.fetch_add(1, RELAXED);
}

// Publishes the socket before the call that may block on it. The supervising thread closes the one
// published last if the thread finishes nothing for a while, so the socket that can block must
// come last.
int Caller::workOn(int socket)
{
    activity_.socket.store(socket, RELAXED);
    return socket;
}

int Caller::anySocket()
{
    return workOn((oneIn(50) ? among(table_.listeners) : among(table_.sockets)).load(RELAXED));
}

int Caller::anyListener()
{
    return oneIn(20) ? anySocket() : workOn(among(table_.listeners).load(RELAXED));
}

/// Most of them never wait for long, or the threads would do little else.
int Caller::newSocket(int kind)
{
    const int socket = zyt_create_socket();
    // These come after the options of the kind, and a random setting after both, so the later
    // value is the one that is tried last.
    const Options brisk{{ZYTO_SNDBLOCKING, oneIn(3)}, {ZYTO_RCVBLOCKING, oneIn(3)}, {ZYTO_SENDTIMEOUT, 1},
                        {ZYTO_RECVTIMEOUT, 1},        {ZYTO_CONNTIMEO, 300},        {ZYTO_SNDBUF, 200'000},
                        {ZYTO_RCVBUF, 200'000}};
    for (const Option& option : KINDS[kind] + brisk)
        set(socket, option);
    if (oneIn(4))
        set(socket, among(SETTINGS));
    if (oneIn(4))
        zyt_connect_callback(socket, onConnectionEnd, nullptr);
    return workOn(socket);
}

/// Puts the socket on the table, in the place of one that is not connected if that is soon found.
void Caller::keep(int socket)
{
    Table::Slot* slot = &among(table_.sockets);
    // Looks at four slots at most; if all four are connected, the fifth draw is taken unseen.
    for (int tries = 0; tries < 4 && zyt_getsockstate(slot->load(RELAXED)) == ZYT_SOCK_CONNECTED; ++tries)
        slot = &among(table_.sockets);
    // The exchange hands the old number to one thread only, even if two threads pick the same
    // slot.
    closeWithin(slot->exchange(socket, RELAXED), 0);
}

void Caller::create()
{
    keep(newSocket(below(KINDS.size())));
}

void Caller::bind()
{
    // Half of the binds ask for port 0, the others for a port that another socket may already
    // hold.
    const Address local = oneIn(2) ? ownAddress() : addressOf(anySocket());
    zyt_bind(anySocket(), local.get(), local.size());
}

void Caller::listen()
{
    zyt_listen(anySocket(), below(3));
}

void Caller::openListener()
{
    const int kind = below(KINDS.size());
    // A listener that still works is replaced only once in ten times, so that callers mostly find
    // one.
    if (zyt_getsockstate(table_.listeners[kind].load(RELAXED)) == ZYT_SOCK_LISTENING && !oneIn(10))
        return;
    const int socket = newSocket(kind);
    // A blocking accept with no caller in sight costs the listener its life.
    set(socket, {ZYTO_RCVBLOCKING, oneIn(8)});
    if (oneIn(2))
        zyt_listen_callback(socket, onAccept, nullptr);
    const Address local = ownAddress();
    zyt_bind(socket, local.get(), local.size());
    zyt_listen(socket, 1 + below(8));
    // Goes on the table only after bind and listen, so that other threads do not find it half set
    // up.
    closeWithin(table_.listeners[kind].exchange(socket, RELAXED), 0);
}

void Caller::connect()
{
    const Address remote = addressOf(anyListener());
    zyt_connect(anySocket(), remote.get(), remote.size());
}

/// A connection that is likely to succeed.
void Caller::call()
{
    const int kind = below(KINDS.size());
    // The listener of the same kind, so that the options of both ends agree.
    const Address remote = addressOf(table_.listeners[kind].load(RELAXED));
    const int socket = newSocket(kind);
    keep(socket);
    // Reads the slot directly, since anySocket would publish another socket and the connect below
    // could then not be ended from outside.
    if (const Address local = addressOf(among(table_.sockets).load(RELAXED)); oneIn(2))
        zyt_bind(socket, local.get(), local.size());
    zyt_connect(socket, remote.get(), remote.size());
}

void Caller::rendezvous()
{
    const int kind = below(KINDS.size());
    // The first side must not block: its peer is connected by this same thread, and only
    // afterwards.
    const std::array sides{newSocket(kind), newSocket(kind)};
    const Address local = ownAddress();
    set(sides[0], {ZYTO_RCVBLOCKING, false});
    for (const int socket : sides) {
        set(socket, {ZYTO_RENDEZVOUSMODE, true});
        zyt_bind(socket, local.get(), local.size());
        keep(socket);
    }
    // Both sides are bound by now, so each can look up the other's port.
    for (const int side : {0, 1}) {
        const Address remote = addressOf(sides[1 - side]);
        zyt_connect(workOn(sides[side]), remote.get(), remote.size());
    }
}

void Caller::accept()
{
    const int listener = anyListener();
    const int accepted = oneIn(10) ? zyt_accept_bond(&listener, 1, below(3)) : zyt_accept(listener, nullptr, nullptr);
    if (accepted == ZYT_INVALID_SOCK)
        return;
    table_.accepted.fetch_add(1, RELAXED);
    keep(accepted);
}

void Caller::setOption()
{
    set(anySocket(), among(SETTINGS));
}

void Caller::getOption()
{
    // One time in ten the claimed size is 0 to 8 bytes, too small for some options.
    int size = oneIn(10) ? below(9) : 600;
    zyt_getsockflag(anySocket(), static_cast<ZYT_SOCKOPT>(below(ZYTO_COUNT + 1)), buffer_.data(), &size);
}

void Caller::send()
{
    // The length may be 0. One time in four it reaches up to 99'999, otherwise it stays below a
    // live payload.
    const int length = below(oneIn(4) ? buffer_.size() : ZYT_LIVE_DEF_PLSIZE);
    zyt_sendmsg(anySocket(), buffer_.data(), length, oneIn(10) ? below(20) : -1, oneIn(2));
}

void Caller::receive()
{
    const int room = oneIn(10) ? below(100) : static_cast<int>(buffer_.size());
    // An error or an empty read must not count, since the test requires a total of received bytes.
    if (const int received = zyt_recv(anySocket(), buffer_.data(), room); received > 0)
        table_.bytesReceived.fetch_add(received, RELAXED);
}

void Caller::moveFile()
{
    // These block whatever the options say, which often ends in the socket's closing.
    if (!oneIn(10))
        return;
    int64_t offset = 0;
    if (oneIn(2))
        zyt_sendfile(anySocket(), "/dev/zero", &offset, below(300'000), 10'000);
    else
        zyt_recvfile(anySocket(), "/dev/null", &offset, below(30'000), 10'000);
}

void Caller::inspect()
{
    const int socket = anySocket();
    CBytePerfMon stats{};
    zyt_bistats(socket, &stats, oneIn(2), oneIn(2));
    size_t packets = 0, bytes = 0;
    zyt_getsndbuffer(socket, &packets, &bytes);
    Address peer;
    int size = sizeof peer.storage;
    zyt_getpeername(socket, peer.get(), &size);
    zyt_getrejectreason(socket);
    zyt_connection_time(socket);
    getstreamid(socket);
}

void Caller::subscribe()
{
    // Clears the bit of value 2, so 7 becomes 5. The result may be 0, a subscription to nothing.
    const int events = (below(16) & ~2) | (oneIn(4) ? ZYT_EPOLL_ET : 0);
    if (oneIn(50))
        zyt_epoll_clear_usocks(anyContainer());
    else if (oneIn(5))
        zyt_epoll_remove_usock(anyContainer(), anySocket());
    else
        (oneIn(2) ? zyt_epoll_add_usock : zyt_epoll_update_usock)(anyContainer(), anySocket(), &events);
}

void Caller::poll()
{
    if (oneIn(20)) {
        std::vector<ZYTSOCKET> readable, writable, failed;
        UDT::selectEx({anySocket(), anyListener()}, &readable, &writable, &failed, 0);
    } else if (oneIn(2)) {
        std::set<ZYTSOCKET> readable, writable;
        UDT::epoll_wait(anyContainer(), &readable, &writable, below(3));
    } else {
        std::array<ZYT_EPOLL_EVENT_STR, 4> events{};
        // No socket is published during this wait, so nothing outside could end it; the timeout
        // has to stay short.
        zyt_epoll_uwait(anyContainer(), events.data(), events.size(), below(3));
    }
}

void Caller::replaceContainer()
{
    // The new container is in place before the old one is released, though other threads may still
    // be waiting on the old one.
    zyt_epoll_release(among(table_.containers).exchange(zyt_epoll_create(), RELAXED));
}

void Caller::close()
{
    closeWithin(anySocket(), oneIn(4) ? 1 : 0);
}

/// Stops the library under the other threads. They start it again themselves, and each start needs its own clean-up.
void Caller::restart()
{
    // But for the first, seldom: the collector needs seconds to take a socket through all its stages.
    const int64_t restarts = table_.restarts.load(RELAXED);
    // With two restarts done, the next needs 60 accepted connections and a chance of one in four.
    if ((restarts > 0 && !oneIn(4)) || table_.accepted.load(RELAXED) < (restarts + 1) * ACCEPTED_PER_RESTART)
        return;
    // May leave some starts without their clean-up. The test's stopLibrary makes up for them from
    // the count of restarts: 15 clean-ups after one.
    for (int count = 0; count < 3; ++count)
        zyt_cleanup();
    zyt_startup();
    table_.restarts.fetch_add(1, RELAXED);
}

} // namespace zyt::test

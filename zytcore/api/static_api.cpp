// The static functions of CUDT, through which every public call passes: each checks its pointers, finds its target and
// calls it inside the catch frame. Any thread.
#include "zytcore/api/frame.h"
#include "zytcore/api/manager.h"

namespace zyt {

namespace {

constexpr int ALLOCATES = Operation::ALLOCATES;

/// The record of a live socket. As a temporary it keeps the socket alive to the end of the call's expression.
SocketPtr live(ZYTSOCKET id)
{
    // Throws for an id that is unknown or closed, so each use has to stand inside guarded. A
    // broken socket that is not yet closed is still found.
    return CUDT::s_UDTUnited->locateSocket(id, CUDTUnited::THROW);
}

CEPoll& polling()
{
    // The table has locks of its own, so calls that concern only a container or a system
    // descriptor go to it directly. Subscribing a socket goes through the manager, because the
    // engine has to learn the container's id too.
    return CUDT::s_UDTUnited->polling();
}

int badParameters()
{
    // Returns a result instead of throwing, so it serves both ahead of the frame and inside a
    // lambda.
    return CUDT::APIError(MAJ_NOTSUP, MIN_BAD_PARAMS);
}

} // namespace

// The library and its sockets

int CUDT::startup()
{
    return s_UDTUnited->startup();
}

int CUDT::cleanup()
{
    return s_UDTUnited->cleanup();
}

ZYTSOCKET CUDT::socket()
{
    return guarded({"socket", ALLOCATES}, [] {
        // A start made here counts like an explicit one and needs a cleanup as well. After the
        // exit handler has run, startup returns -1 if it is called, and newSocket throws because
        // closing_ is still set.
        if (!s_UDTUnited->isRunning())
            s_UDTUnited->startup();
        return s_UDTUnited->newSocket();
    });
}

int CUDT::bind(ZYTSOCKET id, const sockaddr* address, int length)
{
    return guarded({"bind", ALLOCATES}, [&] {
        const std::optional<sockaddr_any> local = sockaddr_any::from(address, length);
        const SocketPtr found = s_UDTUnited->locateSocket(id);
        // Both a bad address and an id that is not live end as MIN_BAD_PARAMS here, since the
        // lookup returns null instead of throwing MIN_BAD_SOCKET_ID. The local pointer keeps the
        // record alive during the bind.
        return local && found ? s_UDTUnited->bind(*found, *local) : badParameters();
    });
}

int CUDT::bind(ZYTSOCKET id, int udpSocket)
{
    return guarded({"bind/udp", ALLOCATES}, [&] {
        const SocketPtr found = s_UDTUnited->locateSocket(id);
        return found ? s_UDTUnited->bind(*found, udpSocket) : badParameters();
    });
}

int CUDT::listen(ZYTSOCKET id, int backlog)
{
    return guarded({"listen", ALLOCATES}, [&] { return s_UDTUnited->listen(id, backlog); });
}

ZYTSOCKET CUDT::accept(ZYTSOCKET id, sockaddr* peer, int* length)
{
    return guarded({"accept", ALLOCATES}, [&] { return s_UDTUnited->accept(id, peer, length); });
}

ZYTSOCKET CUDT::accept_bond(const ZYTSOCKET listeners[], int count, int64_t timeoutMs)
{
    return guarded({"accept_bond", ALLOCATES}, [&] { return s_UDTUnited->accept_bond(listeners, count, timeoutMs); });
}

int CUDT::connect(ZYTSOCKET id, const sockaddr* target, int length, int32_t forcedIsn)
{
    return guarded({"connect", ALLOCATES}, [&] { return s_UDTUnited->connect(id, target, length, forcedIsn); });
}

int CUDT::connect(ZYTSOCKET id, const sockaddr* source, const sockaddr* target, int length)
{
    return guarded({"connect", ALLOCATES}, [&] { return s_UDTUnited->connect(id, source, target, length); });
}

int CUDT::close(ZYTSOCKET id)
{
    return guarded("close", [&] { return s_UDTUnited->close(id, CUDTUnited::THROW); });
}

int CUDT::closeIfLive(ZYTSOCKET id)
{
    // Differs from close only in the mode of the lookup: an id that is not live gives null there
    // instead of an exception.
    return guarded("close", [&] { return s_UDTUnited->close(id, CUDTUnited::RETURN_NULL); });
}

// Properties of a socket

int CUDT::getpeername(ZYTSOCKET id, sockaddr* address, int* length)
{
    return guarded("getpeername", [&] { s_UDTUnited->getpeername(id, address, length); });
}

int CUDT::getsockname(ZYTSOCKET id, sockaddr* address, int* length)
{
    return guarded("getsockname", [&] { s_UDTUnited->getsockname(id, address, length); });
}

ZYT_SOCKSTATUS CUDT::getsockstate(ZYTSOCKET id)
{
    return guarded(
        "getsockstate", [&] { return s_UDTUnited->getStatus(id); }, ZYT_SOCK_NONEXIST);
}

int CUDT::getsockopt(ZYTSOCKET id, int, ZYT_SOCKOPT option, void* value, int* length)
{
    if (!value || !length)
        return badParameters();
    return guarded("getsockopt", [&] { live(id)->engine->getOpt(option, value, *length); });
}

int CUDT::setsockopt(ZYTSOCKET id, int, ZYT_SOCKOPT option, const void* value, int length)
{
    if (!value)
        return badParameters();
    return guarded("setsockopt", [&] { live(id)->engine->setOpt(option, value, length); });
}

bool CUDT::setstreamid(ZYTSOCKET id, const std::string& streamId)
{
    // The frame is given false because a nonzero error code would turn into true in a bool.
    return guarded(
        "setstreamid", [&] { return live(id)->engine->setStreamId(streamId); }, false);
}

std::string CUDT::getstreamid(ZYTSOCKET id)
{
    return guarded(
        "getstreamid", [&] { return live(id)->engine->getStreamId(); }, "");
}

int CUDT::installAcceptHook(ZYTSOCKET id, zyt_listen_callback_fn* hook, void* opaque)
{
    return guarded("installAcceptHook", [&] { s_UDTUnited->installAcceptHook(id, hook, opaque); });
}

int CUDT::installConnectHook(ZYTSOCKET id, zyt_connect_callback_fn* hook, void* opaque)
{
    return guarded("installConnectHook", [&] { s_UDTUnited->installConnectHook(id, hook, opaque); });
}

int CUDT::rejectReason(ZYTSOCKET id)
{
    // Runs without the frame, since the lookup in its default mode returns null instead of
    // throwing. A socket that is not live yields ZYT_REJECT_UNKNOWN rather than an error.
    const SocketPtr found = s_UDTUnited->locateSocket(id);
    return found ? found->engine->getRejectReason() : ZYT_REJECT_UNKNOWN;
}

int CUDT::rejectReason(ZYTSOCKET id, int reason)
{
    return guarded("rejectReason", [&] {
        const SocketPtr found = live(id);
        // Lower codes cannot be set from here. The lookup comes first, so a dead id is reported as
        // such even when the reason is out of range too.
        if (reason < ZYT_REJECT_APPLICATION)
            return badParameters();
        found->engine->setRejectReason(reason);
        return 0;
    });
}

int CUDT::bstats(ZYTSOCKET id, CBytePerfMon* record, bool clear, bool instantaneous)
{
    if (!record)
        return badParameters();
    return guarded("bstats", [&] { live(id)->engine->bstats(record, clear, instantaneous); });
}

int CUDT::getsndbuffer(ZYTSOCKET id, size_t* packets, size_t* bytes)
{
    const SocketPtr found = s_UDTUnited->locateSocket(id);
    return found ? found->engine->senderBufferFill(packets, bytes) : ZYT_ERROR;
}

int64_t CUDT::socketStartTime(ZYTSOCKET id)
{
    return guarded("socketStartTime",
                   [&] { return sync::count_microseconds(live(id)->engine->startTime().time_since_epoch()); });
}

std::shared_ptr<CUDT> CUDT::getUDTHandle(ZYTSOCKET id)
{
    // The caller gets a share in the engine, which therefore outlives the socket's record for as
    // long as the handle is kept. It does not stop the socket from being closed.
    return guarded(
        "getUDTHandle", [&] { return live(id)->engine; }, nullptr);
}

std::vector<ZYTSOCKET> CUDT::existingSockets()
{
    return s_UDTUnited->existingSockets();
}

// Data

int CUDT::send(ZYTSOCKET id, const char* data, int length, int)
{
    // A copy, so the shared defaults stay unchanged, and what the engine writes into it is dropped
    // on return.
    ZYT_MsgCtrl_ control = zyt_msgctrl_default;
    return sendmsg2(id, data, length, control);
}

int CUDT::sendmsg(ZYTSOCKET id, const char* data, int length, int ttl, bool inOrder, int64_t sourceTime)
{
    ZYT_MsgCtrl_ control = zyt_msgctrl_default;
    control.ttlMs = ttl;
    control.inOrder = inOrder;
    control.sourceTime = sourceTime;
    return sendmsg2(id, data, length, control);
}

int CUDT::sendmsg2(ZYTSOCKET id, const char* data, int length, ZYT_MsgCtrl_& control)
{
    // A null pointer is let through with a length of zero or less; the engine decides about such a
    // call.
    if (!data && length > 0)
        return badParameters();
    return guarded({"sendmsg", ALLOCATES}, [&] { return live(id)->engine->sendmsg2(data, length, control); });
}

int CUDT::recv(ZYTSOCKET id, char* data, int length, int)
{
    ZYT_MsgCtrl_ control = zyt_msgctrl_default;
    return recvmsg2(id, data, length, control);
}

int CUDT::recvmsg(ZYTSOCKET id, char* data, int length, int64_t& sourceTime)
{
    ZYT_MsgCtrl_ control = zyt_msgctrl_default;
    const int result = recvmsg2(id, data, length, control);
    // Copied after a failure too, when it holds the default unless the engine has changed it.
    sourceTime = control.sourceTime;
    return result;
}

int CUDT::recvmsg2(ZYTSOCKET id, char* data, int length, ZYT_MsgCtrl_& control)
{
    if (!data && length > 0)
        return badParameters();
    return guarded("recvmsg", [&] { return live(id)->engine->recvmsg2(data, length, control); });
}

int64_t CUDT::sendfile(ZYTSOCKET id, std::fstream& file, int64_t& offset, int64_t size, int block)
{
    return guarded({"sendfile", ALLOCATES}, [&] { return live(id)->engine->sendfile(file, offset, size, block); });
}

int64_t CUDT::recvfile(ZYTSOCKET id, std::fstream& file, int64_t& offset, int64_t size, int block)
{
    return guarded("recvfile", [&] { return live(id)->engine->recvfile(file, offset, size, block); });
}

// Polling

int CUDT::select(int, std::set<ZYTSOCKET>* readable, std::set<ZYTSOCKET>* writable, std::set<ZYTSOCKET>* failed,
                 const timeval* timeout)
{
    // With three null sets nothing could ever be counted, and the call would only wait out its
    // time.
    if (!readable && !writable && !failed)
        return badParameters();
    // A socket counts once for each set in which it is ready, so one that is both readable and
    // writable adds 2. An id that is not live throws before any set is written, which leaves the
    // caller's sets as they were.
    return guarded({"select", ALLOCATES}, [&] { return s_UDTUnited->select(readable, writable, failed, timeout); });
}

int CUDT::selectEx(const std::vector<ZYTSOCKET>& ids, std::vector<ZYTSOCKET>* readable,
                   std::vector<ZYTSOCKET>* writable, std::vector<ZYTSOCKET>* failed, int64_t timeoutMs)
{
    if (!readable && !writable && !failed)
        return badParameters();
    // Unlike in select, an id that is not live is no error but goes to the failed list, if that is
    // given. 1500 ms becomes 1 second and 500000 microseconds; -1 does not wait for ever but makes
    // at most one pass and one wait.
    return guarded({"selectEx", ALLOCATES | Operation::RECORDS_ERRNO},
                   [&] { return s_UDTUnited->selectEx(ids, readable, writable, failed, timeoutMs); });
}

int CUDT::epoll_create()
{
    return guarded("epoll_create", [] { return polling().create(); });
}

int CUDT::epoll_release(int eid)
{
    return guarded("epoll_release", [&] { return polling().release(eid); });
}

int32_t CUDT::epoll_set(int eid, int32_t flags)
{
    return guarded("epoll_set", [&] { return polling().setflags(eid, flags); });
}

int CUDT::epoll_add_usock(int eid, ZYTSOCKET id, const int* events)
{
    // A pointer to zero events removes the subscription instead of adding one; a null pointer is
    // passed on to the table.
    return guarded("epoll_add_usock", [&] { return s_UDTUnited->epoll_add_usock(eid, id, events); });
}

int CUDT::epoll_update_usock(int eid, ZYTSOCKET id, const int* events)
{
    // The manager has one call for both: it hands the events to the table's update_usock either
    // way.
    return guarded("epoll_update_usock", [&] { return s_UDTUnited->epoll_add_usock(eid, id, events); });
}

int CUDT::epoll_remove_usock(int eid, ZYTSOCKET id)
{
    // Works for an id that is no longer live too: the manager then clears only the table's entry,
    // since the lookup gives it no engine to tell.
    return guarded("epoll_remove_usock", [&] { return s_UDTUnited->epoll_remove_usock(eid, id); });
}

int CUDT::epoll_clear_usocks(int eid)
{
    return guarded("epoll_clear_usocks", [&] { return polling().clear_usocks(eid); });
}

int CUDT::epoll_add_ssock(int eid, int descriptor, const int* events)
{
    return guarded("epoll_add_ssock", [&] { return polling().add_ssock(eid, descriptor, events); });
}

int CUDT::epoll_update_ssock(int eid, int descriptor, const int* events)
{
    return guarded("epoll_update_ssock", [&] { return polling().update_ssock(eid, descriptor, events); });
}

int CUDT::epoll_remove_ssock(int eid, int descriptor)
{
    return guarded("epoll_remove_ssock", [&] { return polling().remove_ssock(eid, descriptor); });
}

int CUDT::epoll_wait(int eid, std::set<ZYTSOCKET>* readable, std::set<ZYTSOCKET>* writable, int64_t timeoutMs,
                     std::set<int>* systemReadable, std::set<int>* systemWritable)
{
    // The sets are passed on unchecked, so a null one reaches the table as it is; sockets and
    // system descriptors have separate sets.
    return guarded("epoll_wait",
                   [&] { return polling().wait(eid, readable, writable, timeoutMs, systemReadable, systemWritable); });
}

int CUDT::epoll_uwait(int eid, ZYT_EPOLL_EVENT_STR* events, int capacity, int64_t timeoutMs)
{
    return guarded("epoll_uwait", [&] { return polling().uwait(eid, events, capacity, timeoutMs); });
}

} // namespace zyt

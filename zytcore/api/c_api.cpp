// The C interface, as <zyt/zyt.h> documents it: a thin layer over the static functions of CUDT. Any thread.
#include "zytcore/core/core.h"

#include <zyt/udt.h>
#include <zyt/zyt.h>

using zyt::CUDT;

namespace {

constexpr int MONOTONIC_CLOCK_TYPE = 1;

int badParameters()
{
    return CUDT::APIError(zyt::MAJ_NOTSUP, zyt::MIN_BAD_PARAMS);
}

} // namespace

const uint32_t ZYT_DEF_VERSION = zyt::CZytConfig::DEFAULT_VERSION;

const ZYT_MsgCtrl_ zyt_msgctrl_default = {
    .flags = 0,
    .ttlMs = -1,
    .inOrder = 0,
    .boundary = 0,
    .sourceTime = 0,
    .packetSeq = -1,
    .msgNo = -1,
    .groupData = nullptr,
    .groupDataSize = 0,
};

const ZYT_SOCKOPT zyt_post_opt_list[] = {
    ZYTO_SNDBLOCKING, ZYTO_RCVBLOCKING, ZYTO_LINGERTIME, ZYTO_SENDTIMEOUT,  ZYTO_RECVTIMEOUT, ZYTO_MAXBW,
    ZYTO_INPUTBW,     ZYTO_MININPUTBW,  ZYTO_OHEADBW,    ZYTO_SNDDROPDELAY, ZYTO_DRIFTTRACER, ZYTO_LOSSMAXTTL,
};

int zyt_startup()
{
    return CUDT::startup();
}

int zyt_cleanup()
{
    return CUDT::cleanup();
}

uint32_t zyt_getversion()
{
    return ZYT_DEF_VERSION;
}

int64_t zyt_time_now()
{
    return zyt::sync::count_microseconds(zyt::sync::steady_clock::now().time_since_epoch());
}

int zyt_clock_type()
{
    return MONOTONIC_CLOCK_TYPE;
}

ZYTSOCKET zyt_create_socket()
{
    return CUDT::socket();
}

ZYTSOCKET zyt_socket()
{
    return CUDT::socket();
}

int zyt_bind(ZYTSOCKET socket, const sockaddr* address, int length)
{
    return CUDT::bind(socket, address, length);
}

int zyt_bind_acquire(ZYTSOCKET socket, int udpSocket)
{
    return CUDT::bind(socket, udpSocket);
}

int zyt_listen(ZYTSOCKET socket, int backlog)
{
    return CUDT::listen(socket, backlog);
}

ZYTSOCKET zyt_accept(ZYTSOCKET listener, sockaddr* peer, int* length)
{
    return CUDT::accept(listener, peer, length);
}

ZYTSOCKET zyt_accept_bond(const ZYTSOCKET listeners[], int count, int64_t timeoutMs)
{
    return CUDT::accept_bond(listeners, count, timeoutMs);
}

int zyt_connect(ZYTSOCKET socket, const sockaddr* target, int length)
{
    return CUDT::connect(socket, target, length, -1);
}

int zyt_connect_debug(ZYTSOCKET socket, const sockaddr* target, int length, int32_t initialSeq)
{
    return CUDT::connect(socket, target, length, initialSeq);
}

int zyt_connect_bind(ZYTSOCKET socket, const sockaddr* source, const sockaddr* target, int length)
{
    return CUDT::connect(socket, source, target, length);
}

int zyt_rendezvous(ZYTSOCKET socket, const sockaddr* local, int localLength, const sockaddr* remote, int remoteLength)
{
    const bool on = true;
    zyt_setsockflag(socket, ZYTO_RENDEZVOUSMODE, &on, sizeof on);

    if (!local || !remote || (local->sa_family != AF_INET && local->sa_family != AF_INET6) ||
        local->sa_family != remote->sa_family)
        return badParameters();
    if (zyt_bind(socket, local, localLength) != 0)
        return ZYT_ERROR;
    return zyt_connect(socket, remote, remoteLength);
}

int zyt_close(ZYTSOCKET socket)
{
    return CUDT::closeIfLive(socket);
}

int zyt_getpeername(ZYTSOCKET socket, sockaddr* address, int* length)
{
    return CUDT::getpeername(socket, address, length);
}

int zyt_getsockname(ZYTSOCKET socket, sockaddr* address, int* length)
{
    return CUDT::getsockname(socket, address, length);
}

ZYT_SOCKSTATUS zyt_getsockstate(ZYTSOCKET socket)
{
    return CUDT::getsockstate(socket);
}

int64_t zyt_connection_time(ZYTSOCKET socket)
{
    return CUDT::socketStartTime(socket);
}

int zyt_listen_callback(ZYTSOCKET listener, zyt_listen_callback_fn* hook, void* opaque)
{
    return hook ? CUDT::installAcceptHook(listener, hook, opaque) : badParameters();
}

int zyt_connect_callback(ZYTSOCKET socket, zyt_connect_callback_fn* hook, void* opaque)
{
    return hook ? CUDT::installConnectHook(socket, hook, opaque) : badParameters();
}

int zyt_getrejectreason(ZYTSOCKET socket)
{
    return CUDT::rejectReason(socket);
}

int zyt_setrejectreason(ZYTSOCKET socket, int reason)
{
    return CUDT::rejectReason(socket, reason);
}

int zyt_setsockflag(ZYTSOCKET socket, ZYT_SOCKOPT option, const void* value, int length)
{
    return CUDT::setsockopt(socket, 0, option, value, length);
}

int zyt_getsockflag(ZYTSOCKET socket, ZYT_SOCKOPT option, void* value, int* length)
{
    return CUDT::getsockopt(socket, 0, option, value, length);
}

int zyt_setsockopt(ZYTSOCKET socket, int level, ZYT_SOCKOPT option, const void* value, int length)
{
    return CUDT::setsockopt(socket, level, option, value, length);
}

int zyt_getsockopt(ZYTSOCKET socket, int level, ZYT_SOCKOPT option, void* value, int* length)
{
    return CUDT::getsockopt(socket, level, option, value, length);
}

void zyt_msgctrl_init(ZYT_MsgCtrl_* control)
{
    if (control)
        *control = zyt_msgctrl_default;
}

int zyt_sendmsg2(ZYTSOCKET socket, const char* data, int length, ZYT_MsgCtrl_* control)
{
    return control ? CUDT::sendmsg2(socket, data, length, *control) : CUDT::send(socket, data, length, 0);
}

int zyt_sendmsg(ZYTSOCKET socket, const char* data, int length, int ttlMs, int inOrder)
{
    return CUDT::sendmsg(socket, data, length, ttlMs, inOrder != 0, 0);
}

int zyt_send(ZYTSOCKET socket, const char* data, int length)
{
    return CUDT::send(socket, data, length, 0);
}

int zyt_recvmsg2(ZYTSOCKET socket, char* buffer, int length, ZYT_MsgCtrl_* control)
{
    return control ? CUDT::recvmsg2(socket, buffer, length, *control) : CUDT::recv(socket, buffer, length, 0);
}

int zyt_recvmsg(ZYTSOCKET socket, char* buffer, int length)
{
    return UDT::recvmsg(socket, buffer, length);
}

int zyt_recv(ZYTSOCKET socket, char* buffer, int length)
{
    return CUDT::recv(socket, buffer, length, 0);
}

int zyt_bistats(ZYTSOCKET socket, CBytePerfMon* stats, int clear, int instantaneous)
{
    return CUDT::bstats(socket, stats, clear != 0, instantaneous != 0);
}

int zyt_bstats(ZYTSOCKET socket, CBytePerfMon* stats, int clear)
{
    return CUDT::bstats(socket, stats, clear != 0, false);
}

int zyt_getsndbuffer(ZYTSOCKET socket, size_t* packets, size_t* bytes)
{
    return CUDT::getsndbuffer(socket, packets, bytes);
}

int zyt_getlasterror(int* systemError)
{
    if (systemError)
        *systemError = UDT::getlasterror_errno();
    return UDT::getlasterror_code();
}

const char* zyt_getlasterror_str()
{
    return UDT::getlasterror_desc();
}

void zyt_clearlasterror()
{
    CUDT::getlasterror().clear();
}

const char* zyt_strerror(int code, int systemError)
{
    return UDT::geterror_desc(code, systemError);
}

int zyt_epoll_create()
{
    return CUDT::epoll_create();
}

int zyt_epoll_release(int container)
{
    return CUDT::epoll_release(container);
}

int32_t zyt_epoll_set(int container, int32_t flags)
{
    return CUDT::epoll_set(container, flags);
}

int zyt_epoll_add_usock(int container, ZYTSOCKET socket, const int* events)
{
    return CUDT::epoll_add_usock(container, socket, events);
}

int zyt_epoll_update_usock(int container, ZYTSOCKET socket, const int* events)
{
    return CUDT::epoll_update_usock(container, socket, events);
}

int zyt_epoll_remove_usock(int container, ZYTSOCKET socket)
{
    return CUDT::epoll_remove_usock(container, socket);
}

int zyt_epoll_clear_usocks(int container)
{
    return CUDT::epoll_clear_usocks(container);
}

int zyt_epoll_add_ssock(int container, int descriptor, const int* events)
{
    return CUDT::epoll_add_ssock(container, descriptor, events);
}

int zyt_epoll_update_ssock(int container, int descriptor, const int* events)
{
    return CUDT::epoll_update_ssock(container, descriptor, events);
}

int zyt_epoll_remove_ssock(int container, int descriptor)
{
    return CUDT::epoll_remove_ssock(container, descriptor);
}

int zyt_epoll_wait(int container, ZYTSOCKET* readable, int* readableCount, ZYTSOCKET* writable, int* writableCount,
                   int64_t timeoutMs, int* systemReadable, int* systemReadableCount, int* systemWritable,
                   int* systemWritableCount)
{
    return UDT::epoll_wait2(container, readable, readableCount, writable, writableCount, timeoutMs, systemReadable,
                            systemReadableCount, systemWritable, systemWritableCount);
}

int zyt_epoll_uwait(int container, ZYT_EPOLL_EVENT_STR* events, int capacity, int64_t timeoutMs)
{
    return CUDT::epoll_uwait(container, events, capacity, timeoutMs);
}

void zyt_setloglevel(int level)
{
    zyt::setloglevel(static_cast<zyt_logging::LogLevel::type>(level));
}

void zyt_addlogfa(int area)
{
    zyt::addlogfa(area);
}

void zyt_dellogfa(int area)
{
    zyt::dellogfa(area);
}

void zyt_resetlogfa(const int* areas, size_t count)
{
    zyt::resetlogfa(areas, count);
}

void zyt_setloghandler(void* opaque, zyt_log_handler_fn* handler)
{
    zyt::setloghandler(opaque, handler);
}

void zyt_setlogflags(int flags)
{
    zyt::setlogflags(flags);
}

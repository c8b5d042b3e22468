// The C++ interface of Zyt. A function in UDT blocks, returns and fails as its zyt_ namesake in <zyt/zyt.h> does,
// except where it says otherwise; none throws. Sockets come from zyt_create_socket.
#pragma once

#include <zyt/exception.h>
#include <zyt/logging.h>
#include <zyt/zyt.h>

#include <sys/time.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace UDT {

ZYT_API int startup();
ZYT_API int cleanup();

// Sockets and connections

ZYT_API int bind(ZYTSOCKET socket, const sockaddr* address, int length);
/// As zyt_bind_acquire.
ZYT_API int bind2(ZYTSOCKET socket, int udpSocket);
ZYT_API int listen(ZYTSOCKET socket, int backlog);
ZYT_API ZYTSOCKET accept(ZYTSOCKET listener, sockaddr* peer, int* length);
ZYT_API int connect(ZYTSOCKET socket, const sockaddr* target, int length);
ZYT_API int connect_debug(ZYTSOCKET socket, const sockaddr* target, int length, int32_t initialSeq);
/// Unlike zyt_close, fails with BAD_SOCKET_ID for a socket that is unknown or closed.
ZYT_API int close(ZYTSOCKET socket);
ZYT_API int getpeername(ZYTSOCKET socket, sockaddr* address, int* length);
ZYT_API int getsockname(ZYTSOCKET socket, sockaddr* address, int* length);
ZYT_API ZYT_SOCKSTATUS getsockstate(ZYTSOCKET socket);
ZYT_API int getsockopt(ZYTSOCKET socket, int level, ZYT_SOCKOPT option, void* value, int* length);
ZYT_API int setsockopt(ZYTSOCKET socket, int level, ZYT_SOCKOPT option, const void* value, int length);
ZYT_API int bstats(ZYTSOCKET socket, CBytePerfMon* stats, bool clear = true);

// Data. `flags` is ignored, and `sourceTime` is that of ZYT_MsgCtrl_.

ZYT_API int send(ZYTSOCKET socket, const char* data, int length, int flags);
ZYT_API int recv(ZYTSOCKET socket, char* buffer, int length, int flags);
ZYT_API int sendmsg(ZYTSOCKET socket, const char* data, int length, int ttlMs = -1, bool inOrder = false,
                    int64_t sourceTime = 0);
ZYT_API int recvmsg(ZYTSOCKET socket, char* buffer, int length, int64_t& sourceTime);
ZYT_API int recvmsg(ZYTSOCKET socket, char* buffer, int length);

/// As zyt_sendfile and zyt_recvfile, on a stream that the caller opens and closes.
ZYT_API int64_t sendfile(ZYTSOCKET socket, std::fstream& file, int64_t& offset, int64_t size, int block);
ZYT_API int64_t recvfile(ZYTSOCKET socket, std::fstream& file, int64_t& offset, int64_t size, int block);

/// As zyt_sendfile and zyt_recvfile, but a file that cannot be opened fails only when it is positioned or written.
ZYT_API int64_t sendfile2(ZYTSOCKET socket, const char* path, int64_t* offset, int64_t size, int block);
ZYT_API int64_t recvfile2(ZYTSOCKET socket, const char* path, int64_t* offset, int64_t size, int block);

// Polling without a container. Both return the number of results, 0 when the time is up, and fail with BAD_PARAMS
// if all three outputs are null. Without a time-out they do not wait for ever, but for about 10 ms.

/// Leaves in each set the sockets that are ready. One that is broken or unconnected is both readable and writable;
/// `failed` keeps those that were broken at the start. `count` is ignored. Errors: BAD_SOCKET_ID.
ZYT_API int select(int count, std::set<ZYTSOCKET>* readable, std::set<ZYTSOCKET>* writable, std::set<ZYTSOCKET>* failed,
                   const timeval* timeout);

/// Sorts the ready ones of `sockets` into the lists. One that is broken, closed or unknown counts as failed only.
ZYT_API int selectEx(const std::vector<ZYTSOCKET>& sockets, std::vector<ZYTSOCKET>* readable,
                     std::vector<ZYTSOCKET>* writable, std::vector<ZYTSOCKET>* failed, int64_t timeoutMs);

// Event containers

ZYT_API int epoll_create();
ZYT_API int epoll_release(int container);
ZYT_API int epoll_add_usock(int container, ZYTSOCKET socket, const int* events = nullptr);
ZYT_API int epoll_update_usock(int container, ZYTSOCKET socket, const int* events = nullptr);
ZYT_API int epoll_remove_usock(int container, ZYTSOCKET socket);
ZYT_API int epoll_clear_usocks(int container);
ZYT_API int epoll_add_ssock(int container, int descriptor, const int* events = nullptr);
ZYT_API int epoll_update_ssock(int container, int descriptor, const int* events = nullptr);
ZYT_API int epoll_remove_ssock(int container, int descriptor);
ZYT_API int epoll_uwait(int container, ZYT_EPOLL_EVENT_STR* events, int capacity, int64_t timeoutMs);

/// As zyt_epoll_wait, into sets.
ZYT_API int epoll_wait(int container, std::set<ZYTSOCKET>* readable, std::set<ZYTSOCKET>* writable, int64_t timeoutMs,
                       std::set<int>* systemReadable = nullptr, std::set<int>* systemWritable = nullptr);

/// As zyt_epoll_wait.
ZYT_API int epoll_wait2(int container, ZYTSOCKET* readable, int* readableCount, ZYTSOCKET* writable, int* writableCount,
                        int64_t timeoutMs, int* systemReadable = nullptr, int* systemReadableCount = nullptr,
                        int* systemWritable = nullptr, int* systemWritableCount = nullptr);

// The calling thread's last error: its record, its code, its constant text and the system's errno

ZYT_API zyt::CUDTException& getlasterror();
ZYT_API int getlasterror_code();
ZYT_API const char* getlasterror_desc();
ZYT_API int getlasterror_errno();

/// As zyt_strerror.
ZYT_API const char* geterror_desc(int code, int systemError);

} // namespace UDT

namespace zyt {

/// Sets ZYTO_STREAMID. False for more than 512 bytes, a connected socket, or an unknown one (BAD_SOCKET_ID).
ZYT_API bool setstreamid(ZYTSOCKET socket, const std::string& streamId);

/// ZYTO_STREAMID up to its first zero byte. Empty for an unknown socket (BAD_SOCKET_ID).
ZYT_API std::string getstreamid(ZYTSOCKET socket);

/// As zyt_getrejectreason and zyt_setrejectreason.
ZYT_API int getrejectreason(ZYTSOCKET socket);
ZYT_API int setrejectreason(ZYTSOCKET socket, int reason);

} // namespace zyt

// The C++ interface, as <zyt/udt.h> documents it: a thin layer over the static functions of CUDT. Any thread.
#include "zytcore/core/core.h"

#include <zyt/udt.h>

#include <algorithm>

using zyt::CUDT;

namespace {

/// A caller's array for one kind of result of a wait. It takes part only if both it and its count are given.
class ResultArray {
public:
    // Both pointers are borrowed from the caller and are read and written again in deliver(), so
    // they have to outlive the wait.
    ResultArray(int* array, int* count) : array_(array), count_(count) {}

    // Null tells the wait that this kind of result was not asked for. Otherwise the set is the
    // object's own and is filled by the wait.
    std::set<int>* set() { return isGiven() ? &ready_ : nullptr; }

    /// Writes the smallest ids, as many as fit.
    void deliver() const
    {
        // An array without a count, or a count without an array, is left untouched.
        if (!isGiven())
            return;
        *count_ = std::clamp(*count_, 0, static_cast<int>(ready_.size()));
        // The count comes in as the room in the array and goes out as the number written. With
        // room for 8 and 3 ids ready it becomes 3; with room for 2 and 5 ids ready it stays 2, and
        // the three largest ids are left out. A negative count becomes 0. A std::set iterates in
        // ascending order, which is why the ids written are the smallest.
        std::copy_n(ready_.begin(), *count_, array_);
    }

private:
    bool isGiven() const { return array_ && count_; }

    int* array_;
    // Capacity on the way in, number of ids on the way out.
    int* count_;
    // Collects the ids during the wait, so the caller's array is not touched until the result is
    // known.
    std::set<int> ready_;
};

} // namespace

namespace UDT {

int startup()
{
    return CUDT::startup();
}

int cleanup()
{
    return CUDT::cleanup();
}

int bind(ZYTSOCKET socket, const sockaddr* address, int length)
{
    return CUDT::bind(socket, address, length);
}

int bind2(ZYTSOCKET socket, int udpSocket)
{
    // The int argument selects the overload of CUDT::bind that takes a UDP socket in place of an
    // address and its length.
    return CUDT::bind(socket, udpSocket);
}

int listen(ZYTSOCKET socket, int backlog)
{
    return CUDT::listen(socket, backlog);
}

ZYTSOCKET accept(ZYTSOCKET listener, sockaddr* peer, int* length)
{
    return CUDT::accept(listener, peer, length);
}

int connect(ZYTSOCKET socket, const sockaddr* target, int length)
{
    // The last argument is the initial sequence number. -1 is no valid sequence number, so it
    // cannot be mistaken for one chosen through connect_debug.
    return CUDT::connect(socket, target, length, -1);
}

int connect_debug(ZYTSOCKET socket, const sockaddr* target, int length, int32_t initialSeq)
{
    // The same call as connect makes, but with the caller's initial sequence number in place of
    // -1.
    return CUDT::connect(socket, target, length, initialSeq);
}

int close(ZYTSOCKET socket)
{
    return CUDT::close(socket);
}

int getpeername(ZYTSOCKET socket, sockaddr* address, int* length)
{
    return CUDT::getpeername(socket, address, length);
}

int getsockname(ZYTSOCKET socket, sockaddr* address, int* length)
{
    return CUDT::getsockname(socket, address, length);
}

ZYT_SOCKSTATUS getsockstate(ZYTSOCKET socket)
{
    return CUDT::getsockstate(socket);
}

int getsockopt(ZYTSOCKET socket, int level, ZYT_SOCKOPT option, void* value, int* length)
{
    return CUDT::getsockopt(socket, level, option, value, length);
}

int setsockopt(ZYTSOCKET socket, int level, ZYT_SOCKOPT option, const void* value, int length)
{
    return CUDT::setsockopt(socket, level, option, value, length);
}

int bstats(ZYTSOCKET socket, CBytePerfMon* stats, bool clear)
{
    // The last argument is fixed, so users of this interface can choose only whether to clear.
    return CUDT::bstats(socket, stats, clear, false);
}

int send(ZYTSOCKET socket, const char* data, int length, int flags)
{
    return CUDT::send(socket, data, length, flags);
}

int recv(ZYTSOCKET socket, char* buffer, int length, int flags)
{
    return CUDT::recv(socket, buffer, length, flags);
}

int sendmsg(ZYTSOCKET socket, const char* data, int length, int ttlMs, bool inOrder, int64_t sourceTime)
{
    return CUDT::sendmsg(socket, data, length, ttlMs, inOrder, sourceTime);
}

int recvmsg(ZYTSOCKET socket, char* buffer, int length, int64_t& sourceTime)
{
    // Unlike the overload without a source time, this one goes to the message call of CUDT.
    return CUDT::recvmsg(socket, buffer, length, sourceTime);
}

int recvmsg(ZYTSOCKET socket, char* buffer, int length)
{
    // Without a source time to fill in, this goes through CUDT::recv with no flags, not through
    // CUDT::recvmsg. A change to one of those two therefore reaches only one of the overloads.
    return CUDT::recv(socket, buffer, length, 0);
}

int64_t sendfile(ZYTSOCKET socket, std::fstream& file, int64_t& offset, int64_t size, int block)
{
    return CUDT::sendfile(socket, file, offset, size, block);
}

int64_t recvfile(ZYTSOCKET socket, std::fstream& file, int64_t& offset, int64_t size, int block)
{
    return CUDT::recvfile(socket, file, offset, size, block);
}

int select(int count, std::set<ZYTSOCKET>* readable, std::set<ZYTSOCKET>* writable, std::set<ZYTSOCKET>* failed,
           const timeval* timeout)
{
    // Here the sets name the sockets and the timeout is a timeval, whereas selectEx takes its
    // sockets in a separate vector and its timeout in milliseconds.
    return CUDT::select(count, readable, writable, failed, timeout);
}

int selectEx(const std::vector<ZYTSOCKET>& sockets, std::vector<ZYTSOCKET>* readable, std::vector<ZYTSOCKET>* writable,
             std::vector<ZYTSOCKET>* failed, int64_t timeoutMs)
{
    return CUDT::selectEx(sockets, readable, writable, failed, timeoutMs);
}

int epoll_create()
{
    return CUDT::epoll_create();
}

int epoll_release(int container)
{
    return CUDT::epoll_release(container);
}

int epoll_add_usock(int container, ZYTSOCKET socket, const int* events)
{
    return CUDT::epoll_add_usock(container, socket, events);
}

int epoll_update_usock(int container, ZYTSOCKET socket, const int* events)
{
    return CUDT::epoll_update_usock(container, socket, events);
}

int epoll_remove_usock(int container, ZYTSOCKET socket)
{
    return CUDT::epoll_remove_usock(container, socket);
}

int epoll_clear_usocks(int container)
{
    return CUDT::epoll_clear_usocks(container);
}

int epoll_add_ssock(int container, int descriptor, const int* events)
{
    return CUDT::epoll_add_ssock(container, descriptor, events);
}

int epoll_update_ssock(int container, int descriptor, const int* events)
{
    return CUDT::epoll_update_ssock(container, descriptor, events);
}

int epoll_remove_ssock(int container, int descriptor)
{
    return CUDT::epoll_remove_ssock(container, descriptor);
}

int epoll_uwait(int container, ZYT_EPOLL_EVENT_STR* events, int capacity, int64_t timeoutMs)
{
    return CUDT::epoll_uwait(container, events, capacity, timeoutMs);
}

int epoll_wait(int container, std::set<ZYTSOCKET>* readable, std::set<ZYTSOCKET>* writable, int64_t timeoutMs,
               std::set<int>* systemReadable, std::set<int>* systemWritable)
{
    // Mind the order of the arguments: the timeout stands between the sets for the library's
    // sockets and those for system descriptors.
    return CUDT::epoll_wait(container, readable, writable, timeoutMs, systemReadable, systemWritable);
}

// The same wait as epoll_wait, for callers with plain arrays. Each count is overwritten on
// success, so a caller that loops has to set it to the array's capacity again before every call;
// otherwise a count of 16 that came back as 2 would limit the next wait to two ids.
int epoll_wait2(int container, ZYTSOCKET* readable, int* readableCount, ZYTSOCKET* writable, int* writableCount,
                int64_t timeoutMs, int* systemReadable, int* systemReadableCount, int* systemWritable,
                int* systemWritableCount)
{
    // ZYTSOCKET has to be int for this to compile, since library sockets and system descriptors
    // share one class that holds int pointers and a std::set<int>.
    ResultArray reading(readable, readableCount);
    ResultArray writing(writable, writableCount);
    ResultArray systemReading(systemReadable, systemReadableCount);
    ResultArray systemWriting(systemWritable, systemWritableCount);

    const int result =
        CUDT::epoll_wait(container, reading.set(), writing.set(), timeoutMs, systemReading.set(), systemWriting.set());
    // On a result of zero or less, neither arrays nor counts are written. The counts then still
    // hold the capacities, so the caller must look at the return value before it reads any of
    // them.
    if (result > 0) {
        // The list holds pointers because an initializer list of objects would copy each set.
        for (const ResultArray* array : {&reading, &writing, &systemReading, &systemWriting})
            array->deliver();
    }
    // This is the result of the wait itself, not reduced when an array was too small for its ids.
    // The counts tell how many were written.
    return result;
}

zyt::CUDTException& getlasterror()
{
    // The reference is not const. The three functions below take their code, text and system error
    // from it.
    return CUDT::getlasterror();
}

int getlasterror_code()
{
    return getlasterror().getErrorCode();
}

const char* getlasterror_desc()
{
    return getlasterror().getErrorMessage();
}

int getlasterror_errno()
{
    return getlasterror().getErrno();
}

const char* geterror_desc(int code, int)
{
    // A code is a major number times 1000 plus a minor one: 5004 is split into 5 and 4. The second
    // parameter of this function is unnamed and has no effect on the text.
    return zyt::strerror_get_message(static_cast<unsigned>(code / 1000), static_cast<unsigned>(code % 1000));
}

} // namespace UDT

namespace zyt {

bool setstreamid(ZYTSOCKET socket, const std::string& streamId)
{
    return CUDT::setstreamid(socket, streamId);
}

std::string getstreamid(ZYTSOCKET socket)
{
    return CUDT::getstreamid(socket);
}

int getrejectreason(ZYTSOCKET socket)
{
    // Called with the socket alone, CUDT::rejectReason reads the reason; the overload with a
    // second argument sets it.
    return CUDT::rejectReason(socket);
}

int setrejectreason(ZYTSOCKET socket, int reason)
{
    return CUDT::rejectReason(socket, reason);
}

} // namespace zyt

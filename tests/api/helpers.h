// What the tests of the public interface share.
#pragma once

#include "tests/support/blocked_call.h"
#include "tests/support/log_capture.h"
#include "tests/support/socket.h"
#include "tests/support/wait.h"

#include <zyt/udt.h>

#include <gmock/gmock.h>

namespace zyt::test {

/// An id that no socket can have.
inline constexpr ZYTSOCKET UNKNOWN_SOCKET = 0x7FFFFFFF;
inline constexpr int64_t PATIENCE_MS = std::chrono::milliseconds(PATIENCE).count();
inline const Bytes HELLO{'h', 'e', 'l', 'l', 'o'};

/// A new socket that is connected to the listener at `address`.
inline Socket call(const Address& address, Mode mode = Mode::File, const Options& options = {})
{
    Socket caller(mode, options);
    if (caller.connect(address) != 0)
        throw std::runtime_error(zyt_getlasterror_str());
    return caller;
}

/// A listener, and both ends of a connection straight to it.
struct Link {
    explicit Link(Mode mode = Mode::File, const Options& options = {})
        : listener(mode, options), address(listener.listen()), caller(call(address, mode, options)),
          accepted(listener.accept())
    {}

    Socket listener;
    Address address;
    Socket caller;
    Socket accepted;
};

[[nodiscard]] inline bool reaches(ZYTSOCKET socket, ZYT_SOCKSTATUS state)
{
    return eventually([&] { return zyt_getsockstate(socket) == state; });
}

[[nodiscard]] inline bool becomesReadable(const Socket& socket)
{
    return eventually([&] { return (socket.get(ZYTO_EVENTS) & ZYT_EPOLL_READ) != 0; });
}

/// Returns once a connection waits at the listener; a caller is answered a moment before that.
[[nodiscard]] inline bool hasCallerWaiting(ZYTSOCKET listener)
{
    std::vector<ZYTSOCKET> readable;
    return UDT::selectEx({listener}, &readable, nullptr, nullptr, PATIENCE_MS) == 1;
}

inline bool hasIpv6()
{
    try {
        const LoopbackSocket probe(Address::loopback(AF_INET6));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace zyt::test

// The texts of the library's error codes and of the system's.
#include "zytcore/runtime/errors.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <span>

namespace zyt {
namespace {

// One array for each major code, indexed by the minor code. Applications compare these texts: their spelling is fixed.

constexpr std::array strerror_msgs_success{"Success"};

// The position in the array is the minor code, so a new text can only go at the end: one put in
// between would shift the meaning of those behind it. Entry 0 is the general text, for a failure
// without further detail.
constexpr std::array strerror_msgs_setup{
    "Connection setup failure",
    "Connection setup failure: connection timed out",
    "Connection setup failure: connection rejected",
    "Connection setup failure: unable to create/configure ZYT socket",
    "Connection setup failure: aborted for security reasons",
    "Connection setup failure: socket closed during operation",
};

// The first entry keeps the place of minor code 0. Without it "Connection was broken" would answer
// to 0 instead of 1.
constexpr std::array strerror_msgs_connection{
    "",
    "Connection was broken",
    "Connection does not exist",
};

constexpr std::array strerror_msgs_systemres{
    "System resource failure",
    "System resource failure: unable to create new threads",
    "System resource failure: unable to allocate buffers",
    "System resource failure: unable to allocate a system object",
};

constexpr std::array strerror_msgs_filesystem{
    "File system failure",
    "File system failure: cannot seek read position",
    "File system failure: failure in read",
    "File system failure: cannot seek write position",
    "File system failure: failure in write",
};

// Sixteen texts, for minor codes 0 to 15; 13, for example, gives "Invalid epoll ID".
constexpr std::array strerror_msgs_notsup{
    "Operation not supported",
    "Operation not supported: Cannot do this operation on a BOUND socket",
    "Operation not supported: Cannot do this operation on a CONNECTED socket",
    "Operation not supported: Bad parameters",
    "Operation not supported: Invalid socket ID",
    "Operation not supported: Cannot do this operation on an UNBOUND socket",
    "Operation not supported: Socket is not in listening state",
    "Operation not supported: Listen/accept is not supported in rendezous connection setup",
    "Operation not supported: Cannot call connect on UNBOUND socket in rendezvous connection setup",
    "Operation not supported: Incorrect use of Message API (sendmsg/recvmsg).",
    "Operation not supported: Incorrect use of Buffer API (send/recv) or File API (sendfile/recvfile).",
    "Operation not supported: Another socket is already listening on the same port",
    "Operation not supported: Message is too large to send (it must be less than the ZYT send buffer size)",
    "Operation not supported: Invalid epoll ID",
    "Operation not supported: All sockets removed from epoll, waiting would deadlock",
    "Operation not supported: Another socket is bound to that port and is not reusable for requested settings",
};

constexpr std::array strerror_msgs_again{
    "Non-blocking call failure",
    "Non-blocking call failure: no buffer available for sending",
    "Non-blocking call failure: no data available for reading",
    "Non-blocking call failure: transmission timed out",
    "Non-blocking call failure: early congestion notification",
};

constexpr std::array strerror_msgs_peererror{"The peer side has signaled an error"};

// The rows must stand in the order of the major codes, since the major code is the index. Spans
// let arrays of different lengths share one table, and each keeps its own size for the range
// check. Major 4 with minor 2, for example, gives "File system failure: failure in read".
constexpr std::array<std::span<const char* const>, MAJ_PEERERROR + 1> strerror_array_major{
    strerror_msgs_success,    strerror_msgs_setup,  strerror_msgs_connection, strerror_msgs_systemres,
    strerror_msgs_filesystem, strerror_msgs_notsup, strerror_msgs_again,      strerror_msgs_peererror,
};

} // namespace

const char* strerror_get_message(unsigned major, unsigned minor) noexcept
{
    // The major code is tested first, because the second test already reads its row. Each row has
    // its own limit: major 1 has six texts, so minor 6 is undefined there, while major 5 has a
    // text for it.
    if (major >= strerror_array_major.size() || minor >= strerror_array_major[major].size())
        return "UNDEFINED ERROR";
    // The result is a string literal: it stays valid for the whole run and nobody frees it.
    return strerror_array_major[major][minor];
}

// The text doesn't live in the exception, so the pointer may be kept after the exception is gone.
const char* CUDTException::what() const noexcept
{
    return getErrorMessage();
}

const char* CUDTException::getErrorMessage() const noexcept
{
    return strerror_get_message(major_, minor_);
}

char* SysStrError(int errnum, char* buf, size_t buflen)
{
    constexpr size_t SMALLEST_BUFFER = 4;
    // This test must come before the first write to the buffer.
    if (!buf || buflen < SMALLEST_BUFFER) {
        errno = EFAULT;
        return buf;
    }
    // Makes the buffer a valid, empty string even if the call below writes nothing to it.
    buf[0] = '\0';
    // The GNU form may return a static text and leave the buffer alone.
    const char* text = strerror_r(errnum, buf, buflen);
    // Without a text the number itself is reported. A text held elsewhere is copied, cut to
    // `buflen - 1` characters if need be. One already in `buf` is left as it is, because snprintf
    // must not copy a buffer onto itself.
    if (!text)
        std::snprintf(buf, buflen, "ERROR CODE %d", errnum);
    else if (text != buf)
        std::snprintf(buf, buflen, "%s", text);
    return buf;
}

std::string SysStrError(int errnum)
{
    std::array<char, 256> buffer;
    // The returned pointer is the local array, and its text is copied into the string before the
    // array goes away.
    return SysStrError(errnum, buffer.data(), buffer.size());
}

} // namespace zyt

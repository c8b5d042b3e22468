// The record of a failure: what the library throws inside, and what UDT::getlasterror returns.
#pragma once

#include <zyt/zyt.h>

#include <cerrno>
#include <exception>
#include <string>

namespace zyt {

enum CodeMajor : int {
    MAJ_UNKNOWN = -1,
    MAJ_SUCCESS = 0,
    MAJ_SETUP = 1,
    MAJ_CONNECTION = 2,
    MAJ_SYSTEMRES = 3,
    MAJ_FILESYSTEM = 4,
    MAJ_NOTSUP = 5,
    MAJ_AGAIN = 6,
    MAJ_PEERERROR = 7,
};

/// The detail of an error. The numbers start again in each major group.
enum CodeMinor : int {
    MIN_GENERAL = 0,

    // MAJ_SETUP
    MIN_CONN_TIMEOUT = 1,
    MIN_CONN_REJECTED = 2,
    MIN_NO_SOCKET_RESOURCE = 3,
    MIN_SECURITY_ABORT = 4,
    MIN_CLOSED_IN_SETUP = 5,

    // MAJ_CONNECTION
    MIN_BROKEN = 1,
    MIN_NO_CONNECTION = 2,

    // MAJ_SYSTEMRES
    MIN_NO_THREAD = 1,
    MIN_NO_BUFFER = 2,
    MIN_NO_SYSOBJECT = 3,

    // MAJ_FILESYSTEM
    MIN_SEEK_READ = 1,
    MIN_READ = 2,
    MIN_SEEK_WRITE = 3,
    MIN_WRITE = 4,

    // MAJ_NOTSUP
    MIN_BOUND_SOCKET = 1,
    MIN_CONNECTED_SOCKET = 2,
    MIN_BAD_PARAMS = 3,
    MIN_BAD_SOCKET_ID = 4,
    MIN_UNBOUND_SOCKET = 5,
    MIN_NOT_LISTENING = 6,
    MIN_RENDEZVOUS_LISTEN = 7,
    MIN_RENDEZVOUS_UNBOUND = 8,
    MIN_MESSAGE_API = 9,
    MIN_BUFFER_API = 10,
    MIN_ALREADY_LISTENING = 11,
    MIN_MESSAGE_TOO_LARGE = 12,
    MIN_BAD_EPOLL_ID = 13,
    MIN_EPOLL_EMPTY = 14,
    MIN_PORT_NOT_REUSABLE = 15,

    // MAJ_AGAIN
    MIN_NO_SEND_SPACE = 1,
    MIN_NO_DATA = 2,
    MIN_XMIT_TIMEOUT = 3,
    MIN_EARLY_CONGESTION = 4,
};

class ZYT_API CUDTException : public std::exception {
public:
    /// `err` is the system's error number: 0 if none is involved, -1 to take the current `errno`.
    explicit CUDTException(CodeMajor major = MAJ_SUCCESS, CodeMinor minor = MIN_GENERAL, int err = 0) noexcept
        : major_(major), minor_(minor), errno_(err == -1 ? errno : err)
    {}

    const char* what() const noexcept override;

    /// The text of the code, valid for the life of the process.
    const char* getErrorMessage() const noexcept;
    std::string getErrorString() const { return getErrorMessage(); }
    int getErrorCode() const noexcept { return major_ * 1000 + minor_; }
    int getErrno() const noexcept { return errno_; }
    void clear() noexcept { *this = CUDTException(); }

private:
    CodeMajor major_;
    CodeMinor minor_;
    int errno_;
};

} // namespace zyt

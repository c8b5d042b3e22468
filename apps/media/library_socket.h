// A library socket that closes itself, and the setting of an option by its value. Runs on any thread.
#pragma once

#include <zyt/zyt.h>

#include <utility>

class LibrarySocket {
public:
    LibrarySocket() = default;
    /// Takes over `id`. ZYT_INVALID_SOCK, the result of a failed call, gives an empty object.
    explicit LibrarySocket(ZYTSOCKET id) : id_(id) {}
    LibrarySocket(LibrarySocket&& other) noexcept : id_(other.release()) {}
    LibrarySocket& operator=(LibrarySocket&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~LibrarySocket() { reset(); }

    ZYTSOCKET get() const { return id_; }
    explicit operator bool() const { return id_ != ZYT_INVALID_SOCK; }

    /// Closes the socket and takes over `id`.
    void reset(ZYTSOCKET id = ZYT_INVALID_SOCK)
    {
        if (const ZYTSOCKET old = std::exchange(id_, id); old != ZYT_INVALID_SOCK)
            zyt_close(old);
    }

private:
    ZYTSOCKET release() { return std::exchange(id_, ZYT_INVALID_SOCK); }

    ZYTSOCKET id_ = ZYT_INVALID_SOCK;
};

/// Returns 0 or ZYT_ERROR.
template <typename Value>
int setOption(ZYTSOCKET socket, ZYT_SOCKOPT option, Value value)
{
    return zyt_setsockopt(socket, 0, option, &value, sizeof value);
}

// A file descriptor that closes itself.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zyt {

class Descriptor {
public:
    Descriptor() = default;
    /// Takes over `fd`. A negative one, the result of a failed call, gives an empty descriptor.
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~Descriptor() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    /// Hands the descriptor to the caller without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }

    /// Closes the descriptor and takes over `fd`. Keeps `errno`, which may tell why the owner is giving up.
    void reset(int fd = -1) noexcept
    {
        if (const int old = std::exchange(fd_, fd); old >= 0) {
            const int error = errno;
            ::close(old);
            errno = error;
        }
    }

private:
    int fd_ = -1;
};

} // namespace zyt

// A library socket that closes itself, reached only through the public C interface. What a test merely needs to work
// throws when it does not; for a call that is meant to fail, pass the socket to the C function and use `errorOf`.
#pragma once

#include "tests/support/bytes.h"
#include "tests/support/loopback.h"

#include <zyt/zyt.h>

#include <type_traits>
#include <utility>

namespace zyt::test {

enum class Mode { Live, File };

/// An option with its value: a number, a bool, a `linger` or a text. Write `int64_t{...}` for the bandwidths.
struct Option {
    template <typename T>
    Option(ZYT_SOCKOPT option, const T& setting) : id(option)
    {
        if constexpr (std::is_convertible_v<T, std::string_view>)
            value = std::string(setting);
        else
            value = std::string(reinterpret_cast<const char*>(&setting), sizeof setting);
    }

    ZYT_SOCKOPT id;
    std::string value;
};

/// Set in the order given.
using Options = std::vector<Option>;

Options operator+(Options first, const Options& then);

/// The calling thread's last error if `result` reports a failure, else 0.
int errorOf(int64_t result);

class Socket {
public:
    /// A new socket with the library's defaults.
    Socket();
    /// A new socket of that mode whose every time-out is `PATIENCE`, so that a test neither hangs nor depends on the
    /// machine's speed; then `options`.
    explicit Socket(Mode mode, const Options& options = {});
    /// Takes over the socket `id`; -1 gives an object that holds none.
    static Socket adopt(int id) { return Socket(id); }

    Socket(Socket&& other) noexcept : id_(std::exchange(other.id_, -1)) {}
    Socket& operator=(Socket&& other) noexcept;
    /// Closes without lingering.
    ~Socket();

    operator int() const { return id_; }

    void set(const Options& options) const;
    template <typename T>
    void set(ZYT_SOCKOPT option, const T& value) const
    {
        set(Options{Option(option, value)});
    }

    template <typename T = int>
    T get(ZYT_SOCKOPT option) const
    {
        T value{};
        read(option, &value, sizeof value);
        return value;
    }
    std::string text(ZYT_SOCKOPT option) const;

    /// These two return the address with the port that the system picked.
    Address bind(const Address& local = Address::loopback()) const;
    Address listen(const Address& local = Address::loopback(), int backlog = 16) const;
    Address address() const;
    /// Waits even if the listener does not block.
    Socket accept() const;
    /// The error code; 0 if connected, or for a non-blocking socket if the attempt has started. -1 draws an `isn`.
    [[nodiscard]] int connect(const Address& remote, int isn = -1) const;
    /// Closes as the application would, lingering if so set.
    void close() const;

    ZYT_SOCKSTATUS state() const { return zyt_getsockstate(id_); }
    /// With the buffers as they are now, not their averages.
    CBytePerfMon stats(bool clear = false) const;

    /// One message, or on a stream as many calls as it takes.
    void send(const Bytes& bytes) const;
    /// One call: a message, or what a stream has ready. Empty at the end of a stream.
    Bytes receive(size_t room = 65536) const;
    /// Receives until `size` bytes are there, the stream ends or a call fails.
    Bytes receiveUpTo(size_t size) const;
    /// The error code of one receiving call; 0 if it succeeds.
    int receiveError() const;

private:
    explicit Socket(int id) : id_(id) {}
    int read(ZYT_SOCKOPT option, void* value, int room) const;

    int id_;
};

/// Sends `bytes` from another thread, in messages of the payload size if there is one, and returns what arrives.
Bytes transfer(const Socket& from, const Socket& to, const Bytes& bytes);

} // namespace zyt::test

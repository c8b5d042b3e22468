// Random calls of the public interface. Each Caller belongs to one thread; all of them work on the same Table, so a
// socket may be replaced or closed at any point of any call.
#pragma once

#include "tests/support/loopback.h"

#include <zyt/zyt.h>

#include <array>
#include <atomic>
#include <random>

namespace zyt::test {

/// What the threads share. It is read and written relaxed, so that it orders nothing that the library leaves unordered.
struct Table {
    using Slot = std::atomic<int>;

    std::array<Slot, 3> listeners{};
    std::array<Slot, 16> sockets{};
    std::array<Slot, 3> containers{};

    /// Opening and closing are rationed. At the pace of the other calls no connection would live to carry data.
    std::atomic<int> changesAllowed{0};

    std::atomic<int64_t> accepted{0};
    std::atomic<int64_t> bytesReceived{0};
    std::atomic<int64_t> restarts{0};
};

/// What a thread is doing, for those who watch it.
struct Activity {
    std::atomic<int64_t> finished{0};
    std::atomic<const char*> name{"nothing"};
    std::atomic<int> socket{ZYT_INVALID_SOCK}; ///< Closing it must end the call.
};

inline constexpr auto RELAXED = std::memory_order_relaxed;

/// Closes with a linger time of the test's choosing, since that of file mode is minutes.
void closeWithin(int socket, int seconds);

class Caller {
public:
    Caller(Table& table, Activity& activity, uint32_t seed) : table_(table), activity_(activity), random_(seed) {}

    /// One call, or the few that make one sensible step. Any of them may fail.
    void act();

private:
    int below(size_t limit) { return static_cast<int>(random_() % limit); }
    bool oneIn(size_t count) { return below(count) == 0; }
    template <typename Array>
    auto& among(Array& array)
    {
        return array[below(std::size(array))];
    }

    int workOn(int socket);
    int anySocket();
    int anyListener();
    int anyContainer() { return among(table_.containers).load(RELAXED); }
    int newSocket(int kind);
    void keep(int socket);

    void create();
    void bind();
    void listen();
    void openListener();
    void connect();
    void call();
    void rendezvous();
    void accept();
    void setOption();
    void getOption();
    void send();
    void receive();
    void moveFile();
    void inspect();
    void subscribe();
    void poll();
    void replaceContainer();
    void close();
    void restart();

    Table& table_;
    Activity& activity_;
    std::mt19937 random_;
    Bytes buffer_ = Bytes(100'000);
};

} // namespace zyt::test

// What the engine's tests share beyond the fixtures. They see the engine through the C interface and the wire, save
// for a call that nothing in the library makes.
#pragma once

#include "tests/support/connection.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/wait.h"

#include <gmock/gmock.h>

#include <future>

namespace zyt::test {

using namespace std::chrono_literals;
using testing::AnyOf;
using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;
using Role = ScriptedLink::Role;

/// A size of 1 is raised to the least that the option allows, 32 packets.
inline const Option SMALLEST_RECEIVE_BUFFER{ZYTO_RCVBUF, 1};
inline const Option NON_BLOCKING{ZYTO_RCVBLOCKING, false};
inline constexpr size_t FULL_PAYLOAD = 1456;

inline Option sendBufferOf(int packets)
{
    return {ZYTO_SNDBUF, packets * 1472};
}

/// A payload that starts with its number, so that it can be recognised and checked anywhere.
Bytes payload(int n, size_t size = 100);
int numberOf(const Bytes& payload);
/// Payloads 0 to `count` - 1, joined.
Bytes payloads(int count, size_t size = 100);

/// Sends the packets of those numbers with their `payload`, in the order given.
void sendPackets(const ScriptedPeer& peer, const std::vector<int>& numbers, size_t size = 100);
/// Loses the first transmission of those packets of a connection that starts at 0.
Tap losing(const std::vector<int>& numbers);
/// The numbers from `first` up to, and without, `end`.
std::vector<int> range(int first, int end);
/// Has the library send payloads 0 to `count` - 1, and returns their packets.
Datagrams putInFlight(ScriptedLink& link, int count);

/// All that the library sends until it has been silent for so long that it sends a keep-alive.
Datagrams untilIdle(ScriptedPeer& peer);
std::vector<Words> bodiesOf(Control type, const Datagrams& datagrams);
/// The sequence numbers of the data packets.
Words sequencesOf(const Datagrams& datagrams);

/// A peer that speaks messages under the file controller, so with neither play times nor periodic loss reports.
ScriptedLink messageLink(const Options& options = {});

/// Streams numbered messages of mixed sizes, and returns which of the first `count` were delivered intact. The stream
/// runs on meanwhile, since a live receiver notices a loss only by the packets after it.
std::vector<int> play(const Socket& from, const Socket& to, int count);

[[nodiscard]] bool becomesConnected(const Socket& socket);
/// Whether it is broken, or the collector has already taken it further.
bool isBroken(const Socket& socket);
[[nodiscard]] bool breaks(const Socket& socket);

template <typename Call>
auto inBackground(Call call)
{
    return std::async(std::launch::async, std::move(call));
}

/// Whether a background call is still under way after a moment in which it could have ended.
template <typename T>
[[nodiscard]] bool staysBlocked(const std::future<T>& call)
{
    return call.wait_for(100ms) == std::future_status::timeout;
}

/// For showing that something never happens early. How late it happens depends on the machine, and is never asserted.
class Stopwatch {
public:
    double ms() const { return (std::chrono::steady_clock::now() - start_) / 1.0ms; }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

/// A polling container that watches one socket.
class Poller {
public:
    Poller(const Socket& socket, int events);
    Poller(const Poller&) = delete;
    ~Poller() { zyt_epoll_release(id_); }

    /// The socket's ready events; 0 if there are none in time.
    int wait(std::chrono::milliseconds patience = PATIENCE) const;

private:
    int id_ = zyt_epoll_create();
};

/// A non-blocking socket that notes what its connect callback is told.
struct Caller {
    explicit Caller(Mode mode, const Options& options = {});

    /// The error code of the callback's first call; 0 until then.
    int error() const;
    int awaitError() const;

    const Socket socket;
};

/// A file in the temporary folder that is removed again.
class TemporaryFile {
public:
    explicit TemporaryFile(const Bytes& content = {});
    TemporaryFile(const TemporaryFile&) = delete;
    ~TemporaryFile();

    const char* path() const { return path_.c_str(); }
    Bytes content() const;

private:
    std::string path_;
};

} // namespace zyt::test

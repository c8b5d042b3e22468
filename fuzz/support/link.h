// Two stations, the applications on them and the network in between, all played by an input.
//
// As long as the network only loses, repeats and reorders, what the applications read is checked against what was
// sent. Once it has forged a packet, only the sanitizers judge.
#pragma once

#include "fuzz/support/station.h"
#include "fuzz/support/world.h"

#include <functional>

namespace zyt::fuzz {

/// In an input, a step is one byte, twice its number plus the side, and then the bytes named here. The network's steps
/// act on the first datagram on its way to that side.
enum class Step : uint8_t {
    Inject,  ///< A chunk: the datagram.
    Carry,   ///< How many, less one.
    Lose,    ///< How many, less one.
    Repeat,  ///< Delivers it, and keeps it.
    Delay,   ///< Puts it last.
    Tamper,  ///< Which word, and four bytes to flip it with.
    Cut,     ///< The length to leave.
    Wait,    ///< The binary logarithm of the microseconds.
    Flow,    ///< How many rounds of a sound network, less one.
    Send,    ///< How many, less one; the length in 16s; the time to live in ms, or 0, and in bit 0 whether in order.
    Read,    ///< The room in 8s, or 0 for enough.
    Inspect, ///< Statistics and options.
    Close,
    COUNT
};

inline constexpr int CALLER = 0;
inline constexpr int CALLED = 1;

constexpr int stepByte(Step step, int side)
{
    return 2 * static_cast<int>(step) + side;
}

class Link {
public:
    /// Starts the handshake, in a new world. A side without settings has no station: only the input speaks for it.
    Link(const std::optional<Settings>& caller, const std::optional<Settings>& called);

    /// Completes the handshake over a sound network. False if it fails.
    bool connect();
    /// Takes the steps of the input, or as many as the budget allows.
    void play(Input input);
    /// Mends the network, and requires a stream that is still connected to deliver the rest.
    void drain();

    /// Sees each datagram that is delivered.
    std::function<void(int side, const Bytes& datagram)> observer;

private:
    struct Side {
        std::optional<Station> station;
        size_t bytesSent = 0;
        size_t bytesRead = 0;
    };

    void take(Step step, int side, Input& input);
    void disturb(Step step, int side, Input& input);
    void deliver(int side, Bytes datagram);
    void carry(int side, size_t count);
    void wait(sync::Duration time);
    void flow(sync::Duration pause);
    void send(Side& side, Input& input);
    bool read(Side& side, size_t room);
    bool bothConnected();

    const Settings settings_; ///< The caller's, if there is one.
    std::array<Side, 2> sides_;
    bool forged_ = false;
    int budget_ = 600; ///< Datagrams and rounds, so that no input is slow.
};

/// A short exchange of data in both directions with some loss, as steps.
Seed& addTraffic(Seed& seed);

/// The input that replays to one side, alone, what it receives in a real handshake and a little traffic.
Seed recordHandshake(const Settings& settings, int side);

} // namespace zyt::fuzz

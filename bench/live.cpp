// Measures live mode over a lossy relay on loopback: how much of a steady stream arrives, and how evenly.
//
//   bench_live [MBIT [LATENCY_MS [ROUND_TRIP_MS [LOSS_PERCENT [SECONDS [SEED [FILTER]]]]]]]
#include "tests/support/connection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace zyt::test;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// Sender and receiver both size their buffers by this, so a whole message fits into one receive
// call.
constexpr size_t MESSAGE_BYTES = ZYT_LIVE_DEF_PLSIZE;

/// Each message begins with the time at which it was handed over.
void sendSteadily(const Socket& socket, int count, std::chrono::duration<double> interval)
{
    Bytes message(MESSAGE_BYTES);
    const auto start = Clock::now();
    for (int sent = 0; sent < count; ++sent) {
        // Each deadline counts from the start and not from the previous send, so a late wake-up
        // delays one message without slowing the stream.
        std::this_thread::sleep_until(start + sent * interval);
        const auto now = Clock::now();
        // The copy avoids any demand on the buffer's alignment. The raw clock value has meaning at
        // the other end only because both ends run in this process.
        std::memcpy(message.data(), &now, sizeof now);
        socket.send(message);
    }
}

/// The delay of each message, until the socket's time-out passes without one.
std::vector<double> receiveDelays(const Socket& socket)
{
    std::vector<double> delays;
    Bytes message(MESSAGE_BYTES);
    while (zyt_recv(socket, message.data(), MESSAGE_BYTES) > 0) {
        Clock::time_point sent;
        std::memcpy(&sent, message.data(), sizeof sent);
        delays.push_back(Milliseconds(Clock::now() - sent).count());
    }
    return delays;
}

} // namespace

int main(int argc, char** argv)
try {
    const auto number = [&](int index, double otherwise) { return index < argc ? std::stod(argv[index]) : otherwise; };
    const double perSecond = number(1, 20) * 1e6 / 8 / MESSAGE_BYTES;
    const int latencyMs = static_cast<int>(number(2, 120));
    const Faults faults{.loss = number(4, 5) / 100,
                        .delay = std::chrono::milliseconds(static_cast<int>(number(3, 20) / 2)),
                        .seed = static_cast<uint32_t>(number(6, 1))};
    // At 20 Mbit the stream is 2,500,000 bytes a second, which is divided by the message size and
    // multiplied by the seconds. The cast drops a fraction of a message.
    const int count = static_cast<int>(perSecond * number(5, 20));

    zyt_setloglevel(0);
    // The time-out also ends the measurement. It has to exceed the latency, for which live mode
    // holds messages back: 120 ms of latency gives 1120 ms.
    Options options{{ZYTO_LATENCY, latencyMs}, {ZYTO_RECVTIMEOUT, latencyMs + 1000}};
    if (argc > 7)
        options.emplace_back(ZYTO_PACKETFILTER, std::string(argv[7]));
    const Connection link(Mode::Live, faults, options);

    // Declared after the link, the thread is joined before the link is destroyed, also when an
    // exception leaves this block.
    const std::jthread sender([&] { sendSteadily(link.caller, count, std::chrono::duration<double>(1 / perSecond)); });
    std::vector<double> delays = receiveDelays(link.accepted);
    if (delays.empty())
        throw std::runtime_error("nothing arrived");

    std::sort(delays.begin(), delays.end());
    // The index is rounded down, so 250 delays give index 247 for 99 percent. It needs sorted,
    // non-empty delays and a percentage below 100.
    const auto percentile = [&](size_t percent) { return delays[delays.size() * percent / 100]; };
    std::printf("messages %d  lost_percent %.3f  retransmitted_percent %.1f  delay_ms p1 %.2f median %.2f p99 %.2f\n",
                count, 100 - 100.0 * static_cast<double>(delays.size()) / count,
                100.0 * link.caller.stats().pktRetransTotal / count, percentile(1), percentile(50), percentile(99));
} catch (const std::exception& error) {
    std::fprintf(stderr, "bench_live: %s\n", error.what());
    return 1;
}

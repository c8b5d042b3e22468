// A point-to-point IP link with a rate limit, a drop-tail queue, delay and random loss.
// It joins two new TUN devices, so TCP and every UDP protocol cross the same link.
//
//   lossy_link DEV_A DEV_B MBIT ONE_WAY_MS LOSS_PERCENT SEED

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

struct Link {
    double nsPerByte;
    nanoseconds delay;
    nanoseconds queueLimit;
    double loss;
};

struct InFlight {
    Clock::time_point arrival;
    std::vector<char> bytes;
};

int openTun(const char* name)
{
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK);
    if (fd < 0 || ioctl(fd, TUNSETIFF, &request) < 0) {
        std::perror(name);
        std::exit(1);
    }
    return fd;
}

[[noreturn]] void carry(int from, int to, Link link, unsigned seed)
{
    prctl(PR_SET_TIMERSLACK, 1000);
    std::mt19937 random(seed);
    std::bernoulli_distribution lost(link.loss);
    std::deque<InFlight> wire;
    Clock::time_point busyUntil;
    char packet[2048];

    for (;;) {
        const nanoseconds wait =
            wire.empty() ? std::chrono::seconds(1) : std::max(nanoseconds(0), wire.front().arrival - Clock::now());
        const timespec timeout{wait.count() / 1'000'000'000, wait.count() % 1'000'000'000};
        pollfd readable{from, POLLIN, 0};
        ppoll(&readable, 1, &timeout, nullptr);

        for (int burst = 0; burst < 32; ++burst) {
            const ssize_t size = read(from, packet, sizeof packet);
            if (size <= 0)
                break;
            const auto now = Clock::now();
            if (busyUntil - now > link.queueLimit)
                continue;
            busyUntil = std::max(busyUntil, now) + nanoseconds(static_cast<long>(size * link.nsPerByte));
            if (!lost(random))
                wire.push_back({busyUntil + link.delay, {packet, packet + size}});
        }
        for (; !wire.empty() && wire.front().arrival <= Clock::now(); wire.pop_front()) {
            // A device that is still down refuses the packet, as an unplugged cable would.
            [[maybe_unused]] const auto written = write(to, wire.front().bytes.data(), wire.front().bytes.size());
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s DEV_A DEV_B MBIT ONE_WAY_MS LOSS_PERCENT SEED\n", argv[0]);
        return 2;
    }
    const int a = openTun(argv[1]);
    const int b = openTun(argv[2]);
    const nanoseconds delay(static_cast<long>(std::atof(argv[4]) * 1e6));
    // The queue holds one round trip of traffic, the classic size for a router's buffer.
    const nanoseconds queueLimit = std::max<nanoseconds>(2 * delay, std::chrono::milliseconds(5));
    const Link link{8000.0 / std::atof(argv[3]), delay, queueLimit, std::atof(argv[5]) / 100};
    const unsigned seed = std::atoi(argv[6]);

    std::puts("ready");
    std::fflush(stdout);
    std::thread(carry, a, b, link, seed).detach();
    carry(b, a, link, seed + 1);
}

#include "tests/support/relay.h"

#include <algorithm>
#include <ostream>

namespace zyt::test {

using namespace std::chrono_literals;

namespace {

constexpr int LONGEST_HOLD_MS = 4;
constexpr auto LONGEST_POLL = 1ms;

Address addressBeside(const Address& target)
{
    return target.family() == AF_INET ? Address::unusedHost() : Address::loopback(AF_INET6);
}

} // namespace

std::ostream& operator<<(std::ostream& out, const Faults& faults)
{
    return out << "loss " << faults.loss << ", reorder " << faults.reorder << ", duplicate " << faults.duplicate
               << ", delay " << faults.delay.count() << " ms, " << faults.bytesPerSecond << " bytes/s, seed "
               << faults.seed;
}

Relay::Relay(const Address& target, const Faults& faults, Tap tap)
    : faults_(faults), front_(addressBeside(target)), back_(addressBeside(target)), tap_(std::move(tap)),
      lanes_{Lane{front_, back_, target, std::mt19937(4 * faults.seed), std::mt19937(4 * faults.seed + 1)},
             Lane{back_, front_, {}, std::mt19937(4 * faults.seed + 2), std::mt19937(4 * faults.seed + 3)}},
      thread_([this](const std::stop_token& stop) { run(stop); })
{}

void Relay::setTap(Tap tap)
{
    const std::lock_guard lock(mutex_);
    tap_ = std::move(tap);
}

void Relay::inject(Direction direction, const Datagram& datagram)
{
    const std::lock_guard lock(mutex_);
    lane(direction).exit.send(lane(direction).destination, datagram.bytes());
}

Datagrams Relay::seen(Direction direction) const
{
    const std::lock_guard lock(mutex_);
    return lanes_[static_cast<size_t>(direction)].seen;
}

int Relay::harmed() const
{
    const std::lock_guard lock(mutex_);
    return harmed_;
}

void Relay::run(const std::stop_token& stop)
{
    while (!stop.stop_requested()) {
        pollfd entries[] = {{front_.fd(), POLLIN, 0}, {back_.fd(), POLLIN, 0}};
        const timespec timeout = patience();
        ::ppoll(entries, std::size(entries), &timeout, nullptr);

        const std::lock_guard lock(mutex_);
        for (const Direction direction : {Direction::Forward, Direction::Backward}) {
            Address source;
            const auto bytes = lane(direction).entry.receive(source, 0ms);
            const auto datagram = bytes ? Datagram::parse(*bytes) : std::nullopt;
            if (!datagram)
                continue;
            if (direction == Direction::Forward)
                lane(Direction::Backward).destination = source;
            admit(direction, *datagram);
        }
        sendDue();
    }
}

void Relay::sendDue()
{
    const auto now = Clock::now();
    for (auto entry = underway_.begin(); entry != underway_.end() && entry->first <= now;) {
        const auto& [direction, bytes] = entry->second;
        Lane& way = lane(direction);
        if (now < way.nextSend) {
            ++entry;
            continue;
        }
        way.exit.send(way.destination, bytes);
        way.nextSend = now + onTheWire(bytes.size());
        entry = underway_.erase(entry);
    }
}

std::chrono::nanoseconds Relay::onTheWire(size_t bytes) const
{
    if (faults_.bytesPerSecond == 0)
        return 0ns;
    return std::chrono::nanoseconds(static_cast<int64_t>(bytes) * 1'000'000'000 / faults_.bytesPerSecond);
}

timespec Relay::patience() const
{
    auto wait = std::chrono::nanoseconds(LONGEST_POLL);
    {
        const std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        auto soonest = now + wait;
        for (const auto& [due, item] : underway_) {
            // Those due later than this one can leave no sooner than it is due.
            soonest = std::min(soonest, due > now ? due : std::max(due, lane(item.first).nextSend));
            if (due > now)
                break;
        }
        wait = std::clamp(std::chrono::nanoseconds(soonest - now), 0ns, wait);
    }
    return {.tv_sec = 0, .tv_nsec = wait.count()};
}

void Relay::admit(Direction direction, Datagram datagram)
{
    Lane& way = lane(direction);
    way.seen.push_back(datagram);
    way.dataPackets += datagram.isData();
    if (tap_ && !tap_(direction, datagram))
        return;

    std::mt19937& dice = datagram.isData() ? way.dataDice : way.controlDice;
    const auto befalls = [&](double share) {
        const bool hit = !isSpared(way, datagram) && dice() < share * std::mt19937::max();
        harmed_ += hit;
        return hit;
    };
    if (befalls(faults_.loss))
        return;
    auto due = Clock::now();
    if (faults_.bytesPerSecond > 0) {
        way.free = std::max(way.free, due) + onTheWire(datagram.bytes().size());
        due = way.free;
    }
    due += faults_.delay;
    if (befalls(faults_.reorder))
        due += 1ms * (1 + dice() % LONGEST_HOLD_MS);
    for (int copies = befalls(faults_.duplicate) ? 2 : 1; copies > 0; --copies)
        underway_.emplace(due, std::pair(direction, datagram.bytes()));
}

bool Relay::isSpared(const Lane& lane, const Datagram& datagram) const
{
    if (datagram.isData())
        return lane.dataPackets <= faults_.spared;
    return datagram.is(Control::Handshake) || std::max(lanes_[0].dataPackets, lanes_[1].dataPackets) < faults_.spared;
}

} // namespace zyt::test

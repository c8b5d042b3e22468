#include "tests/support/relay.h"

#include <ostream>

namespace zyt::test {

using namespace std::chrono_literals;

namespace {

constexpr int LONGEST_HOLD_MS = 4;

Address addressBeside(const Address& target)
{
    return target.family() == AF_INET ? Address::unusedHost() : Address::loopback(AF_INET6);
}

} // namespace

std::ostream& operator<<(std::ostream& out, const Faults& faults)
{
    return out << "loss " << faults.loss << ", reorder " << faults.reorder << ", duplicate " << faults.duplicate
               << ", delay " << faults.delay.count() << " ms, seed " << faults.seed;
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
        ::poll(entries, std::size(entries), 1);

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
        while (!underway_.empty() && underway_.begin()->first <= Clock::now()) {
            const auto& [direction, bytes] = underway_.begin()->second;
            lane(direction).exit.send(lane(direction).destination, bytes);
            underway_.erase(underway_.begin());
        }
    }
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
    auto due = Clock::now() + faults_.delay;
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

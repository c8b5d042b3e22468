/*
 * Plays the bytes of an input as steps against one or two stations. A station puts what it sends
 * into world.inFlight under the receiver's side, and from there datagrams reach the other station
 * only through carry and disturb, while Inject hands over bytes of the input itself. Time moves in
 * wait and by a little in deliver, and both charge the budget that ends a long input. What send
 * writes follows a fixed pattern, so read can check it without a copy until forged_ is set. At the
 * end, recordHandshake runs a real pair to turn its datagrams into a seed.
 */
#include "fuzz/support/link.h"

namespace zyt::fuzz {

namespace {

// The longest send is 255 * 16 + 1 = 4081 bytes, so a read with this room takes any message whole.
constexpr size_t ENOUGH_ROOM = 8192;
// Below 256, so a byte of the pattern is also its own offset in the period. read relies on that.
constexpr size_t PATTERN_PERIOD = 251;
constexpr sync::Duration TRAVEL_TIME = 200us;
constexpr sync::Duration ROUND_PAUSE = 6ms;

/// What is sent: a stream counts from its start, a message from its length.
std::span<const char> pattern(size_t start, size_t length)
{
    static const Bytes bytes = [] {
        Bytes all(ENOUGH_ROOM + PATTERN_PERIOD);
        for (size_t at = 0; at < all.size(); ++at)
            all[at] = static_cast<char>(at % PATTERN_PERIOD);
        return all;
    }();
    return std::span(bytes).subspan(start % PATTERN_PERIOD, length);
}

/// Timed delivery hands over a message packet by packet, and any delivery at most a buffer-full at a time.
bool comesInPieces(const Settings& settings)
{
    return settings.has(Settings::SmallPackets) && (settings.timed() || settings.has(Settings::SmallBuffers));
}

// Leaves alone whatever does not parse as a handshake.
void rewriteAsVersion4(Bytes& datagram)
{
    auto packet = test::Datagram::parse(datagram);
    auto handshake = packet ? test::Handshake::parse(*packet) : std::nullopt;
    if (!handshake)
        return;
    handshake->version = 4;
    handshake->type = test::Handshake::LEGACY_TYPE;
    handshake->blocks.clear();
    packet->body = handshake->datagram().body;
    datagram = packet->bytes();
}

/// False if the engine refuses the call, which it may.
template <typename Call>
bool attempt(Call call)
{
    try {
        call();
        return true;
    } catch (const CUDTException&) {
        return false;
    }
}

void inspect(CUDT& engine)
{
    attempt([&] {
        CBytePerfMon stats{};
        engine.bstats(&stats, false, false);
        engine.bstats(&stats, true, true);
    });
    for (const int option : {ZYTO_EVENTS, ZYTO_RCVBUFFERED, ZYTO_STREAMID, ZYTO_PACKETFILTER, ZYTO_PBKEYLEN}) {
        std::array<char, 600> value;
        int length = value.size();
        engine.getOpt(option, value.data(), length);
    }
}

} // namespace

// At least one side must be given. The world is replaced before any station exists, because a
// connecting station already uses its clock and queues.
Link::Link(const std::optional<Settings>& caller, const std::optional<Settings>& called)
    : settings_(caller ? *caller : *called)
{
    world = {};
    if (caller)
        sides_[CALLER].station.emplace(CALLER, *caller).connect();
    if (called) {
        Station& station = sides_[CALLED].station.emplace(CALLED, *called);
        called->has(Settings::Rendezvous) ? station.connect() : station.listen();
    }
}

// Needs both stations, and so do connect and drain.
bool Link::bothConnected()
{
    return std::all_of(sides_.begin(), sides_.end(),
                       [](Side& side) { return side.station->engine().stillConnected(); });
}

bool Link::connect()
{
    for (int round = 0; round < 4 && !bothConnected(); ++round)
        flow(ROUND_PAUSE);
    return bothConnected();
}

void Link::play(Input input)
{
    // The budget is checked only between steps, so a step that has begun runs to its end and may
    // take it below zero.
    while (!input.empty() && budget_-- > 0) {
        const int choice = input.byte();
        // Byte 29 is 14 * 2 + 1, and 14 % 13 = 1, so it means Carry for side 1.
        take(static_cast<Step>(choice / 2 % static_cast<int>(Step::COUNT)), choice % 2, input);
    }
}

void Link::take(Step step, int side, Input& input)
{
    // The application's steps go to the side that has one.
    Side& application = sides_[sides_[side].station ? side : 1 - side];
    switch (step) {
    case Step::Inject:
        forged_ = true;
        return deliver(side, input.chunk());
    case Step::Carry:
        return carry(side, input.byte() % 32 + 1);
    case Step::Wait:
        // From 1 us to 2^32 us, about 72 minutes. The shift needs 64 bits for the upper end.
        return wait(sync::Duration(int64_t{1} << input.byte() % 33));
    case Step::Flow:
        for (int rounds = input.byte() % 16; rounds >= 0; --rounds)
            flow(ROUND_PAUSE);
        return;
    case Step::Send:
        return send(application, input);
    case Step::Read:
        // A given room means one read; 0 means reading until nothing is left.
        for (const size_t room = input.byte() * 8; read(application, room > 0 ? room : ENOUGH_ROOM) && room == 0;) {
        }
        return;
    case Step::Inspect:
        return inspect(application.station->engine());
    case Step::Close:
        application.station->engine().closeInternal();
        return;
    default:
        disturb(step, side, input);
    }
}

void Link::disturb(Step step, int side, Input& input)
{
    std::deque<Bytes>& queue = world.inFlight[side];
    // The step's bytes are taken before the queue is looked at, so the steps after it are read
    // alike whether or not a datagram was waiting.
    const size_t argument = step == Step::Repeat || step == Step::Delay ? 0 : input.byte();
    const Bytes flips = input.take(step == Step::Tamper ? 4 : 0);
    if (queue.empty())
        return;

    Bytes& first = queue.front();
    // Loss, repetition and delay leave the contents whole, so read may go on checking. Tamper and
    // Cut end that for good, even if they happen to change nothing.
    forged_ |= step == Step::Tamper || step == Step::Cut;
    if (step == Step::Lose) {
        queue.erase(queue.begin(), queue.begin() + std::min<ptrdiff_t>(argument % 32 + 1, std::ssize(queue)));
    } else if (step == Step::Repeat) {
        deliver(side, first);
    } else if (step == Step::Delay) {
        std::rotate(queue.begin(), queue.begin() + 1, queue.end());
    } else if (step == Step::Cut) {
        // take copies before the assignment replaces what it reads from. A length beyond the end
        // leaves the datagram as it is.
        first = Input(first).take(argument);
    } else if (!first.empty()) {
        // In a datagram of 16 bytes, argument 5 flips bytes 20 to 23 modulo 16, which are 4 to 7.
        // An input that ends early gives fewer flips.
        for (size_t at = 0; at < flips.size(); ++at)
            first[(4 * argument + at) % first.size()] ^= flips[at];
    }
}

void Link::deliver(int side, Bytes datagram)
{
    --budget_;
    if (!sides_[side].station)
        return;
    if (settings_.has(Settings::Version4))
        rewriteAsVersion4(datagram);
    // Called after the rewriting, so a recorded seed holds what the station really received.
    if (observer)
        observer(side, datagram);
    world.now += 10us;
    sides_[side].station->receive(std::move(datagram));
}

void Link::carry(int side, size_t count)
{
    for (std::deque<Bytes>& queue = world.inFlight[side]; count > 0 && !queue.empty(); --count) {
        Bytes datagram = std::move(queue.front());
        queue.pop_front();
        deliver(side, std::move(datagram));
    }
}

void Link::wait(sync::Duration time)
{
    --budget_;
    world.now += time;
    for (Side& side : sides_) {
        if (side.station)
            side.station->work();
    }
}

/// After the pause, there and back twice: enough for an ACK and its answer.
void Link::flow(sync::Duration pause)
{
    for (const sync::Duration time : {pause, TRAVEL_TIME}) {
        wait(time);
        // What the called side answers to the first carry still reaches the caller in the second.
        // The caller's own answers wait for the next pass, after TRAVEL_TIME.
        for (const int side : {CALLED, CALLER})
            carry(side, world.inFlight[side].size());
    }
}

void Link::send(Side& side, Input& input)
{
    const int count = input.byte() % 32 + 1;
    const size_t length = input.byte() * 16 + 1;
    const int terms = input.byte();
    const bool stream = settings_.mode == Settings::Stream;
    attempt([&] {
        for (int sent = 0; sent < count; ++sent, --budget_) {
            // A stream may be accepted in part. bytesSent grows by what was taken, so the next
            // data starts right there and the pattern has no gap.
            const auto data = pattern(stream ? side.bytesSent : length, length);
            // Terms 0 and 1 set no limit. 100 means 100 ms out of order, and 101 means 101 ms in
            // order.
            const int ttlMs = stream || terms < 2 ? -1 : terms;
            side.bytesSent += side.station->engine().sendmsg(data.data(), std::ssize(data), ttlMs, terms % 2, 0);
        }
    });
    side.station->work();
}

/// False if there was nothing.
bool Link::read(Side& side, size_t room)
{
    Bytes buffer(room);
    size_t length = 0;
    if (!attempt([&] { length = side.station->engine().recv(buffer.data(), std::ssize(buffer)); }))
        return false;
    require(length <= room, "a read stays within its room");

    const bool stream = settings_.mode == Settings::Stream;
    // A message that fills the room may have been cut, and its length would no longer tell where
    // its pattern starts.
    if (!forged_ && (stream || length < room)) {
        // A piece does not show the length of its message, so its first byte gives the offset. A
        // whole message of 1009 bytes must start with 1009 % 251 = 5.
        const size_t messageStart = comesInPieces(settings_) ? static_cast<uint8_t>(buffer[0]) : length;
        const auto sent = pattern(stream ? side.bytesRead : messageStart, length);
        require(std::equal(sent.begin(), sent.end(), buffer.begin()), "what is read is what was sent");
    }
    side.bytesRead += length;
    return length > 0;
}

void Link::drain()
{
    // Version 4 brings keys to one side only.
    if (forged_ || settings_.mode != Settings::Stream || settings_.has(Settings::Version4))
        return;

    // The input may have taught the timers a round trip of hours.
    auto& [caller, called] = sides_;
    // The pause doubles while nothing arrives and falls back after each read that brings data.
    // From 6 ms, some 30 fruitless rounds reach the limit of 1000 hours. A connection that breaks
    // ends the loop without complaint.
    for (sync::Duration pause = ROUND_PAUSE;
         bothConnected() && caller.bytesRead + called.bytesRead < caller.bytesSent + called.bytesSent; pause *= 2) {
        require(pause < 1000h, "a stream goes on over a sound network");
        flow(pause);
        while (read(caller, ENOUGH_ROOM) || read(called, ENOUGH_ROOM))
            pause = ROUND_PAUSE;
    }
}

Seed& addTraffic(Seed& seed)
{
    for (const int side : {CALLER, CALLED}) {
        // Eight sends of 2 * 16 + 1 = 33 bytes, in order and without a time limit, then 1024 us
        // for them to leave.
        seed.add(stepByte(Step::Send, side), 7, 2, 1, stepByte(Step::Wait, side), 10);
        seed.add(stepByte(Step::Carry, 1 - side), 1, stepByte(Step::Lose, 1 - side), 0);
        seed.add(stepByte(Step::Flow, side), 3, stepByte(Step::Wait, side), 17, stepByte(Step::Read, 1 - side), 0);
    }
    return seed.add(stepByte(Step::Inspect, CALLER));
}

Seed recordHandshake(const Settings& settings, int side)
{
    const Settings other = settings.counterpart();
    Link link(side == CALLER ? settings : other, side == CALLED ? settings : other);

    Seed seed = settings.seed();
    // Set after the constructor, which delivers nothing, so no datagram is missed.
    link.observer = [&](int to, const Bytes& datagram) {
        if (to == side)
            seed.add(stepByte(Step::Inject, side)).chunk(datagram);
    };
    require(link.connect(), "the sample settings connect");
    Seed traffic;
    link.play(Input(addTraffic(traffic).bytes));
    // The traffic was played once to record the datagrams it causes. Its steps are now added after
    // them, so that the replayed station also sends and reads.
    return addTraffic(seed);
}

} // namespace zyt::fuzz

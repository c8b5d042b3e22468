// Two connected engines, with data in flight, over a network that may do anything. The input: the settings, then steps.
#include "fuzz/support/link.h"

namespace zyt::fuzz {

// The input describes only the caller, and the other side's settings are derived from it. Without
// a connection the remaining steps are not played.
void run(Input input)
{
    const Settings caller = Settings::read(input);
    Link link(caller, caller.counterpart());
    if (!link.connect())
        return;
    link.play(input);
    link.drain();
}

// Gives two seeds for each sample of settings: regular traffic that ends in a close, and forged
// packets followed by regular traffic.
std::vector<Seed> seeds()
{
    using namespace test;
    std::vector<Seed> all;
    for (const Settings& settings : Settings::samples()) {
        Seed honest = settings.seed();
        for (int round = 0; round < 4; ++round)
            addTraffic(honest);
        all.push_back(honest.add(stepByte(Step::Close, CALLER), stepByte(Step::Flow, CALLER), 0));

        // Counts from the connection's initial sequence number. The mask wraps a sum that passes
        // the highest number.
        const auto seq = [&](uint32_t n) { return (settings.isn() + n) & SEQUENCE_MASK; };
        Seed hostile = settings.seed().add(stepByte(Step::Send, CALLER), 7, 2, 9, stepByte(Step::Wait, CALLER), 12);
        // Each packet becomes the chunk of one Inject step. In the loss report, RANGE marks the
        // first number of a pair, so it names everything from seq(0) to seq(1).
        for (const Datagram& packet :
             {dataPacket(seq(1), mark::FIRST | 2, bytesOf("head")), dataPacket(seq(2), mark::LAST | 2, bytesOf("tail")),
              dropRequest(1, seq(0), seq(0)), lossReport({seq(0) | RANGE, seq(1)}), lightAck(seq(1)),
              Ack{.sequence = seq(1)}.datagram(), controlPacket(Control::AckAck, 1),
              controlPacket(Control::CongestionWarning), controlPacket(Control::PeerError, ZYT_E_FILESYSTEM),
              extensionMessage(Command::Request, termsBlock(Command::Request, flag::LIVE, 20, 20).content),
              Handshake{.request = step::INDUCTION}.datagram()})
            hostile.add(stepByte(Step::Inject, CALLER)).chunk(packet.bytes());
        all.push_back(addTraffic(hostile));
    }
    return all;
}

} // namespace zyt::fuzz

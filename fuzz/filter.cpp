// The packet filter: two texts that are negotiated, and then the packets of a sender and of a forger at the receiving
// filter. The input: this side's text, the peer's, the role, the payload size, then steps.
#include "fuzz/support/target.h"
#include "zytcore/filter/packetfilter.h"
#include "zytcore/queue/datagram.h"

#include <netinet/in.h>

#include <map>

namespace zyt::fuzz {

namespace {

// Bits that combine in one input byte: 5 is Initiator with Live. Higher bits have no effect.
enum Role { Initiator = 1, Rendezvous = 2, Live = 4, NearWrap = 8 };
/// `Forge` takes a chunk, the datagram. The others take a byte: the lengths of the data, or how many to skip.
enum Step { Forge, Send, SendAndLose, SendAndLoseParity, Skip, STEPS };

constexpr int BUFFER_PACKETS = 1024;
constexpr int MAX_PAYLOAD = 100;
constexpr int MAX_STEPS = 500;

// Joins a sending filter to a receiving one. Source packets and the parity made from them go
// straight to receive(), and a loss is simply a packet that is not passed on. configure() has to
// succeed before the first step.
class FilterPair {
public:
    bool configure(const std::string& text, int role, int payloadSize)
    {
        // The number is advanced before each send. Near the wrap, the first four packets end at
        // MAX_SEQ_NO and the fifth is 0; otherwise the first is already 0.
        lastSeq_ = role & NearWrap ? MAX_SEQ_NO - 4 : MAX_SEQ_NO;
        payloadSize_ = payloadSize;
        pool_.init(8, MAX_PAYLOAD, AF_INET);
        const ZytFilterInitializer init{1,           lastSeq_,          lastSeq_, payloadSize, BUFFER_PACKETS,
                                        MAX_PAYLOAD, (role & Live) != 0};
        return sender_.configure(init, pool_, text) && receiver_.configure(init, pool_, text);
    }

    void take(int step, Input& input)
    {
        if (step == Forge)
            forge(input.chunk());
        else if (step == Skip)
            lastSeq_ = SeqNoTools::add(lastSeq_, input.byte());
        else
            send(step, input.byte());
    }

private:
    void forge(Bytes datagram)
    {
        // This stays set for good. Forged parity can lead to wrong contents, so from here on
        // receive() no longer compares them, though its other checks remain.
        forged_ = true;
        if (CPacket packet; readDatagram(datagram, packet) && !packet.isControl() && packet.getLength() <= MAX_PAYLOAD)
            receive(packet);
    }

    void send(int step, int length)
    {
        lastSeq_ = SeqNoTools::next(lastSeq_);
        // A length of 20 with a payload size of 8 gives 1 + 20 % 8 = 5 bytes. The maximum prevents
        // a division by zero. The fill byte comes from the sequence number, so neighbouring
        // packets differ, and the stored copy is what receive() compares with.
        Bytes& payload = sent_[lastSeq_] = Bytes(1 + length % std::max(payloadSize_, 1), static_cast<char>(lastSeq_));
        CPacket packet;
        packet.setSeqNo(lastSeq_);
        packet.setMsgWord(makeMsgWord(PB_SOLO, true, 1));
        packet.setPayload(payload.data(), payload.size());
        // The sender's filter sees the packet even when it is to be lost, as its parity must cover
        // it.
        sender_.feedSource(packet);
        if (step != SendAndLose)
            receive(packet);
        // One source packet may complete more than one group, so parity is fetched until none is
        // left.
        for (CPacket parity; sender_.packControlPacket(lastSeq_, EK_NOENC, parity);) {
            if (step != SendAndLoseParity)
                receive(parity);
        }
    }

    void receive(const CPacket& packet)
    {
        // A free unit can be counted on because the previous call ended with none in use.
        CUnit& unit = *pool_.getNextAvailUnit();
        require(packet.getLength() <= MAX_PAYLOAD, "parity fits into a packet");
        copyPacket(packet, unit.packet);
        receiver_.receive(unit, incoming_, losses_);
        for (const CUnit* each : incoming_) {
            const auto payload = each->packet.payload();
            require(payload.size() <= MAX_PAYLOAD, "a rebuilt packet fits into its unit");
            require(forged_ || Bytes(payload.begin(), payload.end()) == sent_[each->packet.seqNo()],
                    "a rebuilt packet is the one that was sent");
        }
        // The comparison follows the wrap, so a range from MAX_SEQ_NO to 0 counts as running
        // forwards.
        for (const SeqRange& lost : losses_)
            require(SeqNoTools::compare(lost.first, lost.last) <= 0, "a range of losses runs forwards");
        // The units may be released only now, since the loop above reads packets through pointers
        // to them.
        receiver_.releaseUnused();
        require(pool_.usedCount() == 0, "every unit returns to the pool");
    }

    CUnitQueue pool_;
    PacketFilter sender_;
    PacketFilter receiver_;
    int32_t lastSeq_ = 0;
    int payloadSize_ = 0;
    bool forged_ = false;
    std::map<int32_t, Bytes> sent_;
    std::vector<CUnit*> incoming_;
    std::vector<SeqRange> losses_;
};

} // namespace

void run(Input input)
{
    const std::string own = input.text();
    const std::string peer = input.text();
    const int role = input.byte();
    const auto agreed = negotiateFilter(own, peer, role & Initiator, role & Rendezvous);
    if (!agreed)
        return;
    require(agreed->text.size() <= MAX_FILTER_CONFIG_LENGTH, "the agreed text fits into a handshake");

    FilterPair pair;
    // The payload leaves room for what the filter adds: with 4 extra bytes the remainder is taken
    // by 97, which gives sizes from 0 to 96.
    if (!pair.configure(agreed->text, role, input.byte() % (MAX_PAYLOAD - agreed->extraSize + 1)))
        return;
    for (int count = 0; count < MAX_STEPS && !input.empty(); ++count)
        pair.take(input.byte() % STEPS, input);
}

std::vector<Seed> seeds()
{
    using namespace std::string_view_literals;
    std::vector<Seed> all;
    for (const auto text : {"fec,cols:3"sv, "fec,cols:3,rows:3,layout:even,arq:always"sv,
                            "fec,cols:4,rows:3,layout:staircase,arq:onreq"sv, "fec,cols:2,rows:-3,arq:never"sv}) {
        Seed seed = Seed().chunk("fec"sv).chunk(text).add(Live, 8);
        // Six of the forty packets are lost, at indexes 1, 8, 15 and so on up to 36, which leaves
        // gaps for the parity to fill.
        for (int index = 0; index < 40; ++index)
            seed.add(index % 7 == 1 ? SendAndLose : Send, index);
        all.push_back(seed);
        // The parity of a row: its index, flags and length, and the payload.
        all.push_back(seed.add(Forge).chunk(
            test::dataPacket(41, test::mark::SOLO, test::fromHex("ff 00 0008 0102030405060708")).bytes()));
    }
    return all;
}

} // namespace zyt::fuzz

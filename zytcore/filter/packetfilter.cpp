// Between the engine and its filter: control packets on the sender thread, receive units on the receiver thread.
#include "zytcore/filter/packetfilter.h"

#include "zytcore/runtime/logging.h"

#include <algorithm>
#include <exception>

namespace zyt {
namespace {

int countLosses(const std::vector<SeqRange>& losses)
{
    int count = 0;
    for (const SeqRange& range : losses) {
        if (const int32_t offset = SeqNoTools::offset(range.first, range.last); offset >= 0)
            count += offset + 1;
        else
            ZYT_LOG(pflog.Error, "FILTER: IPE: loss record: invalid loss: %" << range.first << " - %" << range.last);
    }
    return count;
}

} // namespace

bool PacketFilter::configure(const ZytFilterInitializer& init, CUnitQueue& units, const std::string& text) noexcept
{
    filter_.reset();
    unitQueue_ = &units;
    try {
        ZytFilterConfig config;
        if (const Factory* factory = nullptr; ParseFilterConfig(text, config, &factory))
            filter_ = factory->Create(init, provided_, text);
    } catch (const std::exception&) {
        // Either memory is short, or the filter has logged what is wrong with the text.
    }
    return filter_ != nullptr;
}

bool PacketFilter::packControlPacket(int32_t lastSentSeq, int keyFlags, CPacket& packet)
{
    if (!filter_->packControlPacket(controlPacket_, lastSentSeq))
        return false;

    packet.header() = controlPacket_.header;
    packet.setMsgWord(makeMsgWord(PB_SOLO, false, FILTER_CONTROL_MSG_NO) | MSG_KEY_SPEC.wrap(std::max(keyFlags, 0)));
    packet.setPayload(controlPacket_.payload.data(), controlPacket_.length);
    return true;
}

FilterCounts PacketFilter::receive(CUnit& unit, std::vector<CUnit*>& incoming, std::vector<SeqRange>& losses)
{
    incoming.clear();
    losses.clear();

    FilterCounts counts;
    if (filter_->receive(unit.packet, losses))
        incoming.push_back(&unit);
    else
        counts.extra = 1;

    if (!provided_.empty()) {
        counts.supplied = static_cast<int>(provided_.size());
        // The pool would offer the arriving unit again, to be overwritten.
        if (unitQueue_->getNextAvailUnit() == &unit)
            reserveUnit();
        InsertRebuilt(incoming, losses);
        std::sort(incoming.begin(), incoming.end(), [](const CUnit* a, const CUnit* b) {
            return SeqNoTools::compare(a->packet.seqNo(), b->packet.seqNo()) < 0;
        });
    }
    counts.lost = countLosses(losses);
    return counts;
}

void PacketFilter::releaseUnused()
{
    for (CUnit* unit : reserved_)
        unitQueue_->releaseIfUnused(unit);
    reserved_.clear();
}

void PacketFilter::InsertRebuilt(std::vector<CUnit*>& incoming, std::vector<SeqRange>& losses)
{
    bool depleted = false;
    for (const ZytPacket& rebuilt : provided_) {
        // The length is the peer's choice, and the units are sized for the socket that opened the port.
        const bool fits = rebuilt.length <= static_cast<size_t>(unitQueue_->payloadSize());
        CUnit* unit = fits && !depleted ? reserveUnit() : nullptr;
        if (unit) {
            unit->packet.header() = rebuilt.header;
            std::copy_n(rebuilt.payload.begin(), rebuilt.length, unit->packet.getData());
            unit->packet.setLength(rebuilt.length);
            incoming.push_back(unit);
            continue;
        }

        // The filter takes the packet for repaired, and will not ask for it.
        depleted = depleted || fits;
        if (arqLevel() == ArqLevel::OnRequest) {
            const auto seq = static_cast<int32_t>(rebuilt.header[ZytPacket::SEQUENCE]);
            losses.push_back({seq, seq});
        }
    }
    if (depleted)
        ZYT_LOG(pflog.Error, "FILTER: LOCAL STORAGE DEPLETED. Can't return rebuilt packets.");
    provided_.clear();
}

CUnit* PacketFilter::reserveUnit()
{
    CUnit* unit = unitQueue_->reserve();
    if (unit)
        reserved_.push_back(unit);
    return unit;
}

} // namespace zyt

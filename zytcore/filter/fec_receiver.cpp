// Placing arriving packets in their groups and rebuilding the lost ones. Receiver thread.
#include "zytcore/filter/fec_receiver.h"

#include "zytcore/runtime/logging.h"

#include <algorithm>

namespace zyt::fec {
namespace {

/// No sender skips this many packets at once.
constexpr Position CRAZY_OFFSET = 0x1FFFFFFF;

/// Parity does not cover the message number; any but 0 will do for a message of one packet.
constexpr int32_t REBUILT_MSG_NO = 1;

/// Whether what is left in a group that lacks one member can be that member, to its last byte.
bool holdsOnePacket(const RcvGroup& group)
{
    const size_t covered = std::min(*group.parity_size, group.payload_clip.size());
    if (group.length_clip == 0 || group.length_clip > covered || group.flag_clip > EK_ODD)
        return false;

    // Beyond the packet's end the other members cancel out, unless the parity was made of other packets.
    const auto bytes = group.payload_clip.begin();
    return std::all_of(bytes + group.length_clip, bytes + covered, [](char byte) { return byte == 0; });
}

} // namespace

Receiver::Receiver(const Geometry& geometry, const ZytFilterInitializer& init, std::vector<ZytPacket>& provided)
    : geometry_(geometry), init_(init), numbering_(init.last_received_seq), provided_(provided),
      window_(geometry, numbering_), rowGroups_(geometry.hasRows() ? Window::MATRICES * geometry.sizeCol : 0),
      columnGroups_(geometry.hasColumns() ? Window::MATRICES * geometry.sizeRow : 0)
{}

void Receiver::receiveData(const CPacket& packet, std::vector<SeqRange>& losses)
{
    const Position position = numbering_.positionOf(packet.seqNo(), window_.base());
    if (position < window_.base())
        return;
    if (position - window_.base() > CRAZY_OFFSET) {
        ZYT_LOG(pflog.Error, "FEC/V: IPE/ATTACK: pkt %" << packet.seqNo() << " has CRAZY OFFSET towards the base %"
                                                        << numbering_.seqAt(window_.base()));
        return;
    }

    window_.slideTo(position);
    if (!window_.cell(position).present) {
        orderFlag_ = packet.getMsgOrderFlag();
        hang(position, packet.getMsgBoundary(), clipOf(packet));
        rebuildPending();
    }
    window_.RcvCheckDismissColumn(position);
    window_.TranslateLossRecords(losses);
}

void Receiver::receiveControl(const CPacket& packet)
{
    const std::optional<ControlPacket> control = parseControlPacket(packet);
    const Position position = numbering_.positionOf(packet.seqNo(), window_.base());
    if (!control || position >= window_.end())
        return;

    const bool forRow = control->index == ROW_INDEX;
    if (position < window_.base()) {
        ZYT_LOG(pflog.Warn, (forRow ? "FEC/H" : "FEC/V") << ": rebuilding/hanging FAILED.");
        return;
    }
    if (!forRow && control->index != geometry_.columnIndex(position))
        return;
    RcvGroup* group = forRow ? rowAt(position) : columnAt(position);
    if (!group || group->members.last() != position || group->parity_size)
        return;

    group->ClipData(control->parity);
    group->parity_size = control->parity.payload.size();
    pending_.push_back(group);
    rebuildPending();
}

RcvGroup* Receiver::rowAt(Position position)
{
    if (!geometry_.hasRows())
        return nullptr;
    const auto row = static_cast<size_t>(position / geometry_.sizeRow);
    return occupy(rowGroups_[row % rowGroups_.size()], geometry_.rowOf(position));
}

RcvGroup* Receiver::columnAt(Position position)
{
    if (!geometry_.hasColumns())
        return nullptr;
    const Members column = geometry_.columnOf(position);
    if (column.base < window_.base())
        return nullptr;
    const Position series = column.base / geometry_.matrixSize() % Window::MATRICES;
    return occupy(columnGroups_[series * geometry_.sizeRow + geometry_.columnIndex(position)], column);
}

RcvGroup* Receiver::occupy(RcvGroup& slot, const Members& members) const
{
    if (slot.members.base != members.base) {
        slot.ConfigureGroup(members, static_cast<size_t>(init_.payload_size));
        slot.parity_size.reset();
    }
    return &slot;
}

/// Enters a packet, received or rebuilt, in its cell and its groups.
void Receiver::hang(Position position, PacketBoundary boundary, const Clip& clip)
{
    window_.MarkCellReceived(position, boundary);
    for (RcvGroup* group : {columnAt(position), rowAt(position)}) {
        if (group) {
            group->ClipPacket(clip);
            pending_.push_back(group);
        }
    }

    if (const Position next = position + 1; window_.holds(next) && window_.cell(next).waitsForPredecessor)
        for (const RcvGroup* group : {columnAt(next), rowAt(next)})
            if (group)
                pending_.push_back(group);
}

void Receiver::rebuildPending()
{
    while (!pending_.empty()) {
        const RcvGroup& group = *pending_.back();
        pending_.pop_back();
        if (group.parity_size && group.collected == group.members.count - 1)
            RcvRebuild(group);
    }
}

void Receiver::RcvRebuild(const RcvGroup& group)
{
    if (group.length_clip > init_.payload_size) {
        ZYT_LOG(pflog.Warn,
                "FEC: DECLIPPED length '" << group.length_clip << "' exceeds payload size. NOT REBUILDING.");
        return;
    }
    const Position lost = RcvGetLossSeq(group);
    if (!holdsOnePacket(group) || !isWholeMessage(lost, *group.parity_size))
        return;

    // Marked as retransmitted, so that its lateness is not taken for reordering on the link.
    const uint32_t msgWord = makeMsgWord(PB_SOLO, orderFlag_, REBUILT_MSG_NO) | MSG_KEY_SPEC.wrap(group.flag_clip) |
                             MSG_REXMIT.wrap(SN_REXMIT);
    ZytPacket& packet = provided_.emplace_back();
    packet.header = {static_cast<uint32_t>(numbering_.seqAt(lost)), msgWord, group.timestamp_clip,
                     static_cast<uint32_t>(init_.socket_id)};
    packet.length = group.length_clip;
    std::copy_n(group.payload_clip.begin(), packet.length, packet.payload.begin());

    hang(lost, PB_SOLO,
         {group.length_clip, group.flag_clip, group.timestamp_clip, {packet.payload.data(), packet.length}});
}

/// The one member that a group lacks.
Position Receiver::RcvGetLossSeq(const RcvGroup& group)
{
    Position member = group.members.base;
    while (window_.cell(member).present)
        member += group.members.step;
    return member;
}

/// Parity does not cover a packet's place in its message, so that has to be worked out. All pieces of a message but
/// the last fill their packets, and are therefore too long to be rebuilt. What is left open is whether the packet
/// begins its message, and it does if its predecessor ends one.
bool Receiver::isWholeMessage(Position lost, size_t paritySize)
{
    if (window_.holds(lost + 1)) {
        const Cell successor = window_.cell(lost + 1);
        if (successor.present && !successor.startsMessage)
            return false;
    }
    if (const Cell predecessor = window_.cell(lost - 1); predecessor.present)
        return predecessor.endsMessage;
    if (!peerMaySplitMessages(paritySize))
        return true;

    window_.cell(lost).waitsForPredecessor = true;
    return false;
}

/// A live peer does so only if its payload size is more than a packet can carry, and then its FEC packets are full.
bool Receiver::peerMaySplitMessages(size_t paritySize) const
{
    if (!init_.live_mode)
        return true;
    const auto capacity = static_cast<size_t>(init_.max_payload_size);
    return capacity < ZYT_LIVE_MAX_PLSIZE - FEC_HEADER_SIZE && paritySize + FEC_HEADER_SIZE >= capacity;
}

} // namespace zyt::fec

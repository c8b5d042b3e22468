// The sending half of the FEC filter. Sender thread.
#include "zytcore/filter/fec_sender.h"

namespace zyt::fec {

Sender::Sender(const Geometry& geometry, const ZytFilterInitializer& init)
    : geometry_(geometry), numbering_(init.last_sent_seq), payloadSize_(static_cast<size_t>(init.payload_size))
{
    row_.ConfigureGroup(geometry_.rowOf(0), payloadSize_);
    if (geometry_.hasColumns()) {
        // One group per column index is enough, because feed moves each on to its next series when
        // a packet with a different base arrives.
        columns_.resize(geometry_.sizeRow);
        for (int index = 0; index < geometry_.sizeRow; ++index)
            columns_[index].ConfigureGroup(geometry_.columnOf(index), payloadSize_);
    }
}

void Sender::feedSource(const CPacket& packet)
{
    // The previous position is the reference for converting this sequence number, and the group
    // choices below rely on the updated one.
    lastFed_ = numbering_.positionOf(packet.seqNo(), lastFed_);
    const Clip clip = clipOf(packet);

    if (geometry_.hasRows())
        feed(row_, geometry_.rowOf(lastFed_), clip);

    // The top of a staircase goes into columns that begin before the stream does, and so never complete.
    if (geometry_.hasColumns()) {
        lastColumn_ = static_cast<uint8_t>(geometry_.columnIndex(lastFed_));
        feed(columns_[lastColumn_], geometry_.columnOf(lastFed_), clip);
    }
}

bool Sender::packControlPacket(ZytPacket& packet)
{
    if (geometry_.hasColumns() && packIfComplete(columns_[lastColumn_], lastColumn_, packet))
        return true;
    return packIfComplete(row_, ROW_INDEX, packet);
}

void Sender::feed(Group& group, const Members& members, const Clip& clip) const
{
    // A different base means that the stream has gone on to another group. Whatever the old one
    // had collected is given up here, complete or not.
    if (group.members.base != members.base)
        group.ConfigureGroup(members, payloadSize_);
    group.ClipPacket(clip);
}

bool Sender::packIfComplete(Group& group, uint8_t index, ZytPacket& packet) const
{
    if (group.collected < group.members.count)
        return false;
    group.pack(packet, index, numbering_);
    // Without this, a repeated call would pack the same column again and never get to the row.
    group.collected = 0;
    return true;
}

} // namespace zyt::fec

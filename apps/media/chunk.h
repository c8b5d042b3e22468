// What the reads and writes of all media share. Runs on the thread of the medium.
#pragma once

#include "apps/media/media.h"

#include <algorithm>
#include <climits>

/// As much of `size` as the result of a read or write can count.
inline int countable(size_t size)
{
    return static_cast<int>(std::min<size_t>(size, INT_MAX));
}

/// Fills the payload through `read(buffer, room)` and returns its result: the bytes read, or 0 or less for none.
template <typename Read>
int readChunk(size_t chunk, MediaPacket& packet, Read read)
{
    const int room = countable(chunk);
    packet.payload.resize(room);
    const int count = read(packet.payload.data(), room);
    packet.payload.resize(std::max(count, 0));
    return count;
}

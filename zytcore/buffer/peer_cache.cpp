// The peer-information cache and its record. Any thread.
#include "zytcore/buffer/peer_cache.h"

#include <numeric>

namespace zyt {

CInfoBlock::CInfoBlock(const sockaddr_any& peer) : ipVersion(peer.family())
{
    convert(peer, ip);
}

int CInfoBlock::getKey() const
{
    return static_cast<int>(ipVersion == AF_INET ? ip[0] : std::accumulate(ip.begin(), ip.end(), uint32_t{0}));
}

bool CInfoBlock::operator==(const CInfoBlock& other) const
{
    return ipVersion == other.ipVersion && (ipVersion == AF_INET ? ip[0] == other.ip[0] : ip == other.ip);
}

bool PeerCache::lookup(CInfoBlock& record) const
{
    const sync::ScopedLock guard(lock_);
    const auto found = byAddress_.find(record);
    if (found == byAddress_.end())
        return false;
    record.copyFrom(*found->second);
    return true;
}

void PeerCache::update(const CInfoBlock& record)
{
    if (record.getKey() < 0)
        return;

    // Made apart and then spliced in, so that list and index agree even if memory runs out.
    std::list<CInfoBlock> latest{record};
    const sync::ScopedLock guard(lock_);
    const auto [entry, isNew] = byAddress_.try_emplace(record, latest.begin());
    if (!isNew) {
        records_.erase(entry->second);
        entry->second = latest.begin();
    }
    records_.splice(records_.begin(), latest);

    if (records_.size() >= capacity_) {
        byAddress_.erase(records_.back());
        records_.pop_back();
    }
}

} // namespace zyt

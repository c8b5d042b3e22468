// What closed connections learned about their peers' hosts, for the next connection to the same host to start from.
// Any thread: the cache has its own lock, and takes no other while it holds it.
#pragma once

#include "zytcore/runtime/address.h"
#include "zytcore/runtime/sync.h"

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

namespace zyt {

struct CInfoBlock {
    CInfoBlock() = default;
    /// A record for the host of `peer`; the port plays no part.
    explicit CInfoBlock(const sockaddr_any& peer);

    static void convert(const sockaddr_any& address, AddressWords& ip) { CIPAddress::ntop(address, ip); }

    /// A hash of the address. May be negative.
    int getKey() const;
    /// Compares nothing but the addresses.
    bool operator==(const CInfoBlock& other) const;
    CInfoBlock& copyFrom(const CInfoBlock& other) { return *this = other; }
    std::unique_ptr<CInfoBlock> clone() const { return std::make_unique<CInfoBlock>(*this); }

    AddressWords ip{};
    /// AF_INET or AF_INET6.
    int ipVersion = 0;
    int rttUs = 0;
    /// Packets per second.
    int bandwidth = 0;
};

/// Records with a negative key are neither stored nor found.
class PeerCache {
public:
    explicit PeerCache(size_t capacity = 1024) : capacity_(capacity) {}

    /// Fills in `record` from the one kept for its address. False, and `record` is unchanged, if there is none.
    bool lookup(CInfoBlock& record) const;
    /// Stores or refreshes a record. On reaching its capacity the cache forgets the one updated longest ago.
    void update(const CInfoBlock& record);

private:
    struct Hash {
        size_t operator()(const CInfoBlock& record) const { return static_cast<size_t>(record.getKey()); }
    };

    const size_t capacity_;
    mutable sync::Mutex lock_;
    std::list<CInfoBlock> records_; // The latest first.
    std::unordered_map<CInfoBlock, std::list<CInfoBlock>::iterator, Hash> byAddress_;
};

} // namespace zyt

// What a connection engine needs of the socket manager.
#pragma once

#include "zytcore/runtime/address.h"

#include <zyt/zyt.h>

#include <array>
#include <cstdint>
#include <memory>

namespace zyt {

class CEPoll;
struct CHandShake;
class CPacket;
class CUDT;
class PeerCache;

/// The engine may hold its own locks during any of these calls but `newConnection`.
class EngineHost {
public:
    virtual CEPoll& polling() = 0;
    virtual PeerCache& peerInfoCache() = 0;
    virtual ZYT_SOCKSTATUS getStatus(int32_t id) = 0;

    /// A caller or rendezvous socket has connected; `selfIp` is its address as the peer sees it. False if the socket
    /// is gone.
    virtual bool reportConnected(int32_t id, const std::array<uint32_t, 4>& selfIp) = 0;

    /// A caller has returned its cookie to a listener. Returns 1 when a socket was created and has answered, 0 when
    /// the caller already has the socket `existing`, and -1 with a `reason` when it is refused.
    virtual int newConnection(int32_t listener, const sockaddr_any& peer, const CPacket& packet, CHandShake& handshake,
                              int& reason, std::shared_ptr<CUDT>& existing) = 0;

protected:
    ~EngineHost() = default;
};

} // namespace zyt

// The state machine of a version-5 rendezvous, as a pure function.
//
//   initiator                              responder
//   WAVING     -- wave -->   <-- wave --   WAVING
//   ATTENTION  -- conclusion, HSREQ -->    ATTENTION
//              <-- conclusion, HSRSP --    INITIATED
//   CONNECTED  -- agreement -->            CONNECTED
//
// A side that misses the other's wave takes the same road through FINE.
#pragma once

#include "zytcore/runtime/names.h"
#include "zytcore/wire/handshake.h"

namespace zyt {

struct RendezvousStep {
    CHandShake::RendezvousState state;
    int32_t response; ///< the request type to send: REQ_DONE for nothing, or a rejection
    /// ZYT_CMD_HSREQ or ZYT_CMD_HSRSP if the response carries extension blocks.
    ExtensionCommand extension = ZYT_CMD_NONE;

    friend bool operator==(const RendezvousStep&, const RendezvousStep&) = default;
};

/// What `side` does in `state` about the handshake it has received.
RendezvousStep rendezvousSwitchState(CHandShake::RendezvousState state, HandshakeSide side, const CHandShake& received);

} // namespace zyt

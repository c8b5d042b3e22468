/*
 * Decides what one side of a rendezvous does next from its state, its role and the handshake that
 * came. rendezvousSwitchState settles the two end states itself and finds the rule function for
 * the others in a table. A rule returns the step to take, or nothing if the request has no place
 * in that state, and nothing turns into a rejection. Storing the new state and sending the
 * response are left to the caller, so a repeated handshake gets the same answer while the state
 * stays the same.
 */
#include "zytcore/core/rendezvous_table.h"

#include "zytcore/runtime/logging.h"
#include "zytcore/wire/extensions.h"

#include <optional>

namespace zyt {

namespace {

using enum CHandShake::RendezvousState;

// The side may still be undecided, in which case initiator() and responder() are both false. A
// rule that tests only one of them therefore treats an undecided side like the opposite role.
struct Event {
    HandshakeSide side;
    int32_t request;
    bool hasExtensions;

    bool initiator() const { return side == HSD_INITIATOR; }
    bool responder() const { return side == HSD_RESPONDER; }
};

constexpr RendezvousStep AGREE{RVS_CONNECTED, REQ_AGREEMENT};
constexpr RendezvousStep FINISH{RVS_CONNECTED, REQ_DONE};

constexpr RendezvousStep conclude(CHandShake::RendezvousState state, ExtensionCommand extension)
{
    return {state, REQ_CONCLUSION, extension};
}

RendezvousStep answerWave(const Event& event)
{
    return conclude(RVS_ATTENTION, event.initiator() ? ZYT_CMD_HSREQ : ZYT_CMD_NONE);
}

std::optional<RendezvousStep> whileWaving(const Event& event)
{
    if (event.request == REQ_WAVEAHAND)
        return answerWave(event);
    // The peer concludes already, so its wave was missed. The responder can answer with HSRSP at
    // once, while the initiator still has to send its HSREQ.
    if (event.request == REQ_CONCLUSION)
        return conclude(RVS_FINE, event.responder() ? ZYT_CMD_HSRSP : ZYT_CMD_HSREQ);
    return std::nullopt;
}

RendezvousStep conclusionInAttention(const Event& event)
{
    // A conclusion without extensions does not answer the HSREQ, so the initiator repeats it and
    // stays where it is.
    if (event.initiator())
        return event.hasExtensions ? AGREE : conclude(RVS_ATTENTION, ZYT_CMD_HSREQ);
    if (!event.responder()) {
        ZYT_LOG(cnlog.Error, "RENDEZVOUS COOKIE DRAW! Cannot resolve to a valid state.");
        return {RVS_INVALID, rejection(ZYT_REJECT_RDVCOOKIE)};
    }
    if (event.hasExtensions)
        return conclude(RVS_INITIATED, ZYT_CMD_HSRSP);
    ZYT_LOG(cnlog.Warn, "rendezvousSwitchState: (IPE!){RESPONDER}[ATTENTION] awaits CONCLUSION+HSREQ, got CONCLUSION, "
                        "remain in [ATTENTION]");
    return conclude(RVS_ATTENTION, ZYT_CMD_NONE);
}

std::optional<RendezvousStep> inAttention(const Event& event)
{
    if (event.request == REQ_WAVEAHAND)
        return answerWave(event);
    if (event.request == REQ_CONCLUSION)
        return conclusionInAttention(event);
    // An agreement ends the matter for the initiator, but the responder sends its HSRSP again and
    // does not connect yet.
    if (event.request == REQ_AGREEMENT && event.side != HSD_UNDECIDED)
        return event.initiator() ? FINISH : conclude(RVS_ATTENTION, ZYT_CMD_HSRSP);
    return std::nullopt;
}

std::optional<RendezvousStep> whileFine(const Event& event)
{
    if (event.request == REQ_AGREEMENT)
        return FINISH;
    if (event.request != REQ_CONCLUSION)
        return std::nullopt;
    // The responder keeps answering with HSRSP and leaves this state only on an agreement. The
    // initiator agrees, and is connected, once a conclusion brings extensions.
    if (event.responder())
        return conclude(RVS_FINE, ZYT_CMD_HSRSP);
    return event.initiator() && !event.hasExtensions ? conclude(RVS_FINE, ZYT_CMD_HSREQ) : AGREE;
}

std::optional<RendezvousStep> whenInitiated(const Event& event)
{
    if (event.request == REQ_AGREEMENT)
        return FINISH;
    if (event.request == REQ_CONCLUSION)
        return conclude(RVS_INITIATED, ZYT_CMD_HSRSP);
    // A wave would end here as a rejection. processRendezvous filters out late waves in FINE and
    // INITIATED before it asks for a step.
    return std::nullopt;
}

struct StateRules {
    CHandShake::RendezvousState state;
    std::optional<RendezvousStep> (*step)(const Event&);
    const char* accepts;
};

// CONNECTED and INVALID have no row because they are handled before the search.
constexpr StateRules RULES[] = {
    {RVS_WAVING, whileWaving, "WAVING -> WAVEAHAND or CONCLUSION"},
    {RVS_ATTENTION, inAttention,
     "ATTENTION -> WAVEAHAND(conclusion), CONCLUSION(agreement/conclusion), AGREEMENT (done/conclusion)"},
    {RVS_FINE, whileFine, "FINE -> CONCLUSION(agreement), AGREEMENT(done)"},
    {RVS_INITIATED, whenInitiated, "INITIATED -> AGREEMENT(done)"},
};

} // namespace

RendezvousStep rendezvousSwitchState(CHandShake::RendezvousState state, HandshakeSide side, const CHandShake& received)
{
    if (state == RVS_INVALID)
        return {RVS_INVALID, REQ_REJECT_BASE};
    if (state == RVS_CONNECTED)
        return FINISH;

    for (const StateRules& rules : RULES) {
        if (rules.state != state)
            continue;
        if (const auto step = rules.step({side, received.reqType, extensionFlags(received.type) != 0}))
            return *step;
        ZYT_LOG(cnlog.Debug, "rendezvous: unexpected " << RequestTypeStr(received.reqType) << " in " << rules.accepts);
    }
    // The caller returns on a rejection before it stores the step's state, so WAVING here does not
    // restart the exchange.
    return {RVS_WAVING, rejection(ZYT_REJECT_ROGUE)};
}

} // namespace zyt

// How a tunnel ends. An end in one direction ends both, but never at the cost of data that a peer has finished sending.
#include "apps/zyt-tunnel/tunnel.h"

#include "apps/support/verbose.h"
#include "apps/zyt-tunnel/tunnelbox.h"

Tunnel::Tunnel(Tunnelbox& registry, std::unique_ptr<Medium> accepted, std::unique_ptr<Medium> called)
    : registry_(registry), accepted_(std::move(accepted)), called_(std::move(called)),
      forward_(*this, *accepted_, *called_), backward_(*this, *called_, *accepted_)
{}

void Tunnel::Start()
{
    forward_.Start();
    backward_.Start();
}

void Tunnel::Interrupt()
{
    cut_ = true;
    accepted_->Interrupt();
    called_->Interrupt();
}

bool Tunnel::decommission_if_dead(bool forced)
{
    if (forced)
        Interrupt();
    return forced || !running_;
}

void Tunnel::decommission_engine(Medium& input, Medium& output, Engine::Outcome outcome)
{
    Verbose::Log() << "Medium broken: " << (outcome == Engine::OUTPUT_FAILED ? output : input).UriText();
    if (outcome == Engine::INPUT_FAILED)
        cut_ = true;

    // The other engine reads our output. If that peer has left, it is on its way to the end of what the peer
    // delivered, and closes when it gets there.
    const bool peerHasLeft = output.PeerHasLeft();
    const bool last = --enginesForwarding_ == 0;
    if ((peerHasLeft && !last) || closing_.exchange(true))
        return;

    if (outcome == Engine::OUTPUT_FAILED && !peerHasLeft)
        Interrupt();

    // The input first: that stops the other engine's writes, and it goes on to empty the output's socket.
    const Medium::Ending ending = cut_ ? Medium::END_CUT : Medium::END_CLEAN;
    input.Close(ending);
    output.Close(ending);
}

void Tunnel::engineLeft()
{
    if (--enginesPresent_ == 0)
        Stop();
}

void Tunnel::Stop()
{
    running_ = false;
    registry_.wakeCleaner();
}

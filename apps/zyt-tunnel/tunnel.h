// A pair of media with an engine for each direction, and the rules by which it ends.
//
// The engines close the media on their own threads, however long that takes, so that nobody else ever waits for a
// peer. A tunnel has no lock; it is dead, and quick to destroy, once both engines have left.
#pragma once

#include "apps/zyt-tunnel/engine.h"

#include <atomic>

class Tunnelbox;

class Tunnel {
public:
    Tunnel(Tunnelbox& registry, std::unique_ptr<Medium> accepted, std::unique_ptr<Medium> called);

    void Start();

    /// Makes both engines give up. Any thread; never blocks.
    void Interrupt();

    /// True if the tunnel is to be destroyed: it is dead, or it is `forced` and has now been interrupted.
    bool decommission_if_dead(bool forced);

    /// Called by an engine that has stopped forwarding. Closes the media, unless the other engine will.
    void decommission_engine(Medium& input, Medium& output, Engine::Outcome outcome);

    /// The last call that an engine makes.
    void engineLeft();

private:
    /// Marks the tunnel dead and wakes the cleaner.
    void Stop();

    Tunnelbox& registry_;
    const std::unique_ptr<Medium> accepted_;
    const std::unique_ptr<Medium> called_;

    std::atomic<int> enginesForwarding_{2};
    std::atomic<int> enginesPresent_{2};
    std::atomic<bool> cut_{false};     ///< A stream did not come to its end.
    std::atomic<bool> closing_{false}; ///< An engine has taken on closing the media.
    std::atomic<bool> running_{true};

    // Last, so that their threads are joined before anything above is destroyed.
    Engine forward_;
    Engine backward_;
};

// The registry of tunnels, and the cleaner thread that destroys the dead ones.
//
// Its lock guards the list, and is never held while a thread is started or joined or a medium is closed.
#pragma once

#include "apps/zyt-tunnel/tunnel.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

class Tunnelbox {
public:
    Tunnelbox() = default;
    ~Tunnelbox() { join_cleaner(); }

    void start_cleaner();

    /// Starts a tunnel between the media. If that fails it closes them and throws.
    void install(std::unique_ptr<Medium> accepted, std::unique_ptr<Medium> called);

    /// Makes the cleaner look for dead tunnels. Any thread.
    void wakeCleaner();

    /// Makes the cleaner stop every tunnel and end. Any thread; does not wait.
    void stop_service();
    bool service_running() const { return serviceRunning_; }

    /// Stops the service and waits until the last tunnel is gone.
    void join_cleaner();

private:
    using Tunnels = std::list<std::unique_ptr<Tunnel>>;

    void clean();

    std::mutex lock_;
    std::condition_variable wakeUp_;
    bool wakeUpPending_ = false;
    Tunnels tunnels_;
    std::atomic<bool> serviceRunning_{true};
    std::thread cleaner_;
};

// The registry of tunnels. `install` runs on the main thread, `clean` on the cleaner's.
#include "apps/zyt-tunnel/tunnelbox.h"

#include "apps/support/verbose.h"

void Tunnelbox::start_cleaner()
{
    cleaner_ = std::thread(&Tunnelbox::clean, this);
}

void Tunnelbox::install(std::unique_ptr<Medium> accepted, std::unique_ptr<Medium> called)
{
    Verbose::Log() << "Tunnelbox: Starting tunnel: " << accepted->UriText() << " <-> " << called->UriText();
    auto tunnel = std::make_unique<Tunnel>(*this, std::move(accepted), std::move(called));
    tunnel->Start();

    // A tunnel that is not listed ends with this function, after the lock is released: one that has died already, when
    // the cleaner could not see it, or one that comes after the cleaner's last pass.
    const std::scoped_lock guard(lock_);
    if (!tunnel->decommission_if_dead(!serviceRunning_))
        tunnels_.push_back(std::move(tunnel));
}

void Tunnelbox::wakeCleaner()
{
    const std::scoped_lock guard(lock_);
    wakeUpPending_ = true;
    wakeUp_.notify_one();
}

void Tunnelbox::stop_service()
{
    serviceRunning_ = false;
    wakeCleaner();
}

void Tunnelbox::join_cleaner()
{
    stop_service();
    if (cleaner_.joinable())
        cleaner_.join();
}

void Tunnelbox::clean()
{
    for (bool lastPass = false; !lastPass;) {
        Tunnels removed; // Destroyed, which joins their engines, after the lock is released.
        std::unique_lock guard(lock_);
        wakeUp_.wait(guard, [this] { return wakeUpPending_; });
        wakeUpPending_ = false;
        lastPass = !serviceRunning_;

        for (auto next = tunnels_.begin(); next != tunnels_.end();) {
            const auto tunnel = next++;
            if ((*tunnel)->decommission_if_dead(lastPass))
                removed.splice(removed.end(), tunnels_, tunnel);
        }
    }
}

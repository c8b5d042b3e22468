// The copy loop. `Worker` and all below it run on the engine's own thread.
#include "apps/zyt-tunnel/engine.h"

#include "apps/support/verbose.h"
#include "apps/zyt-tunnel/applog.h"
#include "apps/zyt-tunnel/tunnel.h"
#include "zytcore/runtime/thread.h"

Engine::Engine(Tunnel& tunnel, Medium& input, Medium& output)
    : tunnel_(tunnel), input_(input), output_(output), name_(input.IdText() + '>' + output.IdText()),
      buffer_(input.ReadSize())
{}

void Engine::Start()
{
    Verbose::Log() << "START: " << input_.UriText() << " --> " << output_.UriText();
    const zyt::sync::ThreadName inherited(name_);
    thread_ = std::thread(&Engine::Worker, this);
}

void Engine::Stop()
{
    if (!thread_.joinable())
        return;
    ZYT_LOG(applog.Debug, "Engine::Stop: Closing media:");
    input_.Interrupt();
    output_.Interrupt();
    ZYT_LOG(applog.Debug, "Engine::Stop: media closed, joining engine thread:");
    thread_.join();
    ZYT_LOG(applog.Debug, "Joined.");
}

void Engine::Worker()
{
    try {
        const Outcome outcome = forward();
        tunnel_.decommission_engine(input_, output_, outcome);
        if (outcome == OUTPUT_FAILED)
            discardInput();
    } catch (const std::exception& error) {
        // There is no memory even for ending in order. Other tunnels may still be fine.
        ZYT_LOG(applog.Error, error.what() << " - interrupting engine: " << name_);
        tunnel_.Interrupt();
    }
    tunnel_.engineLeft();
}

Engine::Outcome Engine::forward()
{
    Outcome ifItFails = INPUT_FAILED;
    try {
        for (;;) {
            ifItFails = INPUT_FAILED;
            const Medium::ReadResult result = input_.Read(buffer_);
            if (result == Medium::READ_END)
                throw Medium::ReadEOF();
            if (result == Medium::READ_FAILED)
                Medium::Error("Error while reading");

            ifItFails = OUTPUT_FAILED;
            output_.Write(buffer_);
        }
    } catch (const Medium::ReadEOF&) {
        Verbose::Log() << "EOF. Exiting engine.";
        return INPUT_ENDED;
    } catch (const std::exception& error) {
        Verbose::Log() << error.what() << " - interrupting engine: " << name_;
        return ifItFails;
    }
}

void Engine::discardInput()
{
    // The other engine may still have data for this peer, which need not read while its own writes are blocked.
    // A peer that only ever writes must not keep the tunnel for good, though.
    input_.LimitStalls();
    while (input_.Read(buffer_) == Medium::READ_DATA) {
    }
}

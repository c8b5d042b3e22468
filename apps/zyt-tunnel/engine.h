// One direction of a tunnel: a thread that copies from one medium to the other.
#pragma once

#include "apps/zyt-tunnel/medium.h"

#include <thread>

class Tunnel;

class Engine {
public:
    enum Outcome { INPUT_ENDED, INPUT_FAILED, OUTPUT_FAILED };

    /// The tunnel and the media outlive the engine.
    Engine(Tunnel& tunnel, Medium& input, Medium& output);
    ~Engine() { Stop(); }

    /// Throws std::system_error if there is no thread to be had.
    void Start();
    /// Interrupts both media and joins the thread. Not for the engine's own thread.
    void Stop();

private:
    void Worker();
    Outcome forward();
    void discardInput();

    Tunnel& tunnel_;
    Medium& input_;
    Medium& output_;
    const std::string name_;
    Medium::Buffer buffer_;
    std::thread thread_;
};

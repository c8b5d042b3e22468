// The media over standard input and output. Their state is that of the process's streams; one thread at a time.
#pragma once

#include "apps/media/media.h"

class ConsoleSource : public Source {
public:
    /// Blocks until it has `chunk` bytes or the input ends. 0 stands for the end and for an error alike.
    int Read(size_t chunk, MediaPacket& packet, std::ostream& out = std::cout) override;
    bool IsOpen() override { return std::cin.good(); }
    bool End() override { return std::cin.eof(); }
    int GetSysSocket() const override { return 0; }
};

class ConsoleTarget : public Target {
public:
    /// Throws std::invalid_argument if verbose lines or reports go to standard output too.
    ConsoleTarget();
    ~ConsoleTarget() override { std::cout.flush(); }

    /// Does not flush, so a failure may show only with a later write.
    int Write(const char* data, size_t size, int64_t src_time, std::ostream& out = std::cout) override;
    bool IsOpen() override { return std::cout.good(); }
    bool Broken() override { return !std::cout.good(); }
    /// The same as for the source: it marks the console, and is not the descriptor that is written to.
    int GetSysSocket() const override { return 0; }
};

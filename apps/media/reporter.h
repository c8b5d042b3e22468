// The periodic reports on a connection, as settings.h asks for them. Runs on the threads that read or write.
#pragma once

#include <zyt/zyt.h>

#include <atomic>
#include <cstdint>
#include <ostream>

class Reporter {
public:
    /// Counts one successful read or write, and prints what falls due with it: the bandwidth to standard error, then
    /// the statistics to `out`. With a period of n, the first report comes with call n - 1.
    void count(ZYTSOCKET socket, std::ostream& out);

private:
    std::atomic<uint32_t> counter_{1};
};

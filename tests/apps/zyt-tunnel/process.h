// The real executable as a child process, with its output kept for the test to read.
#pragma once

#include "tests/support/loopback.h"
#include "zytcore/runtime/descriptor.h"

#include <sys/resource.h>

#include <string>
#include <vector>

namespace zyt::test {

inline constexpr bool SANITIZED = sizeof TUNNEL_SANITIZERS > 1;

using Arguments = std::vector<std::string>;

class TunnelProcess {
public:
    explicit TunnelProcess(const Arguments& arguments);
    /// Stops a process that is still running. The test fails unless it then exits with 0, as it does not after a crash
    /// or a sanitizer's report.
    ~TunnelProcess();

    /// Waits until the tunnel listens, on a port that the system has picked for it. Needs "-v".
    Address address() const;

    std::string out() const;
    std::string err() const;
    /// How often `text` is in the standard output.
    size_t count(const std::string& text) const;
    /// Waits until `text` has been written that many times.
    [[nodiscard]] bool says(const std::string& text, size_t times = 1) const;

    void signal(int number) const;
    /// Stops the process, waits until it stands still, and lets it continue.
    void stopAndContinue() const;
    /// Waits for the end: the exit status, or the negated number of the signal that killed it.
    int status();

    size_t descriptors() const;
    /// A figure of the process's status file, such as "Threads" or "VmRSS" (in KiB).
    long figure(const std::string& name) const;
    /// Sets a soft limit and returns the one before.
    rlim_t limit(decltype(RLIMIT_NOFILE) resource, rlim_t value) const;

private:
    std::string procPath(const std::string& entry) const { return "/proc/" + std::to_string(pid_) + '/' + entry; }
    uint16_t boundPort(const std::string& table) const;

    Descriptor out_;
    Descriptor err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

} // namespace zyt::test

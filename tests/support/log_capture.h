// Collects the library's log lines while it lives, in place of standard error. One at a time.
#pragma once

#include <zyt/logging.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace zyt::test {

class LogCapture {
public:
    explicit LogCapture(int level = zyt_logging::LogLevel::warning)
    {
        zyt_setloglevel(level);
        zyt_setloghandler(this, [](void* opaque, int, const char*, int, const char*, const char* line) {
            auto& self = *static_cast<LogCapture*>(opaque);
            const std::lock_guard lock(self.mutex_);
            self.lines_.emplace_back(line);
        });
    }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    ~LogCapture()
    {
        zyt_setloghandler(nullptr, nullptr);
        zyt_setloglevel(zyt_logging::LogLevel::warning);
    }

    std::vector<std::string> lines() const
    {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

    /// Whether any line so far holds `text`.
    bool contains(std::string_view text) const
    {
        const std::lock_guard lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const auto& line) { return line.find(text) != line.npos; });
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace zyt::test

// Collects the log through its configuration, for tests that are linked without the log control calls.
#pragma once

#include "zytcore/runtime/logging.h"

#include <sstream>
#include <string>
#include <utility>

namespace zyt::test {

/// While it lives, lines go here, without time and thread name. Afterwards the configuration is as at start-up.
class LogRedirect {
public:
    LogRedirect()
    {
        sync::ScopedLock lock(zyt_logger_config.mutex);
        zyt_logger_config.stream = &lines_;
        zyt_logger_config.flags = zyt_logging::LOGFLAG_NO_TIME | zyt_logging::LOGFLAG_NO_THREADNAME;
    }

    ~LogRedirect()
    {
        sync::ScopedLock lock(zyt_logger_config.mutex);
        zyt_logger_config.stream = stream_;
        zyt_logger_config.enabledAreas = areas_;
        zyt_logger_config.maxLevel = level_;
        zyt_logger_config.flags = 0;
        zyt_logger_config.handler = nullptr;
    }

    /// What was logged since the last call.
    std::string take()
    {
        sync::ScopedLock lock(zyt_logger_config.mutex);
        return std::exchange(lines_, {}).str();
    }

private:
    std::ostringstream lines_;
    std::ostream* stream_ = zyt_logger_config.stream;
    uint64_t areas_ = zyt_logger_config.enabledAreas;
    int level_ = zyt_logger_config.maxLevel;
};

} // namespace zyt::test

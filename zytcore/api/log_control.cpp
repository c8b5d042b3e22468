// The calls that change the log's settings, each under the mutex that the writers of lines hold. Any thread.
#include "zytcore/runtime/logging.h"

#include <zyt/logging.h>

#include <bitset>

namespace zyt {

namespace {

using zyt_logging::LogFA;
using AreaSet = std::bitset<zyt_logging::LOGFA_COUNT>;

/// Needs the mutex. Throws std::out_of_range for an area that does not exist.
void switchArea(LogFA area, bool on)
{
    AreaSet areas(zyt_logger_config.enabledAreas.load());
    zyt_logger_config.enabledAreas = areas.set(static_cast<size_t>(area), on).to_ullong();
}

} // namespace

void setloglevel(zyt_logging::LogLevel::type level)
{
    sync::ScopedLock lock(zyt_logger_config.mutex);
    zyt_logger_config.maxLevel = level;
}

void addlogfa(LogFA area)
{
    sync::ScopedLock lock(zyt_logger_config.mutex);
    switchArea(area, true);
}

void dellogfa(LogFA area)
{
    sync::ScopedLock lock(zyt_logger_config.mutex);
    switchArea(area, false);
}

void resetlogfa(std::set<LogFA> areas)
{
    sync::ScopedLock lock(zyt_logger_config.mutex);
    for (LogFA area = 0; area < zyt_logging::LOGFA_COUNT; ++area)
        switchArea(area, areas.contains(area));
}

void resetlogfa(const int* areas, size_t count)
{
    if (!areas && count > 0)
        return;
    sync::ScopedLock lock(zyt_logger_config.mutex);
    zyt_logger_config.enabledAreas = 0;
    for (size_t i = 0; i < count; ++i)
        switchArea(areas[i], true);
}

void setlogstream(std::ostream& stream)
{
    sync::ScopedLock lock(zyt_logger_config.mutex);
    zyt_logger_config.stream = &stream;
}

void setloghandler(void* opaque, zyt_logging::LogHandler* handler)
{
    sync::ScopedLock lock(zyt_logger_config.mutex);
    zyt_logger_config.handlerOpaque = opaque;
    zyt_logger_config.handler = handler;
}

void setlogflags(int flags)
{
    sync::ScopedLock lock(zyt_logger_config.mutex);
    zyt_logger_config.flags = flags;
}

} // namespace zyt

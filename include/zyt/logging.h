// The library's log as a C++ application sees it: levels, functional areas, line flags and the handler.
#pragma once

#include <zyt/zyt.h>

#include <cstddef>
#include <iosfwd>
#include <set>

namespace zyt_logging {

namespace LogLevel {
/// Levels in syslog numbering. A line is written when the configured maximum is at least its level.
enum type : int { fatal = 2, error = 3, warning = 4, note = 5, debug = 7 };
} // namespace LogLevel

/// A functional area, 0 to 63: the part of the library that a line comes from. Each can be switched on and off.
using LogFA = int;

inline constexpr LogFA LOGFA_GENERAL = 0;
inline constexpr LogFA LOGFA_SOCKMGMT = 1;
inline constexpr LogFA LOGFA_CONN = 2;
inline constexpr LogFA LOGFA_XTIMER = 3;
inline constexpr LogFA LOGFA_TSBPD = 4;
inline constexpr LogFA LOGFA_RSRC = 5;
inline constexpr LogFA LOGFA_ORUCRYPT = 6; ///< Off by default.
inline constexpr LogFA LOGFA_CONGEST = 7;
inline constexpr LogFA LOGFA_PFILTER = 8;
inline constexpr LogFA LOGFA_APPLOG = 10; ///< For the application's own lines; off by default.
inline constexpr LogFA LOGFA_API_CTRL = 11;
inline constexpr LogFA LOGFA_QUE_CTRL = 13;
inline constexpr LogFA LOGFA_EPOLL_UPD = 16;
inline constexpr LogFA LOGFA_API_RECV = 21;
inline constexpr LogFA LOGFA_BUF_RECV = 22;
inline constexpr LogFA LOGFA_QUE_RECV = 23;
inline constexpr LogFA LOGFA_CHN_RECV = 24;
inline constexpr LogFA LOGFA_GRP_RECV = 25;
inline constexpr LogFA LOGFA_API_SEND = 31;
inline constexpr LogFA LOGFA_BUF_SEND = 32;
inline constexpr LogFA LOGFA_QUE_SEND = 33;
inline constexpr LogFA LOGFA_CHN_SEND = 34;
inline constexpr LogFA LOGFA_GRP_SEND = 35;
inline constexpr LogFA LOGFA_INTERNAL = 41;
inline constexpr LogFA LOGFA_QUE_MGMT = 43;
inline constexpr LogFA LOGFA_CHN_MGMT = 44;
inline constexpr LogFA LOGFA_GRP_MGMT = 45;
inline constexpr LogFA LOGFA_EPOLL_API = 46;

/// The number of possible areas.
inline constexpr int LOGFA_COUNT = 64;

// Each flag leaves one piece out of a line such as "14:03:27.045113/ZYT:RcvQ:w1*E:ZYT.cn: text\n".
inline constexpr int LOGFLAG_NO_TIME = 1;
inline constexpr int LOGFLAG_NO_THREADNAME = 2;
inline constexpr int LOGFLAG_NO_PREFIX = 4; ///< The level mark and the logger's name.
inline constexpr int LOGFLAG_NO_EOL = 8;

/// Receives each finished line in place of the stream; `area` is the name of the function that wrote it. Any thread
/// may call it, one at a time, with the library's locks held: it must not log or call the library.
using LogHandler = void(void* opaque, int level, const char* file, int line, const char* area, const char* message);

} // namespace zyt_logging

// The log's settings. They hold for the whole process and may be changed at any time, from any thread.
namespace zyt {

/// Sets the most detailed level that is logged; `warning` at first.
ZYT_API void setloglevel(zyt_logging::LogLevel::type level);

/// Turn one area on or off. They throw std::out_of_range for an area outside 0 to 63.
ZYT_API void addlogfa(zyt_logging::LogFA area);
ZYT_API void dellogfa(zyt_logging::LogFA area);

/// Turns these areas on and all others off. Ignores an area outside 0 to 63.
ZYT_API void resetlogfa(std::set<zyt_logging::LogFA> areas);

/// Turns all areas off, then these on. Stops at an area outside 0 to 63, by throwing std::out_of_range. A null array
/// with a count does nothing.
ZYT_API void resetlogfa(const int* areas, size_t count);

/// Where the lines go while there is no handler; standard error at first. The stream must outlive its use.
ZYT_API void setlogstream(std::ostream& stream);

/// Sends the lines to `handler`, or with null to the stream again.
ZYT_API void setloghandler(void* opaque, zyt_logging::LogHandler* handler);

/// Sets the LOGFLAG_ bits.
ZYT_API void setlogflags(int flags);

} // namespace zyt

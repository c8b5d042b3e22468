// The tunnel's own logger, which shares the library's configuration. Any thread.
#pragma once

#include "zytcore/runtime/logging.h"

namespace zyt_logging {

inline constexpr Logger applog{LOGFA_APPLOG, zyt_logger_config, "TUNNELAPP"};

} // namespace zyt_logging

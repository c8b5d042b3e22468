// The log line for an exception that reached one of a port's threads.
#include "zytcore/queue/shield.h"

#include "zytcore/runtime/logging.h"

#include <exception>

namespace zyt {

namespace {

/// The text lives as long as the caller's `catch` block.
const char* currentExceptionText()
{
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace

void logCurrentException(const char* activity) noexcept
{
    try {
        ZYT_LOG(inlog.Error, "IPE: exception while " << activity << ": " << currentExceptionText());
    } catch (...) {
        // There is not even memory for the line.
    }
}

} // namespace zyt

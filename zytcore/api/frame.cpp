// What the catch frame does with an exception. Runs on the thread that made the call.
#include "zytcore/api/frame.h"

#include "zytcore/runtime/logging.h"
#include "zytcore/runtime/thread.h"

#include <new>
#include <typeinfo>

namespace zyt {

void recordFailure(const Operation& operation, const std::exception& exception)
{
    if (const auto* own = dynamic_cast<const CUDTException*>(&exception)) {
        sync::SetThreadLocalError(*own);
    } else if ((operation.traits & Operation::ALLOCATES) && dynamic_cast<const std::bad_alloc*>(&exception)) {
        sync::SetThreadLocalError(CUDTException(MAJ_SYSTEMRES, MIN_NO_BUFFER, 0));
    } else {
        const int systemError = (operation.traits & Operation::RECORDS_ERRNO) ? errno : 0;
        sync::SetThreadLocalError(CUDTException(MAJ_UNKNOWN, MIN_GENERAL, systemError));
        if (const auto& fatal = zyt_logging::aclog.Fatal; fatal.enabled())
            fatal.PrintLogLine(__FILE__, __LINE__, operation.function, operation.name,
                               ": UNEXPECTED EXCEPTION: ", typeid(exception).name(), ": ", exception.what());
    }
}

} // namespace zyt

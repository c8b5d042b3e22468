// The catch frame of the public interface: no exception passes it, and each becomes the calling thread's last error.
#pragma once

#include <zyt/zyt.h>

#include <exception>
#include <type_traits>

namespace zyt {

/// A public operation, as the frame needs to know it.
struct Operation {
    enum Traits {
        PLAIN = 0,
        ALLOCATES = 1,     ///< running out of memory is an expected failure, MIN_NO_BUFFER
        RECORDS_ERRNO = 2, ///< an unexpected exception is stored with the current errno
    };

    Operation(const char* logName, int itsTraits = PLAIN, const char* caller = __builtin_FUNCTION())
        : name(logName), traits(itsTraits), function(caller)
    {}

    const char* name;
    int traits;
    const char* function;
};

/// Stores the exception as the last error; one that the operation does not expect is logged, and stored as MAJ_UNKNOWN.
void recordFailure(const Operation& operation, const std::exception& exception);

template <class Work>
using ResultOf = std::conditional_t<std::is_void_v<std::invoke_result_t<Work>>, int, std::invoke_result_t<Work>>;

/// The result of `work`, 0 if it has none, or `failure` if it throws.
template <class Work>
ResultOf<Work> guarded(const Operation& operation, Work work, ResultOf<Work> failure = ZYT_ERROR)
{
    try {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            return 0;
        } else {
            return work();
        }
    } catch (const std::exception& exception) {
        recordFailure(operation, exception);
        return failure;
    }
}

} // namespace zyt

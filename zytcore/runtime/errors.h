// The exception by which the library reports every failure, its codes and their texts. Any thread.
#pragma once

#include <zyt/exception.h>

#include <cstddef>
#include <string>

namespace zyt {

/// The static text of a code; "UNDEFINED ERROR" for a pair that has none.
const char* strerror_get_message(unsigned major, unsigned minor) noexcept;

/// Writes the system's text for `errnum` into `buf` and returns `buf`. A missing buffer, or one shorter than four
/// bytes, is left alone, and `errno` becomes EFAULT.
char* SysStrError(int errnum, char* buf, size_t buflen);
std::string SysStrError(int errnum);

} // namespace zyt

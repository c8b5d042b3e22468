// Progress lines of the applications, apart from the library's log: `Verbose::Log() << "text " << value;`.
// Any thread may write a line, and lines do not mix. The two settings are changed only before threads start.
#pragma once

#include <optional>
#include <ostream>
#include <sstream>

namespace Verbose {

/// Off at the start.
extern bool on;

/// Where the lines go; standard error at the start.
extern std::ostream* cverb;

/// Streamed into a line, writes what it holds so far and leaves it without a line end.
struct LogNoEol {};

/// One line, written and flushed when the object goes. Formats nothing while `on` is false.
class Log {
public:
    Log();
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    template <typename Value>
    Log& operator<<(const Value& value)
    {
        if (text_)
            *text_ << value;
        return *this;
    }

    Log& operator<<(LogNoEol);

private:
    void flush();

    std::optional<std::ostringstream> text_;
    bool noEol_ = false;
};

} // namespace Verbose

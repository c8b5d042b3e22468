// Building a log line and putting it out, on the thread that logs.
#include "zytcore/runtime/logging.h"

#include "zytcore/runtime/thread.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <type_traits>

// Builds each log line in memory and then puts it out in one piece. Calling a dispatcher creates a
// Proxy, whose constructor notes whether the line is on and writes the prefix; the statement then
// appends its text, and the destructor adds the line end and passes everything to SendLogLine.
// Only that last step takes the configuration's mutex, so threads format in parallel and their
// lines don't mix. The proxy puts `errno` back after the prefix and again after the output, so
// logging can stand between a failed call and the check of its error.
static_assert(std::is_trivially_destructible_v<zyt_logging::LogConfig>, "threads may log while the process exits");

// `constinit` makes the build fail if this ever needed code to run at start-up, which would let an
// early logger see it unset. Taking the address of std::cerr is fine before the stream itself is
// constructed. No handler is named, so lines go to the stream.
constinit zyt_logging::LogConfig zyt_logger_config{
    .mutex = {},
    .enabledAreas = zyt_logging::logger_fa_all.areas,
    .maxLevel = zyt_logging::LogLevel::warning,
    .flags = 0,
    .stream = &std::cerr,
};

namespace zyt_logging {
namespace {

/// Removes what lies between the first '<' and the '>' that closes it.
void emptyFirstTemplateArguments(std::string& name)
{
    const size_t open = name.find('<');
    int depth = 0;
    // Counting depth finds the matching bracket: "A<B<int>>::f" becomes "A<>::f". Without a '<',
    // `open` is npos and the loop doesn't start; a bracket that is never closed leaves the name as
    // it was.
    for (size_t at = open; at < name.size(); ++at) {
        if (name[at] == '<') {
            ++depth;
        } else if (name[at] == '>' && --depth == 0) {
            name.erase(open + 1, at - open - 1);
            return;
        }
    }
}

} // namespace

LogDispatcher::Proxy LogDispatcher::operator()() const
{
    // The proxy can't be copied; it is built directly in the caller's place, so its destructor
    // runs once and the line goes out once.
    return Proxy(*this);
}

void LogDispatcher::CreateLogLinePrefix(std::ostream& out) const
{
    // Read once, so that a change by another thread can't affect half a prefix.
    const int flags = config_->flags;
    if ((flags & LOGFLAG_NO_TIME) == 0) {
        timeval now{};
        gettimeofday(&now, nullptr);
        out << zyt::sync::formatTimeOfDay(now.tv_sec, now.tv_usec);
    }
    if ((flags & LOGFLAG_NO_THREADNAME) == 0) {
        if (const auto name = zyt::sync::ThreadName::get())
            out << '/' << *name;
    }
    if ((flags & LOGFLAG_NO_PREFIX) == 0)
        out << prefix_.data();
    out << ": ";
}

void LogDispatcher::SendLogLine(const char* file, int line, const std::string& area, const std::string& message) const
{
    // Another unit's static initialiser may log before anything has set up std::cerr.
    const std::ios_base::Init standardStreams;

    // The handler is called with this mutex held, so calls to it never overlap. With neither
    // handler nor stream the line is dropped.
    zyt::sync::ScopedLock lock(config_->mutex);
    if (config_->handler)
        config_->handler(config_->handlerOpaque, level_, file, line, area.c_str(), message.c_str());
    else if (config_->stream)
        *config_->stream << message << std::flush;
}

LogDispatcher::Proxy::Proxy(const LogDispatcher& dispatcher)
    : dispatcher_(dispatcher), savedErrno_(errno), enabled_(dispatcher.enabled()), flags_(dispatcher.config_->flags)
{
    if (enabled_)
        dispatcher_.CreateLogLinePrefix(text_);
    errno = savedErrno_;
}

LogDispatcher::Proxy::~Proxy()
{
    if (!enabled_)
        return;
    // An exception that left a destructor would end the process.
    try {
        text_ << lineEnd(flags_);
        dispatcher_.SendLogLine(file_, line_, function_, text_.str());
    } catch (const std::exception&) {
        // No memory, or a stream that throws: the line is lost, and there is nowhere left to say so.
    }
    errno = savedErrno_;
}

LogDispatcher::Proxy& LogDispatcher::Proxy::setloc(const char* file, int line, const char* function)
{
    file_ = file;
    line_ = line;
    function_ = function;
    return *this;
}

LogDispatcher::Proxy& LogDispatcher::Proxy::form(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vform(format, arguments);
    va_end(arguments);
    return *this;
}

LogDispatcher::Proxy& LogDispatcher::Proxy::vform(const char* format, va_list arguments)
{
    std::array<char, 512> buffer;
    // A line that is off is not formatted at all. vsnprintf returns a negative value for an
    // encoding error, and then nothing is appended; a text that is too long gives a positive one
    // and is kept in its shortened form.
    if (!enabled_ || !format || std::vsnprintf(buffer.data(), buffer.size(), format, arguments) < 0)
        return *this;
    std::string_view text = buffer.data();
    // The destructor adds the line end, so a newline in the format would leave a blank line.
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    return *this << text;
}

std::string LogDispatcher::Proxy::ExtractName(std::string signature)
{
    // Cutting the parameters and emptying the template arguments come first, as both may contain
    // blanks and "::" that would mislead the searches below. "void zyt::Queue<int>::push(int)"
    // becomes "zyt::Queue<>::push" once the return type is gone, and finally "Queue<>::push".
    signature.resize(std::min(signature.find('('), signature.size()));
    emptyFirstTemplateArguments(signature);

    // The return type, if there is one, ends at the last blank.
    if (const size_t blank = signature.rfind(' '); blank != std::string::npos)
        signature.erase(0, blank + 1);

    const size_t method = signature.rfind("::");
    if (method == std::string::npos || method == 0)
        return signature;
    // Looks for the separator before the class name. "zyt::run" has only one separator and is
    // returned whole.
    const size_t owner = signature.rfind("::", method - 1);
    return owner == std::string::npos ? signature : signature.substr(owner + 2);
}

} // namespace zyt_logging

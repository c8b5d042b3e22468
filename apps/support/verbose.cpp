// Progress lines. Each is built apart and written under one lock, so that the lines of several threads do not mix.
#include "apps/support/verbose.h"

#include <iostream>
#include <mutex>

namespace Verbose {

bool on = false;
std::ostream* cverb = &std::cerr;

Log::Log()
{
    if (on)
        text_.emplace();
}

Log::~Log()
{
    if (!noEol_)
        *this << '\n';
    flush();
}

Log& Log::operator<<(LogNoEol)
{
    noEol_ = true;
    flush();
    return *this;
}

void Log::flush()
{
    static std::mutex streamLock;
    if (!text_)
        return;
    const std::scoped_lock lock(streamLock);
    *cverb << text_->view() << std::flush;
    text_->str({});
}

} // namespace Verbose

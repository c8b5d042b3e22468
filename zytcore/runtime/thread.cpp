// Starting, naming and joining threads; the last error of each.
#include "zytcore/runtime/thread.h"

#include "zytcore/runtime/immortal.h"
#include "zytcore/runtime/logging.h"

#include <sys/prctl.h>

#include <array>
#include <memory>

namespace zyt::sync {
namespace {

using Body = std::function<void()>;

/// Takes over the Body that `argument` points to.
void* runBody(void* argument)
{
    const std::unique_ptr<Body> body(static_cast<Body*>(argument));
    (*body)();
    return nullptr;
}

} // namespace

CThread& CThread::operator=(CThread&& other) noexcept
{
    const auto incoming = std::exchange(other.handle_, {});
    if (handle_) {
        ZYT_LOG(inlog.Error, "IPE: Assigning to a thread that is not terminated!");
        pthread_cancel(*handle_);
        pthread_detach(*handle_);
    }
    handle_ = incoming;
    return *this;
}

void CThread::create(Function function, void* argument)
{
    pthread_t handle{};
    if (const int error = pthread_create(&handle, nullptr, function, argument)) {
        ZYT_LOG(inlog.Error, "pthread_create failed with " << error);
        throw CUDTException(MAJ_SYSTEMRES, MIN_NO_THREAD, 0);
    }
    handle_ = handle;
}

void CThread::join()
{
    if (const int error = handle_ ? pthread_join(*handle_, nullptr) : ESRCH)
        ZYT_LOG(inlog.Error, "pthread_join failed with " << error);
    handle_.reset();
}

ThreadName::ThreadName(const std::string& name) : previous_(get())
{
    if (previous_ && !set(name))
        previous_.reset();
}

ThreadName::~ThreadName()
{
    if (previous_)
        set(*previous_);
}

std::optional<std::string> ThreadName::get()
{
    std::array<char, 16> name{};
    if (prctl(PR_GET_NAME, name.data(), 0, 0, 0) != 0)
        return std::nullopt;
    return name.data();
}

bool ThreadName::set(const std::string& name)
{
    return prctl(PR_SET_NAME, name.c_str(), 0, 0, 0) == 0;
}

bool StartThread(CThread& thread, CThread::Function function, void* argument, const std::string& name)
{
    const ThreadName inherited(name);
    try {
        thread = CThread(function, argument);
        return true;
    } catch (const CUDTException&) {
        return false;
    }
}

bool StartThread(CThread& thread, std::function<void()> body, const std::string& name)
{
    auto handedOver = std::make_unique<Body>(std::move(body));
    if (!StartThread(thread, runBody, handedOver.get(), name))
        return false;
    handedOver.release(); // NOLINT(bugprone-unused-return-value): the new thread owns it now.
    return true;
}

CUDTException& GetThreadLocalError() noexcept
{
    thread_local Immortal<CUDTException> error(MAJ_SUCCESS, MIN_GENERAL, -1);
    return *error;
}

void SetThreadLocalError(const CUDTException& error) noexcept
{
    GetThreadLocalError() = error;
}

} // namespace zyt::sync

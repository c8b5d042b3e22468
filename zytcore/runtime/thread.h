// Named threads, and the last error that each thread keeps for itself.
#pragma once

#include "zytcore/runtime/errors.h"

#include <pthread.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace zyt::sync {

/// The handle of a thread. Going out of scope leaves the thread running, so its owner joins it first.
class CThread {
public:
    using Function = void* (*)(void*);

    CThread() = default;
    CThread(Function function, void* argument) { create(function, argument); }
    CThread(CThread&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    /// Assigning over a thread that has not been joined is an internal error: it is logged, and that thread cancelled.
    CThread& operator=(CThread&& other) noexcept;

    /// Throws CUDTException 3001 if the system refuses.
    void create(Function function, void* argument);
    bool joinable() const { return handle_.has_value(); }
    /// A failure is logged. The handle is empty afterwards in any case.
    void join();

private:
    std::optional<pthread_t> handle_;
};

/// Gives the calling thread a name for the life of this object. Threads started meanwhile inherit it.
class ThreadName {
public:
    [[nodiscard]] explicit ThreadName(const std::string& name);
    ~ThreadName();
    ThreadName(const ThreadName&) = delete;
    ThreadName& operator=(const ThreadName&) = delete;

    /// The calling thread's name, if it can be read.
    static std::optional<std::string> get();
    /// Renames the calling thread; the system keeps the first 15 characters.
    static bool set(const std::string& name);

private:
    std::optional<std::string> previous_;
};

/// Starts a thread that bears `name` from its first instruction. False, with `thread` unchanged, if the system refuses.
bool StartThread(CThread& thread, CThread::Function function, void* argument, const std::string& name);
bool StartThread(CThread& thread, std::function<void()> body, const std::string& name);

/// The calling thread's last error. It needs no memory and is never destroyed, so exit handlers can use it too.
CUDTException& GetThreadLocalError() noexcept;
void SetThreadLocalError(const CUDTException& error) noexcept;

} // namespace zyt::sync

// A call that runs on a thread of its own and is known to have gone to sleep, for testing what ends it.
#pragma once

#include "tests/support/wait.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>

namespace zyt::test {

class BlockedCall {
public:
    /// Returns once the thread sleeps, or the call has ended.
    template <typename Call>
    explicit BlockedCall(Call call)
        : result_(std::async(std::launch::async, [this, call]() -> int {
              thread_ = gettid();
              return call();
          }))
    {
        // Several times in a row, since it may also sleep for a moment on a lock.
        int asleep = 0;
        if (!eventually([&] { return hasEnded() || (asleep = sleeps() ? asleep + 1 : 0) == 5; }))
            throw std::runtime_error("the call spins");
    }

    bool hasEnded() const { return result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

    /// Waits for the end of the call.
    int result() { return result_.get(); }

private:
    bool sleeps() const
    {
        std::string stat;
        std::getline(std::ifstream("/proc/self/task/" + std::to_string(thread_) + "/stat"), stat);
        return stat.find(") S ") != stat.npos;
    }

    std::atomic<pid_t> thread_{0};
    std::future<int> result_;
};

} // namespace zyt::test

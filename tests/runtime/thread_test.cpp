// Named threads and the last error.
#include "zytcore/runtime/thread.h"

#include "tests/runtime/log_redirect.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace zyt::sync {
namespace {

/// While it lives, new threads ask for a stack that the system cannot give.
class NoRoomForThreads {
public:
    // Checks that threads carry their names, that failures to start, join or assign are logged,
    // and that the last error is kept per thread. The class makes thread creation fail by raising
    // the process-wide default stack size, and its destructor sets the usual size again, so it
    // must live only as long as the failure is wanted.
    NoRoomForThreads()
    {
        pthread_getattr_default_np(&defaults_);
        pthread_attr_getstacksize(&defaults_, &usualSize_);
        setStackSize(SIZE_MAX / 4);
    }
    ~NoRoomForThreads()
    {
        // Goes first, since it still uses the attributes that the next call destroys.
        setStackSize(usualSize_);
        pthread_attr_destroy(&defaults_);
    }

private:
    void setStackSize(size_t size)
    {
        pthread_attr_setstacksize(&defaults_, size);
        pthread_setattr_default_np(&defaults_);
    }

    pthread_attr_t defaults_{};
    size_t usualSize_ = 0;
};

TEST(Thread, BearsItsNameWhileTheCallerKeepsItsOwn)
{
    const ThreadName caller("caller");
    // Linux keeps 15 characters of a name: the first fits with its 11, the second is cut from 21.
    for (const std::string name : {"ZYT:RcvQ:w1", "a name of twenty one."}) {
        std::optional<std::string> seen;
        CThread thread;
        const auto readName = [&] { seen = ThreadName::get(); };
        ASSERT_TRUE(StartThread(thread, readName, name));
        EXPECT_EQ(ThreadName::get(), "caller");
        EXPECT_TRUE(thread.joinable());
        thread.join();
        EXPECT_FALSE(thread.joinable());
        // Read only after the join, which orders it after the write in the other thread.
        EXPECT_EQ(seen, name.substr(0, 15));
    }
}

TEST(Thread, FailuresToStartAndToJoinAreLogged)
{
    test::LogRedirect log;
    const ThreadName caller("caller");
    const NoRoomForThreads noRoom;
    const auto captured = std::make_shared<int>();
    CThread thread;

    EXPECT_FALSE(StartThread(
        thread, [captured] {}, "unborn"));
    EXPECT_EQ(log.take(), "*E:ZYT.in: pthread_create failed with " + std::to_string(EAGAIN) + "\n");
    EXPECT_EQ(ThreadName::get(), "caller");
    // The copy of the pointer held by the function that never ran must be gone, or the count would
    // be 2.
    EXPECT_EQ(captured.use_count(), 1);

    thread.join();
    EXPECT_EQ(log.take(), "*E:ZYT.in: pthread_join failed with " + std::to_string(ESRCH) + "\n");
}

TEST(Thread, AssigningOverARunningOneCancelsIt)
{
    static std::atomic<pid_t> sleeper;
    const auto sleepForever = [](void*) -> void* {
        sleeper = gettid();
        // pause() is a cancellation point, so a cancelled thread can leave this endless loop.
        for (;;)
            pause();
    };
    test::LogRedirect log;
    CThread thread;
    // The variable is static and would keep its old value if the test were repeated in one
    // process.
    sleeper = 0;
    thread = CThread(sleepForever, nullptr);
    ASSERT_TRUE(test::eventually([] { return sleeper != 0; }));
    EXPECT_EQ(log.take(), "");

    thread = CThread();
    EXPECT_EQ(log.take(), "*E:ZYT.in: IPE: Assigning to a thread that is not terminated!\n");
    // Signal 0 delivers nothing and only asks whether the thread exists. The end may come a little
    // after the assignment, hence the polling.
    EXPECT_TRUE(test::eventually([] { return tgkill(getpid(), sleeper, 0) != 0; }));
}

TEST(LastError, BelongsToItsThread)
{
    SetThreadLocalError(CUDTException(MAJ_NOTSUP, MIN_BAD_SOCKET_ID, EBADF));
    std::thread([] {
        // A new thread starts without an error, whatever its creator has set.
        EXPECT_EQ(GetThreadLocalError().getErrorCode(), 0);
        SetThreadLocalError(CUDTException(MAJ_AGAIN, MIN_NO_DATA, 0));
    }).join();
    EXPECT_EQ(GetThreadLocalError().getErrorCode(), 5004);
    EXPECT_EQ(GetThreadLocalError().getErrno(), EBADF);
}

} // namespace
} // namespace zyt::sync

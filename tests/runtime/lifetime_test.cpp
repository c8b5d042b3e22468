// The process-wide objects work before the first static initialiser and after the last static destructor.
#include "zytcore/runtime/logging.h"
#include "zytcore/runtime/sync.h"
#include "zytcore/runtime/thread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace zyt::sync {
namespace {

constexpr const char* SWITCH = "ZYT_TEST_LIFETIME";

void useEverything(const char* moment)
{
    CGlobEvent::triggerEvent();
    CGlobEvent::waitForEvent();
    SetThreadLocalError(CUDTException(MAJ_CONNECTION, MIN_BROKEN, 0));
    const std::exception& error = GetThreadLocalError();
    ZYT_LOG(gglog.Error, moment << ' ' << genRandomInt(7, 7) << ' ' << error.what());
}

/// Built before every other static object of the program, and so destroyed after them all.
struct Outermost {
    Outermost()
    {
        if (std::getenv(SWITCH))
            useEverything("early");
    }
    ~Outermost()
    {
        if (std::getenv(SWITCH)) {
            useEverything("late");
            std::thread(useEverything, "thread").join();
        }
    }
};
[[gnu::init_priority(101)]] const Outermost outermost;

TEST(Lifetime, LogEventAndLastErrorOutliveAllStaticObjects)
{
    // This style starts the program anew, so that the child runs the static initialisers.
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    setenv(SWITCH, "1", 1);
    EXPECT_EXIT(std::exit(0), testing::ExitedWithCode(0),
                "early 7 Connection was broken.*late 7 Connection was broken.*thread 7 Connection was broken");
    unsetenv(SWITCH);
}

} // namespace
} // namespace zyt::sync

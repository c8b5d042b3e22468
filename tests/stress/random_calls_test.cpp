// Several threads call the library at random, and the sanitizers judge. For a longer run, start the program by itself:
//
//   ZYT_STRESS_SECONDS=600 ZYT_STRESS_SEED=7 build/tsan/tests/test_stress
//
// The seed fixes what each thread draws, but not how the threads interleave.
#include "tests/stress/caller.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <iostream>

namespace zyt::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t CALLERS = 6;
constexpr ptrdiff_t MAX_THREADS = 200;
constexpr int CHANGES_PER_ROUND = 40;
/// A call that has not returned after this long has its socket closed.
constexpr auto BLOCKING_ALLOWANCE = 200ms;

int fromEnvironment(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text ? std::stoi(text) : fallback;
}

ptrdiff_t entriesOf(const char* folder)
{
    return std::distance(std::filesystem::directory_iterator(folder), {});
}

/// The callers' threads, and one that paces them and ends their blocking calls.
/// Ends the program if any of them hangs.
class Crowd {
public:
    Crowd(Table& table, uint32_t seed)
    {
        for (size_t index = 0; index < CALLERS; ++index) {
            start([this, caller = Caller(table, activities_[index], seed * CALLERS + index)]() mutable {
                while (!stopping_.load(RELAXED))
                    caller.act();
                callersLeft_.fetch_sub(1, RELAXED);
            });
        }
        start([this, &table] { supervise(table); });
    }

    ~Crowd()
    {
        stopping_ = true;
        for (const auto& thread : threads_) {
            await([&] { return thread.wait_for(0s) == std::future_status::ready; });
        }
    }

    /// Returns when every caller has finished another call.
    void awaitProgress() const
    {
        for (const Activity& activity : activities_) {
            const int64_t before = activity.finished.load(RELAXED);
            await([&] { return activity.finished.load(RELAXED) != before; });
        }
    }

    int64_t actions() const
    {
        int64_t sum = 0;
        for (const Activity& activity : activities_)
            sum += activity.finished.load(RELAXED);
        return sum;
    }

private:
    template <typename Body>
    void start(Body body)
    {
        threads_.push_back(std::async(std::launch::async, std::move(body)));
    }

    void supervise(Table& table)
    {
        std::array<int64_t, CALLERS> seen{};
        while (callersLeft_.load(RELAXED) > 0) {
            std::this_thread::sleep_for(BLOCKING_ALLOWANCE);
            // On a busy machine, ports could be opened faster than the collector ends them.
            table.changesAllowed.store(entriesOf("/proc/self/task") < MAX_THREADS ? CHANGES_PER_ROUND : 0, RELAXED);
            for (size_t index = 0; index < CALLERS; ++index) {
                const int64_t finished = activities_[index].finished.load(RELAXED);
                if (std::exchange(seen[index], finished) == finished)
                    closeWithin(activities_[index].socket.load(RELAXED), 0);
            }
        }
    }

    /// On a busy machine a clean-up takes long, but it does not hang as long as the threads grow fewer.
    template <typename Condition>
    void await(Condition condition) const
    {
        for (ptrdiff_t fewest = PTRDIFF_MAX; !eventually(condition);) {
            const ptrdiff_t threads = entriesOf("/proc/self/task");
            if (threads >= std::exchange(fewest, threads))
                reportHang();
        }
    }

    /// Aborts, which leaves the stacks to a debugger or a core file.
    [[noreturn]] void reportHang() const
    {
        std::cerr << "A thread hangs. The callers are at:\n";
        for (const Activity& activity : activities_)
            std::cerr << "  " << activity.name << ", socket " << activity.socket << '\n';
        std::abort();
    }

    std::array<Activity, CALLERS> activities_;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> callersLeft_{CALLERS};
    std::vector<std::future<void>> threads_;
};

/// Also the sockets that were created while the library was stopping.
void stopLibrary(Table& table)
{
    for (const Table::Slot& container : table.containers)
        zyt_epoll_release(container);
    const int64_t starts = (table.restarts + 1) * (CALLERS + 1) + 1;
    zyt_startup();
    for (int64_t count = 0; count < starts; ++count)
        zyt_cleanup();
}

TEST(RandomCalls, NeitherCrashNorHangNorLeak)
{
    const auto end = Clock::now() + std::chrono::seconds(fromEnvironment("ZYT_STRESS_SECONDS", 3));
    const int seed = fromEnvironment("ZYT_STRESS_SEED", 1);
    zyt_setloghandler(nullptr, [](void*, int, const char*, int, const char*, const char*) {});
    // A sanitizer starts a thread of its own with the program's first.
    std::thread([] {}).join();
    const ptrdiff_t descriptors = entriesOf("/proc/self/fd");
    const ptrdiff_t threads = entriesOf("/proc/self/task");

    Table table;
    const auto didEnough = [&] {
        return table.bytesReceived.load(RELAXED) >= 1'000'000 && table.restarts.load(RELAXED) > 0;
    };
    {
        const Crowd crowd(table, seed);
        while (Clock::now() < (didEnough() ? end : end + 4 * PATIENCE))
            crowd.awaitProgress();
        std::cout << "Seed " << seed << ": " << crowd.actions() << " actions, " << table.accepted << " accepted, "
                  << table.bytesReceived << " bytes received, " << table.restarts << " restarts\n";
    }
    EXPECT_TRUE(didEnough());

    stopLibrary(table);
    EXPECT_EQ(entriesOf("/proc/self/fd"), descriptors);
    EXPECT_TRUE(eventually([&] { return entriesOf("/proc/self/task") <= threads; }));
}

} // namespace
} // namespace zyt::test

// What a log statement writes, and when.

// First, so that its macros would break any name of ours that collides with them.
#include <syslog.h>

#include "tests/runtime/log_redirect.h"
#include "zytcore/runtime/thread.h"

#include <gmock/gmock.h>

#include <thread>

namespace zyt_logging {
namespace {

using zyt::test::LogRedirect;

// Checks which log statements give a line, what the line holds, and where it goes. Apart from the
// one on defaults, the tests that write lines redirect the shared configuration into a string,
// change its settings as they need, and rely on the redirect's destructor to put them back for the
// next test. Levels have the numbers of syslog, where a lower one is more severe, so a line passes
// if its level is at most maxLevel and its area is enabled.
static_assert(LogLevel::fatal == LOG_CRIT && LogLevel::error == LOG_ERR && LogLevel::warning == LOG_WARNING &&
              LogLevel::note == LOG_NOTICE && LogLevel::debug == LOG_DEBUG);
static_assert(logger_fa_all.areas == 0x7A0F83E129BF);

// Runs from the least to the most severe level, an order on which the expected texts of the
// callers depend.
void logAtEveryLevel(const Logger& logger)
{
    for (const LogDispatcher* level : {&logger.Debug, &logger.Note, &logger.Warn, &logger.Error, &logger.Fatal})
        ZYT_LOG(*level, "x");
}

TEST(Log, ByDefaultWritesWarningsOfTheLibraryToStandardError)
{
    const zyt::sync::ThreadName name("worker");
    testing::internal::CaptureStderr();
    ZYT_LOG(cnlog.Note, "too detailed");
    // This area is off by default, so not even its fatal line may appear.
    logAtEveryLevel(Logger(LOGFA_APPLOG, zyt_logger_config, "APP"));
    ZYT_LOG(cnlog.Warn, "text " << std::hex << 255);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::MatchesRegex("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}/worker!W:ZYT\\.cn: text ff\n"));
}

TEST(Log, ALineThatIsOffEvaluatesNothing)
{
    LogRedirect log;
    int evaluated = 0;
    // The direct write needs no restoring here, as the redirect saved the old areas when it was
    // built.
    zyt_logger_config.enabledAreas = areaBit(LOGFA_EPOLL_API);
    ZYT_LOG(ealog.Note, ++evaluated);
    // Fatal passes the level check, so only the disabled area holds this line back.
    ZYT_LOGF(cnlog.Fatal, "%d", ++evaluated);
    ealog.Note() << "nor does a proxy write";
    // The first increment that may run: a 1 in the output proves that the two earlier arguments
    // were not evaluated.
    ZYT_LOG(ealog.Warn, ++evaluated);
    EXPECT_EQ(log.take(), "!W:ZYT.ea: 1\n");
}

TEST(Log, EachFlagDropsItsPiece)
{
    LogRedirect log;
    const zyt::sync::ThreadName name("worker");
    // By these texts 1 drops the time, 2 the thread name, 4 the mark with the logger's name, and 8
    // the final newline.
    const std::pair<int, const char*> cases[]{
        {1, "/worker*E:ZYT.gg: a1\n"}, {1 | 2, "*E:ZYT.gg: a1\n"}, {1 | 4, "/worker: a1\n"}, {1 | 2 | 4 | 8, ": a1"}};
    for (const auto& [flags, line] : cases) {
        zyt_logger_config.flags = flags;
        ZYT_LOG(gglog.Error, 'a' << 1);
        EXPECT_EQ(log.take(), line);
        gglog.Error.PrintLogLine("file", 1, "function", 'a', 1);
        EXPECT_EQ(log.take(), line);
    }
}

TEST(Log, ShowsTheLoggersNameWhereItFitsBesideTheMark)
{
    LogRedirect log;
    // Without this the debug and note lines would be dropped at the default level.
    zyt_logger_config.maxLevel = LogLevel::debug;
    // Mark and name may fill 30 characters together: a two-character mark leaves room for 28, the
    // nine characters of the fatal mark for 21. A longer name is left out whole, not cut.
    for (const size_t length : {21, 22, 28, 29}) {
        const std::string name(length, 'n');
        logAtEveryLevel(Logger(LOGFA_CONN, zyt_logger_config, name.c_str()));
        std::string expected;
        for (const std::string mark : {" D", ".N", "!W", "*E", "!!FATAL!!"})
            expected += mark + (length <= (mark.size() == 2 ? 28 : 21) ? ":" + name : "") + ": x\n";
        EXPECT_EQ(log.take(), expected);
    }
    ZYT_LOG(Logger(LOGFA_CONN, zyt_logger_config).Error, "nameless");
    EXPECT_EQ(log.take(), "*E: nameless\n");
}

TEST(Log, AHandlerTakesThePlaceOfTheStreamAndCannotChangeErrno)
{
    LogRedirect log;
    std::ostringstream calls;
    zyt_logger_config.handlerOpaque = &calls;
    zyt_logger_config.handler = [](void* opaque, int level, const char* file, int line, const char* area,
                                   const char* message) {
        *static_cast<std::ostream*>(opaque) << level << '|' << file << '|' << line << '|' << area << '|' << message;
        errno = EIO;
    };
    errno = EPIPE;
    // Must stay directly above the log statement, whose line number it predicts.
    const int line = __LINE__ + 1;
    ZYT_LOG(smlog.Error, "text");
    EXPECT_EQ(errno, EPIPE);
    // TestBody is the function into which GoogleTest puts the body of a test.
    EXPECT_EQ(calls.str(), "3|" __FILE__ "|" + std::to_string(line) + "|TestBody|*E:ZYT.sm: text\n");

    zyt_logger_config.handler = nullptr;
    zyt_logger_config.stream = nullptr;
    ZYT_LOG(smlog.Error, "goes nowhere");
    EXPECT_EQ(log.take(), "");
}

TEST(Log, FormattedTextIsCutAndLosesOneFinalNewline)
{
    LogRedirect log;
    // At most 511 characters survive. Only one newline is taken off, so the second of two stays in
    // the text before the line's own.
    const std::pair<std::string, std::string> cases[]{
        {"", ""}, {"a\n", "a"}, {"a\n\n", "a\n"}, {std::string(600, 'x'), std::string(511, 'x')}};
    for (const auto& [text, shown] : cases) {
        ZYT_LOGF(cnlog.Error, "%s", text.c_str());
        EXPECT_EQ(log.take(), "*E:ZYT.cn: " + shown + "\n");
    }
}

TEST(Log, LinesStayWholeWhileThreadsWriteAndSettingsChange)
{
    constexpr int LINES = 300;
    const std::string line = "*E:ZYT.cn: one whole line\n";
    LogRedirect log;
    const auto write = [] {
        // The flush in mid-message would let another thread's text in between if pieces went
        // straight to the stream.
        for (int i = 0; i < LINES; ++i)
            ZYT_LOG(cnlog.Error, "one " << std::flush << "whole line");
    };
    std::thread first(write);
    std::thread second(write);
    std::string expected;
    for (int i = 0; i < 2 * LINES; ++i) {
        zyt::sync::ScopedLock lock(zyt_logger_config.mutex);
        zyt_logger_config.maxLevel = LogLevel::error + i % 2;
        // The area of these lines stays enabled while another bit wanders, and the level never
        // falls below error, so all 600 lines are due.
        zyt_logger_config.enabledAreas = areaBit(LOGFA_CONN) | areaBit(i % LOGFA_COUNT);
        expected += line;
    }
    first.join();
    second.join();
    EXPECT_EQ(log.take(), expected);
}

// A signature loses its return type, outer namespaces, template arguments and parameters. Colons
// inside template arguments, as in a::b, must not be mistaken for the end of a class name.
TEST(Log, ShortensASignatureToClassAndMethod)
{
    const std::pair<const char*, const char*> cases[]{
        {"void zyt::CUDT::close(std::string)", "CUDT::close"},
        {"int zyt::Cache<std::pair<int, a::b> >::find(int) const", "Cache<>::find"},
        {"CUDT::CUDT()", "CUDT::CUDT"},
        {"int main()", "main"},
        {"", ""},
    };
    for (const auto& [signature, name] : cases)
        EXPECT_EQ(LogDispatcher::Proxy::ExtractName(signature), name);
}

} // namespace
} // namespace zyt_logging

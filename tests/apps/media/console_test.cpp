#include "tests/apps/media/fixtures.h"
#include "zytcore/runtime/descriptor.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <numeric>

namespace zyt::test {
namespace {

/// Puts a file in the place of standard input or output.
class Redirection {
public:
    Redirection(int standard, const Descriptor& file) : standard_(standard), saved_(::dup(standard))
    {
        std::fflush(stdout);
        ::dup2(file.get(), standard);
    }

    ~Redirection()
    {
        std::fflush(stdout);
        ::dup2(saved_.get(), standard_);
        std::clearerr(stdin);
        std::clearerr(stdout);
        std::cin.clear();
        std::cout.clear();
    }

private:
    int standard_;
    Descriptor saved_;
};

using ConsoleMedia = MediaTest;

TEST_F(ConsoleMedia, CarryAnInputOfAnyLengthWhole)
{
    const std::vector<int> cases[] = {{1316, 1316, 369}, {1316, 1316, 0}, {1}, {0}};
    for (const std::vector<int>& expectedCounts : cases) {
        const Bytes sent = randomBytes(std::accumulate(expectedCounts.begin(), expectedCounts.end(), 0));
        const Descriptor input(::memfd_create("input", 0));
        ASSERT_EQ(::pwrite(input.get(), sent.data(), sent.size(), 0), std::ssize(sent));
        const Redirection redirection(STDIN_FILENO, input);

        testing::internal::CaptureStdout();
        const auto source = Source::Create("file://con");
        const auto target = Target::Create("file://console");
        std::vector<int> counts;
        MediaPacket packet;
        while (source->IsOpen()) {
            counts.push_back(source->Read(1316, packet));
            write(*target, packet.payload);
        }
        const std::string output = testing::internal::GetCapturedStdout();

        EXPECT_EQ(Bytes(output.begin(), output.end()), sent);
        EXPECT_EQ(counts, expectedCounts);
        EXPECT_EQ(packet.time > 0, !sent.empty());
        EXPECT_TRUE(source->End());
        EXPECT_EQ(source->Read(1316, packet), 0);
        EXPECT_TRUE(packet.payload.empty());
    }
}

TEST_F(ConsoleMedia, AFailedWriteBreaksTheTarget)
{
    const auto target = Target::Create("file://con");
    EXPECT_TRUE(target->IsOpen());
    EXPECT_FALSE(target->Broken());

    const Bytes moreThanIsBuffered = randomBytes(1 << 20);
    auto full = std::make_optional<Redirection>(STDOUT_FILENO, Descriptor(::open("/dev/full", O_WRONLY)));
    const int result = target->Write(moreThanIsBuffered.data(), moreThanIsBuffered.size(), 0);
    const bool broken = target->Broken();
    const bool open = target->IsOpen();
    full.reset();

    EXPECT_EQ(result, -1);
    EXPECT_TRUE(broken);
    EXPECT_FALSE(open);
}

TEST_F(ConsoleMedia, TheTargetDoesNotShareItsStreamWithText)
{
    const auto create = [] { return failureOf([] { Target::Create("file://con"); }); };
    const auto expectRefusal = [&] { EXPECT_EQ(create(), "argument: incorrect parameter combination"); };

    Verbose::cverb = &std::cout;
    EXPECT_EQ(create(), "nothing");
    Verbose::on = true;
    EXPECT_EQ(standardErrorOf(expectRefusal),
              "ERROR: file://con with -v or -r or -s would result in mixing the data and text info.\n"
              "ERROR: HINT: you can stream through a FIFO (named pipe)\n");
    Verbose::cverb = &std::cerr;
    EXPECT_EQ(create(), "nothing");
    g_stats_are_printed_to_stdout = true;
    expectRefusal();
}

} // namespace
} // namespace zyt::test

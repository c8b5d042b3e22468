/*
 * Checks how log levels and functional areas are parsed from text, and how the verbose log writes
 * its lines. The parsers report bad input on standard error, which is captured and compared along
 * with their results. The verbose log keeps its switch and its stream in static members, so the
 * fixture sets the stream and puts both back.
 */
#include "apps/support/log_options.h"
#include "apps/support/verbose.h"

#include <gtest/gtest.h>

#include <iostream>
#include <thread>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using Areas = std::set<zyt_logging::LogFA>;

TEST(LogOptions, LevelIsANameOrANumber)
{
    // Case does not matter, and "3x" is read up to its first non-digit. 1 and 8 are no levels, so
    // they fall back to 2 with a complaint, while an empty text gives 2 silently.
    const struct {
        const char* text;
        int level;
        const char* complaint = "";
    } cases[] = {
        {"", 2},
        {"DEBUG", 7},
        {"warn", 4},
        {"emerg", 0},
        {"7", 7},
        {"3x", 3},
        {"1", 2, "ERROR: Invalid loglevel number: 1 - fallback to FATAL\n"},
        {"8", 2, "ERROR: Invalid loglevel number: 8 - fallback to FATAL\n"},
        {"Bogus", 2, "ERROR: Invalid loglevel spec: bogus - fallback to FATAL\n"},
    };
    for (const auto& row : cases) {
        CaptureStderr();
        EXPECT_EQ(ZytParseLogLevel(row.text), row.level) << row.text;
        EXPECT_EQ(GetCapturedStderr(), row.complaint);
    }
}

TEST(LogOptions, AreasAreNamedInAList)
{
    CaptureStderr();
    // Empty items are skipped, and only the hyphenated spelling is known here. Given a set, as in
    // the next call, the parser puts unknown names there instead of printing them.
    EXPECT_EQ(ZytParseLogFA(",api-ctrl,,Conn,api_ctrl,applog"), (Areas{2, 10, 11}));
    std::set<std::string> unknown;
    EXPECT_EQ(ZytParseLogFA("ALL", &unknown), Areas{});
    EXPECT_EQ(unknown, std::set<std::string>{"all"});
    EXPECT_EQ(GetCapturedStderr(), "ERROR: Invalid log functional area spec: 'api_ctrl' - skipping\n");

    const Areas all = ZytParseLogFA("all");
    EXPECT_EQ(all.size(), 27U);
    // "all" leaves out the general area, so this one has to be looked up in the list.
    EXPECT_FALSE(all.contains(ZytLogFAList().at("general")));
}

TEST(LogOptions, AnAreaNameHoldsOnlyLettersAndUnderscores)
{
    LogFANames names;
    names.Install("Api_Ctrl", 50);
    // Installing lowers the case and turns the underscore into a hyphen.
    EXPECT_EQ(names.areas().at("api-ctrl"), 50);
    EXPECT_THROW(names.Install("area2", 51), std::invalid_argument);
}

TEST(LogOptions, SpecsAreSortedIntoTwoLists)
{
    std::string enable;
    std::string disable;
    // "~" disables; "+" or no sign enables. The empty spec stays as an empty item, hence the two
    // commas.
    ParseLogFASpec({"+conn", "~tsbpd", "", "xtimer"}, enable, disable);
    EXPECT_EQ(enable, "conn,,xtimer");
    EXPECT_EQ(disable, "tsbpd");
}

class VerboseOutput : public testing::Test {
protected:
    VerboseOutput() { Verbose::cverb = &written; }
    // The stream dies with the fixture, so the static pointer must not keep its address.
    ~VerboseOutput() override
    {
        Verbose::on = false;
        Verbose::cverb = &std::cerr;
    }

    std::stringstream written;
};

TEST_F(VerboseOutput, IsWrittenOnlyWhileOn)
{
    Verbose::Log() << "unseen";
    Verbose::on = true;
    // The line end is written when the temporary log object is destroyed, unless LogNoEol was
    // passed to it, even if more text follows.
    Verbose::Log() << "count " << 1 << Verbose::LogNoEol{} << ',';
    Verbose::Log() << 2;
    EXPECT_EQ(written.str(), "count 1,2\n");
}

TEST_F(VerboseOutput, KeepsTheLinesOfThreadsApart)
{
    Verbose::on = true;
    const auto write = [](char c) {
        for (int i = 0; i < 5000; ++i)
            Verbose::Log() << c << c << c;
    };
    std::thread other(write, 'a');
    write('b');
    other.join();

    // Counting by content reveals mixing: a line such as "aab" would add a third key.
    std::map<std::string, int> lines;
    for (std::string line; std::getline(written, line);)
        ++lines[line];
    EXPECT_EQ(lines, (std::map<std::string, int>{{"aaa", 5000}, {"bbb", 5000}}));
}

} // namespace

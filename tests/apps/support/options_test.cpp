/*
 * Checks the command-line parser: how arguments are divided among options, how their values are
 * read back, and how a help text decides what an option takes. The tables pair an input with its
 * whole expected result, so a value that lands under the wrong name shows up as well as a missing
 * one.
 */
#include "apps/support/options.h"

#include <gtest/gtest.h>

namespace {

// Parses with one option of each kind. "program" fills the place of argv[0], which the parser
// passes over.
OptionMap split(std::vector<const char*> arguments)
{
    const OptionName none{"v"};
    const OptionName one{"ll", "loglevel"};
    const OptionName many{"x"};
    arguments.insert(arguments.begin(), "program");
    return ProcessOptions(arguments.data(), static_cast<int>(arguments.size()),
                          {{&none, NO_VALUE}, {&one, ONE_VALUE}, {&many, MANY_VALUES}});
}

TEST(Options, GiveEachValueToItsOption)
{
    // Free arguments go under the empty name, and an option is stored under the name that was
    // typed. An attached value, as in "-x:1", is the only one, so the "2" after it is free. A
    // colon splits before a space does: "-x y:z" becomes the name "x y". "-5" counts as a value, a
    // repeated option keeps its last value, and "--" ends the values of -x and makes the later
    // "-v" free.
    const struct {
        std::vector<const char*> arguments;
        OptionMap expected;
    } cases[] = {
        {{}, {}},
        {{"a", "-v", "b"}, {{"", {"a", "b"}}, {"v", {}}}},
        {{"-loglevel", "debug", "extra"}, {{"", {"extra"}}, {"loglevel", {"debug"}}}},
        {{"-x", "1", "2", "3", "-v"}, {{"x", {"1", "2", "3"}}, {"v", {}}}},
        {{"-x:1", "2"}, {{"", {"2"}}, {"x", {"1"}}}},
        {{"-ll a b", "-x y:z"}, {{"ll", {"a b"}}, {"x y", {"z"}}}},
        {{"-ll:", "free"}, {{"", {"free"}}, {"ll", {}}}},
        {{"-ll", "-5", "-", ""}, {{"", {"-", ""}}, {"ll", {"-5"}}}},
        {{"-ll", "a", "-ll", "b"}, {{"ll", {"b"}}}},
        {{"-zz", "7", "--v"}, {{"", {"7"}}, {"zz", {}}, {"-v", {}}}},
        {{"-x", "--", "-v", "--"}, {{"", {"-v", "--"}}, {"x", {}}}},
    };
    for (const auto& row : cases)
        EXPECT_EQ(split(row.arguments), row.expected) << testing::PrintToString(row.arguments);
}

TEST(Options, ReadBackUnderTheAlphabeticallyFirstNamePresent)
{
    const OptionName level{"loglevel", "ll"};
    EXPECT_EQ(Option<OutString>({{"ll", {"a", "b"}}, {"loglevel", {"c"}}}, "none", level), "a b");
    // An option present without values gives an empty text, not the default.
    EXPECT_EQ(Option<OutString>({{"loglevel", {}}}, "none", level), "");
    EXPECT_EQ(Option<OutString>({{"other", {"c"}}}, "none", level), "none");
}

TEST(Options, HelpTextGivesTheKindAndTheHelpLine)
{
    // Three dots right before the first closing bracket mean many values; "<..> b...>" has two
    // there and takes one. Without a closing bracket the argument ends at the first space.
    const struct {
        const char* help;
        OptionKind kind;
        const char* line;
    } cases[] = {
        {"", NO_VALUE, "\t-x - (Undocumented)"},
        {" be loud", NO_VALUE, "\t-x - be loud"},
        {"word", NO_VALUE, "\t-x -word"},
        {"N times", NO_VALUE, "\t-x N - times"},
        {"<a level> to log", ONE_VALUE, "\t-x <a level> - to log"},
        {"<..> b...>", ONE_VALUE, "\t-x <..> - b...>"},
        {"<open end", ONE_VALUE, "\t-x <open - end"},
        {"<file...> inputs", MANY_VALUES, "\t-x <file...> - inputs"},
        {"[a b] extras", MANY_VALUES, "\t-x [a b] - extras"},
    };
    for (const auto& row : cases) {
        OptionName option{"x", "a"};
        option.helpText = row.help;
        EXPECT_EQ(OptionName::DetermineTypeFromHelpText(row.help), row.kind) << row.help;
        EXPECT_EQ(OptionHelpItem(option), row.line);
    }
}

} // namespace

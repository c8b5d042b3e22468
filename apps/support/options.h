// Splitting a command line into options and their values. Keeps no state; runs on any thread.
#pragma once

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

/// The values that followed each option, by its name without the dash. The free arguments are under the empty name.
using OptionMap = std::map<std::string, std::vector<std::string>>;

/// How many of the arguments that follow an option belong to it.
enum OptionKind { NO_VALUE, ONE_VALUE, MANY_VALUES };

/// The names under which one option can be given.
struct OptionName {
    /// The first name is the main one; there must be at least one.
    OptionName(std::initializer_list<std::string> allNames) : mainName(*allNames.begin()), names(allNames) {}

    /// The kind that the start of a help text implies: "<level>" is one value, "<name...>" and "[name]" are many.
    static OptionKind DetermineTypeFromHelpText(const std::string& helpText);

    std::string helpText;
    std::string mainName;
    std::set<std::string> names;
};

struct OptionScheme {
    const OptionName* option;
    OptionKind kind;
};

/// Never rejects a command line. An option that the scheme does not list takes no argument, but any option can carry
/// a value as "-name:value". A repeated option keeps its last values, and everything after "--" is free.
OptionMap ProcessOptions(const char* const* argv, int argc, const std::vector<OptionScheme>& scheme);

std::string Join(const std::vector<std::string>& texts, const std::string& separator);

/// Makes `Option` return the values as one text, joined by blanks.
struct OutString {
    using type = std::string;
    static type convert(const std::vector<std::string>& values) { return Join(values, " "); }
};

/// The value given under the alphabetically first of the option's names that is present, else `fallback`.
template <typename Out>
typename Out::type Option(const OptionMap& options, const typename Out::type& fallback, const OptionName& option)
{
    for (const std::string& name : option.names) {
        if (const auto found = options.find(name); found != options.end())
            return Out::convert(found->second);
    }
    return fallback;
}

/// One line of a help screen, without its line end.
std::string OptionHelpItem(const OptionName& option);

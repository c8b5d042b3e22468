// Splitting a command line, and the lines of a help screen.
#include "apps/support/options.h"

#include <string_view>

namespace {

constexpr size_t npos = std::string::npos;

/// A lone dash and a negative number are values.
bool looksLikeOption(std::string_view argument)
{
    return argument.size() > 1 && argument[0] == '-' && (argument[1] < '0' || argument[1] > '9');
}

OptionKind kindOf(const std::string& name, const std::vector<OptionScheme>& scheme)
{
    for (const OptionScheme& entry : scheme) {
        if (entry.option->names.contains(name))
            return entry.kind;
    }
    return NO_VALUE;
}

/// Where the next value goes. The default is the free arguments.
struct Receiver {
    std::string name;
    OptionKind kind = MANY_VALUES;
};

/// Enters the option `text`, which has lost its dash, into `options`.
Receiver beginOption(const std::string& text, const std::vector<OptionScheme>& scheme, OptionMap& options)
{
    const size_t colon = text.find(':');
    const size_t cut = colon != npos ? colon : text.find(' ');
    const std::string name = text.substr(0, cut);

    std::vector<std::string>& values = options[name];
    values.clear();
    if (cut != npos && cut + 1 < text.size())
        values.push_back(text.substr(cut + 1));

    const OptionKind kind = cut != npos ? NO_VALUE : kindOf(name, scheme);
    return kind == NO_VALUE ? Receiver{} : Receiver{name, kind};
}

/// The length of the part of a help text that describes the option's argument; 0 if there is none.
size_t argumentLength(const std::string& help)
{
    const size_t closer = help.starts_with('<') ? help.find('>') : help.starts_with('[') ? help.find(']') : npos;
    if (closer != npos)
        return closer + 1;
    const size_t blank = help.find(' ');
    return blank == npos ? 0 : blank;
}

} // namespace

OptionMap ProcessOptions(const char* const* argv, int argc, const std::vector<OptionScheme>& scheme)
{
    OptionMap options;
    Receiver receiver;
    bool optionsAllowed = true;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (!optionsAllowed || !looksLikeOption(argument)) {
            options[receiver.name].push_back(argument);
            if (receiver.kind == ONE_VALUE)
                receiver = {};
        } else if (argument == "--") {
            optionsAllowed = false;
            receiver = {};
        } else {
            receiver = beginOption(argument.substr(1), scheme, options);
        }
    }
    return options;
}

std::string Join(const std::vector<std::string>& texts, const std::string& separator)
{
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            joined += separator;
        joined += texts[i];
    }
    return joined;
}

OptionKind OptionName::DetermineTypeFromHelpText(const std::string& helpText)
{
    if (helpText.starts_with('['))
        return MANY_VALUES;
    if (!helpText.starts_with('<'))
        return NO_VALUE;
    const size_t closer = helpText.find('>');
    return closer != npos && helpText.substr(0, closer).ends_with("...") ? MANY_VALUES : ONE_VALUE;
}

std::string OptionHelpItem(const OptionName& option)
{
    const std::string help = option.helpText.empty() ? " (Undocumented)" : option.helpText;
    const size_t length = argumentLength(help);
    std::string line = "\t-" + option.mainName;
    if (length > 0)
        line.append(" ").append(help, 0, length);
    return line + " -" + help.substr(length);
}

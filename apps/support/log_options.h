// Log levels and functional areas as a user writes them. The tables never change; runs on any thread.
#pragma once

#include <zyt/logging.h>

#include <map>
#include <set>
#include <string>
#include <vector>

/// The functional areas by their names on the command line. Starts with all the built-in ones.
class LogFANames {
public:
    LogFANames();

    /// Adds or replaces an area, under its name in lower case and with '-' for '_'.
    /// Throws std::invalid_argument if the name holds anything but letters and '_'.
    void Install(const std::string& name, int area);

    const std::map<std::string, int>& areas() const { return areas_; }

private:
    std::map<std::string, int> areas_;
};

/// The built-in areas.
std::map<std::string, int> ZytLogFAList();

/// The level for a syslog name in any case, or for a number from 2 to 7. Anything else gives the fatal level and,
/// unless the text is empty, a message on standard error.
zyt_logging::LogLevel::type ZytParseLogLevel(const std::string& text);

/// The areas of a comma-separated list of names; "all" is every area but "general". Other names go into `unknown`,
/// or are reported on standard error if that is null.
std::set<zyt_logging::LogFA> ZytParseLogFA(const std::string& list, std::set<std::string>* unknown = nullptr);

/// Sorts "name" and "+name" into the comma-separated list `enable`, and "~name" into `disable`.
void ParseLogFASpec(const std::vector<std::string>& specs, std::string& enable, std::string& disable);

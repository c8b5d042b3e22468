// Log levels and functional areas as a user writes them.
#include "apps/support/log_options.h"

#include "apps/support/options.h"
#include "apps/support/text.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

using namespace zyt_logging;

namespace {

struct Named {
    const char* name;
    int number;
};

constexpr Named zyt_level_names[] = {
    {"emerg", 0}, {"panic", 0},   {"alert", 1}, {"crit", 2},   {"fatal", 2}, {"err", 3},   {"error", 3},
    {"warn", 4},  {"warning", 4}, {"note", 5},  {"notice", 5}, {"info", 6},  {"debug", 7},
};

constexpr Named BUILT_IN_AREAS[] = {
    {"GENERAL", LOGFA_GENERAL},   {"SOCKMGMT", LOGFA_SOCKMGMT},   {"CONN", LOGFA_CONN},
    {"XTIMER", LOGFA_XTIMER},     {"TSBPD", LOGFA_TSBPD},         {"RSRC", LOGFA_RSRC},
    {"CONGEST", LOGFA_CONGEST},   {"PFILTER", LOGFA_PFILTER},     {"API_CTRL", LOGFA_API_CTRL},
    {"QUE_CTRL", LOGFA_QUE_CTRL}, {"EPOLL_UPD", LOGFA_EPOLL_UPD}, {"API_RECV", LOGFA_API_RECV},
    {"BUF_RECV", LOGFA_BUF_RECV}, {"QUE_RECV", LOGFA_QUE_RECV},   {"CHN_RECV", LOGFA_CHN_RECV},
    {"GRP_RECV", LOGFA_GRP_RECV}, {"API_SEND", LOGFA_API_SEND},   {"BUF_SEND", LOGFA_BUF_SEND},
    {"QUE_SEND", LOGFA_QUE_SEND}, {"CHN_SEND", LOGFA_CHN_SEND},   {"GRP_SEND", LOGFA_GRP_SEND},
    {"INTERNAL", LOGFA_INTERNAL}, {"QUE_MGMT", LOGFA_QUE_MGMT},   {"CHN_MGMT", LOGFA_CHN_MGMT},
    {"GRP_MGMT", LOGFA_GRP_MGMT}, {"EPOLL_API", LOGFA_EPOLL_API}, {"ORUCRYPT", LOGFA_ORUCRYPT},
    {"APPLOG", LOGFA_APPLOG},
};

const LogFANames& zyt_transmit_logfa_names()
{
    static const LogFANames names;
    return names;
}

LogLevel::type fallBackToFatal(const char* kind, const std::string& text)
{
    std::cerr << "ERROR: Invalid loglevel " << kind << ": " << text << " - fallback to FATAL\n";
    return LogLevel::fatal;
}

} // namespace

LogFANames::LogFANames()
{
    for (const Named& area : BUILT_IN_AREAS)
        Install(area.name, area.number);
}

void LogFANames::Install(const std::string& name, int area)
{
    std::string key = ToLower(name);
    if (key.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string::npos)
        throw std::invalid_argument(
            "Wrong FA name - please check the definition in scripts/generate-logging-defs file");
    std::replace(key.begin(), key.end(), '_', '-');
    areas_[key] = area;
}

std::map<std::string, int> ZytLogFAList()
{
    return zyt_transmit_logfa_names().areas();
}

LogLevel::type ZytParseLogLevel(const std::string& text)
{
    if (text.empty())
        return LogLevel::fatal;

    if (text[0] >= '0' && text[0] <= '9') {
        const long number = std::strtol(text.c_str(), nullptr, 10);
        if (number < LogLevel::fatal || number > LogLevel::debug)
            return fallBackToFatal("number", text);
        return static_cast<LogLevel::type>(number);
    }

    const std::string name = ToLower(text);
    for (const Named& level : zyt_level_names) {
        if (name == level.name)
            return static_cast<LogLevel::type>(level.number);
    }
    return fallBackToFatal("spec", name);
}

std::set<LogFA> ZytParseLogFA(const std::string& list, std::set<std::string>* unknown)
{
    const std::map<std::string, int>& known = zyt_transmit_logfa_names().areas();
    std::set<LogFA> areas;
    if (list == "all") {
        for (const auto& [name, area] : known)
            areas.insert(area);
        areas.erase(LOGFA_GENERAL);
        return areas;
    }

    for (const std::string& name : Split(ToLower(list), ',')) {
        if (name.empty())
            continue;
        if (const auto found = known.find(name); found != known.end())
            areas.insert(found->second);
        else if (unknown)
            unknown->insert(name);
        else
            std::cerr << "ERROR: Invalid log functional area spec: '" << name << "' - skipping\n";
    }
    return areas;
}

void ParseLogFASpec(const std::vector<std::string>& specs, std::string& enable, std::string& disable)
{
    std::vector<std::string> on;
    std::vector<std::string> off;
    for (const std::string& spec : specs) {
        if (spec.starts_with('~'))
            off.push_back(spec.substr(1));
        else
            on.push_back(spec.substr(spec.starts_with('+') ? 1 : 0));
    }
    enable = Join(on, ",");
    disable = Join(off, ",");
}

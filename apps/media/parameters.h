// Reading the parameters of a medium's URI. Runs on any thread.
#pragma once

#include "apps/support/uri.h"

#include <optional>
#include <string>

inline std::optional<std::string> findParameter(const Parameters& parameters, const std::string& key)
{
    const auto found = parameters.find(key);
    return found == parameters.end() ? std::nullopt : std::optional(found->second);
}

/// As `findParameter`, and removes the entry.
inline std::optional<std::string> takeParameter(Parameters& parameters, const std::string& key)
{
    std::optional<std::string> value = findParameter(parameters, key);
    parameters.erase(key);
    return value;
}

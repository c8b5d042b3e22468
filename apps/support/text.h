// Small operations on texts that the parsers of this folder share. Runs on any thread.
#pragma once

#include <string>
#include <vector>

/// Only the letters A to Z change, whatever the locale.
std::string ToLower(std::string text);

/// The pieces between the separators, empty ones included.
std::vector<std::string> Split(const std::string& text, char separator);

// Hiding the values of "passphrase" and "password" in whatever is shown to a person. Runs on any thread.
#pragma once

#include <string>

/// The value to show for a parameter: "***" if `key` names a secret, else `value`.
std::string MaskSecret(const std::string& key, const std::string& value);

/// The URI text with "***" for its secret parameters and for the password before an '@'.
std::string MaskSecrets(const std::string& uri);

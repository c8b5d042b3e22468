// Hiding secrets. The rules are wider than those of the parser, because a mistyped URI still holds a real secret.
#include "apps/support/secrets.h"

#include "apps/support/text.h"

#include <algorithm>
#include <array>

namespace {

constexpr size_t npos = std::string::npos;
constexpr const char* MASK = "***";
constexpr std::array<const char*, 2> SECRET_KEYS{"passphrase", "password"};

void maskParameter(std::string& uri, const std::string& key)
{
    const std::string marker = key + '=';
    for (size_t at = 0; (at = ToLower(uri).find(marker, at)) != npos;) {
        at += marker.size();
        uri.replace(at, std::min(uri.find('&', at), uri.size()) - at, MASK);
    }
}

void maskUserPassword(std::string& uri)
{
    const std::string address = uri.substr(0, uri.find('?'));
    const size_t scheme = address.find("://");
    const size_t colon = address.find(':', scheme == npos ? 0 : scheme + 1);
    if (const size_t at = address.rfind('@'); at != npos && colon < at)
        uri.replace(colon + 1, at - colon - 1, MASK);
}

} // namespace

std::string MaskSecret(const std::string& key, const std::string& value)
{
    return std::find(SECRET_KEYS.begin(), SECRET_KEYS.end(), ToLower(key)) != SECRET_KEYS.end() ? MASK : value;
}

std::string MaskSecrets(const std::string& uri)
{
    std::string shown = uri;
    for (const char* key : SECRET_KEYS)
        maskParameter(shown, key);
    maskUserPassword(shown);
    return shown;
}

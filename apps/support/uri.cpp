// Splitting an endpoint text. `host_` starts as all that precedes the query, and each step cuts its part off.
#include "apps/support/uri.h"

#include "apps/support/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr size_t npos = std::string::npos;

struct Scheme {
    std::string_view name;
    UriParser::Type type;
};

constexpr std::array<Scheme, 7> types{{
    {"file", UriParser::URI_FILE},
    {"udp", UriParser::URI_UDP},
    {"tcp", UriParser::URI_TCP},
    {"zyt", UriParser::URI_ZYT},
    {"rtmp", UriParser::URI_RTMP},
    {"http", UriParser::URI_HTTP},
    {"rtp", UriParser::URI_RTP},
}};

UriParser::Type typeOf(const std::string& scheme)
{
    const auto row = std::find_if(types.begin(), types.end(), [&](const Scheme& s) { return s.name == scheme; });
    return row == types.end() ? UriParser::URI_UNKNOWN : row->type;
}

bool isPositiveNumber(const std::string& text)
{
    char* end = nullptr;
    return std::strtol(text.c_str(), &end, 10) > 0 && end == text.c_str() + text.size();
}

} // namespace

void UriParser::Parse(const std::string& text, DefaultExpect expect)
{
    UriParser parts;
    parts.uri_ = text;
    parts.expect_ = expect;
    parts.split();
    *this = std::move(parts);
}

void UriParser::split()
{
    const size_t question = uri_.find('?');
    host_ = uri_.substr(0, question);
    cutScheme();
    const size_t bracket = host_.find('[');
    cutPath(bracket);
    cutUser();
    cutPort(bracket);
    if (port_.empty() && isPositiveNumber(host_))
        port_.swap(host_);
    if (question != npos)
        readQuery(uri_.substr(question + 1));
    settleFilePath();
    type_ = typeOf(scheme_);
}

void UriParser::cutScheme()
{
    constexpr std::string_view separator = "://";
    if (const size_t end = host_.find(separator); end != npos) {
        scheme_ = ToLower(host_.substr(0, end));
        host_.erase(0, end + separator.size());
    }
}

void UriParser::cutPath(size_t bracket)
{
    const size_t closer = host_.find(']', bracket);
    if (const size_t slash = host_.find('/', closer == npos ? 0 : closer); slash != npos) {
        path_ = host_.substr(slash);
        host_.erase(slash);
    }
}

void UriParser::cutUser()
{
    const size_t at = host_.find('@');
    if (at == npos)
        return;
    if (at == 0) {
        query_["multicast"] = "1";
    } else {
        const size_t colon = std::min(host_.find(':'), at);
        query_["user"] = host_.substr(0, colon);
        if (colon < at)
            query_["password"] = host_.substr(colon + 1, at - colon - 1);
    }
    host_.erase(0, at + 1);
}

void UriParser::cutPort(size_t bracket)
{
    // Colons before the closing bracket belong to an IPv6 address.
    const size_t closer = host_.find(']', bracket);
    if (const size_t colon = host_.rfind(':'); colon != npos && (closer == npos || colon > closer)) {
        port_ = host_.substr(colon + 1);
        host_.erase(colon);
    }
    if (bracket == 0 && closer != npos && closer + 1 == host_.size())
        host_ = host_.substr(1, closer - 1);
}

void UriParser::readQuery(const std::string& query)
{
    for (const std::string& item : Split(query, '&')) {
        if (const size_t equals = item.find('='); equals != npos)
            query_[item.substr(0, equals)] = item.substr(equals + 1);
    }
}

void UriParser::settleFilePath()
{
    constexpr std::string_view relative = "/./";
    if (scheme_ == "file" && path_.size() > relative.size() && path_.starts_with(relative))
        path_.erase(0, relative.size());

    if (expect_ == READ_AS_FILE && scheme_.empty() && port_.empty()) {
        scheme_ = "file";
        path_ = host_ + path_;
        host_.clear();
    }
}

int UriParser::portno() const
{
    const long number = std::strtol(port_.c_str(), nullptr, 10);
    return number > 0 && number <= UINT16_MAX ? static_cast<int>(number) : 0;
}

std::string UriParser::makeUri()
{
    uri_ = scheme_.empty() ? host_ : scheme_ + "://" + host_;
    if ((!port_.empty() && port_ != "0") || expect_ != READ_AS_FILE)
        uri_.append(":").append(port_);
    if (!path_.empty() && !path_.starts_with('/'))
        uri_ += '/';
    uri_ += path_;

    char separator = '?';
    for (const auto& [key, value] : query_) {
        uri_.append(1, separator).append(key).append("=").append(value);
        separator = '&';
    }
    return uri_;
}

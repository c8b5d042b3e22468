// Choosing and opening the medium that a URI names.
#include "apps/media/console_media.h"
#include "apps/media/udp_media.h"
#include "apps/media/zyt_media.h"

#include <cstdlib>

namespace {

// Turns the text of a URI into an opened medium. One template serves both directions: the two
// Create functions differ in the classes they pass, and the scheme picks among these. The chosen
// class opens itself in its constructor, so its exceptions reach the caller.
constexpr long FIRST_UNPRIVILEGED_PORT = 1024;

int checkedPort(const UriParser& uri)
{
    const long port = std::strtol(uri.port().c_str(), nullptr, 10);
    // Text without leading digits reads as 0 and an overflow as the limit of long, so both fail
    // here, as do 80 and 70000.
    if (port >= FIRST_UNPRIVILEGED_PORT && port <= UINT16_MAX)
        return static_cast<int>(port);
    std::cerr << "Port value invalid: " << port << " - must be >=1024\n";
    throw std::invalid_argument("Invalid port number");
}

template <typename Side, typename Udp, typename Zyt, typename Console>
std::unique_ptr<Side> CreateMedium(const std::string& text)
{
    const UriParser uri(text, UriParser::READ_AS_FILE);
    std::unique_ptr<Side> medium;
    if (uri.type() == UriParser::URI_UDP)
        medium = std::make_unique<Udp>(uri.host(), checkedPort(uri), uri.queryMap());
    else if (uri.type() == UriParser::URI_ZYT)
        medium = std::make_unique<Zyt>(uri.host(), checkedPort(uri), uri.queryMap());
    else if (uri.type() == UriParser::URI_FILE && (uri.host() == "con" || uri.host() == "console"))
        medium = std::make_unique<Console>();

    if (medium)
        medium->uri = uri;
    return medium;
}

} // namespace

std::unique_ptr<Source> Source::Create(const std::string& uri)
{
    return CreateMedium<Source, UdpSource, ZytSource, ConsoleSource>(uri);
}

std::unique_ptr<Target> Target::Create(const std::string& uri)
{
    return CreateMedium<Target, UdpTarget, ZytTarget, ConsoleTarget>(uri);
}

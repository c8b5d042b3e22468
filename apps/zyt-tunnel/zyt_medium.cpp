// The Zyt medium: options from the URI, and blocking calls that wake once a second.
#include "apps/zyt-tunnel/zyt_medium.h"

#include "apps/support/socket_options.h"
#include "apps/support/verbose.h"
#include "zytcore/core/core.h"

#include <algorithm>
#include <array>
#include <iostream>

using namespace std::chrono_literals;

namespace {

/// Without one of these, a connection would be weaker than the user believes.
constexpr std::array<const char*, 3> SECURITY_OPTIONS{"passphrase", "pbkeylen", "enforcedencryption"};

template <typename Value>
Value getOption(ZYTSOCKET socket, ZYT_SOCKOPT option)
{
    Value value{};
    int size = sizeof value;
    zyt_getsockflag(socket, option, &value, &size);
    return value;
}

template <typename Value>
void setOption(ZYTSOCKET socket, ZYT_SOCKOPT option, const Value& value)
{
    zyt_setsockflag(socket, option, &value, sizeof value);
}

void reportFailures(const std::vector<std::string>& names)
{
    if (names.empty())
        return;
    std::string line = "Failed options: [ ";
    for (const std::string& name : names)
        line += name + ' ';
    std::cerr << line + "]\n";
}

bool IsErrorAgain()
{
    const int error = zyt_getlasterror(nullptr);
    return error == ZYT_E_NO_DATA || error == ZYT_E_XMIT_TIMEOUT;
}

} // namespace

ZytMedium::ZytMedium(UriParser uri, size_t chunk, ZYTSOCKET accepted) : Medium(std::move(uri), chunk), socket_(accepted)
{}

ZytMedium::~ZytMedium()
{
    closeSocket();
}

void ZytMedium::Error(const char* call)
{
    callFailed(call, zyt_getlasterror_str());
}

void ZytMedium::Init()
{
    options_ = uri().queryMap();
    if (options_.contains("mode"))
        Medium::Error("No option 'mode' is required, it defaults to position of the argument");
    if (options_.contains("blocking"))
        Medium::Error("Blocking is not configurable here.");
    options_["transtype"] = "file";
}

void ZytMedium::ConfigurePre()
{
    std::vector<std::string> failures;
    try {
        ZytConfigurePre(socket_, "", options_, &failures);
    } catch (const std::logic_error& error) {
        Medium::Error(std::string("Option 'linger' is not a number: ") + error.what());
    }
    reportFailures(failures);

    const auto refused =
        std::find_first_of(failures.begin(), failures.end(), SECURITY_OPTIONS.begin(), SECURITY_OPTIONS.end());
    if (refused == failures.end())
        return;
    // A passphrase is refused only for its length, empty included.
    const std::string rule = *refused == "passphrase" ? " (it must have 10 to 80 characters)" : "";
    Medium::Error("Option '" + *refused + "' was refused" + rule + "; not going on without it");
}

void ZytMedium::ConfigurePost()
{
    connection_ = zyt::CUDT::getUDTHandle(socket_);
    // The other side may take any time over the end of a stream, and the library would spare it for only a minute.
    if (connection_)
        connection_->keepUnreadData();

    std::vector<std::string> failures;
    ZytConfigurePost(socket_, options_, &failures);
    // A peer can come and go before it is accepted, and then every option is refused through no fault of its own.
    if (!PeerHasLeft())
        reportFailures(failures);

    const auto periodMs = static_cast<int32_t>(std::chrono::milliseconds(WAKE_PERIOD).count());
    setOption(socket_, ZYTO_RECVTIMEOUT, periodMs);
    setOption(socket_, ZYTO_SENDTIMEOUT, periodMs);
}

void ZytMedium::CreateCaller()
{
    Init();
    socket_ = zyt_create_socket();
    if (socket_ == -1)
        Error("zyt_create_socket");
    ConfigurePre();
}

void ZytMedium::CreateListener()
{
    CreateCaller();
    const zyt::sockaddr_any address = resolve();
    if (zyt_bind(socket_, address.get(), sizeof address) == -1)
        Error("zyt_bind");
    if (zyt_listen(socket_, BACKLOG) == -1)
        Error("zyt_listen");
}

void ZytMedium::Connect()
{
    const zyt::sockaddr_any address = resolve();
    if (zyt_connect(socket_, address.get(), sizeof address) == -1)
        Error("zyt_connect");
    ConfigurePost();
}

std::unique_ptr<Medium> ZytMedium::Accept()
{
    zyt::sockaddr_any peer;
    int length = static_cast<int>(peer.len);
    const ZYTSOCKET socket = zyt_accept(socket_, peer.get(), &length);
    if (socket == -1)
        Error("zyt_accept");

    auto accepted = CreateAcceptor<ZytMedium>(peer, socket);
    accepted->options_ = options_;
    accepted->ConfigurePost();
    return accepted;
}

size_t ZytMedium::ReadSize() const
{
    // What does not fit of a message is lost, and the peer's chunk may be larger than ours.
    const int longestMessage = getOption<bool>(socket_, ZYTO_MESSAGEAPI) ? getOption<int>(socket_, ZYTO_RCVBUF) : 0;
    return std::max(Medium::ReadSize(), static_cast<size_t>(std::max(longestMessage, 0)));
}

int ZytMedium::ReadInternal(std::span<char> room)
{
    const int count = zyt_recv(socket_, room.data(), static_cast<int>(room.size()));
    if (count != -1)
        return count;
    if (IsErrorAgain())
        return TIMED_OUT;
    return connection_ && connection_->messagesEndedCleanly() ? 0 : FAILED;
}

int ZytMedium::WriteInternal(std::span<const char> data)
{
    constexpr int NO_EXPIRY = -1;
    constexpr int IN_ORDER = 1;
    const int count = zyt_sendmsg(socket_, data.data(), static_cast<int>(data.size()), NO_EXPIRY, IN_ORDER);
    if (count != -1)
        return count;
    if (!IsErrorAgain())
        Error("zyt_send");
    return TIMED_OUT;
}

bool ZytMedium::PeerHasLeft() const
{
    return zyt_getsockstate(socket_) != ZYT_SOCK_CONNECTED;
}

size_t ZytMedium::Still() const
{
    size_t bytes = 0;
    return PeerHasLeft() || zyt_getsndbuffer(socket_, nullptr, &bytes) == -1 ? 0 : bytes;
}

void ZytMedium::Close(Ending /*the protocol has only one way to end*/)
{
    // The library's own linger would give up on a peer that is merely slow, and nothing could interrupt it. So the
    // wait is ours, and has a limit in all only if the user has set one.
    const auto setting = getOption<linger>(socket_, ZYTO_LINGERTIME);
    const std::chrono::seconds chosen(setting.l_onoff != 0 ? setting.l_linger : 0);
    if (!(options_.contains("linger") ? awaitDelivery(chosen) : awaitDelivery()))
        setOption(socket_, ZYTO_LINGERTIME, linger{});

    Interrupt();
    closeSocket();
}

void ZytMedium::closeSocket()
{
    Verbose::Log() << "Closing ZYT socket for " << UriText();
    zyt_close(socket_);
}

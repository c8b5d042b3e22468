// What media of both kinds share: creation, the loops around their reads and writes, and the wait of a close.
#include "apps/zyt-tunnel/medium.h"

#include "apps/support/secrets.h"
#include "apps/support/socket_options.h"
#include "apps/zyt-tunnel/applog.h"
#include "apps/zyt-tunnel/tcp_medium.h"
#include "apps/zyt-tunnel/zyt_medium.h"

#include <algorithm>
#include <thread>

using namespace std::chrono_literals;

namespace {

/// Takes the place of STALL_LIMIT once a medium is interrupted, for then someone is waiting for the program to end.
constexpr std::chrono::seconds INTERRUPTED_STALL_LIMIT = 2s;

constexpr std::chrono::milliseconds DELIVERY_POLL_PERIOD = 10ms;

} // namespace

int Medium::s_counter = 1;

Medium::Medium(UriParser uri, size_t chunk) : serial_(s_counter++), uri_(std::move(uri)), chunk_(chunk) {}

std::unique_ptr<Medium> Medium::Create(const std::string& uriText, size_t chunk, Mode mode)
{
    const UriParser uri(uriText);
    std::unique_ptr<Medium> medium;
    if (uri.type() == UriParser::URI_ZYT)
        medium = std::make_unique<ZytMedium>(uri, chunk);
    else if (uri.type() == UriParser::URI_TCP)
        medium = std::make_unique<TcpMedium>(uri, chunk);
    else
        Error("Medium not supported");

    if (mode == MODE_LISTEN)
        medium->CreateListener();
    else
        medium->CreateCaller();
    return medium;
}

void Medium::CheckPort(const UriParser& uri, Mode mode)
{
    const std::string& port = uri.port();
    // Without a port, the system would pick one for a listener, which nobody could then find, and a call would fail.
    if (port.empty())
        Error("Missing port number in " + MaskSecrets(uri.uri()));
    // The parser reads a port by the number that it begins with, so a slip such as "80x" or "+80" would go unseen.
    const bool digits = port.find_first_not_of("0123456789") == std::string::npos;
    // Port 0, written out, asks the system to pick a listener's port.
    const bool zero = port.find_first_not_of('0') == std::string::npos;
    if (!digits || (uri.portno() == 0 && !(zero && mode == MODE_LISTEN)))
        Error("Invalid port number in " + MaskSecrets(uri.uri()));
}

void Medium::Error(const std::string& text)
{
    throw TransmissionError("ERROR (internal): " + text);
}

void Medium::callFailed(const std::string& call, const std::string& reason)
{
    throw TransmissionError("ERROR: " + call + ": " + reason);
}

std::string Medium::UriText() const
{
    return MaskSecrets(uri_.uri());
}

std::string Medium::IdText() const
{
    return type() + std::to_string(serial_);
}

zyt::sockaddr_any Medium::resolve() const
{
    return CreateAddr(uri_.host(), static_cast<uint16_t>(uri_.portno()));
}

Medium::ReadResult Medium::Read(Buffer& buffer)
{
    int count = TIMED_OUT;
    while (count == TIMED_OUT && !broken_)
        count = ReadInternal({buffer.bytes.get(), buffer.capacity});

    if (count > 0) {
        buffer.size = static_cast<size_t>(count);
        return READ_DATA;
    }
    // An end that our own close brought about is not the peer's.
    return count == 0 && !broken_ ? READ_END : READ_FAILED;
}

void Medium::Write(const Buffer& buffer)
{
    std::span<const char> rest(buffer.bytes.get(), buffer.size);
    for (std::chrono::seconds stalled = 0s; !rest.empty();) {
        if (broken_ || stalled >= STALL_LIMIT)
            Error("Error while writing");

        const int count = WriteInternal(rest.first(std::min(rest.size(), chunk_)));
        if (count == 0)
            Error("Unexpected EOF on Write");
        if (count > 0) {
            rest = rest.subspan(static_cast<size_t>(count));
            stalled = 0s;
        } else if (stallsLimited_) {
            stalled += WAKE_PERIOD;
        }
    }
}

bool Medium::awaitDelivery(std::chrono::seconds limit) const
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastProgress = start;

    for (size_t pending = Still(); pending > 0;) {
        const Clock::time_point now = Clock::now();
        const bool overdue = std::chrono::floor<std::chrono::seconds>(now - start) >= limit;
        if (overdue || now - lastProgress >= (broken_ ? INTERRUPTED_STALL_LIMIT : STALL_LIMIT)) {
            ZYT_LOG(applog.Error, "Closing " << UriText() << " with " << pending << " bytes unacknowledged");
            return false;
        }
        std::this_thread::sleep_for(DELIVERY_POLL_PERIOD);
        const size_t left = Still();
        if (left < pending)
            lastProgress = Clock::now();
        pending = left;
    }
    return true;
}

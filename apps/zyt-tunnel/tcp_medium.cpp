// The TCP medium. Most of its care goes into closing: the system answers unread input on a closed socket with a reset,
// and a reset throws away the output that it has not sent yet.
#include "apps/zyt-tunnel/tcp_medium.h"

#include "apps/support/verbose.h"
#include "apps/zyt-tunnel/applog.h"
#include "zytcore/runtime/errors.h"

#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <array>

using namespace std::chrono_literals;

namespace {

/// How long a peer that has acknowledged the end of the stream may go on sending before it is reset.
constexpr std::chrono::milliseconds DRAIN_TIME = 2s;

/// A socket with a time-out reports EINTR even without a signal handler, when the process is stopped and continued.
template <typename Call>
auto retryInterrupted(Call call)
{
    auto result = call();
    while (result == -1 && errno == EINTR)
        result = call();
    return result;
}

template <typename Value>
bool setOption(int socket, int level, int option, const Value& value)
{
    return setsockopt(socket, level, option, &value, sizeof value) == 0;
}

int64_t receiveTimeoutMs(int socket)
{
    timeval timeout{};
    socklen_t size = sizeof timeout;
    if (getsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, &size) == -1)
        return -1;
    return timeout.tv_sec * 1000 + timeout.tv_usec / 1000;
}

/// True if one of `events`, a hang-up or an error shows within `patience`.
bool shows(int socket, short events, std::chrono::milliseconds patience = 0ms)
{
    pollfd watched{socket, events, 0};
    return retryInterrupted([&] { return poll(&watched, 1, static_cast<int>(patience.count())); }) > 0;
}

} // namespace

TcpMedium::TcpMedium(UriParser uri, size_t chunk, zyt::Descriptor accepted)
    : Medium(std::move(uri), chunk), socket_(std::move(accepted))
{}

TcpMedium::~TcpMedium()
{
    reportClosing();
}

void TcpMedium::Error(int errorNumber, const char* call)
{
    callFailed(call, zyt::SysStrError(errorNumber));
}

void TcpMedium::open(const char* call)
{
    address_ = resolve();
    socket_.reset(socket(address_.family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!socket_)
        Error(errno, call);
}

bool TcpMedium::configure(int socket)
{
    // The sender at the other end has already chosen its segments; holding small ones back only adds delay.
    setOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);

    const timeval period{.tv_sec = WAKE_PERIOD.count(), .tv_usec = 0};
    setOption(socket, SOL_SOCKET, SO_SNDTIMEO, period);
    return setOption(socket, SOL_SOCKET, SO_RCVTIMEO, period);
}

void TcpMedium::CreateListener()
{
    open("bind");
    if (bind(socket_.get(), address_.get(), address_.size()) == -1)
        Error(errno, "bind");
    if (listen(socket_.get(), BACKLOG) == -1)
        Error(errno, "listen");
    listener_ = true;
}

void TcpMedium::CreateCaller()
{
    open("connect");
}

void TcpMedium::Connect()
{
    // An interrupted attempt goes on in the system, and may have succeeded by the time that it is repeated.
    const int result = retryInterrupted([&] { return connect(socket_.get(), address_.get(), address_.size()); });
    if (result == -1 && errno != EISCONN)
        Error(errno, "connect");
    configure(socket_.get());
}

std::unique_ptr<Medium> TcpMedium::Accept()
{
    zyt::sockaddr_any peer;
    zyt::Descriptor accepted(
        retryInterrupted([&] { return accept4(socket_.get(), peer.get(), &peer.len, SOCK_CLOEXEC); }));
    if (!accepted)
        Error(errno, "accept");

    const bool configured = configure(accepted.get());
    ZYT_LOG(applog.Debug, "Setting SO_RCVTIMEO to @" << socket_.get() << ": " << (configured ? "SUCCEEDED" : "FAILED")
                                                     << ", read-back value: " << receiveTimeoutMs(accepted.get())
                                                     << "ms");
    return CreateAcceptor<TcpMedium>(peer, std::move(accepted));
}

int TcpMedium::ReadInternal(std::span<char> room)
{
    ZYT_LOG(applog.Debug, "TcpMedium:recv @" << socket_.get() << " - begin");
    ssize_t count = 0;
    while ((count = retryInterrupted([&] { return recv(socket_.get(), room.data(), room.size(), 0); })) == -1) {
        if (const int error = errno; error != EAGAIN) {
            ZYT_LOG(applog.Debug, "TcpMedium: read:ERROR: " << error);
            break;
        }
        if (Broken()) {
            ZYT_LOG(applog.Debug, "TcpMedium: read:AGAIN, not repeating - already broken");
            break;
        }
        ZYT_LOG(applog.Debug, "TcpMedium: read:AGAIN, repeating");
    }
    ZYT_LOG(applog.Debug, "TcpMedium:recv @" << socket_.get() << " - result: " << count);
    return count == 0 && writerMetReset() ? FAILED : static_cast<int>(count);
}

/// The system reports a reset only once. If a send has had that report, a receive shows an ordinary end of stream.
bool TcpMedium::writerMetReset()
{
    // A reset leaves a hang-up behind, after which no send blocks and the lock is soon free.
    if (!shows(socket_.get(), POLLHUP))
        return false;
    const std::scoped_lock guard(sendLock_);
    return sendMetReset_;
}

int TcpMedium::WriteInternal(std::span<const char> data)
{
    const std::scoped_lock guard(sendLock_);
    const ssize_t count = retryInterrupted([&] { return send(socket_.get(), data.data(), data.size(), MSG_NOSIGNAL); });
    if (count != -1)
        return static_cast<int>(count);
    if (errno == EAGAIN)
        return TIMED_OUT;
    // EPIPE is what a peer leaves that ended its stream before it went.
    sendMetReset_ = errno != EPIPE;
    Error(errno, "send");
}

bool TcpMedium::PeerHasLeft() const
{
    return shows(socket_.get(), POLLRDHUP);
}

size_t TcpMedium::Still() const
{
    // After a hang-up either the connection is gone, or no input can come that would keep the system from finishing
    // the delivery on its own.
    int bytes = 0;
    if (shows(socket_.get(), POLLHUP) || ioctl(socket_.get(), SIOCOUTQ, &bytes) == -1)
        return 0;
    return static_cast<size_t>(bytes);
}

void TcpMedium::Close(Ending ending)
{
    reportClosing();
    if (ending == END_CUT) {
        // What was written is still good. The reset follows it when the descriptor is released.
        awaitDelivery();
        setOption(socket_.get(), SOL_SOCKET, SO_LINGER, linger{.l_onoff = 1, .l_linger = 0});
    } else if (!listener_) {
        shutdown(socket_.get(), SHUT_WR);
        awaitDelivery();
        drainInput();
    }

    // Wakes a blocked read or accept. It comes last because input is answered with a reset from here on.
    Interrupt();
    shutdown(socket_.get(), SHUT_RD);
}

void TcpMedium::drainInput() const
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + DRAIN_TIME;
    std::array<char, 16384> discarded;
    for (auto left = DRAIN_TIME; left > 0ms && shows(socket_.get(), POLLIN, left);) {
        const ssize_t count = recv(socket_.get(), discarded.data(), discarded.size(), MSG_DONTWAIT);
        if (count == 0 || (count == -1 && errno != EAGAIN))
            return;
        left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    }
}

void TcpMedium::reportClosing() const
{
    Verbose::Log() << "Closing TCP socket for " << UriText();
}

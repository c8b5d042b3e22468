/*
 * Plays the client and the server at the two ends of a tunnel, over a TCP socket of the system or
 * a socket of the ZYT library. Both classes work on tcp_ if it holds a descriptor and on zyt_
 * otherwise. A Server has its port from construction on but admits nobody until open(); accept()
 * then hands out a Peer. Trouble while setting up throws, whereas trouble in a transfer comes back
 * as false or as the End that a Peer remembers.
 */
#include "tests/apps/zyt-tunnel/peer.h"

#include "tests/support/wait.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <future>

namespace zyt::test {

namespace {

constexpr size_t BLOCK_BYTES = 65536;
constexpr int BACKLOG = 128;

int checked(int result, const char* call)
{
    if (result < 0)
        throw std::system_error(errno, std::generic_category(), call);
    return result;
}

/// Accepted sockets inherit what is set here.
Descriptor tcpSocket(int family, const Options& options)
{
    Descriptor tcp(checked(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket"));
    // The count goes into the field for seconds, so PATIENCE must be in seconds. It keeps a
    // blocked call from hanging the test for good.
    const timeval patience{PATIENCE.count(), 0};
    for (const int timeout : {SO_RCVTIMEO, SO_SNDTIMEO})
        checked(setsockopt(tcp.get(), SOL_SOCKET, timeout, &patience, sizeof patience), "setsockopt");
    // Only the receive buffer is carried over to TCP; other options are passed over without an
    // error.
    for (const Option& option : options) {
        if (option.id == ZYTO_RCVBUF)
            checked(setsockopt(tcp.get(), SOL_SOCKET, SO_RCVBUF, option.value.data(), sizeof(int)), "setsockopt");
    }
    return tcp;
}

/// The SIGCHLD of a stopped tunnel is ignored, but can still interrupt a call that has a time-out.
template <typename Call>
int uninterrupted(Call call)
{
    for (;;) {
        // On failure errno is left as the call set it, for callers that look at it. After an
        // interruption the time-out starts afresh.
        if (const auto result = call(); result >= 0 || errno != EINTR)
            return static_cast<int>(result);
    }
}

} // namespace

Peer::Peer(Descriptor tcp) : tcp_(std::move(tcp)) {}

Peer Peer::connect(const std::string& scheme, const Address& to, const Options& options)
{
    if (scheme == TCP) {
        Descriptor tcp = tcpSocket(to.family(), options);
        checked(::connect(tcp.get(), to.get(), to.size()), "connect");
        return Peer(std::move(tcp));
    }
    Socket zyt(Mode::File, options);
    if (zyt.connect(to) != 0)
        throw std::runtime_error(zyt_getlasterror_str());
    return Peer(std::move(zyt));
}

bool Peer::send(const Bytes& bytes) const
{
    for (size_t at = 0; at < bytes.size();) {
        const int size = static_cast<int>(std::min(bytes.size() - at, BLOCK_BYTES));
        // A call may take less than it is offered, so the loop goes on from what was taken.
        // Without MSG_NOSIGNAL, writing to a connection that the other side has closed would end
        // the test program by SIGPIPE.
        const int taken = tcp_ ? uninterrupted([&] { return ::send(tcp_.get(), &bytes[at], size, MSG_NOSIGNAL); })
                               : zyt_sendmsg(zyt_, &bytes[at], size, -1, 1);
        if (taken <= 0)
            return false;
        at += taken;
    }
    return true;
}

void Peer::fill() const
{
    constexpr int QUIET_MS = 300;
    const Bytes block(BLOCK_BYTES);
    // Ends when the socket has had no room for 300 ms, for a tunnel that still drains it makes
    // room again after short pauses. Comparing with POLLOUT alone also stops the loop on an error
    // or hang-up. MSG_DONTWAIT keeps a block larger than the room from blocking.
    for (pollfd room{tcp_.get(), POLLOUT, 0}; poll(&room, 1, QUIET_MS) > 0 && room.revents == POLLOUT;)
        ::send(tcp_.get(), block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

Bytes Peer::receive(size_t size)
{
    Bytes received;
    Bytes block(std::min(size, BLOCK_BYTES));
    while (received.size() < size && end_ == End::NotYet) {
        const int room = static_cast<int>(std::min(size - received.size(), block.size()));
        const int count = tcp_ ? uninterrupted([&] { return ::recv(tcp_.get(), block.data(), room, 0); })
                               : zyt_recv(zyt_, block.data(), room);
        // Zero is the orderly end of the stream. EAGAIN is how a TCP socket reports that its
        // time-out has passed. Once end_ is set, later calls return nothing without reading.
        if (count > 0)
            received.insert(received.end(), block.begin(), block.begin() + count);
        else if (count == 0)
            end_ = End::Clean;
        else
            end_ = (tcp_ ? errno == EAGAIN : errorOf(count) == ZYT_E_XMIT_TIMEOUT) ? End::TimedOut : End::Broken;
    }
    return received;
}

End Peer::awaitEnd()
{
    EXPECT_EQ(receive().size(), 0U);
    return end_;
}

bool Peer::flush() const
{
    // For TCP this counts the bytes not yet acknowledged, so zero means that the other system has
    // them, not that its program has read them.
    return eventually([&] {
        int bytes = 0;
        return tcp_ ? ioctl(tcp_.get(), SIOCOUTQ, &bytes) == 0 && bytes == 0 : zyt_.get(ZYTO_SNDBUFFERED) == 0;
    });
}

void Peer::close()
{
    if (tcp_)
        tcp_.reset();
    else
        zyt_.close();
}

void Peer::reset()
{
    // Lingering for zero seconds makes the close send a reset and drop unsent data, so flush()
    // must come first if that data is to arrive.
    const linger atOnce{1, 0};
    checked(setsockopt(tcp_.get(), SOL_SOCKET, SO_LINGER, &atOnce, sizeof atOnce), "setsockopt");
    tcp_.reset();
}

Server::Server(std::string scheme, const Options& options, int family)
    : scheme_(std::move(scheme)), address_(Address::loopback(family))
{
    if (scheme_ == TCP) {
        tcp_ = tcpSocket(family, options);
        socklen_t size = address_.size();
        checked(::bind(tcp_.get(), address_.get(), size), "bind");
        checked(getsockname(tcp_.get(), address_.get(), &size), "getsockname");
        return;
    }
    zyt_ = Socket(Mode::File, options);
    const auto admit = [](void* open, ZYTSOCKET, int, const sockaddr*, const char*) {
        return *static_cast<std::atomic<bool>*>(open) ? 0 : -1;
    };
    // The library keeps a pointer to open_, so the Server must stay where it is while the socket
    // listens. The callback is set before listen(), or an early caller could get in unasked.
    zyt_listen_callback(zyt_, admit, &open_);
    address_ = zyt_.listen(address_, BACKLOG);
}

void Server::open()
{
    open_ = true;
    if (tcp_)
        checked(::listen(tcp_.get(), BACKLOG), "listen");
}

std::string Server::uri() const
{
    return uriOf(scheme_, address_);
}

Peer Server::accept() const
{
    if (tcp_) {
        const int accepted = uninterrupted([&] { return accept4(tcp_.get(), nullptr, nullptr, SOCK_CLOEXEC); });
        return Peer(Descriptor(checked(accepted, "accept")));
    }
    const ZYTSOCKET listener = zyt_;
    // Called with a list of one listener for the sake of its time-out, which is in milliseconds.
    const ZYTSOCKET accepted = zyt_accept_bond(&listener, 1, std::chrono::milliseconds(PATIENCE).count());
    if (accepted < 0)
        throw std::runtime_error(zyt_getlasterror_str());
    return Peer(Socket::adopt(accepted));
}

std::string uriOf(const std::string& scheme, const Address& address)
{
    // The IPv6 text is fixed, so the result is right for the loopback address only.
    const std::string host = address.family() == AF_INET6
                                 ? "[::1]"
                                 : inet_ntoa(reinterpret_cast<const sockaddr_in*>(address.get())->sin_addr);
    return scheme + "://" + host + ':' + std::to_string(address.port());
}

bool carries(const Peer& from, Peer& to, size_t size, uint64_t seed)
{
    const Bytes bytes = randomBytes(size, seed);
    auto sent = std::async(std::launch::async, [&] { return from.send(bytes); });
    // Sending needs its own thread, for data larger than the buffers blocks the sender until
    // somebody reads. If the comparison fails, get() is skipped, but the future's destructor still
    // waits for the sender, and "bytes" outlives it because it was declared first.
    return to.receive(size) == bytes && sent.get();
}

} // namespace zyt::test

// Setting up a port's UDP socket, and questions about it. Sending and receiving are in channel_io.cpp.
#include "zytcore/queue/channel.h"

#include "zytcore/runtime/errors.h"
#include "zytcore/runtime/logging.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <mutex>
#include <net/if.h>
#include <netinet/udp.h>
#include <optional>
#include <string>
#include <sys/ioctl.h>

namespace zyt {

namespace {

bool trySetOption(int socket, int level, int option, int value)
{
    return ::setsockopt(socket, level, option, &value, sizeof value) == 0;
}

void setOption(int socket, int level, int option, int value)
{
    if (!trySetOption(socket, level, option, value))
        throw CUDTException(MAJ_SETUP, MIN_NO_SOCKET_RESOURCE, errno);
}

bool closeOnExec(int socket)
{
    while (::ioctl(socket, FIOCLEX) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool speaksOnlyIpv4(const sockaddr_any& bound)
{
    return bound.family() == AF_INET || checkMappedIPv4(&bound.sin6.sin6_addr);
}

struct IntegerOption {
    int level;
    int option;
};

/// What `setUDPSockOpt` and `enableKernelHelp` may change on a socket, the device aside.
constexpr IntegerOption LENT_OPTIONS[] = {
    {SOL_SOCKET, SO_RCVBUF},
    {SOL_SOCKET, SO_SNDBUF},
    {IPPROTO_IP, IP_TTL},
    {IPPROTO_IP, IP_TOS},
    {IPPROTO_IPV6, IPV6_UNICAST_HOPS},
    {IPPROTO_IPV6, IPV6_TCLASS},
    // Turning nanosecond stamps on replaces microsecond ones, and turning them off ends both: so both are kept.
    {SOL_SOCKET, SO_TIMESTAMPNS},
    {SOL_SOCKET, SO_TIMESTAMP},
    {SOL_UDP, UDP_SEGMENT},
};

/// Nothing if the socket has no such option, as an IPv4 socket has none of IPv6.
std::optional<int> readOption(int socket, IntegerOption which)
{
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(socket, which.level, which.option, &value, &length) != 0)
        return std::nullopt;
    return value;
}

std::optional<std::string> boundDevice(int socket)
{
    char name[IFNAMSIZ] = {};
    socklen_t length = sizeof name;
    if (::getsockopt(socket, SOL_SOCKET, SO_BINDTODEVICE, name, &length) != 0)
        return std::nullopt;
    return std::string(name, ::strnlen(name, length));
}

void restoreOption(int socket, IntegerOption which, int value)
{
    // The kernel reports twice the buffer size that it was asked for. Forcing passes the system's limit, as the
    // application may have done; it needs a privilege that the plain option does not.
    if (which.level == SOL_SOCKET && (which.option == SO_RCVBUF || which.option == SO_SNDBUF)) {
        const int forcing = which.option == SO_RCVBUF ? SO_RCVBUFFORCE : SO_SNDBUFFORCE;
        if (trySetOption(socket, SOL_SOCKET, forcing, value / 2))
            return;
        value /= 2;
    }
    trySetOption(socket, which.level, which.option, value);
}

} // namespace

struct CChannel::LentSettings {
    explicit LentSettings(int socket) : device(boundDevice(socket))
    {
        for (size_t index = 0; index < std::size(LENT_OPTIONS); ++index)
            values[index] = readOption(socket, LENT_OPTIONS[index]);
    }

    /// Only what differs, so that the options that the channel never reached stay as the application set them.
    void restore(int socket) const
    {
        for (size_t index = 0; index < std::size(LENT_OPTIONS); ++index) {
            if (values[index] && readOption(socket, LENT_OPTIONS[index]) != values[index])
                restoreOption(socket, LENT_OPTIONS[index], *values[index]);
        }
        if (device && boundDevice(socket) != device)
            ::setsockopt(socket, SOL_SOCKET, SO_BINDTODEVICE, device->data(), static_cast<socklen_t>(device->size()));
    }

    std::array<std::optional<int>, std::size(LENT_OPTIONS)> values;
    std::optional<std::string> device;
};

CChannel::CChannel() = default;

CChannel::~CChannel()
{
    close();
}

void CChannel::open(int family)
{
    createSocket(family);
    bindTo(sockaddr_any(family));
    setUDPSockOpt();
}

void CChannel::open(const sockaddr_any& address)
{
    createSocket(address.family());
    bindTo(address);
    ZYT_LOG(kmlog.Debug, "CHANNEL: Bound to local address: " << bindAddr_.str());
    setUDPSockOpt();
}

void CChannel::attach(int udpSocket, const sockaddr_any& address)
{
    lent_ = std::make_unique<LentSettings>(udpSocket);
    socket_.reset(udpSocket);
    bindAddr_ = address;
    try {
        setUDPSockOpt();
    } catch (...) {
        close();
        throw;
    }
}

void CChannel::takeOver()
{
    const std::unique_lock lock(closeLock_);
    lent_.reset();
}

void CChannel::close()
{
    const std::unique_lock lock(closeLock_);
    if (lent_) {
        lent_->restore(socket_.get());
        lent_.reset();
        socket_.release();
    }
    socket_.reset();
}

void CChannel::createSocket(int family)
{
    socket_.reset(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!socket_) {
        socket_.reset(::socket(family, SOCK_DGRAM, IPPROTO_UDP));
        if (!socket_ || !closeOnExec(socket_.get()))
            throw CUDTException(MAJ_SETUP, MIN_GENERAL, errno);
    }

    if (family == AF_INET6 && config_.ipv6Only != CZytMuxerConfig::SYSTEM_DEFAULT &&
        !trySetOption(socket_.get(), IPPROTO_IPV6, IPV6_V6ONLY, config_.ipv6Only)) {
        const int error = errno;
        ZYT_LOG(kmlog.Error, "::setsockopt: failed to set IPPROTO_IPV6/IPV6_V6ONLY = " << config_.ipv6Only << ": "
                                                                                       << SysStrError(error));
    }

    // Never on an attached socket: what the application has it report about each datagram could crowd out the note
    // that tells where joined datagrams end, and they would be read as one.
    if (offloadWanted_)
        trySetOption(socket_.get(), SOL_UDP, UDP_GRO, 1);
}

void CChannel::bindTo(const sockaddr_any& address)
{
    if (::bind(socket_.get(), address.get(), address.size()) != 0)
        throw CUDTException(MAJ_SETUP, MIN_NO_SOCKET_RESOURCE, errno);
    bindAddr_ = address;
}

void CChannel::setUDPSockOpt()
{
    setOption(socket_.get(), SOL_SOCKET, SO_RCVBUF, config_.udpRcvBufSize);
    setOption(socket_.get(), SOL_SOCKET, SO_SNDBUF, config_.udpSndBufSize);
    setIpOption(IP_TTL, IPV6_UNICAST_HOPS, config_.ipTtl);
    setIpOption(IP_TOS, IPV6_TCLASS, config_.ipTos);
    if (!config_.bindToDevice.empty())
        bindToDevice();
    enableKernelHelp();
}

/// Sets the option for each version of IP that the bound address lets the socket speak.
void CChannel::setIpOption(int ipv4Option, int ipv6Option, int value)
{
    if (value == CZytMuxerConfig::SYSTEM_DEFAULT)
        return;
    const bool onlyIpv4 = speaksOnlyIpv4(bindAddr_);
    if (!onlyIpv4)
        setOption(socket_.get(), IPPROTO_IPV6, ipv6Option, value);
    if (onlyIpv4 || bindAddr_.isWildcard())
        setOption(socket_.get(), IPPROTO_IP, ipv4Option, value);
}

void CChannel::bindToDevice()
{
    if (bindAddr_.family() != AF_INET) {
        ZYT_LOG(kmlog.Error, "ZYTO_BINDTODEVICE can only be set with AF_INET connections");
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, 0);
    }
    const std::string& name = config_.bindToDevice;
    if (::setsockopt(socket_.get(), SOL_SOCKET, SO_BINDTODEVICE, name.data(), static_cast<socklen_t>(name.size()))) {
        const int error = errno;
        ZYT_LOG(kmlog.Error, "setsockopt(ZYTO_BINDTODEVICE): " << SysStrError(error));
        throw CUDTException(MAJ_SETUP, MIN_NO_SOCKET_RESOURCE, error);
    }
}

/// Timestamps and segmentation offload. The port works without either.
void CChannel::enableKernelHelp()
{
    trySetOption(socket_.get(), SOL_SOCKET, SO_TIMESTAMPNS, 1);
    if (!offloadWanted_)
        return;
    // A kernel that cannot segment would not refuse a run, but send it as one datagram. So it is asked beforehand.
    segmentOnSend_ = trySetOption(socket_.get(), SOL_UDP, UDP_SEGMENT, 0);
}

int CChannel::getIpTTL() const
{
    return getIpOption(IP_TTL, IPV6_UNICAST_HOPS, "getIpTTL");
}

int CChannel::getIpToS() const
{
    return getIpOption(IP_TOS, IPV6_TCLASS, "getIpToS");
}

int CChannel::getIpOption(int ipv4Option, int ipv6Option, const char* caller) const
{
    if (const std::shared_lock lock(closeLock_); !socket_)
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, 0);

    const int family = bindAddr_.family();
    if (family != AF_INET && family != AF_INET6) {
        ZYT_LOG(kmlog.Error, "IPE: CChannel::" << caller << " called with unset family");
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, 0);
    }
    return speaksOnlyIpv4(bindAddr_) ? sockoptQuery(IPPROTO_IP, ipv4Option) : sockoptQuery(IPPROTO_IPV6, ipv6Option);
}

int CChannel::getSndBufSize() const
{
    return sockoptQuery(SOL_SOCKET, SO_SNDBUF);
}

int CChannel::getRcvBufSize() const
{
    return sockoptQuery(SOL_SOCKET, SO_RCVBUF);
}

bool CChannel::getBind(char* name, size_t size) const
{
    const std::shared_lock lock(closeLock_);
    auto length = static_cast<socklen_t>(size);
    if (size == 0 || ::getsockopt(socket_.get(), SOL_SOCKET, SO_BINDTODEVICE, name, &length) != 0)
        return false;
    name[std::min<size_t>(length, size - 1)] = '\0';
    return true;
}

int CChannel::ioctlQuery(int request) const
{
    const std::shared_lock lock(closeLock_);
    int value = 0;
    return ::ioctl(socket_.get(), static_cast<unsigned>(request), &value) == -1 ? -1 : value;
}

int CChannel::sockoptQuery(int level, int option) const
{
    const std::shared_lock lock(closeLock_);
    int value = 0;
    socklen_t length = sizeof value;
    return ::getsockopt(socket_.get(), level, option, &value, &length) == -1 ? -1 : value;
}

void CChannel::getSockAddr(sockaddr_any& address) const
{
    const std::shared_lock lock(closeLock_);
    address = {};
    ::getsockname(socket_.get(), address.get(), &address.len);
}

void CChannel::getPeerAddr(sockaddr_any& address) const
{
    const std::shared_lock lock(closeLock_);
    address = {};
    ::getpeername(socket_.get(), address.get(), &address.len);
}

} // namespace zyt

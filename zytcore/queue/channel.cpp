// Setting up a port's UDP socket, and questions about it. Sending and receiving are in channel_io.cpp.
#include "zytcore/queue/channel.h"

#include "zytcore/runtime/errors.h"
#include "zytcore/runtime/logging.h"

#include <algorithm>
#include <mutex>
#include <netinet/udp.h>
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

} // namespace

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
    socket_.reset(udpSocket);
    bindAddr_ = address;
    setUDPSockOpt();
}

void CChannel::close()
{
    const std::unique_lock lock(closeLock_);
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

// Setting up a UDP socket, and moving datagrams through it.
#include "apps/media/udp_media.h"

#include "apps/media/chunk.h"
#include "apps/media/parameters.h"
#include "apps/support/socket_options.h"
#include "apps/support/verbose.h"
#include "zytcore/runtime/errors.h"

#include <arpa/inet.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <string_view>

namespace {

// Sets up IPv4 datagram sockets and moves one datagram per call. Both constructors run Setup,
// which opens a non-blocking socket, resolves the address, joins the group if the address is one,
// and applies the options. A source then binds to that address, while a target keeps it as the
// destination for its sends. The adapter stored while joining later decides the interface that a
// target sends through. A refused set-up step throws with the system's reason or logs a warning,
// whereas reads and writes return -1 and leave errno to the caller.
[[noreturn]] void ThrowSysError(int errnum, std::string_view src)
{
    const std::string text = zyt::SysStrError(errnum);
    std::cerr << "\nERROR #" << errnum << ": " << text << std::endl;
    throw TransmissionError("error: " + std::string(src) + ": " + text);
}

template <typename Value>
bool setIpOption(int socket, int option, const Value& value)
{
    // The length passed is that of Value, so the argument must have exactly the type that the
    // option expects, such as in_addr for IP_MULTICAST_IF.
    return ::setsockopt(socket, IPPROTO_IP, option, &value, sizeof value) != -1;
}

zyt::Descriptor openSocket()
{
    zyt::Descriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!socket)
        ThrowSysError(errno, "UdpCommon::Setup: socket");

    // Several receivers on one machine may then listen to the same group.
    int yes = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Read depends on this: without it, recv would wait for a datagram instead of failing with
    // EAGAIN.
    if (::ioctl(socket.get(), FIONBIO, &yes) < 0)
        ThrowSysError(errno, "UdpCommon::Setup: ioctl FIONBIO");
    return socket;
}

bool isGroup(const zyt::sockaddr_any& address)
{
    return address.family() == AF_INET && IN_MULTICAST(ntohl(address.sin.sin_addr.s_addr));
}

void requireGroup(const zyt::sockaddr_any& address)
{
    // Tested first so that an IPv6 host gets its own message; isGroup is false for it as well.
    if (address.family() != AF_INET)
        throw std::runtime_error("UdpCommon: Multicast on IPv6 is not yet supported");
    if (!isGroup(address))
        throw std::runtime_error("UdpCommon: requested multicast for a non-multicast-type IP address");
}

/// False, with the reason in errno, if the system refuses.
bool addMembership(int socket, in_addr group, in_addr home, const std::optional<std::string>& source)
{
    if (!source)
        return setIpOption(socket, IP_ADD_MEMBERSHIP, ip_mreq{.imr_multiaddr = group, .imr_interface = home});

    ip_mreq_source request{.imr_multiaddr = group, .imr_interface = home, .imr_sourceaddr = {}};
    // The system would take 0.0.0.0 for the sender, and deliver nothing.
    if (::inet_pton(AF_INET, source->c_str(), &request.imr_sourceaddr) != 1) {
        // inet_pton does not set errno for malformed text, and the caller builds its message from
        // errno.
        errno = EINVAL;
        return false;
    }
    return setIpOption(socket, IP_ADD_SOURCE_MEMBERSHIP, request);
}

void setTimeToLive(int socket, int ttl)
{
    if (!setIpOption(socket, IP_TTL, ttl))
        Verbose::Log() << "WARNING: failed to set 'ttl' (IP_TTL) to " << ttl;
    if (!setIpOption(socket, IP_MULTICAST_TTL, ttl))
        Verbose::Log() << "WARNING: failed to set 'ttl' (IP_MULTICAST_TTL) to " << ttl;
}

} // namespace

void UdpCommon::Setup(const std::string& host, int port, const Parameters& attr)
{
    socket_ = openSocket();
    address_ = CreateAddr(host, port);
    // The presence of the key decides, not its value, so "multicast=0" insists on a group too.
    // Without the key, an address that is no group simply skips the joining.
    if (attr.contains("multicast"))
        requireGroup(address_);
    if (isGroup(address_))
        joinGroup(host, port, attr);
    applyOptions(attr);
}

void UdpCommon::joinGroup(const std::string& host, int port, const Parameters& attr)
{
    adapter_ = findParameter(attr, "adapter").value_or("");
    Verbose::Log() << "Multicast: home address: " << (adapter_.empty() ? "INADDR_ANY" : adapter_) << ':' << port;
    const zyt::sockaddr_any adapter = CreateAddr(adapter_);
    // An adapter of another family has no in_addr to offer; the wildcard then leaves the choice of
    // interface to the system.
    const in_addr home = adapter.family() == AF_INET ? adapter.sin.sin_addr : in_addr{INADDR_ANY};

    Verbose::Log() << "Multicast(POSIX): will bind to IGMP address: " << host;
    if (!addMembership(socket_.get(), address_.sin.sin_addr, home, findParameter(attr, "source")))
        ThrowSysError(errno, "adding to multicast membership failed");
}

void UdpCommon::applyOptions(const Parameters& attr) const
{
    if (const auto ttl = findParameter(attr, "ttl"))
        setTimeToLive(socket_.get(), std::stoi(*ttl));

    // The loop runs over the table and not over the parameters, so a name that the table lacks is
    // passed over without a warning.
    for (const SocketOption& row : udp_options) {
        const std::optional<std::string> value = findParameter(attr, row.name);
        if (value && !row.apply<SocketOption::SYSTEM_SOCKET>(socket_.get(), *value))
            Verbose::Log() << "WARNING: failed to set '" << row.name << "' to " << *value;
    }
}

UdpSource::UdpSource(const std::string& host, int port, const Parameters& attr)
{
    Setup(host, port, attr);
    if (::bind(socket_.get(), address_.get(), address_.size()) == -1)
        ThrowSysError(errno, "Binding address for UDP");
}

int UdpSource::Read(size_t chunk, MediaPacket& packet, std::ostream&)
{
    const int count = readChunk(chunk, packet, [this](char* buffer, int room) { return receive(buffer, room); });
    // errno is still that of recv here, as readChunk only shrinks the payload afterwards. A count
    // of 0 comes from a chunk of 0 and changes nothing.
    if (count > 0)
        packet.time = zyt_time_now();
    else if (count < 0 && errno != EAGAIN)
        ended_ = true;
    return count;
}

int UdpSource::receive(char* buffer, int room) const
{
    // With MSG_TRUNC the result is the datagram's own length, so that 0 never stands for a lack of room.
    ssize_t length = 0;
    while (length == 0)
        length = ::recv(socket_.get(), buffer, room, MSG_TRUNC);
    // A datagram of 1500 bytes read with room for 1316 gives 1316, and its remainder is lost. An
    // error stays -1, being smaller than any room.
    return std::min(static_cast<int>(length), room);
}

UdpTarget::UdpTarget(const std::string& host, int port, const Parameters& attr)
{
    if (host.empty())
        std::cerr << "\nWARN Host for UDP target is not provided. Will send to localhost:" << port << ".\n";
    Setup(host, port, attr);
    // Setup fills this only when it joins a group, so a unicast target ignores "adapter".
    if (!adapter_.empty())
        sendThroughAdapter();
}

void UdpTarget::sendThroughAdapter() const
{
    const zyt::sockaddr_any adapter = CreateAddr(adapter_);
    if (adapter.family() != AF_INET)
        ThrowSysError(0, "UDP/target: IPv6 multicast not supported in the application");
    if (!setIpOption(socket_.get(), IP_MULTICAST_IF, adapter.sin.sin_addr)) {
        // Saved first, because building the message allocates memory and may change errno.
        const int error = errno;
        ThrowSysError(error, "setsockopt/IP_MULTICAST_IF: " + adapter_);
    }
}

int UdpTarget::Write(const char* data, size_t size, int64_t, std::ostream&)
{
    return static_cast<int>(::sendto(socket_.get(), data, size, 0, address_.get(), address_.size()));
}

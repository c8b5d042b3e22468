// Binding: which sockets share a multiplexer, and its creation and release. Sockets bind on application threads, join
// their listener's port on its receiver thread, and leave on the collector.
#include "zytcore/api/manager.h"

#include "zytcore/runtime/logging.h"

#include <algorithm>

namespace zyt {

namespace {

int maxPayloadSize(const CZytConfig& config)
{
    return config.mss - static_cast<int>(PacketMetric::HEADER_BYTES);
}

sockaddr_any boundAddress(const CMultiplexer& multiplexer)
{
    sockaddr_any address;
    multiplexer.channel.getSockAddr(address);
    return address;
}

const char* familyName(int family)
{
    return family == AF_INET ? "IPv4" : "IPv6";
}

[[noreturn]] void conflict(const std::string& explanation)
{
    ZYT_LOG(smlog.Error, "bind: " << explanation);
    throw CUDTException(MAJ_NOTSUP, MIN_PORT_NOT_REUSABLE, 0);
}

bool channelSettingsMatch(const CMultiplexer& multiplexer, const CZytConfig& config)
{
    // A port cannot take in packets that are longer than the receive units it was created with.
    return config.reuseAddr && multiplexer.config == config && multiplexer.payloadSize >= maxPayloadSize(config);
}

/// Whether a socket that binds `address` shares a multiplexer of the same port, or passes it by. Throws if it can do
/// neither.
bool shares(const CMultiplexer& multiplexer, const sockaddr_any& address, const CZytConfig& config)
{
    const sockaddr_any bound = boundAddress(multiplexer);
    const std::string conflictsWith = "Address: " + address.str() + " conflicts with ";

    if (bound.isWildcard()) {
        if (!address.isWildcard())
            conflict(conflictsWith + "existing wildcard binding: " + bound.str());
        if (multiplexer.config.ipv6Only != CZytConfig::SYSTEM_DEFAULT && multiplexer.config.ipv6Only != config.ipv6Only)
            conflict(conflictsWith + "existing IPv6 wildcard binding: " + bound.str());
        if (multiplexer.ipVersion != address.family())
            conflict(conflictsWith + "IPv6 wildcard binding: " + bound.str() + " : family " +
                     familyName(multiplexer.ipVersion) + " vs. " + familyName(address.family()));
    } else if (address.isWildcard() && address.family() == bound.family()) {
        conflict("Wildcard address: " + address.str() + " conflicts with existting IP binding: " + bound.str());
    } else if (!address.sameHost(bound)) {
        return false;
    }

    if (!channelSettingsMatch(multiplexer, config))
        conflict(conflictsWith + "binding: " + bound.str() + " due to channel settings");
    return true;
}

std::shared_ptr<CMultiplexer> createMuxer(ZYTSOCKET id, const CZytConfig& config, const sockaddr_any& address,
                                          const int* udpSocket)
{
    auto multiplexer = std::make_shared<CMultiplexer>(id, config, maxPayloadSize(config));
    if (udpSocket)
        multiplexer->attach(*udpSocket, address);
    else if (address.isWildcard() && address.port() == 0)
        multiplexer->open(address.family());
    else
        multiplexer->open(address);
    return multiplexer;
}

void requireUnbound(const CUDTSocket& socket)
{
    if (socket.status != ZYT_SOCK_INIT)
        throw CUDTException(MAJ_NOTSUP, MIN_GENERAL, 0);
}

} // namespace

int CUDTUnited::bind(CUDTSocket& socket, const sockaddr_any& address)
{
    sync::ScopedLock control(socket.controlLock);
    requireUnbound(socket);
    openOn(socket, address, nullptr);
    return 0;
}

int CUDTUnited::bind(CUDTSocket& socket, int udpSocket)
{
    sync::ScopedLock control(socket.controlLock);
    requireUnbound(socket);

    sockaddr_any address;
    if (::getsockname(udpSocket, address.get(), &address.len) != 0)
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, errno);
    if (address.size() == 0)
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, EAFNOSUPPORT);
    openOn(socket, address, &udpSocket);
    return 0;
}

/// Takes an unbound socket to ZYT_SOCK_OPENED, or throws and leaves it as it was. Needs its control lock.
void CUDTUnited::openOn(CUDTSocket& socket, const sockaddr_any& address, const int* udpSocket)
{
    socket.engine->open();
    try {
        updateMux(socket, address, udpSocket);
    } catch (...) {
        socket.engine->cancelOpen();
        throw;
    }
    socket.advance(ZYT_SOCK_INIT, ZYT_SOCK_OPENED);
}

void CUDTUnited::updateMux(CUDTSocket& socket, const sockaddr_any& address, const int* udpSocket)
{
    const CZytConfig config = socket.engine->configuration();
    std::shared_ptr<CMultiplexer> multiplexer;
    {
        sync::UniqueLock lock(multiplexerLock_);
        if (!udpSocket && address.port() != 0) {
            while (isPortBeingReleased(address.port()))
                multiplexerReleased_.wait(lock);
            multiplexer = findSharedMuxer(address, config);
        }
        if (multiplexer) {
            ++multiplexer->refCount;
        } else {
            multiplexer = createMuxer(socket.id, config, address, udpSocket);
            multiplexers_.emplace(socket.id, multiplexer);
        }
        socket.multiplexer = multiplexer;
    }
    installMuxer(socket, multiplexer);
}

/// Such a port is no longer shared, and the system does not give it out yet.
bool CUDTUnited::isPortBeingReleased(int port) const
{
    return std::any_of(multiplexers_.begin(), multiplexers_.end(), [&](const auto& entry) {
        const CMultiplexer& multiplexer = *entry.second;
        // A hook that binds must not wait for the end of the thread it runs on.
        return multiplexer.port == port && multiplexer.refCount == 0 && !multiplexer.rcvQueue.onWorkerThread();
    });
}

std::shared_ptr<CMultiplexer> CUDTUnited::findSharedMuxer(const sockaddr_any& address, const CZytConfig& config) const
{
    for (const auto& [id, multiplexer] : multiplexers_) {
        if (multiplexer->port == address.port() && multiplexer->refCount > 0 && shares(*multiplexer, address, config))
            return multiplexer;
    }
    return nullptr;
}

void CUDTUnited::installMuxer(CUDTSocket& socket, const std::shared_ptr<CMultiplexer>& multiplexer)
{
    socket.engine->attach(multiplexer);
    const sockaddr_any bound = boundAddress(*multiplexer);
    sync::ScopedLock lock(globalLock_);
    socket.selfAddr = bound;
}

/// False if the listener has left its port.
bool CUDTUnited::updateListenerMux(CUDTSocket& accepted, const CUDTSocket& listener)
{
    std::shared_ptr<CMultiplexer> multiplexer;
    {
        sync::ScopedLock lock(multiplexerLock_);
        multiplexer = listener.multiplexer;
        if (!multiplexer)
            return false;
        ++multiplexer->refCount;
        accepted.multiplexer = multiplexer;
    }
    installMuxer(accepted, multiplexer);
    return true;
}

void CUDTUnited::releaseMuxer(CUDTSocket& socket)
{
    sync::UniqueLock lock(multiplexerLock_);
    const std::shared_ptr<CMultiplexer> multiplexer = std::move(socket.multiplexer);
    if (!multiplexer || --multiplexer->refCount > 0)
        return;

    // Its receiver thread may be in a hook, which can make any call.
    lock.unlock();
    multiplexer->destroy();
    lock.lock();

    const auto [first, last] = multiplexers_.equal_range(multiplexer->id);
    multiplexers_.erase(std::find_if(first, last, [&](const auto& entry) { return entry.second == multiplexer; }));
    multiplexerReleased_.notify_all();
}

} // namespace zyt

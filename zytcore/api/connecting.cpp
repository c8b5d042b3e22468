// Connecting: the checks and the socket's states around the engine's handshake. Runs on application threads; the end
// of a non-blocking attempt is reported from the receiver thread.
#include "zytcore/api/manager.h"

#include "zytcore/runtime/logging.h"

namespace zyt {

namespace {

sockaddr_any checkedAddress(const sockaddr* address, int length)
{
    const std::optional<sockaddr_any> copy = sockaddr_any::from(address, length);
    if (!copy)
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, 0);
    return *copy;
}

} // namespace

int CUDTUnited::connect(ZYTSOCKET id, const sockaddr* target, int length, int32_t forcedIsn)
{
    const sockaddr_any peer = checkedAddress(target, length);
    return connectIn(*locateSocket(id, THROW), peer, forcedIsn);
}

int CUDTUnited::connect(ZYTSOCKET id, const sockaddr* source, const sockaddr* target, int length)
{
    if (!source || !target || static_cast<unsigned>(length) < sizeof(sockaddr_in)) {
        ZYT_LOG(aclog.Error, "connect(with source): invalid call: srcname=" << source << " tarname=" << target
                                                                            << " namelen=" << length);
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, -1);
    }
    const sockaddr_any local = checkedAddress(source, length);
    const sockaddr_any peer = checkedAddress(target, length);

    const SocketPtr socket = locateSocket(id, THROW);
    bind(*socket, local);
    return connectIn(*socket, peer, -1);
}

int CUDTUnited::connectIn(CUDTSocket& socket, const sockaddr_any& target, int32_t forcedIsn)
{
    sync::ScopedLock control(socket.controlLock);
    prepareToConnect(socket, target);

    // The status changes first, since the handshake may complete before the engine returns.
    socket.inConnectCall = true;
    socket.advance(ZYT_SOCK_OPENED, ZYT_SOCK_CONNECTING);
    try {
        socket.engine->startConnect(target, forcedIsn);
    } catch (...) {
        socket.advance(ZYT_SOCK_CONNECTING, ZYT_SOCK_OPENED);
        socket.inConnectCall = false;
        throw;
    }
    socket.inConnectCall = false;
    return 0;
}

/// Binds the socket if the application has not, and notes its peer.
void CUDTUnited::prepareToConnect(CUDTSocket& socket, const sockaddr_any& target)
{
    if (socket.status == ZYT_SOCK_INIT) {
        if (socket.engine->configuration().rendezvous)
            throw CUDTException(MAJ_NOTSUP, MIN_RENDEZVOUS_UNBOUND, 0);
        openOn(socket, sockaddr_any(target.family()), nullptr);
    }

    sync::ScopedLock lock(globalLock_);
    if (socket.isClosed())
        throw CUDTException(MAJ_SETUP, MIN_CLOSED_IN_SETUP, 0);
    if (socket.status != ZYT_SOCK_OPENED)
        throw CUDTException(MAJ_NOTSUP, MIN_CONNECTED_SOCKET, 0);
    if (socket.selfAddr.family() != target.family()) {
        ZYT_LOG(cnlog.Error, "zyt_connect: socket is bound to a different family than target address");
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, 0);
    }
    socket.peerAddr = target;
}

bool CUDTUnited::reportConnected(ZYTSOCKET id, const AddressWords& selfIp)
{
    sync::ScopedLock lock(globalLock_);
    const SocketPtr socket = locateSocket_LOCKED(id);
    if (!socket)
        return false;
    CIPAddress::pton(socket->selfAddr, selfIp, socket->peerAddr);
    socket->status = ZYT_SOCK_CONNECTED;
    return true;
}

} // namespace zyt

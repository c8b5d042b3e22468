// Finding out whom a datagram is for, and handing it over. Receiver thread only.
#include "zytcore/queue/datagram.h"
#include "zytcore/queue/receive_queue.h"
#include "zytcore/queue/shield.h"
#include "zytcore/runtime/logging.h"
#include "zytcore/wire/handshake.h"

#include <algorithm>

namespace zyt {

namespace {

/// A peer sizes its handshake before it has learnt this port's MSS.
constexpr int LONGEST_HANDSHAKE_BYTES = 1456;

bool fits(const CPacket& packet, int unitBytes)
{
    const int limit = packet.isControl() ? std::max(unitBytes, LONGEST_HANDSHAKE_BYTES) : unitBytes;
    return packet.getLength() <= static_cast<size_t>(limit);
}

} // namespace

void CRcvQueue::dispatchBatch()
{
    arrivalClock_.startBatch(now_, std::chrono::floor<WallTime::duration>(std::chrono::system_clock::now()));
    for (size_t index = 0; index < received_.size(); ++index) {
        const ReceiveBatch::Message message = received_.message(index);
        const sync::TimePoint arrival = arrivalClock_.arrivalOf(message.stamp);
        forEachDatagram(message.bytes, message.datagramSize, [&](std::span<char> datagram) {
            shielded("processing a packet", [&] { dispatchDatagram(message.source, datagram, arrival); });
        });
    }
}

void CRcvQueue::dispatchDatagram(const sockaddr_any& source, std::span<char> datagram, sync::TimePoint arrival)
{
    CPacket packet;
    if (!readDatagram(datagram, packet) || packet.destId() < 0 || !fits(packet, unitPool_.payloadSize()))
        return;

    if (packet.destId() == 0) {
        if (!offerToListener(source, packet))
            offerToConnector(source, packet, arrival);
        return;
    }
    if (offerToConnection(source, packet, arrival) || offerToConnector(source, packet, arrival))
        return;
    // It may be for a connection that was set up a moment ago.
    if (adoptNewEntries())
        offerToConnection(source, packet, arrival);
}

/// False if there is no listener.
bool CRcvQueue::offerToListener(const sockaddr_any& source, const CPacket& packet)
{
    std::shared_ptr<Connection> listener; // Outlives the lock, and the listener's removal from within the call.
    int result = 0;
    {
        const std::lock_guard lock(listenerLock_);
        listener = listener_;
        if (!listener)
            return false;
        ZYT_LOG(cnlog.Note, "PASSING request from: " << source.str() << " to agent:" << listener->id());
        result = listener->processConnectRequest(source, packet);
    }
    ZYT_LOG(cnlog.Note,
            "Listener managed the connection request from: " << source.str() << " result:" << RequestTypeStr(result));
    return true;
}

/// False if there is no such connector, or no longer.
bool CRcvQueue::offerToConnector(const sockaddr_any& source, const CPacket& packet, sync::TimePoint arrival)
{
    const CRendezvousQueue::Entry connector = connectors_.retrieve(source, packet.destId());
    if (!connector)
        return false;
    if (connector->blocking)
        return connectors_.storePkt(*connector, packet, arrival);

    if (connectors_.advance(*connector, packet, arrival) == CONNSTAT_ACCEPTED && !packet.isControl(UMSG_HANDSHAKE)) {
        // A rendezvous is also completed by the peer's first traffic, which must not be lost for that.
        adoptNewEntries();
        if (Connection* const connection = hash_.lookup(connector->id))
            deliver(*connection, packet, arrival);
        else
            ZYT_LOG(cnlog.Error, "IPE: AsyncOrRND: packet SWITCHED TO CONNECTED, but ID="
                                     << connector->id
                                     << " is still not present in the socket ID dispatch hash - DISREGARDING");
    }
    return true;
}

/// False if no established connection has the packet's id.
bool CRcvQueue::offerToConnection(const sockaddr_any& source, const CPacket& packet, sync::TimePoint arrival)
{
    Connection* const connection = hash_.lookup(packet.destId());
    if (connection && source == connection->peerAddress())
        deliver(*connection, packet, arrival);
    return connection != nullptr;
}

void CRcvQueue::deliver(Connection& connection, const CPacket& packet, sync::TimePoint arrival)
{
    if (!connection.stillConnected()) {
        connection.refuseWhileClosing();
        return;
    }
    touch(connection);
    if (packet.isControl()) {
        connection.processCtrl(packet, arrival, now_);
    } else if (CUnit* const unit = unitPool_.getNextAvailUnit()) {
        copyPacket(packet, unit->packet);
        connection.processData(*unit, arrival, now_);
    } else {
        ZYT_LOG(qrlog.Error, "LOCAL STORAGE DEPLETED. Dropping 1 packet: " << packet.Info());
    }
    connection.checkTimers(now_);
}

} // namespace zyt

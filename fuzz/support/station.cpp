/*
 * Runs one end of the link on the fuzzer's thread. receive takes a datagram and hands it on by the
 * state of the first engine: to the listener, to a connection attempt, or to the engine in use.
 * work does what depends on the clock, and puts the datagrams that are due into world.inFlight. A
 * listener calls back into newConnection, whose accepted engine then takes the place of the first
 * in engine().
 */
#include "fuzz/support/station.h"

#include "fuzz/support/world.h"
#include "zytcore/queue/datagram.h"

namespace zyt::fuzz {

namespace {

constexpr int UNITS_PER_BLOCK = 8;
constexpr sync::Duration REQUEST_INTERVAL = 250ms;

// Side 0 has an even port and side 1 an odd one. The queues of the world are chosen by that
// parity, so the base must stay even.
sockaddr_any addressOf(int side)
{
    return sockaddr_any(sockaddr_in{AF_INET, htons(9000 + side), {htonl(INADDR_LOOPBACK)}, {}});
}

int acceptAnyStream(void*, ZYTSOCKET, int, const sockaddr*, const char* streamId)
{
    require(std::strlen(streamId) <= CZytConfig::MAX_STREAM_ID_LENGTH, "a stream id is within its limit");
    return 0;
}

} // namespace

Station::Station(int side, const Settings& settings)
    : settings_(settings), peer_(addressOf(1 - side)), first_(std::make_shared<CUDT>(*this, 10 + side))
{
    settings.applyTo(*first_);
    first_->installAcceptHook(acceptAnyStream, nullptr);
    // Read after the options are applied, since the port takes its payload size from them.
    const CZytConfig config = first_->configuration();
    port_ = std::make_shared<CMultiplexer>(side, config, config.mss - PacketMetric::HEADER_BYTES);
    port_->rcvQueue.unitPool().init(UNITS_PER_BLOCK, port_->payloadSize, AF_INET);
    open(*first_);
}

Station::~Station()
{
    engine().closeInternal();
    first_->closeInternal();
    port_->destroy();
    accepted_ = first_ = nullptr;
    // Engines hold the port, so a count of one shows that none outlived its closing, including
    // accepted ones that were replaced. The units are counted after that, when no engine is left
    // to hold any.
    require(port_.use_count() == 1, "a closed engine is destroyed");
    require(port_->rcvQueue.unitPool().usedCount() == 0, "every unit returns to the pool");
}

void Station::open(CUDT& engine)
{
    engine.open();
    engine.attach(port_);
    engine.deliveryStarted_ = true; // See playOut.
}

void Station::connect()
{
    first_->startConnect(peer_, settings_.isn());
}

int Station::newConnection(int32_t, const sockaddr_any& peer, const CPacket& packet, CHandShake& handshake, int& reason,
                           std::shared_ptr<CUDT>& existing)
{
    // A repeated request from the same peer gets the connection that it already has.
    if (accepted_ && accepted_->stillConnected() && handshake.id == acceptedPeerId_) {
        existing = accepted_;
        return 0;
    }

    // Steps of two keep the ids of the sides apart: side 1 has 11, then 13, then 15. A refused
    // candidate's id is used again.
    const auto candidate = std::make_shared<CUDT>(*this, engine().id() + 2, *first_);
    try {
        if (first_->runAcceptHook(*candidate, peer, handshake, packet)) {
            open(*candidate);
            candidate->acceptAndRespond(peer, packet, handshake);
            // The old connection is closed only once the new one has answered, so a refused
            // request does not cost the application its socket.
            if (accepted_)
                accepted_->closeInternal();
            accepted_ = candidate;
            acceptedPeerId_ = handshake.id;
            return 1;
        }
    } catch (const CUDTException&) {
        // A refusal.
    }
    reason = candidate->getRejectReason();
    candidate->closeInternal();
    return -1;
}

void Station::receive(Bytes datagram)
{
    CPacket packet;
    // Data is copied into a unit of payloadSize bytes, so anything longer must be dropped here.
    if (!readDatagram(datagram, packet) ||
        std::ssize(packet.payload()) > (packet.isControl() ? ZYT_LIVE_MAX_PLSIZE : port_->payloadSize))
        return;

    if (packet.destId() == 0 && first_->isListening())
        static_cast<Connection&>(*first_).processConnectRequest(peer_, packet);
    else if (first_->isConnecting())
        advanceConnect(packet);
    else if (engine().stillConnected())
        deliver(packet);
}

void Station::advanceConnect(const CPacket& packet)
{
    Connection& connector = *first_;
    const EConnectStatus status = connector.processAsyncConnectResponse(packet);
    if (status == CONNSTAT_ACCEPTED) {
        // If something other than a handshake completed the connection, it still has to be
        // processed as the first packet of that connection.
        if (!packet.isControl(UMSG_HANDSHAKE))
            deliver(packet);
    } else if (!connector.processAsyncConnectRequest(status, &packet)) {
        connector.abandonConnect(false);
    }
}

void Station::deliver(const CPacket& packet)
{
    Connection& connection = engine();
    if (packet.isControl()) {
        connection.processCtrl(packet, world.now, world.now);
    } else {
        CUnit& unit = *port_->rcvQueue.unitPool().getNextAvailUnit();
        copyPacket(packet, unit.packet);
        connection.processData(unit, world.now, world.now);
    }
    connection.checkTimers(world.now);
    connection.finishRound(world.now);
}

void Station::work()
{
    Connection& connection = engine();
    if (first_->isConnecting() && world.now - connection.lastRequestTime() >= REQUEST_INTERVAL)
        connection.processAsyncConnectRequest(CONNSTAT_AGAIN, nullptr);
    if (!connection.stillConnected())
        return;

    playOut();
    connection.checkTimers(world.now);
    connection.finishRound(world.now);

    // Shared by all stations, so it must be empty again on return, or the next station would send
    // these datagrams too.
    static SendBatch batch;
    connection.packData(batch, world.now);
    for (const SendBatch::Run& run : batch.runs()) {
        // A run can hold several datagrams end to end. They are queued one by one, so that the
        // network can lose or reorder each.
        forEachDatagram(run.bytes, run.datagramSize, [&](std::span<char> datagram) {
            world.inFlight[peer_.port() % 2].emplace_back(datagram.begin(), datagram.end());
        });
    }
    batch.clear();
}

/// One turn of the delivery thread. The real one would make the course of an input a matter of chance.
void Station::playOut()
{
    CUDT& connection = engine();
    const sync::ScopedLock lock(connection.rcvBufferLock_);
    if (connection.tsbpdOn_ && connection.receivesData_)
        connection.releaseDuePackets(world.now);
}

} // namespace zyt::fuzz

// One end of a simulated link: an engine, with the work of the socket manager, of the port's two threads and of the
// delivery thread done on the fuzzer's. Unlike the real threads it catches nothing, so a stray exception is a finding.
#pragma once

#include "fuzz/support/settings.h"
#include "zytcore/buffer/peer_cache.h"
#include "zytcore/core/core.h"

namespace zyt::fuzz {

class Station final : EngineHost {
public:
    /// `side` is 0 or 1. Its datagrams go to the other.
    Station(int side, const Settings& settings);
    ~Station();

    void listen() { first_->setListenState(); }
    void connect();

    /// A datagram from the other side, whatever socket it names.
    void receive(Bytes datagram);
    /// Runs the timers, and sends what is due.
    void work();

    /// The socket that the application would use: the latest accepted one, if there is any.
    CUDT& engine() { return accepted_ ? *accepted_ : *first_; }

private:
    CEPoll& polling() override { return polling_; }
    PeerCache& peerInfoCache() override { return cache_; }
    ZYT_SOCKSTATUS getStatus(int32_t) override { return ZYT_SOCK_CONNECTED; }
    bool reportConnected(int32_t, const AddressWords&) override { return true; }
    int newConnection(int32_t listener, const sockaddr_any& peer, const CPacket& packet, CHandShake& handshake,
                      int& reason, std::shared_ptr<CUDT>& existing) override;

    void open(CUDT& engine);
    void advanceConnect(const CPacket& packet);
    void deliver(const CPacket& packet);
    void playOut();

    const Settings settings_;
    const sockaddr_any peer_;
    CEPoll polling_;
    PeerCache cache_;
    std::shared_ptr<CMultiplexer> port_; ///< Never opened, so it has neither socket nor threads.
    std::shared_ptr<CUDT> first_;
    std::shared_ptr<CUDT> accepted_;
    int32_t acceptedPeerId_ = 0;
};

} // namespace zyt::fuzz

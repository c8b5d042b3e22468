// One bound UDP port with its two threads, shared by all the sockets that are bound there.
#pragma once

#include "zytcore/queue/channel.h"
#include "zytcore/queue/muxer_config.h"
#include "zytcore/queue/receive_queue.h"
#include "zytcore/queue/send_queue.h"
#include "zytcore/runtime/sync.h"

#include <cstdint>

namespace zyt {

/// Held by `shared_ptr`, by the socket manager and by each connection. The queues hold the connections in turn, so
/// the manager must call `destroy` before it lets go.
class CMultiplexer {
public:
    /// `payloadSize` is the longest data payload that the port takes in.
    CMultiplexer(int32_t id, const CZytMuxerConfig& config, int payloadSize);
    ~CMultiplexer() { destroy(); }

    // One of these three sets up the channel as its namesake there does, fills in `port` and `ipVersion`, and starts
    // the threads. On failure it destroys the multiplexer and throws `CUDTException`: the channel's, 3001 for want of
    // a thread, or 3002 for want of memory. An attached socket is the multiplexer's only once it has started.
    void open(int family);
    void open(const sockaddr_any& address);
    void attach(int udpSocket, const sockaddr_any& address);

    /// Joins both threads, lets go of every connection and closes the socket. The members stay valid, the unit pool
    /// too, but do nothing. The caller must hold no lock that a connection takes in a call from a queue or in its
    /// destructor.
    void destroy();

    const int32_t id;
    const CZytMuxerConfig config;
    const int payloadSize;
    int port = 0;      ///< In host byte order.
    int ipVersion = 0; ///< AF_INET or AF_INET6.
    int refCount = 1;  ///< The sockets bound here; guarded by the socket manager's lock.

    CChannel channel;
    sync::CTimer timer;
    CSndQueue sndQueue{channel, timer};
    CRcvQueue rcvQueue{channel};

private:
    template <typename OpenChannel>
    void start(OpenChannel openChannel);
};

} // namespace zyt

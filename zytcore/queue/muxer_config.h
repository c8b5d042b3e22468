// The settings of a port's UDP socket.
#pragma once

#include <string>

namespace zyt {

/// Taken from the options of the socket whose binding creates the multiplexer.
struct CZytMuxerConfig {
    static constexpr int SYSTEM_DEFAULT = -1;
    static constexpr int DEFAULT_UDP_BUFFER_BYTES = 65536;

    int ipTtl = SYSTEM_DEFAULT;
    int ipTos = SYSTEM_DEFAULT;
    int ipv6Only = SYSTEM_DEFAULT;
    /// Whether other sockets of this process may share the multiplexer. No system option is set for it.
    bool reuseAddr = true;
    std::string bindToDevice;
    int udpSndBufSize = DEFAULT_UDP_BUFFER_BYTES;
    int udpRcvBufSize = DEFAULT_UDP_BUFFER_BYTES;

    bool operator==(const CZytMuxerConfig&) const = default;
};

} // namespace zyt

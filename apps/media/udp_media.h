// The media over a plain IPv4 UDP socket, which never blocks. An object belongs to one thread at a time.
//
// Besides the `udp_options` of apps/support/socket_options.h, the parameters are:
//   ttl         the time to live, for unicast and multicast alike
//   multicast   insists that the host is a group; a group is joined even without it
//   adapter     the address of the interface on which the group is joined, and a target sends
//   source      the address of the only sender to hear in the group
#pragma once

#include "apps/media/media.h"
#include "zytcore/runtime/address.h"
#include "zytcore/runtime/descriptor.h"

class UdpCommon {
public:
    /// Creates the socket, joins the group if the host is one, and sets the options; one that fails is only a warning.
    /// Throws TransmissionError when the system refuses, std::runtime_error for "multicast" with a host that is no IPv4
    /// group, and what std::stoi throws for a bad "ttl".
    void Setup(const std::string& host, int port, const Parameters& attr);

protected:
    zyt::Descriptor socket_;
    zyt::sockaddr_any address_; ///< Where a source is bound, or a target sends to.
    std::string adapter_;       ///< Empty unless a group was joined on a given interface.

private:
    void joinGroup(const std::string& host, int port, const Parameters& attr);
    void applyOptions(const Parameters& attr) const;
};

class UdpSource : public Source, public UdpCommon {
public:
    UdpSource(const std::string& host, int port, const Parameters& attr);

    /// One datagram, cut to `chunk` bytes; empty ones are passed over. -1 leaves its reason in errno: EAGAIN while none
    /// is waiting, and any other ends the source.
    int Read(size_t chunk, MediaPacket& packet, std::ostream& out = std::cout) override;
    bool IsOpen() override { return static_cast<bool>(socket_); }
    bool End() override { return ended_; }
    int GetSysSocket() const override { return socket_.get(); }

private:
    int receive(char* buffer, int room) const;

    bool ended_ = false;
};

class UdpTarget : public Target, public UdpCommon {
public:
    UdpTarget(const std::string& host, int port, const Parameters& attr);

    /// One datagram. -1 leaves its reason in errno.
    int Write(const char* data, size_t size, int64_t src_time, std::ostream& out = std::cout) override;
    bool IsOpen() override { return static_cast<bool>(socket_); }
    bool Broken() override { return false; }
    int GetSysSocket() const override { return socket_.get(); }

private:
    void sendThroughAdapter() const;
};

// The media over a library connection. An object belongs to one thread at a time.
//
// Reads and writes never block, and leave the reason for a -1 as the library's last error. A listener counts as ended
// until `AcceptNewClient` has given it a connection. All sources count towards the same reports, as do all targets.
#pragma once

#include "apps/media/media.h"
#include "apps/media/zyt_common.h"

class ZytSource : public Source, public ZytCommon {
public:
    ZytSource(const std::string& host, int port, const Parameters& par) { Init(host, port, par, false); }

    int Read(size_t chunk, MediaPacket& packet, std::ostream& out = std::cout) override;
    bool IsOpen() override { return isUsable(); }
    bool End() override { return hasEnded(); }
    using Source::Close;
    ZYTSOCKET GetZYTSocket() const override { return socketToPoll(); }
    bool AcceptNewClient() override { return ZytCommon::AcceptNewClient(); }
};

class ZytTarget : public Target, public ZytCommon {
public:
    ZytTarget(const std::string& host, int port, const Parameters& par) { Init(host, port, par, true); }

    int Write(const char* data, size_t size, int64_t src_time, std::ostream& out = std::cout) override;
    bool IsOpen() override { return isUsable(); }
    bool Broken() override { return hasEnded(); }
    using Target::Close;
    size_t Still() override;
    ZYTSOCKET GetZYTSocket() const override { return socketToPoll(); }
    bool AcceptNewClient() override { return ZytCommon::AcceptNewClient(); }

    int ConfigurePre(ZYTSOCKET sock) override;
};

/// A caller or listener that connects on demand and exchanges a stream id. Its sockets are set up as a source's.
class ZytModel : public ZytCommon {
public:
    /// Opens nothing. Throws as `InitParameters` does, and std::invalid_argument for a rendezvous.
    ZytModel(const std::string& host, int port, const Parameters& par);

    /// Closes the previous connection and makes a new one. A caller starts to connect and asks for the stream `name`,
    /// always from the same local port. A listener blocks until a caller comes, and puts its stream id into `name`.
    void Establish(std::string& name);

private:
    void call(const std::string& name);
    void rememberOutgoingPort();
    std::string awaitCaller();

    std::string host_;
    int port_;
};

// The medium of the scheme "tcp": a stream socket of the system. Its threads are those of any Medium.
#pragma once

#include "apps/zyt-tunnel/medium.h"
#include "zytcore/runtime/descriptor.h"

#include <mutex>

class TcpMedium final : public Medium {
public:
    TcpMedium(UriParser uri, size_t chunk, zyt::Descriptor accepted = {});
    ~TcpMedium() override;

    const char* type() const override { return "tcp"; }
    std::unique_ptr<Medium> Accept() override;
    void Connect() override;
    bool PeerHasLeft() const override;
    void Close(Ending ending) override;

private:
    void CreateListener() override;
    void CreateCaller() override;
    int ReadInternal(std::span<char> room) override;
    int WriteInternal(std::span<const char> data) override;
    size_t Still() const override;

    /// Resolves the URI and makes a socket of that family. A failure is reported as one of `call`.
    void open(const char* call);
    /// Sets a connected socket up for the engines. False if it refuses the receive time-out.
    static bool configure(int socket);
    bool writerMetReset();
    void drainInput() const;
    void reportClosing() const;

    [[noreturn]] static void Error(int errorNumber, const char* call);

    zyt::Descriptor socket_;
    zyt::sockaddr_any address_;
    bool listener_ = false;

    /// Held from the start of a send until its outcome is noted.
    std::mutex sendLock_;
    bool sendMetReset_ = false;
};

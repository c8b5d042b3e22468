// The UDP socket of a port. It is set up before the port's threads start; then the receiver thread reads from it, and
// any thread may send, query or close.
#pragma once

#include "zytcore/queue/muxer_config.h"
#include "zytcore/runtime/address.h"
#include "zytcore/runtime/descriptor.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <shared_mutex>

namespace zyt {

class CPacket;
class ReceiveBatch;
class SendBatch;

enum EReadStatus {
    RST_OK = 0,      ///< Something was read.
    RST_RETRY = 1,   ///< Nothing was there.
    RST_FAILURE = -1 ///< The socket is of no further use.
};

class CChannel {
public:
    CChannel();
    /// Closes as `close` does.
    ~CChannel();

    /// Before `open` or `attach`.
    void setConfig(const CZytMuxerConfig& config) { config_ = config; }
    /// Before `open` or `attach`: behave as on a kernel without segmentation and receive offload.
    void disableOffload() { offloadWanted_ = false; }

    // These three throw `CUDTException`: 1000 if there is no socket to be had, 1003 if it cannot be bound or refuses a
    // setting, 5003 for a device name on anything but IPv4.

    /// Binds to the family's wildcard address and a port that the system picks.
    void open(int family);
    void open(const sockaddr_any& address);
    /// Uses the application's socket, which is bound to `address`, but leaves it the application's until `takeOver`:
    /// if this throws, or `close` comes first, the socket goes back open and with the settings that it had.
    void attach(int udpSocket, const sockaddr_any& address);
    /// Once the port is up: from now on `close` closes an attached socket.
    void takeOver();

    /// Waits for the calls in progress. Later ones fail; none reaches a descriptor that has been reused.
    void close();

    // The values in force. The first two throw `CUDTException` 5003 without a bound socket.
    int getIpTTL() const;
    int getIpToS() const;
    int getSndBufSize() const;
    int getRcvBufSize() const;
    /// The name of the device that the socket is bound to, always terminated.
    bool getBind(char* name, size_t size) const;
    /// The integer that the request or option yields, or -1.
    int ioctlQuery(int request) const;
    int sockoptQuery(int level, int option) const;
    void getSockAddr(sockaddr_any& address) const;
    void getPeerAddr(sockaddr_any& address) const;

    /// The number of bytes sent, or -1.
    int sendto(const sockaddr_any& destination, const CPacket& packet) const;
    /// Sends the batch and empties it. A datagram that the system refuses is lost, as it might be on the way.
    void sendto(SendBatch& batch);
    /// Whether runs of datagrams are still handed to the kernel as one message.
    bool segmentsOnSend() const { return segmentOnSend_; }

    // For the one reader, which must have stopped before `close`.

    int descriptor() const { return socket_.get(); }
    /// Replaces the contents of the batch with what is waiting. Never blocks.
    EReadStatus recvfrom(ReceiveBatch& batch) const;

private:
    void createSocket(int family);
    void bindTo(const sockaddr_any& address);
    void setUDPSockOpt();
    void setIpOption(int ipv4Option, int ipv6Option, int value);
    void bindToDevice();
    void enableKernelHelp();
    int getIpOption(int ipv4Option, int ipv6Option, const char* caller) const;

    /// What an application's socket was like before `attach` changed it.
    struct LentSettings;

    /// Shared by every call that any thread may make, exclusive in `close`.
    mutable std::shared_mutex closeLock_;
    Descriptor socket_;
    /// Set while the socket is still the application's.
    std::unique_ptr<LentSettings> lent_;
    CZytMuxerConfig config_;
    sockaddr_any bindAddr_;
    bool offloadWanted_ = true;
    std::atomic<bool> segmentOnSend_{false};
};

} // namespace zyt

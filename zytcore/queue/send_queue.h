// The sending side of a port: the sender thread, which asks each connection for packets when its time has come.
#pragma once

#include "zytcore/queue/channel.h"
#include "zytcore/queue/send_batch.h"
#include "zytcore/queue/send_list.h"
#include "zytcore/runtime/thread.h"

#include <memory>
#include <vector>

namespace zyt {

class CSndQueue {
public:
    CSndQueue(CChannel& channel, sync::CTimer& timer) : channel_(channel), sendList_(timer) {}
    ~CSndQueue() { stop(); }

    /// Starts the thread. Throws `CUDTException` 3001 if it cannot.
    void init();
    /// Joins the thread and lets go of every connection, for good.
    void stop();

    CSndUList& sendList() { return sendList_; }

    /// Sends at once, from any thread. Returns the length of the payload, whatever became of the packet.
    int sendto(const sockaddr_any& destination, const CPacket& packet) const;

    int getIpTTL() const { return channel_.getIpTTL(); }
    int getIpToS() const { return channel_.getIpToS(); }
    bool getBind(char* name, size_t size) const { return channel_.getBind(name, size); }
    int ioctlQuery(int request) const { return channel_.ioctlQuery(request); }
    int sockoptQuery(int level, int option) const { return channel_.sockoptQuery(level, option); }

private:
    void run();
    void serveDueConnections(sync::TimePoint now);
    sync::TimePoint takePackets(Connection& connection, sync::TimePoint now);

    CChannel& channel_;
    CSndUList sendList_;
    sync::CThread thread_;

    // Sender thread only.
    SendBatch batch_;
    std::vector<std::shared_ptr<Connection>> due_;
};

} // namespace zyt

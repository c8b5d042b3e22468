// Starting and ending a port. The socket manager's threads run this.
#include "zytcore/queue/multiplexer.h"

#include "zytcore/runtime/errors.h"

namespace zyt {

namespace {

constexpr int UNITS_PER_BLOCK = 32;

} // namespace

CMultiplexer::CMultiplexer(int32_t id, const CZytMuxerConfig& config, int payloadSize)
    : id(id), config(config), payloadSize(payloadSize)
{}

// Sets up the channel through `openChannel`, then both queues. A failure at any step goes through
// `destroy` before it is thrown on.
template <typename OpenChannel>
void CMultiplexer::start(OpenChannel openChannel)
{
    try {
        channel.setConfig(config);
        openChannel();

        // Read back from the socket, since binding to port 0 leaves the choice to the system.
        sockaddr_any bound;
        channel.getSockAddr(bound);
        port = bound.port();
        ipVersion = bound.family();

        sndQueue.init();
        rcvQueue.init(UNITS_PER_BLOCK, payloadSize, ipVersion);
        // Comes last, so that a failure above leaves an attached socket with its caller.
        channel.takeOver();
    } catch (const CUDTException&) {
        destroy();
        throw;
    } catch (...) {
        destroy();
        throw CUDTException(MAJ_SYSTEMRES, MIN_NO_BUFFER, 0);
    }
}

void CMultiplexer::open(int family)
{
    start([&] { channel.open(family); });
}

void CMultiplexer::open(const sockaddr_any& address)
{
    start([&] { channel.open(address); });
}

void CMultiplexer::attach(int udpSocket, const sockaddr_any& address)
{
    start([&] { channel.attach(udpSocket, address); });
}

void CMultiplexer::destroy()
{
    // Both queues use the channel, so they must stop before it closes.
    rcvQueue.stopWorker();
    sndQueue.stop();
    channel.close();
}

} // namespace zyt

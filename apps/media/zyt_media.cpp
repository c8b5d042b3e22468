// Reading and writing over a library connection, and connecting on demand.
#include "apps/media/zyt_media.h"

#include "apps/media/chunk.h"
#include "apps/media/reporter.h"
#include "apps/support/verbose.h"

#include <zyt/udt.h>

namespace {

// Carries chunks over the connections that ZytCommon sets up, and lets ZytModel connect on demand.
// Successful reads and writes are counted by two reporters that all connections of the process
// share, so a report period spans them all. Establish either calls the peer with a stream name or
// waits for a caller and hands back the name it brought.
constexpr int MODEL_BACKLOG = 5;

Reporter readReporter;
Reporter writeReporter;

} // namespace

int ZytSource::Read(size_t chunk, MediaPacket& packet, std::ostream& out)
{
    ZYT_MsgCtrl_ control = zyt_msgctrl_default;
    const int count = readChunk(
        chunk, packet, [&](char* buffer, int room) { return zyt_recvmsg2(dataSocket(), buffer, room, &control); });
    if (count > 0) {
        // The time comes with the message from the sender, and is not the moment of reading.
        packet.time = control.sourceTime;
        readReporter.count(dataSocket(), out);
    }
    return count;
}

int ZytTarget::Write(const char* data, size_t size, int64_t src_time, std::ostream& out)
{
    ZYT_MsgCtrl_ control = zyt_msgctrl_default;
    control.sourceTime = src_time;
    const int count = zyt_sendmsg2(dataSocket(), data, countable(size), &control);
    if (count != ZYT_ERROR)
        writeReporter.count(dataSocket(), out);
    return count;
}

size_t ZytTarget::Still()
{
    size_t bytes = 0;
    // A failed query counts as nothing left, so waiting for 0 also ends when the connection is
    // gone.
    return zyt_getsndbuffer(dataSocket(), nullptr, &bytes) == ZYT_ERROR ? 0 : bytes;
}

int ZytTarget::ConfigurePre(ZYTSOCKET sock)
{
    if (ZytCommon::ConfigurePre(sock) == ZYT_ERROR)
        return ZYT_ERROR;
    return setOption(sock, ZYTO_SENDER, int32_t{1});
}

ZytModel::ZytModel(const std::string& host, int port, const Parameters& par) : host_(host), port_(port)
{
    InitParameters(host, par);
    if (mode_ == SocketOption::MODE_RENDEZVOUS)
        throw std::invalid_argument("Only caller and listener modes supported");
}

void ZytModel::Establish(std::string& name)
{
    // The old connection goes first, but the outgoing port is kept for the next call.
    socket_.reset();
    if (mode_ == SocketOption::MODE_CALLER)
        call(name);
    else
        name = awaitCaller();
}

void ZytModel::call(const std::string& name)
{
    PrepareClient();
    if (name.empty()) {
        Verbose::Log() << "NO STREAM ID for ZYT connection";
    } else {
        Verbose::Log() << "Connect with requesting stream [" << name << ']';
        // Must come before connecting, because the other side reads the name as soon as it has
        // accepted.
        zyt::setstreamid(dataSocket(), name);
    }

    if (outgoingPort_ != 0) {
        Verbose::Log() << "Setting outgoing port: " << outgoingPort_;
        bindOutgoingPort(host_);
    }
    ConnectClient(host_, port_);
    // If the library picks port 50123 for the first call, later calls bind to 50123 and the peer
    // sees the same port.
    if (outgoingPort_ == 0)
        rememberOutgoingPort();
}

void ZytModel::rememberOutgoingPort()
{
    zyt::sockaddr_any local;
    int length = sizeof local.sin6;
    if (zyt_getsockname(dataSocket(), local.get(), &length) == ZYT_ERROR)
        Error("zyt_getsockname");
    outgoingPort_ = local.port();
    Verbose::Log() << "Extracted outgoing port: " << outgoingPort_;
}

std::string ZytModel::awaitCaller()
{
    // Accepting closes the listener, so a later round finds none and sets up another.
    if (!listener_) {
        Verbose::Log() << "Setting up listener: port=" << port_ << " backlog=" << MODEL_BACKLOG;
        PrepareListener(adapter_, port_, MODEL_BACKLOG);
    }

    Verbose::Log() << "Accepting a client...";
    // This makes the accept wait. The new socket inherits it only until ConfigurePost.
    setOption(listener_.get(), ZYTO_RCVBLOCKING, true);
    AcceptNewClient();

    std::string name = zyt::getstreamid(dataSocket());
    Verbose::Log() << "... GOT CLIENT for stream [" << name << ']';
    return name;
}

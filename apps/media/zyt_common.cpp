// ZytCommon: opening and closing the sockets. Their options are in zyt_options.cpp.
#include "apps/media/zyt_common.h"

#include "apps/media/media.h"
#include "apps/support/verbose.h"

// Brings a library socket to the point where data can flow, by a route that depends on the mode. A
// caller or a rendezvous side creates and connects the data socket itself, while a listener gets
// one only when AcceptNewClient takes a caller. On all routes ConfigurePre runs as a socket is
// created, and ConfigurePost once the connect call or the accept has succeeded. Init reads the
// parameters first, since the later steps use the mode, the adapter and the outgoing port.
void ZytCommon::Init(const std::string& host, int port, const Parameters& par, bool dir_output)
{
    isOutput_ = dir_output;
    InitParameters(host, par);
    Verbose::Log() << "Opening ZYT " << directionName() << ' ' << SocketOption::mode_names[mode_] << " on " << host
                   << ':' << port;

    switch (mode_) {
    case SocketOption::MODE_CALLER:
        return OpenClient(host, port);
    case SocketOption::MODE_LISTENER:
        return PrepareListener(adapter_, port, 1);
    case SocketOption::MODE_RENDEZVOUS:
        return OpenRendezvous(adapter_, host, port);
    default:
        throw std::invalid_argument("Invalid 'mode'. Use 'client' or 'server'");
    }
}

void ZytCommon::PrepareListener(const std::string& host, int port, int backlog)
{
    // Held in a local until listening works: an exception on the way closes it and leaves
    // listener_ as it was.
    LibrarySocket listener = createSocket(false);
    const zyt::sockaddr_any local = CreateAddr(host, port);
    Verbose::Log() << "Binding a server on " << host << ':' << port << " ...";
    if (zyt_bind(listener.get(), local.get(), sizeof local.sin6) == ZYT_ERROR)
        Error("zyt_bind");

    Verbose::Log() << " listen...";
    if (zyt_listen(listener.get(), backlog) == ZYT_ERROR)
        Error("zyt_listen");
    listener_ = std::move(listener);
}

bool ZytCommon::AcceptNewClient()
{
    Verbose::Log() << " accept... ";
    LibrarySocket accepted(zyt_accept(listener_.get(), nullptr, nullptr));
    listener_.reset();
    if (!accepted)
        Error("zyt_accept");

    // finishSetup works on the data socket, so the move has to come first.
    socket_ = std::move(accepted);
    Verbose::Log() << " connected.";
    finishSetup();
    return true;
}

void ZytCommon::PrepareClient()
{
    socket_ = createSocket(false);
}

void ZytCommon::SetupAdapter(const std::string& host, int port, int family)
{
    const zyt::sockaddr_any local = CreateAddr(host, port, family);
    if (zyt_bind(socket_.get(), local.get(), sizeof local.sin6) == ZYT_ERROR)
        Error("zyt_bind");
}

void ZytCommon::bindOutgoingPort(const std::string& peerHost)
{
    SetupAdapter("", outgoingPort_, CreateAddr(peerHost).family());
}

void ZytCommon::ConnectClient(const std::string& host, int port)
{
    connectSocket(CreateAddr(host, port), host, port);
}

void ZytCommon::OpenClient(const std::string& host, int port)
{
    PrepareClient();
    // Binding must precede connecting. With 0 it is left out, and the library picks a port.
    if (outgoingPort_ != 0)
        bindOutgoingPort(host);
    ConnectClient(host, port);
}

void ZytCommon::OpenRendezvous(const std::string& adapter, const std::string& host, int port)
{
    socket_ = createSocket(true);
    const zyt::sockaddr_any peer = CreateAddr(host, port);
    if (peer.family() == AF_UNSPEC)
        Error("OpenRendezvous: invalid target host specification: " + host);

    // By default both ends use the same number: for a peer at port 5000 this side binds 5000. With
    // an outgoing port of 6000 it binds 6000 and still connects to 5000.
    const int localPort = outgoingPort_ != 0 ? outgoingPort_ : port;
    Verbose::Log() << "Binding a server on " << adapter << ':' << localPort;
    try {
        SetupAdapter(adapter, localPort, peer.family());
    } catch (const TransmissionError&) {
        // After a failed bind the object is without a data socket again, as after a failed
        // connect.
        socket_.reset();
        throw;
    }
    connectSocket(peer, host, port);
}

LibrarySocket ZytCommon::createSocket(bool rendezvous)
{
    LibrarySocket created(zyt_create_socket());
    if (!created)
        Error("zyt_create_socket");
    if (rendezvous)
        setOption(created.get(), ZYTO_RENDEZVOUSMODE, true);
    // A virtual call, through which ZytTarget adds its own option. If it fails, the exception
    // closes the new socket.
    if (ConfigurePre(created.get()) == ZYT_ERROR)
        Error("ConfigurePre");
    return created;
}

void ZytCommon::connectSocket(const zyt::sockaddr_any& peer, const std::string& host, int port)
{
    Verbose::Log() << "Connecting to " << host << ':' << port;
    if (zyt_connect(socket_.get(), peer.get(), sizeof peer.sin6) == ZYT_ERROR) {
        socket_.reset();
        Error("zyt_connect");
    }
    finishSetup();
}

void ZytCommon::finishSetup()
{
    if (ConfigurePost(socket_.get()) == ZYT_ERROR)
        Error("ConfigurePost");
}

bool ZytCommon::isUsable() const
{
    const ZYT_SOCKSTATUS state = zyt_getsockstate(socket_.get());
    // This range and the test in hasEnded rest on the order of the library's status values.
    return state >= ZYT_SOCK_OPENED && state <= ZYT_SOCK_CONNECTED;
}

bool ZytCommon::hasEnded() const
{
    return zyt_getsockstate(socket_.get()) >= ZYT_SOCK_BROKEN;
}

// Can be called repeatedly, as the destructor does after an explicit call: resetting an empty
// socket does nothing.
void ZytCommon::Close()
{
    Verbose::Log() << "ZytCommon: DESTROYING CONNECTION, closing sockets (rt%" << socket_.get() << " ls%"
                   << listener_.get() << ")...";
    socket_.reset();
    listener_.reset();
    Verbose::Log() << "ZytCommon: ... done.";
}

void ZytCommon::StealFrom(ZytCommon& other)
{
    isOutput_ = other.isOutput_;
    timeoutMs_ = other.timeoutMs_;
    tsbpdMode_ = other.tsbpdMode_;
    options_ = other.options_;
    listener_.reset();
    // The move leaves `other` without a data socket, so destroying it does not end the connection.
    // The mode, the adapter and the outgoing port are not taken over.
    socket_ = std::move(other.socket_);
}

void ZytCommon::Error(const std::string& src)
{
    int systemError = 0;
    // The error is fetched before anything is logged, so that no later library call can replace
    // it.
    const int code = zyt_getlasterror(&systemError);
    const std::string text = zyt_getlasterror_str();
    Verbose::Log() << "\nERROR #" << code << '.' << systemError << ": " << text;
    throw TransmissionError("error: " + src + ": " + text);
}

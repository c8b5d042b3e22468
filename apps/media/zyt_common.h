// One library socket, set up from the parts of a URI as a caller, a listener or a side of a rendezvous.
// An object belongs to one thread at a time.
//
// Besides the socket options of apps/support/socket_options.h, the parameters are:
//   mode      "caller", "listener" or "rendezvous"; by default as ZytInterpretMode decides
//   adapter   the local address of a listener or a rendezvous
//   port      the local port of a caller or a rendezvous
//   timeout   the send or receive time-out in ms, which is set in place of the after-connect options
//   tsbpd     a word for no switches off delivery by timestamp
#pragma once

#include "apps/media/library_socket.h"
#include "apps/support/socket_options.h"

#include <string>
#include <vector>

/// The steps of the set-up throw TransmissionError when the library refuses. Connecting is only started: the socket's
/// state, or polling it, tells how that ends.
class ZytCommon {
public:
    virtual ~ZytCommon() { Close(); }

    /// Throws TransmissionError for an unknown mode, std::runtime_error for a chunk size that live mode cannot carry,
    /// and std::invalid_argument or std::out_of_range for a bad number.
    void InitParameters(const std::string& host, Parameters par);

    /// `InitParameters`, and then the steps that the mode asks for.
    void Init(const std::string& host, int port, const Parameters& par, bool dir_output);

    void PrepareListener(const std::string& host, int port, int backlog);
    /// Takes the waiting caller, and throws if there is none. Either way the listener is closed: it serves once.
    bool AcceptNewClient();

    void PrepareClient();
    /// `family` chooses the wildcard that an empty host stands for.
    void SetupAdapter(const std::string& host, int port, int family = AF_UNSPEC);
    void ConnectClient(const std::string& host, int port);
    void OpenClient(const std::string& host, int port);

    void OpenRendezvous(const std::string& adapter, const std::string& host, int port);

    /// Set the options that come before binding, and after connecting or accepting. Return 0 or -1.
    virtual int ConfigurePre(ZYTSOCKET sock);
    virtual int ConfigurePost(ZYTSOCKET sock);

    /// Closes the data socket and the listener.
    void Close();

    /// Closes this object's sockets, and takes over the data socket of `other` with the settings that go with it.
    void StealFrom(ZytCommon& other);

    /// Throws TransmissionError with `src` and the text of the library's last error.
    [[noreturn]] static void Error(const std::string& src);

    /// The data socket, or -1. A listener has none before it has accepted.
    ZYTSOCKET dataSocket() const { return socket_.get(); }

protected:
    /// The data socket is bound, connecting or connected.
    bool isUsable() const;
    /// The connection has ended, or there is no data socket.
    bool hasEnded() const;
    /// The data socket, or else the listener.
    ZYTSOCKET socketToPoll() const { return socket_ ? socket_.get() : listener_.get(); }

    /// Binds a caller to its outgoing port, in the family of the host that it will call.
    void bindOutgoingPort(const std::string& peerHost);

    SocketOption::ConnMode mode_ = SocketOption::MODE_INVALID;
    std::string adapter_;
    int outgoingPort_ = 0; ///< 0 for any.
    LibrarySocket socket_;
    LibrarySocket listener_;

private:
    LibrarySocket createSocket(bool rendezvous);
    void connectSocket(const zyt::sockaddr_any& peer, const std::string& host, int port);
    void finishSetup();
    void reportPostOptions(const std::vector<std::string>& failures) const;
    const char* directionName() const { return isOutput_ ? "target" : "source"; }

    bool isOutput_ = false;
    int32_t timeoutMs_ = 0; ///< 0 for none.
    bool tsbpdMode_ = true;
    Parameters options_;
};

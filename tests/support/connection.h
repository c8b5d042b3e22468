// Two library sockets connected to each other through a relay.
#pragma once

#include "tests/support/relay.h"
#include "tests/support/socket.h"

namespace zyt::test {

/// Everything that can be chosen about a connection. (GoogleTest keeps the name `Setup` for itself.)
struct Plan {
    Mode mode = Mode::Live;
    Faults faults{};
    Options both{};
    Options caller{};   ///< Set after `both`.
    Options accepted{}; ///< Set after `both`: on the listener, or on the second socket of a rendezvous.
    Tap tap{};
    bool rendezvous = false;
    int family = AF_INET;
    int isn = -1; ///< The caller's first sequence number; -1 leaves it to the library.
    /// Whether a failure to connect is left in `callerError` and `acceptedError` rather than thrown.
    bool mayFail = false;
};

class Connection {
public:
    explicit Connection(Mode mode, const Faults& faults = {}, const Options& both = {})
        : Connection(Plan{.mode = mode, .faults = faults, .both = both})
    {}
    explicit Connection(const Plan& plan);

    /// Sends `bytes` from the caller and returns what the other end received.
    Bytes transfer(const Bytes& bytes) const { return test::transfer(caller, accepted, bytes); }
    Bytes transferBack(const Bytes& bytes) const { return test::transfer(accepted, caller, bytes); }
    /// Both at once: returns what the accepted end and what the caller received.
    std::pair<Bytes, Bytes> exchange(const Bytes& forward, const Bytes& backward) const;

    Socket listener; ///< Holds no socket in a rendezvous.
    Relay relay;
    Socket caller;
    Socket accepted = Socket::adopt(-1);
    int callerError = 0;
    int acceptedError = 0; ///< Only a rendezvous can fail at this end.
};

} // namespace zyt::test

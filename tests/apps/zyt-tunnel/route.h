// The set-ups that the tunnel's tests share: a server behind one tunnel, and behind a pair of them.
#pragma once

#include "tests/apps/zyt-tunnel/peer.h"
#include "tests/apps/zyt-tunnel/process.h"

#include <gtest/gtest.h>

namespace zyt::test {

/// Parameters that keep a loaded machine from breaking a tunnel's connections. A "tcp" URI ignores them.
inline const std::string PATIENT = "?conntimeo=30000&peeridletimeo=90000";

struct Schemes {
    std::string listen;
    std::string call;
};

inline void PrintTo(const Schemes& schemes, std::ostream* out)
{
    *out << schemes.listen << "_to_" << schemes.call;
}

inline auto allSchemes()
{
    return testing::Values(Schemes{TCP, TCP}, Schemes{TCP, ZYT}, Schemes{ZYT, TCP}, Schemes{ZYT, ZYT});
}

struct Settings {
    std::string query{}; ///< More parameters for the URIs, each with its '&'.
    std::string chunk = "4096";
    Options server{};
    bool serverOpen = true;
};

/// The two ends of one connection.
struct Ends {
    Peer client;
    Peer server;

    [[nodiscard]] bool work() { return carries(client, server) && carries(server, client); }
};

struct Route {
    explicit Route(const Schemes& schemes, const Settings& settings = {})
        : scheme(schemes.listen), server(schemes.call, settings.server),
          tunnel({"-v", "-c", settings.chunk, scheme + "://127.0.0.1:0" + PATIENT + settings.query,
                  server.uri() + PATIENT + settings.query}),
          entry(tunnel.address())
    {
        if (settings.serverOpen)
            server.open();
    }

    Peer call(const Options& options = {}) const { return Peer::connect(scheme, entry, options); }
    Ends connect(const Options& options = {}) const { return {call(options), server.accept()}; }

    const std::string scheme;
    Server server;
    TunnelProcess tunnel;
    const Address entry;
};

/// TCP to the near tunnel, Zyt from there to the far one, and TCP again.
struct Chain {
    explicit Chain(const Settings& settings = {})
        : far({ZYT, TCP}, settings),
          near({"-v", "tcp://127.0.0.1:0", uriOf(ZYT, far.entry) + PATIENT + settings.query}), entry(near.address())
    {}

    Ends connect(const Options& options = {}) const
    {
        return {Peer::connect(TCP, entry, options), far.server.accept()};
    }

    Route far;
    TunnelProcess near;
    const Address entry;
};

} // namespace zyt::test

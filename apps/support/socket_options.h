// Socket options given as text, and the addresses of host names. The tables never change; runs on any thread.
#pragma once

#include "apps/support/uri.h"
#include "zytcore/runtime/address.h"

#include <zyt/zyt.h>

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

/// The words for yes and no.
extern const std::set<std::string> true_names;
extern const std::set<std::string> false_names;

extern const std::map<std::string, int> enummap_transtype;

/// One row of an option table: what a name stands for, and how its value is read.
struct SocketOption {
    enum Binding { BEFORE_CONNECT, AFTER_CONNECT };
    enum Type { TEXT_VALUE, INT_VALUE, INT64_VALUE, BOOL_VALUE, ENUM_VALUE };
    enum Domain { SYSTEM_SOCKET, LIBRARY_SOCKET };
    enum ConnMode { MODE_INVALID = -1, MODE_LISTENER, MODE_CALLER, MODE_RENDEZVOUS };

    /// Indexed by ConnMode.
    static constexpr std::array<const char*, 3> mode_names{"listener", "caller", "rendezvous"};

    /// Converts `text` and sets the option. False if the text does not convert or the socket refuses the value.
    template <Domain domain>
    bool apply(int socket, const std::string& text) const;

    const char* name;
    int level; ///< Only for system sockets.
    int id;
    Binding binding;
    Type type;
    const std::map<std::string, int>* valueMap = nullptr; ///< The names of an ENUM_VALUE's values.
};

/// The options of library sockets, in the order in which they are applied.
extern const std::array<SocketOption, 36> zyt_option_table;

/// The options of plain UDP sockets.
extern const std::array<SocketOption, 4> udp_options;

/// The mode that a word names. "default" is a listener without a host, a rendezvous with an adapter, else a caller.
SocketOption::ConnMode ZytInterpretMode(const std::string& mode, const std::string& host, const std::string& adapter);

/// Applies the BEFORE_CONNECT options among `options`, then "linger", and adds the names of those that fail to
/// `failures` ("mode" for a bad mode). Returns the mode, or MODE_INVALID if anything failed.
/// Throws what std::stoi throws if "linger" is not a number; nothing has been applied then.
SocketOption::ConnMode ZytConfigurePre(int socket, const std::string& host, const Parameters& options,
                                       std::vector<std::string>* failures = nullptr);

/// Applies the AFTER_CONNECT options among `options`, and adds the names of those that fail to `failures`.
void ZytConfigurePost(int socket, const Parameters& options, std::vector<std::string>* failures = nullptr);

/// The address of a numeric host or a name; the wildcard for an empty host. May block in the resolver.
/// The result has the family AF_UNSPEC if the name does not resolve.
zyt::sockaddr_any CreateAddr(const std::string& host, uint16_t port = 0, int preferredFamily = AF_UNSPEC);

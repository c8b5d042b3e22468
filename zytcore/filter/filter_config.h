// The text that selects and tunes a packet filter, "TYPE[,KEY:VALUE...]": parsing it, finding its type and agreeing
// on it with the peer. The table of types is a constant, so any thread may call any of this at any time.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zyt {

struct ZytFilterInitializer;
struct ZytPacket;
class ZytPacketFilterBase;

/// The most that the socket option and the handshake block hold, in bytes.
inline constexpr size_t MAX_FILTER_CONFIG_LENGTH = 64;

struct ZytConfig {
    std::string type;
    std::map<std::string, std::string> parameters;
};

struct ZytFilterConfig : ZytConfig {
    /// The bytes by which the filter's own packets are longer than the connection's payload size.
    int extra_size = 0;
};

/// One type of filter. Factories are constants that are never destroyed.
class FilterFactory {
public:
    /// A filter that appends the packets it rebuilds to `provided`. Throws CUDTException if the text is unusable.
    virtual std::unique_ptr<ZytPacketFilterBase>
    Create(const ZytFilterInitializer& init, std::vector<ZytPacket>& provided, const std::string& text) const = 0;
    virtual int ExtraSize() const = 0;
    virtual std::string_view defaultConfig() const = 0;
    /// Checks the parameters that are given, and says in `error` what is wrong. The peer may still supply others.
    virtual bool verifyConfig(const ZytFilterConfig& config, std::string& error) const = 0;

protected:
    ~FilterFactory() = default;
};

/// The factory of a type, or null.
const FilterFactory* findFilterFactory(std::string_view type);

/// False if the text is malformed; `config` is then filled as far as parsing got.
bool ZytParseConfig(std::string_view text, ZytConfig& config);

/// False if the text is malformed or its type unknown. Stores the type's factory in `factory`, if that is given.
bool ParseFilterConfig(std::string_view text, ZytFilterConfig& config, const FilterFactory** factory = nullptr);

/// Gives `agent` the peer's parameters and then the type's defaults, where it has none of its own.
/// False if the two disagree on a value.
bool CheckFilterCompat(ZytFilterConfig& agent, const ZytFilterConfig& peer);

struct NegotiatedFilter {
    std::string text; ///< at most MAX_FILTER_CONFIG_LENGTH bytes
    int extraSize = 0;
};

/// The configuration that this side goes on with once the handshake has brought the peer's, or nothing if the
/// connection must be rejected. `ownText` may be empty, or be the result of an earlier copy of the same handshake.
std::optional<NegotiatedFilter> negotiateFilter(std::string_view ownText, std::string_view peerText, bool isInitiator,
                                                bool isRendezvous);

} // namespace zyt

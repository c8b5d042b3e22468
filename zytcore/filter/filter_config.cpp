// Parsing and negotiating filter configurations, and the table of filter types. Any thread.
#include "zytcore/filter/filter_config.h"

#include "zytcore/filter/fec.h"
#include "zytcore/filter/packetfilter.h"
#include "zytcore/runtime/logging.h"

#include <algorithm>
#include <utility>

namespace zyt {
namespace {

// Forwards the factory interface to the static members and the constructor of a filter class. A
// new type needs those members and an entry in the table below.
template <typename Filter>
class Creator final : public FilterFactory {
public:
    std::unique_ptr<ZytPacketFilterBase> Create(const ZytFilterInitializer& init, std::vector<ZytPacket>& provided,
                                                const std::string& text) const override
    {
        return std::make_unique<Filter>(init, provided, text);
    }
    int ExtraSize() const override { return Filter::EXTRA_SIZE; }
    std::string_view defaultConfig() const override { return Filter::defaultConfig; }
    bool verifyConfig(const ZytFilterConfig& config, std::string& error) const override
    {
        return Filter::verifyConfig(config, error);
    }
};

constexpr Creator<FECFilterBuiltin> fecFactory;

constexpr std::pair<std::string_view, const FilterFactory*> filters[] = {
    {"fec", &fecFactory},
};

// An item needs exactly one colon, so "cols", "a:b:c" and the empty item after a trailing comma
// are all malformed. An empty value, as in "cols:", is accepted but not stored: the key counts as
// not given, and the peer or the defaults can still supply it. Of repeated keys the last value
// that is not empty wins.
bool parseParameter(std::string_view item, ZytConfig& config)
{
    if (std::count(item.begin(), item.end(), ':') != 1)
        return false;
    const size_t colon = item.find(':');
    if (const std::string_view value = item.substr(colon + 1); !value.empty())
        config.parameters[std::string(item.substr(0, colon))] = value;
    return true;
}

/// Adds the parameters of `source` for which `config` has no value yet.
void fillIn(ZytConfig& config, const ZytConfig& source)
{
    config.parameters.insert(source.parameters.begin(), source.parameters.end());
}

bool fillInDefaults(ZytConfig& config)
{
    const FilterFactory* factory = findFilterFactory(config.type);
    ZytConfig defaults;
    if (!factory || !ZytParseConfig(factory->defaultConfig(), defaults))
        return false;
    fillIn(config, defaults);
    return true;
}

// The map hands out its keys in sorted order, so equal configurations give equal text:
// "fec,rows:5,cols:10" becomes "fec,cols:10,rows:5". The rendezvous comparison in merge depends on
// this.
std::string toText(const ZytConfig& config)
{
    std::string text = config.type;
    for (const auto& [key, value] : config.parameters)
        text += ',' + key + ':' + value;
    return text;
}

/// The text that a responder makes of a configuration to which it has nothing to add.
std::string withDefaults(ZytConfig config)
{
    fillInDefaults(config);
    return toText(config);
}

std::optional<std::string> merge(std::string_view ownText, std::string_view peerText, ZytFilterConfig peer,
                                 bool isInitiator, bool isRendezvous)
{
    ZytFilterConfig own;
    if (!ParseFilterConfig(ownText, own) || own.type != peer.type)
        return std::nullopt;

    // Rendezvous peers must have been given the same text, but the responder spells out the defaults. That is the
    // form in which the initiator gets it back, and in which the responder holds it when the request is repeated.
    if (isRendezvous && ownText != peerText &&
        (isInitiator ? peerText != withDefaults(own) : ownText != withDefaults(peer)))
        return std::nullopt;

    // The initiator lets the peer's values win and adds only keys that the peer left out. Values
    // are compared on the responder's side alone.
    if (isInitiator) {
        fillIn(peer, own);
        return toText(peer);
    }
    // This also completes `own` with the peer's parameters and the defaults, which is why its text
    // is the result.
    if (!CheckFilterCompat(own, peer))
        return std::nullopt;
    return toText(own);
}

} // namespace

const FilterFactory* findFilterFactory(std::string_view type)
{
    for (const auto& [name, factory] : filters)
        if (name == type)
            return factory;
    return nullptr;
}

bool PacketFilter::IsBuiltin(std::string_view type)
{
    return findFilterFactory(type) != nullptr;
}

// Looks at a parameter that is itself called "type", not at the type that begins the text. Leaving
// it out is fine.
bool PacketFilter::correctConfig(const ZytFilterConfig& config)
{
    const auto type = config.parameters.find("type");
    return type == config.parameters.end() || type->second == "adaptive" || findFilterFactory(type->second);
}

bool ZytParseConfig(std::string_view text, ZytConfig& config)
{
    if (text.empty())
        return false;

    // For "fec,cols:10,rows:5" the comma is at 3, so the type is "fec". The loop then cuts off
    // "cols:10" and "rows:5", and ends when no further comma is found.
    size_t comma = text.find(',');
    config.type = text.substr(0, comma);
    while (comma != std::string_view::npos) {
        text.remove_prefix(comma + 1);
        comma = text.find(',');
        if (!parseParameter(text.substr(0, comma), config))
            return false;
    }
    return true;
}

bool ParseFilterConfig(std::string_view text, ZytFilterConfig& config, const FilterFactory** factory)
{
    if (!ZytParseConfig(text, config))
        return false;
    const FilterFactory* found = findFilterFactory(config.type);
    if (!found)
        return false;
    // Written only on success, so a caller that passes a pointer should set it to null first.
    if (factory)
        *factory = found;
    config.extra_size = found->ExtraSize();
    return true;
}

bool CheckFilterCompat(ZytFilterConfig& agent, const ZytFilterConfig& peer)
{
    // The peer's values must go in before the defaults. Otherwise a default would collide with a
    // peer's value for a key that the agent never set. `agent` stays changed even when the result
    // is false.
    fillIn(agent, peer);
    if (!fillInDefaults(agent))
        return false;

    // Values are compared as text, so "10" and "010" collide. A key that only the agent has is no
    // conflict.
    for (const auto& [key, peerValue] : peer.parameters) {
        if (const std::string& agentValue = agent.parameters[key]; agentValue != peerValue) {
            ZYT_LOG(cnlog.Error, "Packet Filter (" << agent.type << "): collision on '" << key << "' parameter (agent:"
                                                   << agentValue << " peer:" << peerValue << ")");
            return false;
        }
    }
    return true;
}

std::optional<NegotiatedFilter> negotiateFilter(std::string_view ownText, std::string_view peerText, bool isInitiator,
                                                bool isRendezvous)
{
    ZytFilterConfig peer;
    if (!ParseFilterConfig(peerText, peer) || !PacketFilter::correctConfig(peer))
        return std::nullopt;

    // Without a configuration of its own, this side adopts the peer's text as it stands, with no
    // defaults added. merge works on a copy of `peer`.
    const std::optional<std::string> text =
        ownText.empty() ? std::string(peerText) : merge(ownText, peerText, peer, isInitiator, isRendezvous);

    // A text that the handshake cannot carry would leave the two sides with different filters.
    if (!text || text->size() > MAX_FILTER_CONFIG_LENGTH)
        return std::nullopt;
    // The extra size depends on the type alone, and merge insists on equal types, so the peer's
    // figure holds for the merged text too.
    return NegotiatedFilter{*text, peer.extra_size};
}

} // namespace zyt

// The table of socket options: for each, when it may be set, how its value is checked and stored, and how it is read.
// Runs on application threads, under the locks of the engine that owns the store.
#include "zytcore/core/socketconfig.h"

#include "zytcore/congestion/congestion.h"
#include "zytcore/filter/filter_config.h"
#include "zytcore/runtime/errors.h"
#include "zytcore/runtime/logging.h"

#include <net/if.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace zyt {

namespace {

using zyt_logging::aclog;
using zyt_logging::kmlog;
using zyt_logging::LogDispatcher;

// It is subtracted from the MSS in bytesPerPacket: 20 bytes for an IPv4 header without options and
// 8 for UDP.
constexpr int32_t IP_AND_UDP_HEADER_BYTES = 28;
constexpr int32_t MIN_MSS = 76; // just enough for a handshake
constexpr int32_t MIN_WINDOW_PACKETS = 32;
constexpr int32_t MIN_PASSPHRASE_LENGTH = 10;
constexpr int32_t MAX_PASSPHRASE_LENGTH = 80;
// It stands in when the stored refresh rate is 0. The store keeps the 0, so a get returns 0 and
// not this number.
constexpr uint32_t DEFAULT_KM_REFRESH_RATE = 0x1000000; // packets
constexpr uint32_t DEFAULT_KM_PRE_ANNOUNCE = 0x1000;    // packets
constexpr int32_t FILE_LINGER_SECONDS = 180;

// Refusing a value

void require(bool valid)
{
    // The setters call this before they assign, so a refused value leaves the store as it was. A
    // new setter should keep that order.
    if (!valid)
        throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, 0);
}

template <class... Parts>
void report(const LogDispatcher& level, const Parts&... parts)
{
    // The file and line that are logged belong to this function, not to the setter that called it,
    // so the message itself has to name the option.
    if (level.enabled())
        level.PrintLogLine(__FILE__, __LINE__, "set", parts...);
}

/// Logs the reason and throws, unless the value is valid.
template <class... Parts>
void require(bool valid, const zyt_logging::Logger& logger, const Parts&... reason)
{
    // The reason is logged first, because the call below leaves by an exception. Both overloads
    // throw the same code, so the caller of a set learns the details only from the log.
    if (!valid)
        report(logger.Error, reason...);
    require(valid);
}

// The forms of a value

/// What the caller of a set has passed.
struct Value {
    const void* data;
    // Its meaning depends on the reader: as() takes 0 or less as unstated, textOrCString() takes
    // exactly -1 as zero-terminated, and text() refuses anything negative.
    int length;

    /// A length of 0 or less leaves the size unstated.
    template <class T>
    T as() const
    {
        // The test for an unstated length must come first: in the comparison with sizeof, a
        // negative int would be converted to a huge unsigned number. When the length is unstated,
        // sizeof(T) bytes are still read, so the caller's buffer must hold that many.
        require(length <= 0 || length == sizeof(T));
        T value;
        // The bytes are copied because the caller's pointer need not be aligned for T.
        std::memcpy(&value, data, sizeof value);
        return value;
    }

    // Both bounds are inclusive. T is deduced from `min`, and it also fixes the size that the
    // caller must pass: inRange(0) reads four bytes, while an int64_t bound would demand eight.
    template <class T>
    T inRange(T min, T max = std::numeric_limits<T>::max()) const
    {
        const T value = as<T>();
        require(value >= min && value <= max);
        return value;
    }

    bool flag() const
    {
        // One byte or four are compared with zero as whole integers, so a byte of 2 is true, and
        // so is 256 in four bytes, although its lowest byte is zero.
        return (length == sizeof(uint8_t) && as<uint8_t>() != 0) || (length == sizeof(int32_t) && as<int32_t>() != 0);
    }

    // The view points into the caller's memory and is valid only during the set, so a setter must
    // copy what it keeps.
    std::string_view text() const
    {
        require(length >= 0);
        return {static_cast<const char*>(data), static_cast<size_t>(length)};
    }

    // Only -1 asks for a search for the terminating zero; -2 goes on to text() and is refused
    // there.
    std::string_view textOrCString() const { return length == -1 ? static_cast<const char*>(data) : text(); }
};

// `length` is the room on entry and the size written on return. An eight-byte value with a length
// of 0 is refused, whereas a four-byte one is written.
template <class T>
void writeValue(const T& value, void* out, int& length)
{
    // Only for the values of up to four bytes may the caller leave the size unstated.
    require(length >= static_cast<int>(sizeof value) || (length <= 0 && sizeof value <= sizeof(int32_t)));
    std::memcpy(out, &value, sizeof value);
    length = sizeof value;
}

// Sizes

int32_t bytesPerPacket(const CZytConfig& config)
{
    // With the default MSS of 1500 this gives 1472 bytes. The buffer options use it to convert
    // between the caller's bytes and the stored packets.
    return config.mss - IP_AND_UDP_HEADER_BYTES;
}

void setMssOption(CZytConfig& config, Value value)
{
    // A value above either UDP buffer is lowered without an error, and setUdpBuffer raises those
    // buffers to at least the MSS, so a full packet fits whichever is set first. The send and
    // receive buffers are stored in packets, so a change here alters the byte sizes that a get
    // reports for them.
    config.mss = std::min({value.inRange(MIN_MSS), config.udpSndBufSize, config.udpRcvBufSize});
}

void setFlightFlagSizeOption(CZytConfig& config, Value value)
{
    const auto packets = value.as<int32_t>();
    require(packets >= MIN_WINDOW_PACKETS, kmlog, "ZYTO_FC: minimum allowed value is ", MIN_WINDOW_PACKETS,
            " (provided: ", packets, ")");
    config.flightFlagSize = packets;
}

void setSendBufferOption(CZytConfig& config, Value value)
{
    // The division rounds down: 1,000,000 bytes at 1472 per packet become 679 packets. Less than
    // one packet's worth still gives 1, as a buffer of 0 packets could hold nothing.
    config.sndBufSize = std::max(1, value.inRange(1) / bytesPerPacket(config));
}

void setReceiveBufferOption(CZytConfig& config, Value value)
{
    // At 1472 bytes per packet, 10,000 bytes make 6 packets and are raised to 32, while 40,000,000
    // make 27,173 and are cut to the default window of 25,600. The cap is the window stored at
    // this moment, so a larger ZYTO_FC must be set before the buffer that needs it.
    const int32_t packets = std::max(MIN_WINDOW_PACKETS, value.inRange(1) / bytesPerPacket(config));
    config.rcvBufSize = std::min(packets, config.flightFlagSize);
}

template <auto Packets>
void getBufferBytes(const CZytConfig& config, void* out, int& length)
{
    // The answer is a whole number of packets, so it can differ from what was set: 1,000,000 comes
    // back as 679 * 1472 = 999,488. The product is formed in 64 bits and capped, since a large
    // packet count would overflow the int32_t that the caller receives.
    const int64_t bytes = int64_t{config.*Packets} * bytesPerPacket(config);
    writeInt32Option(static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX)), out, length);
}

template <auto Bytes>
void setUdpBuffer(CZytConfig& config, Value value)
{
    // A value below the MSS, even a negative one, is raised to it and not refused.
    config.*Bytes = std::max(value.as<int32_t>(), config.mss);
}

void setPayloadSizeOption(CZytConfig& config, Value value)
{
    const int32_t size = value.inRange(0);
    require(size <= ZYT_LIVE_MAX_PLSIZE, aclog,
            "ZYTO_PAYLOADSIZE: value exceeds ZYT_LIVE_MAX_PLSIZE, maximum payload per MTU.");
    // The store keeps only the text of the filter configuration, so it is parsed again to learn
    // how many bytes the filter adds to each packet. This covers a filter that was set before the
    // payload size; setPacketFilterOption covers the opposite order.
    if (!config.filterConfig.empty()) {
        ZytFilterConfig filter;
        require(ParseFilterConfig(config.filterConfig, filter), aclog,
                "ZYTO_PAYLOADSIZE: IPE: failing filter configuration installed");
        require(size <= ZYT_LIVE_MAX_PLSIZE - filter.extra_size, aclog,
                "ZYTO_PAYLOADSIZE: value exceeds ZYT_LIVE_MAX_PLSIZE decreased by ", filter.extra_size,
                " required for packet filter header");
    }
    config.payloadSize = size;
}

// Times

void setLingerOption(CZytConfig& config, Value value)
{
    const auto given = value.as<::linger>();
    config.linger = {given.l_onoff, given.l_linger};
}

void getLingerOption(const CZytConfig& config, void* out, int& length)
{
    // The structure is larger than four bytes, so writeValue insists on a stated length here.
    writeValue(::linger{config.linger.l_onoff, config.linger.l_linger}, out, length);
}

void setLatencyOption(CZytConfig& config, Value value)
{
    // One value goes to both directions. ZYTO_RCVLATENCY and ZYTO_PEERLATENCY write the same two
    // fields singly, so the last call wins; a get of ZYTO_LATENCY reports only the receiving side.
    config.rcvLatency = config.peerLatency = value.inRange(0);
}

void setConnectTimeoutOption(CZytConfig& config, Value value)
{
    config.connTimeout = sync::milliseconds_from(value.inRange(0));
}

void getConnectTimeoutOption(const CZytConfig& config, void* out, int& length)
{
    writeInt32Option(static_cast<int32_t>(sync::count_milliseconds(config.connTimeout)), out, length);
}

// The UDP socket

void setIpTtlOption(CZytConfig& config, Value value)
{
    const int32_t hops = value.inRange(CZytConfig::SYSTEM_DEFAULT, 255);
    // Zero needs a check of its own, because the range above is not meant to exclude it: a packet
    // with no hops left is not forwarded.
    require(hops != 0);
    config.ipTtl = hops;
}

void setBindToDeviceOption(CZytConfig& config, Value value)
{
    const std::string_view name = value.textOrCString();
    // IFNAMSIZ counts the terminating zero, so the longest name has IFNAMSIZ - 1 characters.
    require(name.size() < IFNAMSIZ, kmlog, "ZYTO_BINDTODEVICE: device name too long (max: IFNAMSIZ=", IFNAMSIZ, ")");
    config.bindToDevice = name;
}

void getBindToDeviceOption(const CZytConfig& config, void* out, int& length)
{
    writeDeviceOption(config.bindToDevice, out, length);
}

// Encryption

void setPassphraseOption(CZytConfig& config, Value value)
{
    // The length is tested directly and must be stated: -1 for a zero-terminated string is
    // refused. A length of 0 passes and replaces an earlier passphrase with an empty one. The
    // table has no getter for it, so a passphrase cannot be read back.
    require(value.length == 0 || (value.length >= MIN_PASSPHRASE_LENGTH && value.length <= MAX_PASSPHRASE_LENGTH));
    config.passphrase = OruCrypt_Secret(ORUCRYPT_SECRET_PASSPHRASE, value.data, static_cast<size_t>(value.length));
}

void setKeyLengthOption(CZytConfig& config, Value value)
{
    const auto bytes = value.as<int32_t>();
    require(bytes == 0 || bytes == 16 || bytes == 24 || bytes == 32, aclog,
            "Invalid value for option ZYTO_PBKEYLEN: ", bytes, "; allowed are: 0, 16, 24, 32");
    config.pbKeyLen = bytes;
}

uint32_t effectiveRefreshRate(const CZytConfig& config)
{
    return config.kmRefreshRate != 0 ? config.kmRefreshRate : DEFAULT_KM_REFRESH_RATE;
}

/// A key is announced before its turn and retired after it, and both must fit between two refreshes.
uint32_t longestPreAnnounce(const CZytConfig& config)
{
    // Subtracting 1 keeps twice the result below the refresh rate: 1000 gives 499, and 1001 gives
    // 500. The effective rate is never 0, so the unsigned subtraction cannot wrap.
    return (effectiveRefreshRate(config) - 1) / 2;
}

void setKmRefreshRateOption(CZytConfig& config, Value value)
{
    // The value is read as signed so that a negative one is caught before the conversion to
    // unsigned would make it huge.
    const auto rate = value.as<int32_t>();
    require(rate >= 0, aclog, "ZYTO_KMREFRESHRATE=", rate, " can't be negative");
    config.kmRefreshRate = static_cast<uint32_t>(rate);

    // This must follow the assignment above, since longestPreAnnounce reads the new rate from the
    // store.
    const uint32_t longest = longestPreAnnounce(config);
    // The pre-announcement stays if it was set and still fits, or if both options are at their
    // default of 0. Otherwise it becomes the longest that fits: after a rate of 1000, both a
    // stored 0 and a stored 600 turn into 499.
    if (config.kmPreAnnounce == 0 ? rate == 0 : config.kmPreAnnounce <= longest)
        return;
    config.kmPreAnnounce = longest;
    report(aclog.Warn, "ZYTO_KMREFRESHRATE=0x", std::hex, effectiveRefreshRate(config),
           ": setting ZYTO_KMPREANNOUNCE=0x", longest);
}

void setKmPreAnnounceOption(CZytConfig& config, Value value)
{
    const auto packets = value.as<int32_t>();
    require(packets >= 0, aclog, "ZYTO_KMPREANNOUNCE=", packets, " can't be negative");
    // The default is checked as strictly as a given number. With a refresh rate of 1000 the limit
    // is 499, so even 0, which stands for 4096, is refused; a rate of 8193 is the smallest that
    // admits it.
    const uint32_t effective = packets != 0 ? static_cast<uint32_t>(packets) : DEFAULT_KM_PRE_ANNOUNCE;
    const uint32_t longest = longestPreAnnounce(config);
    require(effective <= longest, aclog, "ZYTO_KMPREANNOUNCE=0x", std::hex, effective, " exceeds KmRefresh/2, 0x",
            longest, " - OPTION REJECTED.");
    config.kmPreAnnounce = static_cast<uint32_t>(packets);
}

// The mode of transmission

void setStreamIdOption(CZytConfig& config, Value value)
{
    require(value.text().size() <= CZytConfig::MAX_STREAM_ID_LENGTH);
    config.streamId = value.text();
}

void setCongestionOption(CZytConfig& config, Value value)
{
    const std::string_view given = value.textOrCString();
    // The alias is resolved before it is stored, so a get after setting "vod" returns "file".
    const std::string_view name = given == "vod" ? "file" : given;
    require(ZytCongestion::exists(name));
    config.congestionName = name;
}

void setTransmissionTypeOption(CZytConfig& config, Value value)
{
    // This overwrites a whole group of options, whatever was set before, so it has to come ahead
    // of the individual options that are to differ from the preset. The live values for latency,
    // dropping, message mode and congestion repeat the initializers in CZytConfig; a change to one
    // place needs the same change in the other.
    const bool live = value.inRange<int32_t>(ZYT_TRANSTYPE_LIVE, ZYT_TRANSTYPE_FILE) == ZYT_TRANSTYPE_LIVE;
    config.rcvLatency = live ? CZytConfig::DEFAULT_LATENCY_MS : 0;
    config.peerLatency = 0;
    config.tooLateDrop = live;
    // In CUDT::checkNeedDrop a negative delay switches dropping by the sender off, while 0 adds
    // nothing to the peer's latency.
    config.sndDropDelay = live ? 0 : -1;
    config.messageApi = live;
    config.tsbpdMode = live;
    config.nakReport = live;
    config.retransmitAlgo = live ? 1 : 0;
    config.payloadSize = live ? ZYT_LIVE_DEF_PLSIZE : 0;
    config.linger = live ? Linger{0, 0} : Linger{1, FILE_LINGER_SECONDS};
    config.congestionName = live ? "live" : "file";
}

void setPacketFilterOption(CZytConfig& config, Value value)
{
    const std::string_view text = value.text();
    ZytFilterConfig filter;
    // It is null until the parser finds the filter type, so it may be used only after the check of
    // `parsed`.
    const FilterFactory* factory = nullptr;
    const bool parsed = ParseFilterConfig(text, filter, &factory);
    require(parsed, aclog, "ZYTO_PACKETFILTER: Incorrect syntax. Use: FILTERTYPE[,KEY:VALUE...]. FILTERTYPE (",
            filter.type, ") must be installed (or builtin)");
    std::string error;
    const bool verified = factory->verifyConfig(filter, error);
    require(verified, aclog, "ZYTO_PACKETFILTER: Incorrect config: ", error);
    require(text.size() <= MAX_FILTER_CONFIG_LENGTH);

    // Nothing is stored until syntax, filter rules and length have all passed, so a refused
    // configuration leaves the earlier one in force.
    config.filterConfig = text;
    // A payload size that no longer fits is reduced with a warning instead of failing the call. If
    // the filter adds 4 bytes, the limit is 4 below ZYT_LIVE_MAX_PLSIZE.
    if (const int32_t room = ZYT_LIVE_MAX_PLSIZE - filter.extra_size; config.payloadSize > room) {
        config.payloadSize = room;
        report(aclog.Warn, "Due to filter-required extra ", filter.extra_size, " bytes, ZYTO_PAYLOADSIZE fixed to ",
               room, " bytes");
    }
}

// The table

template <class T, auto Field>
void getField(const CZytConfig& config, void* out, int& length)
{
    // The cast reads the value out of a Relaxed field and also turns the uint32_t fields into the
    // int32_t that callers expect.
    writeValue(static_cast<T>(config.*Field), out, length);
}

template <auto Field>
constexpr auto getInt32 = getField<int32_t, Field>;

template <auto Field>
void getText(const CZytConfig& config, void* out, int& length)
{
    writeTextOption(config.*Field, out, length);
}

// A null pointer marks a direction that the option does not support: CZytConfig::set then returns
// -1, and CZytConfig::get throws.
struct Access {
    void (*set)(CZytConfig&, Value) = nullptr;
    void (*get)(const CZytConfig&, void*, int&) = nullptr;
};

template <auto Field>
void setFlag(CZytConfig& config, Value value)
{
    config.*Field = value.flag();
}

// T is the type that the caller passes, which may differ from that of the field: the version
// options arrive as int32_t and are stored as uint32_t.
template <class T, auto Field, T Min, T Max>
void setNumber(CZytConfig& config, Value value)
{
    config.*Field = value.inRange(Min, Max);
}

// A set takes one byte or four, but a get writes a bool and sets the length to its size.
template <auto Field>
constexpr Access flag{setFlag<Field>, getField<bool, Field>};

// Without bounds the whole int32_t range is accepted. Given bounds are inclusive, so ZYTO_OHEADBW
// takes 5 and 100.
template <auto Field, int32_t Min = INT32_MIN, int32_t Max = INT32_MAX>
constexpr Access int32{setNumber<int32_t, Field, Min, Max>, getInt32<Field>};

template <auto Field, int64_t Min>
constexpr Access int64{setNumber<int64_t, Field, Min, INT64_MAX>, getField<int64_t, Field>};

// These defaults make up the row that findOption returns for an unknown id: free to set at any
// time, but with neither setter nor getter. A caller that checks the restriction first is
// therefore let through and gets its refusal from set or get.
struct Option {
    ZYT_SOCKOPT id = ZYTO_COUNT;
    ZytOptionAction::Restriction restriction = ZytOptionAction::Free;
    Access access;
};

using enum ZytOptionAction::Restriction;
using C = CZytConfig;

/// The ids that are missing here are reserved, or are answered by the engine alone.
constexpr Option OPTIONS[] = {
    {ZYTO_MSS, BeforeBind, {setMssOption, getInt32<&C::mss>}},
    {ZYTO_SNDBLOCKING, Free, flag<&C::sndSyn>},
    {ZYTO_RCVBLOCKING, Free, flag<&C::rcvSyn>},
    {ZYTO_FC, BeforeConnect, {setFlightFlagSizeOption, getInt32<&C::flightFlagSize>}},
    {ZYTO_SNDBUF, BeforeBind, {setSendBufferOption, getBufferBytes<&C::sndBufSize>}},
    {ZYTO_RCVBUF, BeforeBind, {setReceiveBufferOption, getBufferBytes<&C::rcvBufSize>}},
    {ZYTO_LINGERTIME, Free, {setLingerOption, getLingerOption}},
    {ZYTO_UDPSNDBUF, BeforeBind, {setUdpBuffer<&C::udpSndBufSize>, getInt32<&C::udpSndBufSize>}},
    {ZYTO_UDPRCVBUF, BeforeBind, {setUdpBuffer<&C::udpRcvBufSize>, getInt32<&C::udpRcvBufSize>}},
    {ZYTO_RENDEZVOUSMODE, BeforeConnect, flag<&C::rendezvous>},
    {ZYTO_SENDTIMEOUT, Free, int32<&C::sndTimeoutMs, -1>},
    {ZYTO_RECVTIMEOUT, Free, int32<&C::rcvTimeoutMs, -1>},
    {ZYTO_SHAREPORT, BeforeBind, flag<&C::reuseAddr>},
    {ZYTO_MAXBW, Live, int64<&C::maxBw, -1>},
    {ZYTO_SENDER, BeforeConnect, flag<&C::sender>},
    {ZYTO_TSBPDMODE, BeforeConnect, flag<&C::tsbpdMode>},
    {ZYTO_LATENCY, BeforeConnect, {setLatencyOption, getInt32<&C::rcvLatency>}},
    {ZYTO_INPUTBW, Live, int64<&C::inputBw, 0>},
    {ZYTO_OHEADBW, Live, int32<&C::overheadBwPercent, 5, 100>},
    {ZYTO_PASSPHRASE, BeforeConnect, {setPassphraseOption, nullptr}},
    {ZYTO_PBKEYLEN, BeforeConnect, {setKeyLengthOption, getInt32<&C::pbKeyLen>}},
    {ZYTO_IPTTL, BeforeBind, {setIpTtlOption, getInt32<&C::ipTtl>}},
    {ZYTO_IPTOS, BeforeBind, int32<&C::ipTos>},
    {ZYTO_TLPKTDROP, BeforeConnect, flag<&C::tooLateDrop>},
    {ZYTO_SNDDROPDELAY, Live, int32<&C::sndDropDelay, -1>},
    {ZYTO_NAKREPORT, BeforeConnect, flag<&C::nakReport>},
    {ZYTO_OWNVERSION, BeforeConnect, int32<&C::ownVersion>},
    {ZYTO_CONNTIMEO, BeforeConnect, {setConnectTimeoutOption, getConnectTimeoutOption}},
    {ZYTO_DRIFTTRACER, Free, flag<&C::driftTracer>},
    {ZYTO_MININPUTBW, Live, int64<&C::minInputBw, 0>},
    {ZYTO_LOSSMAXTTL, Live, int32<&C::lossMaxTtl>},
    {ZYTO_RCVLATENCY, BeforeConnect, int32<&C::rcvLatency, 0>},
    {ZYTO_PEERLATENCY, BeforeConnect, int32<&C::peerLatency, 0>},
    {ZYTO_MINVERSION, BeforeConnect, int32<&C::minPeerVersion>},
    {ZYTO_STREAMID, BeforeConnect, {setStreamIdOption, getText<&C::streamId>}},
    {ZYTO_CONGESTION, BeforeConnect, {setCongestionOption, getText<&C::congestionName>}},
    {ZYTO_MESSAGEAPI, BeforeConnect, flag<&C::messageApi>},
    {ZYTO_PAYLOADSIZE, BeforeConnect, {setPayloadSizeOption, getInt32<&C::payloadSize>}},
    {ZYTO_TRANSTYPE, BeforeBind, {setTransmissionTypeOption, nullptr}},
    {ZYTO_KMREFRESHRATE, BeforeConnect, {setKmRefreshRateOption, getInt32<&C::kmRefreshRate>}},
    {ZYTO_KMPREANNOUNCE, BeforeConnect, {setKmPreAnnounceOption, getInt32<&C::kmPreAnnounce>}},
    {ZYTO_ENFORCEDENCRYPTION, BeforeConnect, flag<&C::enforcedEncryption>},
    {ZYTO_IPV6ONLY, BeforeBind, int32<&C::ipv6Only>},
    {ZYTO_PEERIDLETIMEO, BeforeConnect, int32<&C::peerIdleTimeoutMs, 0>},
    {ZYTO_BINDTODEVICE, BeforeBind, {setBindToDeviceOption, getBindToDeviceOption}},
    {ZYTO_PACKETFILTER, BeforeConnect, {setPacketFilterOption, getText<&C::filterConfig>}},
    {ZYTO_RETRANSMITALGO, BeforeConnect, int32<&C::retransmitAlgo, 0, 1>},
};

/// The row of an id, or a row that allows nothing.
Option findOption(int id)
{
    const auto found =
        std::find_if(std::begin(OPTIONS), std::end(OPTIONS), [&](const Option& o) { return o.id == id; });
    return found != std::end(OPTIONS) ? *found : Option{};
}

struct PrivateDefault {
    ZYT_SOCKOPT id;
    std::string_view value;
};

// The values go through CZytConfig::set with their exact length, so a new row must hold the bytes
// that the option's own setter expects; a number written as digits would not do.
constexpr PrivateDefault PRIVATE_DEFAULTS[] = {{ZYTO_STREAMID, ""}};

} // namespace

CZytConfig::CZytConfig()
{
    // The field belongs to the base class, so it is assigned here, once the members of this class
    // have their defaults: 8192 * 1500 = 12,288,000 bytes. Later changes to either factor do not
    // update it.
    udpRcvBufSize = rcvBufSize * mss;
}

int CZytConfig::set(int id, const void* value, int length)
{
    const auto setter = findOption(id).access.set;
    if (!setter)
        return -1;
    // The restriction of the option is not looked at here. Whoever calls set must compare
    // ZytOptionAction::restriction with the state of the socket first.
    setter(*this, {value, length});
    return 0;
}

void CZytConfig::get(int id, void* out, int& length) const
{
    const auto getter = findOption(id).access.get;
    if (!getter)
        throw CUDTException(MAJ_NOTSUP, MIN_GENERAL, 0);
    getter(*this, out, length);
}

ZytOptionAction::Restriction ZytOptionAction::restriction(int id)
{
    return findOption(id).restriction;
}

void ZytOptionAction::applyPrivateDefaults(CZytConfig& config)
{
    for (const PrivateDefault& option : PRIVATE_DEFAULTS) {
        // The try is inside the loop, so that one failing option does not keep the rest from being
        // reset.
        try {
            config.set(option.id, option.value.data(), static_cast<int>(option.value.size()));
        } catch (const std::exception&) {
            ZYT_LOG(gglog.Error, "IPE: failed to set a declared default option!");
        }
    }
}

void writeBoolOption(bool value, void* out, int& length)
{
    writeValue(value, out, length);
}

void writeInt32Option(int32_t value, void* out, int& length)
{
    writeValue(value, out, length);
}

void writeTextOption(std::string_view text, void* out, int& length)
{
    // The room must exceed the text by at least one byte for the terminating zero: five characters
    // need a length of 6, and 5 is reported back. The cast keeps the comparison signed, so a
    // negative length is refused.
    require(length > static_cast<int>(text.size()));
    *std::copy(text.begin(), text.end(), static_cast<char*>(out)) = '\0';
    length = static_cast<int>(text.size());
}

void writeDeviceOption(std::string_view name, void* out, int& length)
{
    // The full size is demanded even for a short name, so whether a call succeeds does not depend
    // on which device is set.
    require(length >= IFNAMSIZ);
    writeTextOption(name, out, length);
}

} // namespace zyt

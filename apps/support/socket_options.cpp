// The tables of socket options, the conversion of their values, and the addresses of host names.
#include "apps/support/socket_options.h"

#include "apps/support/verbose.h"

#include <zyt/udt.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <memory>
#include <optional>
#include <stdexcept>

using enum SocketOption::Binding;
using enum SocketOption::Type;
using enum SocketOption::ConnMode;

const std::set<std::string> true_names{"1", "yes", "on", "true"};
const std::set<std::string> false_names{"0", "no", "off", "false"};
const std::map<std::string, int> enummap_transtype{{"live", 0}, {"file", 1}};

// "transtype" is a preset that the other rows refine, so it comes first.
constinit const std::array<SocketOption, 36> zyt_option_table{{
    {"transtype", 0, ZYTO_TRANSTYPE, BEFORE_CONNECT, ENUM_VALUE, &enummap_transtype},
    {"maxbw", 0, ZYTO_MAXBW, AFTER_CONNECT, INT64_VALUE},
    {"pbkeylen", 0, ZYTO_PBKEYLEN, BEFORE_CONNECT, INT_VALUE},
    {"passphrase", 0, ZYTO_PASSPHRASE, BEFORE_CONNECT, TEXT_VALUE},
    {"mss", 0, ZYTO_MSS, BEFORE_CONNECT, INT_VALUE},
    {"fc", 0, ZYTO_FC, BEFORE_CONNECT, INT_VALUE},
    {"sndbuf", 0, ZYTO_SNDBUF, BEFORE_CONNECT, INT_VALUE},
    {"rcvbuf", 0, ZYTO_RCVBUF, BEFORE_CONNECT, INT_VALUE},
    {"ipttl", 0, ZYTO_IPTTL, BEFORE_CONNECT, INT_VALUE},
    {"iptos", 0, ZYTO_IPTOS, BEFORE_CONNECT, INT_VALUE},
    {"inputbw", 0, ZYTO_INPUTBW, AFTER_CONNECT, INT64_VALUE},
    {"mininputbw", 0, ZYTO_MININPUTBW, AFTER_CONNECT, INT64_VALUE},
    {"oheadbw", 0, ZYTO_OHEADBW, AFTER_CONNECT, INT_VALUE},
    {"latency", 0, ZYTO_LATENCY, BEFORE_CONNECT, INT_VALUE},
    {"tsbpdmode", 0, ZYTO_TSBPDMODE, BEFORE_CONNECT, BOOL_VALUE},
    {"tlpktdrop", 0, ZYTO_TLPKTDROP, BEFORE_CONNECT, BOOL_VALUE},
    {"snddropdelay", 0, ZYTO_SNDDROPDELAY, AFTER_CONNECT, INT_VALUE},
    {"nakreport", 0, ZYTO_NAKREPORT, BEFORE_CONNECT, BOOL_VALUE},
    {"conntimeo", 0, ZYTO_CONNTIMEO, BEFORE_CONNECT, INT_VALUE},
    {"drifttracer", 0, ZYTO_DRIFTTRACER, AFTER_CONNECT, BOOL_VALUE},
    {"lossmaxttl", 0, ZYTO_LOSSMAXTTL, AFTER_CONNECT, INT_VALUE},
    {"rcvlatency", 0, ZYTO_RCVLATENCY, BEFORE_CONNECT, INT_VALUE},
    {"peerlatency", 0, ZYTO_PEERLATENCY, BEFORE_CONNECT, INT_VALUE},
    {"minversion", 0, ZYTO_MINVERSION, BEFORE_CONNECT, INT_VALUE},
    {"streamid", 0, ZYTO_STREAMID, BEFORE_CONNECT, TEXT_VALUE},
    {"congestion", 0, ZYTO_CONGESTION, BEFORE_CONNECT, TEXT_VALUE},
    {"messageapi", 0, ZYTO_MESSAGEAPI, BEFORE_CONNECT, BOOL_VALUE},
    {"payloadsize", 0, ZYTO_PAYLOADSIZE, BEFORE_CONNECT, INT_VALUE},
    {"kmrefreshrate", 0, ZYTO_KMREFRESHRATE, BEFORE_CONNECT, INT_VALUE},
    {"kmpreannounce", 0, ZYTO_KMPREANNOUNCE, BEFORE_CONNECT, INT_VALUE},
    {"enforcedencryption", 0, ZYTO_ENFORCEDENCRYPTION, BEFORE_CONNECT, BOOL_VALUE},
    {"ipv6only", 0, ZYTO_IPV6ONLY, BEFORE_CONNECT, INT_VALUE},
    {"peeridletimeo", 0, ZYTO_PEERIDLETIMEO, BEFORE_CONNECT, INT_VALUE},
    {"packetfilter", 0, ZYTO_PACKETFILTER, BEFORE_CONNECT, TEXT_VALUE},
    {"bindtodevice", 0, ZYTO_BINDTODEVICE, BEFORE_CONNECT, TEXT_VALUE},
    {"retransmitalgo", 0, ZYTO_RETRANSMITALGO, BEFORE_CONNECT, INT_VALUE},
}};

constinit const std::array<SocketOption, 4> udp_options{{
    {"iptos", IPPROTO_IP, IP_TOS, BEFORE_CONNECT, INT_VALUE},
    {"mcloop", IPPROTO_IP, IP_MULTICAST_LOOP, BEFORE_CONNECT, INT_VALUE},
    {"sndbuf", SOL_SOCKET, SO_SNDBUF, BEFORE_CONNECT, INT_VALUE},
    {"rcvbuf", SOL_SOCKET, SO_RCVBUF, BEFORE_CONNECT, INT_VALUE},
}};

namespace {

template <typename Number>
std::string bytesOf(Number number)
{
    return {reinterpret_cast<const char*>(&number), sizeof number};
}

/// The bytes that the option's setter takes for `text`, or nothing if it is no value of the option's type.
std::optional<std::string> convert(const SocketOption& option, const std::string& text)
try {
    switch (option.type) {
    case TEXT_VALUE:
        return text;
    case ENUM_VALUE:
        if (option.valueMap && option.valueMap->contains(text))
            return bytesOf(option.valueMap->at(text));
        [[fallthrough]];
    case INT_VALUE:
        return bytesOf(std::stoi(text, nullptr, 0));
    case INT64_VALUE:
        return bytesOf<int64_t>(std::stoll(text));
    case BOOL_VALUE:
        if (true_names.contains(text) || false_names.contains(text))
            return bytesOf(true_names.contains(text));
    }
    return std::nullopt;
} catch (const std::logic_error&) {
    return std::nullopt;
}

/// False if any of the rows of that binding failed.
bool applyRows(int socket, SocketOption::Binding binding, const Parameters& options, std::vector<std::string>* failures)
{
    bool allApplied = true;
    for (const SocketOption& row : zyt_option_table) {
        const auto given = options.find(row.name);
        if (row.binding != binding || given == options.end())
            continue;
        if (binding == AFTER_CONNECT)
            Verbose::Log() << "Setting option: " << row.name << " = " << given->second;
        if (row.apply<SocketOption::LIBRARY_SOCKET>(socket, given->second))
            continue;
        allApplied = false;
        if (failures)
            failures->emplace_back(row.name);
    }
    return allApplied;
}

std::string valueOr(const Parameters& options, const std::string& key, const std::string& fallback)
{
    const auto found = options.find(key);
    return found == options.end() ? fallback : found->second;
}

std::optional<zyt::sockaddr_any> findHost(const std::string& host, int preferredFamily)
{
    if (host.empty())
        return zyt::sockaddr_any(preferredFamily == AF_INET6 ? AF_INET6 : AF_INET);

    // No text is an address of both families, so the preference plays no part here.
    if (zyt::sockaddr_any v4(AF_INET); inet_pton(AF_INET, host.c_str(), &v4.sin.sin_addr) == 1)
        return v4;
    if (zyt::sockaddr_any v6(AF_INET6); inet_pton(AF_INET6, host.c_str(), &v6.sin6.sin6_addr) == 1)
        return v6;

    addrinfo hints{};
    hints.ai_family = preferredFamily;
    addrinfo* first = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &first) != 0)
        return std::nullopt;
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> results(first, freeaddrinfo);
    return zyt::sockaddr_any::from(results->ai_addr, static_cast<int>(results->ai_addrlen));
}

} // namespace

template <SocketOption::Domain domain>
bool SocketOption::apply(int socket, const std::string& text) const
{
    const std::optional<std::string> value = convert(*this, text);
    if (!value)
        return false;
    const int length = static_cast<int>(value->size());
    if constexpr (domain == SYSTEM_SOCKET)
        return setsockopt(socket, level, id, value->data(), length) != -1;

    // The library takes an empty passphrase as "no encryption", but in a text it is far more often a variable that was
    // not set. So it is refused, with the error of a passphrase of the wrong length.
    if (id == ZYTO_PASSPHRASE && length == 0) {
        UDT::getlasterror() = zyt::CUDTException(zyt::MAJ_NOTSUP, zyt::MIN_BAD_PARAMS);
        return false;
    }
    return zyt_setsockopt(socket, 0, static_cast<ZYT_SOCKOPT>(id), value->data(), length) != -1;
}

template bool SocketOption::apply<SocketOption::SYSTEM_SOCKET>(int, const std::string&) const;
template bool SocketOption::apply<SocketOption::LIBRARY_SOCKET>(int, const std::string&) const;

SocketOption::ConnMode ZytInterpretMode(const std::string& mode, const std::string& host, const std::string& adapter)
{
    if (mode == "client" || mode == "caller")
        return MODE_CALLER;
    if (mode == "server" || mode == "listener")
        return MODE_LISTENER;
    if (mode == "rendezvous")
        return MODE_RENDEZVOUS;
    if (mode != "default")
        return MODE_INVALID;
    if (host.empty())
        return MODE_LISTENER;
    return adapter.empty() ? MODE_CALLER : MODE_RENDEZVOUS;
}

SocketOption::ConnMode ZytConfigurePre(int socket, const std::string& host, const Parameters& options,
                                       std::vector<std::string>* failures)
{
    const auto mode = ZytInterpretMode(valueOr(options, "mode", "default"), host, valueOr(options, "adapter", ""));
    if (mode == MODE_INVALID && failures)
        failures->emplace_back("mode");

    const int lingerSeconds = std::stoi(valueOr(options, "linger", "0"));
    const bool allApplied = applyRows(socket, BEFORE_CONNECT, options, failures);

    // After the rows, because the preset of "transtype" has a linger time of its own.
    if (options.contains("linger")) {
        const linger setting{.l_onoff = lingerSeconds > 0, .l_linger = lingerSeconds};
        zyt_setsockopt(socket, 0, ZYTO_LINGERTIME, &setting, sizeof setting);
    }
    return allApplied ? mode : MODE_INVALID;
}

void ZytConfigurePost(int socket, const Parameters& options, std::vector<std::string>* failures)
{
    applyRows(socket, AFTER_CONNECT, options, failures);
}

zyt::sockaddr_any CreateAddr(const std::string& host, uint16_t port, int preferredFamily)
{
    std::optional<zyt::sockaddr_any> address = findHost(host, preferredFamily);
    if (!address)
        return {};
    address->setPort(port);
    return *address;
}

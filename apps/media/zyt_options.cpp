// ZytCommon: from the parameters of a URI to the options of its socket.
#include "apps/media/parameters.h"
#include "apps/media/settings.h"
#include "apps/media/zyt_common.h"
#include "apps/support/secrets.h"
#include "apps/support/verbose.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace {

void listParameters(const Parameters& par)
{
    if (!Verbose::on || par.empty())
        return;
    Verbose::Log() << "ZYT parameters specified:\n";
    for (const auto& [key, value] : par)
        std::cerr << '\t' << key << " = '" << MaskSecret(key, value) << "'\n";
}

void listFailures(const std::vector<std::string>& names)
{
    if (!Verbose::on)
        return;
    std::cerr << "WARNING: failed to set options: ";
    for (const std::string& name : names)
        std::cerr << name << ", ";
    std::cerr << std::endl;
}

int parsePort(const std::string& text)
{
    const int port = std::stoi(text, nullptr, 0);
    if (port < 0 || port > UINT16_MAX)
        throw std::out_of_range("Invalid port number");
    return port;
}

/// A live message is one packet, so a chunk must fit into the payload.
void fitPayloadToChunk(Parameters& par)
{
    if (findParameter(par, "transtype") == "file" || transmit_chunk_size <= ZYT_LIVE_DEF_PLSIZE)
        return;
    if (transmit_chunk_size > ZYT_LIVE_MAX_PLSIZE)
        throw std::runtime_error("Chunk size in live mode exceeds 1456 bytes; this is not supported");
    par["payloadsize"] = std::to_string(transmit_chunk_size);
}

} // namespace

void ZytCommon::InitParameters(const std::string& host, Parameters par)
{
    listParameters(par);

    const std::optional<std::string> adapter = takeParameter(par, "adapter");
    mode_ = ZytInterpretMode(takeParameter(par, "mode").value_or("default"), host, adapter.value_or(""));
    if (mode_ == SocketOption::MODE_INVALID)
        Error("Invalid mode");
    adapter_ = adapter.value_or(mode_ == SocketOption::MODE_LISTENER ? host : "");

    if (const auto timeout = takeParameter(par, "timeout"))
        timeoutMs_ = std::stoi(*timeout, nullptr, 0);
    if (false_names.contains(findParameter(par, "tsbpd").value_or("")))
        tsbpdMode_ = false;
    if (const auto port = takeParameter(par, "port"))
        outgoingPort_ = parsePort(*port);

    fitPayloadToChunk(par);
    options_ = std::move(par);
}

int ZytCommon::ConfigurePre(ZYTSOCKET sock)
{
    if (setOption(sock, ZYTO_RCVBLOCKING, false) == ZYT_ERROR)
        return ZYT_ERROR;

    // Among the others, it is set after "transtype", whose preset would switch it on again.
    Parameters options = options_;
    if (!tsbpdMode_)
        options.try_emplace("tsbpdmode", "no");

    std::vector<std::string> failures;
    if (ZytConfigurePre(sock, "", options, &failures) != SocketOption::MODE_INVALID)
        return 0;
    listFailures(failures);
    return ZYT_ERROR;
}

int ZytCommon::ConfigurePost(ZYTSOCKET sock)
{
    if (setOption(sock, isOutput_ ? ZYTO_SNDBLOCKING : ZYTO_RCVBLOCKING, false) == ZYT_ERROR)
        return ZYT_ERROR;
    if (timeoutMs_ != 0)
        return setOption(sock, isOutput_ ? ZYTO_SENDTIMEOUT : ZYTO_RECVTIMEOUT, timeoutMs_);

    std::vector<std::string> failures;
    ZytConfigurePost(sock, options_, &failures);
    reportPostOptions(failures);
    return 0;
}

void ZytCommon::reportPostOptions(const std::vector<std::string>& failures) const
{
    for (const SocketOption& row : zyt_option_table) {
        const std::optional<std::string> value = findParameter(options_, row.name);
        if (row.binding != SocketOption::AFTER_CONNECT || !value)
            continue;
        if (std::find(failures.begin(), failures.end(), row.name) == failures.end())
            Verbose::Log() << "NOTE: ZYT/post::" << row.name << '=' << *value;
        else
            Verbose::Log() << "WARNING: failed to set '" << row.name << "' (post, " << directionName() << ") to "
                           << *value;
    }
}

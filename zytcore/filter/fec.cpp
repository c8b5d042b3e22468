// Checking and reading the FEC filter's configuration, which may be any text that a peer sends.
#include "zytcore/filter/fec.h"

#include "zytcore/runtime/errors.h"
#include "zytcore/runtime/logging.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace zyt {
namespace {

/// In packets. Keeps the receiver's memory small and its arithmetic far from overflow.
constexpr int64_t MAX_MATRIX_SIZE = 65536;
/// A column's index is sent as one byte, and must not be taken for a row's.
constexpr int64_t MAX_COLUMNS = fec::ROW_INDEX;

/// Empty if the key is not given.
std::string valueOf(const ZytConfig& config, const std::string& key)
{
    const auto found = config.parameters.find(key);
    return found == config.parameters.end() ? std::string() : found->second;
}

/// Any magnitude that is too large comes out as one that is still too large, but safe to negate and multiply.
std::optional<int64_t> numberOf(const ZytConfig& config, const std::string& key)
{
    const std::string text = valueOf(config, key);
    if (text.empty())
        return std::nullopt;
    return std::clamp<int64_t>(std::strtoll(text.c_str(), nullptr, 10), -MAX_MATRIX_SIZE - 1, MAX_MATRIX_SIZE + 1);
}

std::optional<ArqLevel> arqLevelOf(const ZytConfig& config)
{
    const std::string text = valueOf(config, "arq");
    if (text == "never")
        return ArqLevel::Never;
    if (text == "onreq" || text.empty())
        return ArqLevel::OnRequest;
    if (text == "always")
        return ArqLevel::Always;
    return std::nullopt;
}

bool hasOnlyKnownKeys(const ZytConfig& config)
{
    return std::all_of(config.parameters.begin(), config.parameters.end(), [](const auto& parameter) {
        const std::string& key = parameter.first;
        return key == "cols" || key == "rows" || key == "layout" || key == "arq";
    });
}

std::optional<std::string> findFault(const ZytConfig& config)
{
    const std::string layout = valueOf(config, "layout");
    const int64_t cols = numberOf(config, "cols").value_or(2);
    const int64_t rows = numberOf(config, "rows").value_or(1);

    if (!layout.empty() && layout != "even" && layout != "staircase")
        return "value for 'layout' must be 'even' or 'staircase'";
    if (cols < 2)
        return "at least 'cols' must be specified and > 1";
    if (rows == 0 || rows == -1)
        return "'rows' must be >=1 or negative < -1";
    if (!arqLevelOf(config))
        return "'arq' value '" + valueOf(config, "arq") + "' invalid. Allowed: never, onreq, always";
    if (!hasOnlyKnownKeys(config))
        return "Extra parameters. Allowed only: cols, rows, layout, arq";
    if (rows != 1 && cols > MAX_COLUMNS)
        return "'cols' must be <= " + std::to_string(MAX_COLUMNS) + " unless 'rows' is 1";
    if (cols * std::abs(rows) > MAX_MATRIX_SIZE)
        return "'cols' times 'rows' must be <= " + std::to_string(MAX_MATRIX_SIZE);
    return std::nullopt;
}

[[noreturn]] void refuse()
{
    throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS);
}

ZytFilterConfig readConfig(const std::string& text)
{
    ZytFilterConfig config;
    if (!ParseFilterConfig(text, config))
        refuse();
    if (const auto fault = findFault(config)) {
        ZYT_LOG(pflog.Error, "IPE: Filter config failed: " << *fault);
        refuse();
    }
    if (!numberOf(config, "cols")) {
        ZYT_LOG(pflog.Error, "FEC filter config: parameter 'cols' is mandatory");
        refuse();
    }
    return config;
}

fec::Geometry readGeometry(const ZytConfig& config, int32_t receiveBufferPackets)
{
    const int64_t rows = numberOf(config, "rows").value_or(1);
    const fec::Geometry geometry{.sizeRow = static_cast<int>(*numberOf(config, "cols")),
                                 .sizeCol = static_cast<int>(std::abs(rows)),
                                 .columnsOnly = rows < 0,
                                 .staircase = valueOf(config, "layout") != "even"};

    // Everything behind a lost packet waits in the buffer for its repair, and columns can take two matrices over it.
    const int needed = geometry.matrixSize() * (geometry.hasColumns() ? 2 : 1);
    if (needed > receiveBufferPackets) {
        ZYT_LOG(pflog.Error, "FEC filter config: the matrix needs a receiver buffer of "
                                 << needed << " packets, but there are " << receiveBufferPackets);
        refuse();
    }
    return geometry;
}

/// Lowers the payload size to what leaves room in a packet for the FEC header.
ZytFilterInitializer fitted(ZytFilterInitializer init)
{
    const int32_t room = std::min<int32_t>(init.max_payload_size, ZYT_LIVE_MAX_PLSIZE) - FECFilterBuiltin::EXTRA_SIZE;
    init.payload_size = std::max(0, std::min(init.payload_size, room));
    return init;
}

} // namespace

bool FECFilterBuiltin::verifyConfig(const ZytFilterConfig& config, std::string& error)
{
    const auto fault = findFault(config);
    if (fault)
        error = *fault;
    return !fault;
}

FECFilterBuiltin::FECFilterBuiltin(const ZytFilterInitializer& init, std::vector<ZytPacket>& provided,
                                   const std::string& text)
    : FECFilterBuiltin(fitted(init), provided, readConfig(text))
{}

// With a payload size of 0, as in file mode, parity covers no bytes: the losses then stay the engine's business.
FECFilterBuiltin::FECFilterBuiltin(const ZytFilterInitializer& init, std::vector<ZytPacket>& provided,
                                   const ZytFilterConfig& config)
    : geometry_(readGeometry(config, init.receive_buffer_packets)), canRebuild_(init.payload_size > 0),
      arqLevel_(canRebuild_ ? *arqLevelOf(config) : ArqLevel::Always), sender_(geometry_, init),
      receiver_(geometry_, init, provided)
{}

bool FECFilterBuiltin::receive(const CPacket& packet, std::vector<SeqRange>& losses)
{
    const bool isData = packet.getMsgSeq() != FILTER_CONTROL_MSG_NO;
    if (!canRebuild_)
        return isData;

    const size_t earlierLosses = losses.size();
    if (isData)
        receiver_.receiveData(packet, losses);
    else
        receiver_.receiveControl(packet);
    if (arqLevel_ != ArqLevel::OnRequest)
        losses.resize(earlierLosses);
    return isData;
}

} // namespace zyt

// The built-in filter "fec": forward error correction by XOR parity over the rows and columns of a matrix of packets.
//
//   cols     packets in a row, at least 2; must be given
//   rows     packets in a column; 1 for rows only, negative for columns only
//   layout   "even" or "staircase"; see fec_geometry.h
//   arq      "never", "onreq" or "always"; see ArqLevel
//
// This class reads the configuration and joins the two halves, each of which belongs to one thread.
#pragma once

#include "zytcore/filter/fec_receiver.h"
#include "zytcore/filter/fec_sender.h"
#include "zytcore/filter/filter_base.h"
#include "zytcore/filter/filter_config.h"

#include <string>
#include <string_view>
#include <vector>

namespace zyt {

class FECFilterBuiltin final : public ZytPacketFilterBase {
public:
    static constexpr int EXTRA_SIZE = fec::FEC_HEADER_SIZE;
    static constexpr std::string_view defaultConfig = "fec,rows:1,layout:staircase,arq:onreq";

    /// Checks the parameters that are given; "cols" may still come from the peer.
    static bool verifyConfig(const ZytFilterConfig& config, std::string& error);

    /// Throws CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS) if the text is unusable or the matrix too large for the
    /// receiver buffer.
    FECFilterBuiltin(const ZytFilterInitializer& init, std::vector<ZytPacket>& provided, const std::string& text);

    /// The packet is numbered after its group, wherever a drop has taken the engine since.
    bool packControlPacket(ZytPacket& packet, int32_t) override { return sender_.packControlPacket(packet); }
    void feedSource(const CPacket& packet) override { sender_.feedSource(packet); }
    bool receive(const CPacket& packet, std::vector<SeqRange>& losses) override;
    ArqLevel arqLevel() const override { return arqLevel_; }

private:
    FECFilterBuiltin(const ZytFilterInitializer& init, std::vector<ZytPacket>& provided, const ZytFilterConfig& config);

    const fec::Geometry geometry_;
    const bool canRebuild_;
    const ArqLevel arqLevel_;
    fec::Sender sender_;
    fec::Receiver receiver_;
};

} // namespace zyt

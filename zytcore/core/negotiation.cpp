// What this side makes of the peer's handshake, and whether the connection may go on. The thread that takes the set-up
// step, under connectionLock_. A refusal is a false result, with the reject reason set.
#include "zytcore/core/core.h"
#include "zytcore/runtime/logging.h"

#include <algorithm>

namespace zyt {

namespace {

// Decides whether a received handshake is acceptable and takes over what was agreed.
// interpretZytHandshake splits the payload into extension blocks and passes them on in a fixed
// order: version and mode, then keys, then configuration, stopping at the first refusal. Results
// reach the response through members: kmAnswer_ and config_.filterConfig are read again when it is
// written. Nothing is rolled back, so config_ may hold the peer's values after a false result.
// applyResponseSettings and checkUpdateCryptoKeyLen work on the fixed part of the handshake
// instead.
const ZytHandshakeExtension* findEither(const Extensions& blocks, int request, int response)
{
    // The first match in block order wins, so a second block of the same kind goes unnoticed here.
    const auto found = std::find_if(blocks.begin(), blocks.end(), [&](const ZytHandshakeExtension& block) {
        return block.command == request || block.command == response;
    });
    // The pointer refers into `blocks` and holds only while that container is left unchanged.
    return found == blocks.end() ? nullptr : &*found;
}

} // namespace

// An empty block is refused like an oversized one, while the limit itself is allowed: with a limit
// of 512, 512 bytes pass, but 0 and 516 give nothing. The callers turn that into a false result.
std::optional<std::string> CUDT::blockText(const ZytHandshakeExtension& block, const char* what, size_t limit)
{
    if (block.bytes() > 0 && block.bytes() <= limit)
        return wordsToText(block.contents);
    ZYT_LOG(cnlog.Error, "interpretZytHandshake: " << what << " length " << block.bytes() << " is 0 or > " << limit
                                                   << " - PROTOCOL ERROR, REJECTING");
    return std::nullopt;
}

bool CUDT::interpretZytHandshake(const CHandShake& handshake, const CPacket& packet)
{
    // A version-4 peer has no extensions in this packet, so nothing below applies to it. It is let
    // in unless the configured minimum version already implies handshake version 5.
    if (handshake.version <= HS_VERSION_4) {
        if (config_.minPeerVersion < FIRST_WITH_HS_VERSION_5)
            return true;
        ZYT_LOG(cnlog.Error, "interpretZytHandshake: minimum peer version 1.3.0 (HSv5 only), rejecting HSv4 client");
        return reject(ZYT_REJECT_VERSION);
    }

    const int32_t flags = extensionFlags(handshake.type);
    if (packet.getLength() <= CHandShake::CONTENT_SIZE) {
        ZYT_LOG(cnlog.Error, "HS VERSION=" << handshake.version << " but no handshake extension found!");
        return reject(ZYT_REJECT_ROGUE);
    }
    if (flags == 0) {
        ZYT_LOG(cnlog.Error, "HS VERSION=" << handshake.version << " but no handshake extension flags are set!");
        return reject(ZYT_REJECT_ROGUE);
    }

    Extensions blocks;
    // A false result is not fatal by itself. Whatever landed in `blocks` is still interpreted, and
    // `intact` matters only when a key block is expected but absent.
    const bool intact = ZytExtractHandshakeExtensions(packet.payload(), blocks);
    bool keysExchanged = false;
    bool congestionDeclared = false;
    if (!interpretHandshakeBody(blocks, packet.getMsgTimeStamp()))
        return false;
    // The flags decide which groups are looked at: without its flag, a key or configuration block
    // in the payload is ignored.
    if ((flags & ZYT_HSTYPE_KMX) != 0 && !interpretKeyMaterial(blocks, intact, keysExchanged))
        return false;
    if ((flags & ZYT_HSTYPE_CONFIG) != 0 && !interpretConfiguration(blocks, congestionDeclared))
        return false;
    // Reached both when the peer set no key flag and when it set the flag but an intact message
    // held no key block.
    if (!keysExchanged && cryptoControl_->hasSecret() && !acceptMissingKeyMaterial())
        return false;

    // Silence counts as "live". A side that uses "file" therefore refuses a peer that declared
    // nothing, while a side that uses "live" accepts it. A declared name that differs has already
    // been refused by interpretCongestion.
    if (config_.congestionName != "live" && !congestionDeclared) {
        ZYT_LOG(cnlog.Error, "HS EXT: Agent uses '"
                                 << config_.congestionName
                                 << "' congctl, but peer DID NOT DECLARE congctl (assuming 'live').");
        return reject(ZYT_REJECT_CONGESTION);
    }
    return true;
}

/// This block is not optional: without it the peer would escape the checks of its version and its mode.
bool CUDT::interpretHandshakeBody(const Extensions& blocks, uint32_t timestamp)
{
    const auto* block = findEither(blocks, ZYT_CMD_HSREQ, ZYT_CMD_HSRSP);
    if (!block) {
        ZYT_LOG(cnlog.Warn, "interpretZytHandshake: no HSREQ/HSRSP block found in the handshake msg!");
        return reject(ZYT_REJECT_ROGUE);
    }

    const bool request = block->command == ZYT_CMD_HSREQ;
    const char* name = request ? "HSREQ" : "HSRSP";
    // This is a lower bound: a longer block is accepted.
    if (block->contents.size() < HandshakeBody::WORDS) {
        ZYT_LOG(cnlog.Error, "HS-ext " << name << " found but invalid size: " << block->bytes()
                                       << " (expected: " << HandshakeBody::WORDS << ")");
        return reject(ZYT_REJECT_ROGUE);
    }

    const WordReader body(block->contents);
    const int result = request ? processZytMsg_HSREQ(body, timestamp, HS_VERSION_5)
                               : processZytMsg_HSRSP(body, timestamp, HS_VERSION_5);
    // A request must make a response due, and a response must need no further answer.
    if (result != (request ? int{ZYT_CMD_HSRSP} : NO_ANSWER)) {
        ZYT_LOG(cnlog.Error, "interpretZytHandshake: process " << name << " returned unexpected value " << result);
        return false;
    }
    // The exchange has been made inside the handshake, so no retries of the separate one are left.
    legacyHsRetriesLeft_ = 0;
    return true;
}

bool CUDT::interpretKeyMaterial(const Extensions& blocks, bool intact, bool& exchanged)
{
    const bool enforced = config_.enforcedEncryption;
    // Without enforcement the method goes on even though there is no secret here, so a peer's key
    // request is still processed and answered.
    if (!cryptoControl_->hasSecret()) {
        if (enforced) {
            ZYT_LOG(cnlog.Error,
                    "HS KMREQ: Peer declares encryption, but agent does not - rejecting per enforced encryption");
            return reject(ZYT_REJECT_UNSECURE);
        }
        ZYT_LOG(cnlog.Warn, "HS KMREQ: Peer declares encryption, but agent does not - still allowing connection.");
    }

    const auto* block = findEither(blocks, ZYT_CMD_KMREQ, ZYT_CMD_KMRSP);
    if (!block) {
        // In an intact message the missing block means that no keys were exchanged. `exchanged`
        // stays false, and the caller turns to acceptMissingKeyMaterial if there is a secret. In a
        // damaged message the block may have been lost, hence the refusal.
        if (intact)
            return true;
        ZYT_LOG(cnlog.Error, "HS KMREQ expected - none found!");
        return reject(ZYT_REJECT_ROGUE);
    }

    // Set before the outcome is known, so that a failed exchange is judged here and not as if the
    // peer had sent no keys.
    exchanged = true;
    const auto message = wordsToBytes(WordReader(block->contents));
    if (block->command == ZYT_CMD_KMREQ)
        return answerKeyMaterial(message);

    // Anything but the echo of this side's own keys means that the peer has not installed them.
    if (cryptoControl_->processZytMsg_KMRSP(message) != 1 && enforced) {
        ZYT_LOG(cnlog.Error, "KMRSP failed - rejecting connection as per enforced encryption.");
        return reject(ZYT_REJECT_UNSECURE);
    }
    return true;
}

bool CUDT::answerKeyMaterial(std::span<const uint8_t> request)
{
    // The answer travels in a response, which is the responder's to write, so an initiator has no
    // place for it.
    if (handshakeSide_ != HSD_RESPONDER) {
        ZYT_LOG(cnlog.Fatal, "IPE: HS/KMREQ extracted without passing target buffer!");
        return reject(ZYT_REJECT_IPE);
    }
    const auto answer = cryptoControl_->processZytMsg_KMREQ(request, HS_VERSION_5);
    if (!answer)
        return reject(ZYT_REJECT_IPE);
    // The answer may be a bare state instead of keys. Without enforcement it is kept and sent to
    // the peer like any other.
    if (answer->isState() && config_.enforcedEncryption) {
        ZYT_LOG(cnlog.Error, "interpretZytHandshake: KMREQ result abnornal - rejecting per enforced encryption");
        return reject(cryptoControl_->receiverState() == ZYT_KM_BADSECRET ? ZYT_REJECT_BADSECRET : ZYT_REJECT_UNSECURE);
    }
    // fillHsExtKMRSP reads this, so it must be stored before the response is created.
    kmAnswer_ = *answer;
    return true;
}

bool CUDT::acceptMissingKeyMaterial()
{
    if (config_.enforcedEncryption) {
        ZYT_LOG(cnlog.Error,
                "HS EXT: Agent declares encryption, but Peer does not - rejecting connection per enforced encryption.");
        return reject(ZYT_REJECT_UNSECURE);
    }
    ZYT_LOG(cnlog.Warn, "HS EXT: Agent declares encryption, but Peer does not (Agent can still receive unencrypted "
                        "packets from Peer).");
    cryptoControl_->createFakeSndContext();
    cryptoControl_->peerSentNoKeyMaterial();
    return true;
}

bool CUDT::interpretConfiguration(const Extensions& blocks, bool& congestionDeclared)
{
    bool filterDeclared = false;
    // all_of stops at the first refused block, but the blocks before it have already taken effect.
    return std::all_of(blocks.begin(), blocks.end(), [&](const ZytHandshakeExtension& block) {
        switch (block.command) {
        case ZYT_CMD_SID:
            return interpretStreamId(block);
        case ZYT_CMD_CONGESTION:
            // The exchange passes on whether such a block was seen before and marks it as seen:
            // the first call gets false, a second one true.
            return interpretCongestion(block, std::exchange(congestionDeclared, true));
        case ZYT_CMD_FILTER:
            return interpretFilter(block, std::exchange(filterDeclared, true));
        // Handshake and key blocks are in the same list and have been dealt with elsewhere, so
        // they must pass here.
        default:
            return true;
        }
    });
}

bool CUDT::interpretStreamId(const ZytHandshakeExtension& block)
{
    const auto text = blockText(block, "STREAMID", CZytConfig::MAX_STREAM_ID_LENGTH);
    // Repeats are not refused: the last stream id replaces the earlier ones.
    if (text)
        config_.streamId = *text;
    return text.has_value();
}

bool CUDT::interpretCongestion(const ZytHandshakeExtension& block, bool repeated)
{
    if (repeated) {
        ZYT_LOG(cnlog.Error, "CONGCTL BLOCK REPEATED!");
        return reject(ZYT_REJECT_ROGUE);
    }
    const auto name = blockText(block, "CONGESTION-control type", CZytConfig::MAX_CONGESTION_LENGTH);
    if (name && *name != config_.congestionName) {
        ZYT_LOG(cnlog.Error,
                "PEER'S CONGCTL '" << *name << "' does not match AGENT'S CONGCTL '" << config_.congestionName << "'");
        return reject(ZYT_REJECT_CONGESTION);
    }
    return name.has_value();
}

bool CUDT::interpretFilter(const ZytHandshakeExtension& block, bool repeated)
{
    if (repeated) {
        ZYT_LOG(cnlog.Error, "FILTER BLOCK REPEATED!");
        return reject(ZYT_REJECT_FILTER);
    }
    const auto text = blockText(block, "packet-filter type", MAX_FILTER_CONFIG_LENGTH);
    if (text && !checkApplyFilterConfig(*text)) {
        ZYT_LOG(cnlog.Error, "PEER'S FILTER CONFIG [" << *text << "] has been rejected");
        return reject(ZYT_REJECT_FILTER);
    }
    return text.has_value();
}

bool CUDT::checkApplyFilterConfig(const std::string& peerText)
{
    // The outcome depends on which side this is and on rendezvous mode. Without agreement config_
    // is left as it was.
    const auto agreed =
        negotiateFilter(config_.filterConfig, peerText, handshakeSide_ == HSD_INITIATOR, config_.rendezvous);
    if (!agreed)
        return false;
    // The agreed text replaces this side's own, and addConfigBlocks puts it into the response.
    config_.filterConfig = agreed->text;

    // The filter's extra bytes come out of the packet's payload. If the smaller maximum is 1456
    // and the filter needs 4, the limit is 1452: a payloadSize of 1456 is cut to 1452, while 1316
    // stays, as the size is never raised here.
    const int32_t limit = std::min(maxPayloadSize_, ZYT_LIVE_MAX_PLSIZE) - agreed->extraSize;
    if (limit < config_.payloadSize) {
        ZYT_LOG(cnlog.Warn, "Due to filter-required extra " << agreed->extraSize << " bytes, ZYTO_PAYLOADSIZE fixed to "
                                                            << limit << " bytes");
        config_.payloadSize = limit;
    }
    return true;
}

/// Adopts the figures in the handshake block that the peer has sent.
bool CUDT::applyResponseSettings()
{
    if (!connRes_.valid() || connRes_.mss < MIN_MSS) {
        ZYT_LOG(cnlog.Error, "applyResponseSettings: ROGUE HANDSHAKE - rejecting");
        return reject(ZYT_REJECT_ROGUE);
    }
    // The smallest of three limits wins: with 1500 here, 1400 from the peer and 1500 for the port,
    // mss becomes 1400. maxPayloadSize_ is derived from it and must follow, as the filter and
    // stream id limits are computed from that.
    config_.mss = std::min({config_.mss, connRes_.mss, multiplexer_->payloadSize + PACKET_OVERHEAD});
    maxPayloadSize_ = config_.mss - PACKET_OVERHEAD;
    setInitialRcvSeq(connRes_.isn);
    // The peer fills this field with the address at which it sees this side.
    selfIp_ = connRes_.peerIp;
    peerSocketId_ = connRes_.id;
    return true;
}

/// The side that is marked as the sender keeps its key length; any other takes the peer's.
void CUDT::checkUpdateCryptoKeyLen(std::string_view header, int32_t type)
{
    const int32_t code = keyLengthCode(type);
    // No length is advertised, so the configured one stands.
    if (code == 0)
        return;
    if (code < 2 || code > 4) {
        ZYT_LOG(cnlog.Error, header << ": IPE: enc_flags outside allowed 2, 3, 4: " << code);
        return;
    }

    // Codes 2, 3 and 4 give 16, 24 and 32 bytes. A pbKeyLen of 0 conflicts with nothing, so even a
    // sender then takes the peer's length.
    const int32_t advertised = code * 8;
    if (config_.pbKeyLen != 0 && config_.pbKeyLen != advertised) {
        if (config_.sender) {
            ZYT_LOG(cnlog.Warn, header << ": PBKEYLEN conflict - keep " << config_.pbKeyLen
                                       << "; peer-advertised PBKEYLEN " << advertised
                                       << " rejected because Agent is ZYTO_SENDER");
            return;
        }
        ZYT_LOG(cnlog.Warn, header << ": PBKEYLEN conflict - OVERRIDDEN " << config_.pbKeyLen << " by " << advertised
                                   << " from PEER (as AGENT is not ZYTO_SENDER)");
    }
    config_.pbKeyLen = advertised;
}

} // namespace zyt

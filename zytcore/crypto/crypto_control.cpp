// The key-material control: its sessions, the encryption of packets, and its texts for the log.
#include "zytcore/crypto/crypto_control.h"

#include "zytcore/runtime/logging.h"
#include "zytcore/wire/packet.h"

#include <utility>

// Makes the two cipher sessions of a connection, runs packets through them, and puts states and
// flags into words for the log. An initiator with a secret makes its sender session in init(),
// while a responder waits for the peer's request to bring keys. The sender and receiver states
// steer what follows: encrypt() needs a sender session, and decrypt() lets an encrypted packet
// through only once the receiver is SECURED. With a secret but no session, sending fails instead
// of falling back to clear data.
std::string zyt_logging::KmStateStr(ZYT_KM_STATE state)
{
    static constexpr std::array NAMES{"UNSECURED", "SECURING", "SECURED", "NOSECRET", "BADSECRET"};
    const auto index = static_cast<size_t>(state);
    return index < NAMES.size() ? NAMES[index] : "??? (" + std::to_string(static_cast<int>(state)) + ")";
}

namespace zyt {

using zyt_logging::KmStateStr;

namespace {

constexpr size_t DEFAULT_KEY_LENGTH = 16;
// 16,777,216 packets, used when the settings leave the rate at 0.
constexpr uint32_t DEFAULT_REFRESH_RATE_PACKETS = 0x1000000;
constexpr uint32_t DEFAULT_PRE_ANNOUNCE_PACKETS = 0x10000;
/// Sizes only the library's own buffers, which encryption in place does not use.
constexpr size_t SESSION_MAX_PAYLOAD = 1500;

std::span<uint8_t> payloadOf(CPacket& packet)
{
    return {reinterpret_cast<uint8_t*>(packet.getData()), packet.getLength()};
}

} // namespace

std::string ZytFlagString(int32_t flags)
{
    // The position in the list is the bit number, starting at bit 0.
    static constexpr std::array NAMES{"TSBPD-snd", "TSBPD-rcv",  "orucrypt", "TLPktDrop",
                                      "NAKReport", "ReXmitFlag", "StreamAPI"};
    std::string text;
    // Unsigned, so that the shifts bring in zeros even for a negative value.
    auto remaining = static_cast<uint32_t>(flags);
    for (const char* name : NAMES) {
        text.append(remaining & 1 ? "+" : "-").append(name).append(" ");
        remaining >>= 1;
    }
    // After seven shifts only bits without a name are left. For 0x85, bits 0 and 2 show as
    // "+TSBPD-snd" and "+orucrypt", and bit 7 adds "+unknown".
    return remaining != 0 ? text + "+unknown" : text;
}

CCryptoControl::CCryptoControl(CryptoHost& host, const CryptoSettings& settings)
    : host_(host), hasSecret_(!settings.secret.empty()), keyLength_(settings.keyLength), settings_(settings)
{}

bool CCryptoControl::init(HandshakeSide side, bool bidirectional)
{
    setStates(hasSecret_ ? ZYT_KM_SECURING : ZYT_KM_UNSECURED, ZYT_KM_UNSECURED);
    // A responder with a secret leaves here as SECURING and without a session, which is the
    // condition under which processZytMsg_KMREQ() clones the sender from the receiver.
    if (!hasSecret_ || side != HSD_INITIATOR)
        return true;

    // The clone needs the sender session, so the order of the two operands matters.
    if (!createSenderSession() ||
        (bidirectional && OruCrypt_Clone(sender_.get(), ORUCRYPT_DIR_RECEIVE, receiver_) != ORUCRYPT_OK)) {
        setStates(ZYT_KM_NOSECRET, bidirectional ? ZYT_KM_NOSECRET : ZYT_KM_UNSECURED);
        return false;
    }
    // Only stores the messages, for the handshake to carry. The receiver state stays UNSECURED
    // until the exchange succeeds.
    regenCryptoKm(false, bidirectional, {});
    return true;
}

void CCryptoControl::close()
{
    settings_.secret.wipe();
}

bool CCryptoControl::createFakeSndContext()
{
    return createSenderSession();
}

bool CCryptoControl::createSenderSession()
{
    // A length already learned from the peer's request is kept; 16 applies only if neither side
    // has named one.
    if (keyLength_ == 0)
        keyLength_ = DEFAULT_KEY_LENGTH;
    hasSenderSession_ = createCryptoCtx(keyLength_, ORUCRYPT_DIR_TRANSMIT, sender_);
    return hasSenderSession_;
}

bool CCryptoControl::createCryptoCtx(size_t keyLength, OruCrypt_CryptoDir direction, OruCrypt_Handle& session)
{
    // An existing session is kept whatever length is asked for, which makes repeated calls
    // harmless.
    if (session)
        return true;
    if (settings_.secret.empty() || keyLength == 0) {
        ZYT_LOG(cnlog.Error, CONID() << "cryptoCtx: IPE missing secret (" << settings_.secret.length
                                     << ") or key length (" << keyLength << ")");
        return false;
    }

    const bool transmit = direction == ORUCRYPT_DIR_TRANSMIT;
    const OruCrypt_Config config{
        .flags = ORUCRYPT_CFG_ENCRYPT | (transmit ? ORUCRYPT_CFG_TRANSMIT : 0),
        .secret = settings_.secret,
        .provider = OruCryptCryspr_Get_Instance(),
        .keyLength = keyLength,
        .maxPayload = SESSION_MAX_PAYLOAD,
        .transport = ORUCRYPT_TRANSPORT_ZYT,
        .announcePeriodMs = 0,
        .refreshRate = settings_.refreshRate != 0 ? settings_.refreshRate : DEFAULT_REFRESH_RATE_PACKETS,
        .preAnnounce = settings_.preAnnounce != 0 ? settings_.preAnnounce : DEFAULT_PRE_ANNOUNCE_PACKETS,
    };
    if (OruCrypt_Create(config, session) == ORUCRYPT_OK)
        return true;
    ZYT_LOG(cnlog.Error, CONID() << "cryptoCtx: could not create " << (transmit ? "tx" : "rx") << " crypto ctx");
    return false;
}

void CCryptoControl::setStates(ZYT_KM_STATE sender, ZYT_KM_STATE receiver)
{
    senderState_ = sender;
    receiverState_ = receiver;
}

int CCryptoControl::sendKeyFlags() const
{
    if (sender_)
        return OruCrypt_Tx_GetKeyFlags(sender_.get());
    // With a secret, a missing session blocks sending; only a connection without one may send in
    // the clear.
    return hasSecret_ ? -1 : EK_NOENC;
}

int CCryptoControl::encrypt(CPacket& packet)
{
    if (!sender_)
        return hasSecret_ ? -1 : 0;
    if (OruCrypt_Tx_Data(sender_.get(), packet.header().data(), payloadOf(packet)) < 0)
        return -1;
    // Set only after success, so a packet that failed to encrypt does not count as sent under the
    // current key.
    lastSeqOfCurrentKey_ = packet.seqNo();
    return 0;
}

int CCryptoControl::decrypt(CPacket& packet)
{
    if (packet.getMsgCryptoFlags() == EK_NOENC)
        return 0;
    if (!mayDecrypt(packet))
        return -1;

    const int result = OruCrypt_Rx_Data(receiver_.get(), packet.header().data(), payloadOf(packet));
    // Zero is a failure here too, whereas encrypt() fails only on negative results.
    if (result <= 0) {
        ZYT_LOG(cnlog.Error,
                "decrypt ERROR (IPE): OruCrypt_Rx_Data failure=" << result << " - returning failed decryption");
        return -1;
    }
    // The payload is now clear, so a second call returns 0 at once instead of decrypting it again.
    packet.setMsgCryptoFlags(EK_NOENC);
    return 0;
}

bool CCryptoControl::mayDecrypt(const CPacket& packet)
{
    const ZYT_KM_STATE state = receiverState_;
    if (state == ZYT_KM_SECURED)
        return true;

    // The peer's keys may still be on their way. Moving to SECURING means that this note appears
    // once, and later packets fall through to the refusal below.
    if (state == ZYT_KM_UNSECURED && hasSecret_) {
        receiverState_ = ZYT_KM_SECURING;
        ZYT_LOG(cnlog.Note,
                "SECURITY UPDATE: Peer has surprised Agent with encryption, but KMX is pending - current packet size="
                    << packet.getLength() << " dropped");
        return false;
    }
    if (state == ZYT_KM_UNSECURED) {
        receiverState_ = ZYT_KM_NOSECRET;
        ZYT_LOG(cnlog.Warn, "SECURITY FAILURE: Agent has no PW, but Peer sender has declared one, can't decrypt");
    }
    // Logs one refusal, not one per packet, until a request or response that is acted on resets
    // the flag.
    if (!std::exchange(refusalReported_, true))
        ZYT_LOG(cnlog.Error, "SECURITY STATUS: " << KmStateStr(receiverState_) << " - can't decrypt w_packet.");
    return false;
}

std::string CCryptoControl::FormatKmMessage(std::string_view header, int command, size_t words) const
{
    return std::string(header) + ": cmd=" + std::to_string(command) + (command == ZYT_CMD_KMREQ ? "(KMREQ" : "(KMRSP") +
           ") len=" + std::to_string(words * KmMessage::WORD_SIZE) + " KmState: SND=" + KmStateStr(senderState_) +
           " RCV=" + KmStateStr(receiverState_);
}

std::string CCryptoControl::CONID() const
{
    // Socket 42 gives "@42:", and an unset id gives no prefix.
    return settings_.socketId == 0 ? std::string() : '@' + std::to_string(settings_.socketId) + ':';
}

} // namespace zyt

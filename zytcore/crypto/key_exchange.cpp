// Key-material requests and responses, from the handshake or from control packets; under the engine's lock.
//
// Neither is authenticated. Until the connection is secured, a failure is taken at its word, since that is how a wrong
// passphrase shows. From then on the passphrases are known to agree, so whatever fails is late or forged, and ignored.
#include "orucrypt/message.h"
#include "zytcore/crypto/crypto_control.h"
#include "zytcore/runtime/logging.h"

namespace zyt {

using zyt_logging::KmStateStr;

namespace {

// Version 4 keys each direction by its own exchange; from version 5 on, one request serves both
// directions.
constexpr int LAST_LEGACY_HANDSHAKE_VERSION = 4;
constexpr std::string_view REQUEST_LOG_HEADER = "processZytMsg_KMREQ";

/// What the peer's report on its receiving side means for this side.
struct FailureReport {
    ZYT_KM_STATE reported;
    ZYT_KM_STATE sender;
    ZYT_KM_STATE receiver;
    int result;
};

constexpr std::array<FailureReport, 3> FAILURE_REPORTS{{
    {ZYT_KM_NOSECRET, ZYT_KM_NOSECRET, ZYT_KM_UNSECURED, -1},
    {ZYT_KM_BADSECRET, ZYT_KM_BADSECRET, ZYT_KM_BADSECRET, -1},
    {ZYT_KM_UNSECURED, ZYT_KM_UNSECURED, ZYT_KM_NOSECRET, 0},
}};

FailureReport interpretReport(ZYT_KM_STATE reported)
{
    for (const FailureReport& report : FAILURE_REPORTS) {
        if (report.reported == reported)
            return report;
    }
    ZYT_LOG(cnlog.Fatal, "processZytMsg_KMRSP: IPE: unknown peer error state: " << KmStateStr(reported) << " ("
                                                                                << static_cast<int>(reported) << ")");
    return {reported, ZYT_KM_NOSECRET, ZYT_KM_NOSECRET, -1};
}

size_t wordsIn(std::span<const uint8_t> body)
{
    return body.size() / KmMessage::WORD_SIZE;
}

// False as well if either message does not parse. The four-iterator std::equal also compares the
// lengths of the salts.
bool sameSaltAndKeyLength(std::span<const uint8_t> one, std::span<const uint8_t> other)
{
    const auto a = orucrypt::parseKm(one);
    const auto b = orucrypt::parseKm(other);
    return a && b && a->keyLength == b->keyLength &&
           std::equal(a->salt.begin(), a->salt.end(), b->salt.begin(), b->salt.end());
}

} // namespace

// One direction is enough, because it already proves that the passphrases agree.
bool CCryptoControl::secured() const
{
    return senderState_ == ZYT_KM_SECURED || receiverState_ == ZYT_KM_SECURED;
}

std::optional<KmMessage> CCryptoControl::processZytMsg_KMREQ(std::span<const uint8_t> request, int handshakeVersion)
{
    const bool bidirectional = handshakeVersion > LAST_LEGACY_HANDSHAKE_VERSION;
    // Once secured, a request that fails must not disturb the working states, so it gets no
    // answer; before that, the failure is recorded and reported back.
    if (secured()) {
        if (!installLaterKeys(request)) {
            ZYT_LOG(cnlog.Debug, CONID() << "processZytMsg_KMREQ: ignoring late or invalid key material");
            return std::nullopt;
        }
    } else if (!installFirstKeys(request)) {
        // The peer will not have the keys of this session, but with it data still goes out
        // encrypted instead of being refused by encrypt().
        if (bidirectional && hasSecret_)
            createFakeSndContext();
        // installFirstKeys() has just put the reason into the receiver state, so it must run
        // before this is read.
        return KmMessage::ofState(receiverState_);
    }

    // The whole request goes back unchanged, as the requester recognises its echo by comparing
    // complete messages in acceptEcho().
    const KmMessage echo(request);
    // Holds for a responder that init() left waiting for keys. An initiator already has its sender
    // session and keeps it.
    if (bidirectional && senderState_ == ZYT_KM_SECURING && !sender_)
        sendUnderPeerKeys(echo);
    return echo;
}

bool CCryptoControl::installFirstKeys(std::span<const uint8_t> request)
{
    if (!prepareReceiver(request))
        return false;

    receiverState_ = ZYT_KM_SECURING;
    // Success secures the receiving direction only. A failure is written to both states, since the
    // same secret serves both directions.
    const int result = OruCrypt_Rx_Process(receiver_.get(), request);
    if (result == ORUCRYPT_OK) {
        // Kept as the reference against which installLaterKeys() checks the salt and key length of
        // later requests.
        firstPeerKeys_ = KmMessage(request);
        receiverState_ = ZYT_KM_SECURED;
    } else if (result == ORUCRYPT_ERROR_WRONG_SECRET) {
        setStates(ZYT_KM_BADSECRET, ZYT_KM_BADSECRET);
        ZYT_LOG(cnlog.Warn, "KMREQ/rcv: (snd) Rx process failure - BADSECRET");
    } else {
        setStates(ZYT_KM_NOSECRET, ZYT_KM_NOSECRET);
        ZYT_LOG(cnlog.Warn, "KMREQ/rcv: (snd) Rx process failure (IPE) - NOSECRET");
    }
    // Comes after the states are settled, so that the log line shows the outcome.
    noteRequest(request);
    return result == ORUCRYPT_OK;
}

/// Makes the receiver session for a request, or says in the receiver state why there is none.
bool CCryptoControl::prepareReceiver(std::span<const uint8_t> request)
{
    // Touches only the receiver state, which is also what the peer gets as its answer.
    const auto refuse = [this](ZYT_KM_STATE state) {
        receiverState_ = state;
        return false;
    };

    // A message of exactly the header size is refused too, as nothing would follow the header.
    if (request.size() <= orucrypt::KM_HEADER_SIZE) {
        ZYT_LOG(cnlog.Error, "processZytMsg_KMREQ: size of the KM (" << request.size() << ") is too small, must be >"
                                                                     << orucrypt::KM_HEADER_SIZE);
        return refuse(ZYT_KM_BADSECRET);
    }
    if (orucrypt::kmKeyLength(request) == 0) {
        ZYT_LOG(cnlog.Error, "processZytMsg_KMREQ: Received SEK is empty - REJECTING!");
        return refuse(ZYT_KM_BADSECRET);
    }
    // Taken over before the secret is checked and before any session is made, so a sender session
    // created later gets the peer's key length as well.
    keyLength_ = orucrypt::kmKeyLength(request);
    if (!hasSecret_) {
        ZYT_LOG(cnlog.Warn, "processZytMsg_KMREQ: Agent does not declare encryption - won't decrypt incoming packets!");
        return refuse(ZYT_KM_NOSECRET);
    }
    // A session left from an earlier attempt is reused, so the peer may repeat its request after a
    // failure.
    if (!createCryptoCtx(keyLength_, ORUCRYPT_DIR_RECEIVE, receiver_)) {
        ZYT_LOG(cnlog.Error, "processZytMsg_KMREQ: Can't create RCV CRYPTO CTX - must reject...");
        return refuse(ZYT_KM_NOSECRET);
    }
    return true;
}

bool CCryptoControl::installLaterKeys(std::span<const uint8_t> request)
{
    // A sender keeps its salt for life. Another one would cost a key derivation on the receiver thread, and could only
    // bring the keys of some other connection with the same passphrase.
    if (!firstPeerKeys_.empty() && !sameSaltAndKeyLength(request, firstPeerKeys_.bytes()))
        return false;

    // With the version-4 handshake the echo of this side's keys may have come before the peer's first request.
    const auto fields = orucrypt::parseKm(request);
    // The checks run in order and stop at the first failure. Nothing below is reached then, so the
    // states, the key length and the reference message stay as they were.
    if (!fields || !createCryptoCtx(fields->keyLength, ORUCRYPT_DIR_RECEIVE, receiver_) ||
        OruCrypt_Rx_Process(receiver_.get(), request) != ORUCRYPT_OK)
        return false;

    if (firstPeerKeys_.empty())
        firstPeerKeys_ = KmMessage(request);
    keyLength_ = fields->keyLength;
    // Needed when only the sender was secured so far; otherwise the state already has this value.
    receiverState_ = ZYT_KM_SECURED;
    noteRequest(request);
    return true;
}

void CCryptoControl::noteRequest(std::span<const uint8_t> request)
{
    ZYT_LOG(cnlog.Note, FormatKmMessage(REQUEST_LOG_HEADER, ZYT_CMD_KMREQ, wordsIn(request)));
    // New keys can change the outcome, so the next refused packet is worth a log line again.
    refusalReported_ = false;
}

/// A version-5 responder starts with the initiator's keys, which therefore need no announcement.
void CCryptoControl::sendUnderPeerKeys(const KmMessage& request)
{
    if (OruCrypt_Clone(receiver_.get(), ORUCRYPT_DIR_TRANSMIT, sender_) == ORUCRYPT_OK) {
        hasSenderSession_ = true;
        senderState_ = ZYT_KM_SECURED;
    } else {
        ZYT_LOG(cnlog.Error, "processZytMsg_KMREQ: Can't create SND CRYPTO CTX - WILL NOT SEND-ENCRYPT correctly!");
        senderState_ = ZYT_KM_BADSECRET;
    }
    ZYT_LOG(cnlog.Note, FormatKmMessage(REQUEST_LOG_HEADER, ZYT_CMD_KMREQ, request.words())
                            << " SndKeyLen=" << keyLength() << " TX CRYPTO CTX CLONED FROM RX");
    // The peer made these keys, so the message is stored as already echoed and with no repetitions
    // left.
    announcements_[0] = {.message = request, .echoed = true};
}

int CCryptoControl::processZytMsg_KMRSP(std::span<const uint8_t> response)
{
    const KmMessage message(response);
    int result = -1;
    // Tried before the secured() check, because the echo of a rotated key arrives on a connection
    // that is already secured.
    if (acceptEcho(message)) {
        result = 1;
    } else if (secured()) {
        ZYT_LOG(cnlog.Debug, CONID() << "processZytMsg_KMRSP: ignoring a late or invalid response");
        return -1;
    } else if (message.isState()) {
        // A one-word answer carries the peer's state. Anything longer that matches no announcement
        // is taken below as a sign of different secrets.
        result = acceptFailureReport(message.state());
    } else {
        ZYT_LOG(cnlog.Error, "processZytMsg_KMRSP: IPE??? KM response key matches no key");
        setStates(ZYT_KM_BADSECRET, ZYT_KM_BADSECRET);
    }
    refusalReported_ = false;
    ZYT_LOG(cnlog.Note, FormatKmMessage("processZytMsg_KMRSP", ZYT_CMD_KMRSP, wordsIn(response)));
    return result;
}

bool CCryptoControl::acceptEcho(const KmMessage& response)
{
    for (Announcement& announcement : announcements_) {
        // An unused announcement is empty and would equal an empty response, so that case is
        // excluded explicitly.
        if (sender_ && !response.empty() && announcement.message == response) {
            announcement.retries = 0;
            announcement.echoed = true;
            // From now on requests go to installLaterKeys(), which makes the receiver session if
            // there is none yet.
            setStates(ZYT_KM_SECURED, ZYT_KM_SECURED);
            return true;
        }
    }
    return false;
}

int CCryptoControl::acceptFailureReport(ZYT_KM_STATE reported)
{
    // The peer has answered, so the repetitions left at the round-trip pace are given up for both
    // messages.
    for (Announcement& announcement : announcements_)
        announcement.retries = 0;
    const FailureReport report = interpretReport(reported);
    setStates(report.sender, report.receiver);
    ZYT_LOG(cnlog.Warn, "processZytMsg_KMRSP: received failure report. STATE: " << KmStateStr(report.receiver));
    return report.result;
}

void CCryptoControl::peerSentNoKeyMaterial()
{
    if (!secured())
        setStates(ZYT_KM_NOSECRET, ZYT_KM_UNSECURED);
}

void CCryptoControl::updateKmState(int command, size_t words)
{
    // Only UNSECURED moves on, so repeating a request cannot take a SECURED or failed state back
    // to SECURING.
    if (command == ZYT_CMD_KMREQ && senderState_ == ZYT_KM_UNSECURED)
        senderState_ = ZYT_KM_SECURING;
    ZYT_LOG(cnlog.Note, FormatKmMessage("sendZytMsg", command, words));
}

} // namespace zyt

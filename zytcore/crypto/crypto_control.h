// The encryption side of one connection: the key-material (KM) exchange, key rotation, and the packets' encryption.
//
// It has no lock of its own. The engine holds its sending-side lock (during set-up, its connection lock) around every
// call, except for the getters marked "any thread" and for decrypt(). That one belongs to the receiver thread, which on
// an established connection is also the only one to process requests and responses.
#pragma once

#include "orucrypt/orucrypt.h"
#include "zytcore/crypto/km_message.h"
#include "zytcore/runtime/clock.h"
#include "zytcore/runtime/names.h"

#include <zyt/zyt.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zyt_logging {

std::string KmStateStr(ZYT_KM_STATE state);

} // namespace zyt_logging

namespace zyt {

class CPacket;

/// The capability flags of a handshake, each name after a "+" or a "-".
std::string ZytFlagString(int32_t flags);

/// What the control needs from its connection. It calls only from sendKeysToPeer() and regenCryptoKm().
class CryptoHost {
public:
    virtual int smoothedRttUs() const = 0;

    /// Sends a KM request, given in wire order, and then calls updateKmState().
    virtual void sendKeyMaterial(std::span<const uint8_t> message) = 0;

    /// The first sequence number that is neither acknowledged nor dropped; the next one to send if there is none.
    virtual int32_t oldestUnackedSeq() const = 0;

protected:
    ~CryptoHost() = default;
};

struct CryptoSettings {
    int32_t socketId = 0;
    OruCrypt_Secret secret{};
    size_t keyLength = 0;     ///< bytes; 0: 16, or what the peer's request says
    uint32_t refreshRate = 0; ///< packets; 0: the default
    uint32_t preAnnounce = 0; ///< packets; 0: the default
};

enum Whether2RegenKm { KM_RESEND_ONLY = 0, KM_REGENERATE = 1 };

class CCryptoControl {
public:
    CCryptoControl(CryptoHost& host, const CryptoSettings& settings);

    /// With a secret, an initiator makes its keys and stores message 0; when `bidirectional`, it receives under the
    /// same keys. False if the sessions cannot be made.
    bool init(HandshakeSide side, bool bidirectional);

    /// Wipes the secret. The sessions stay until destruction, so packets are still encrypted and decrypted.
    void close();

    // The exchange.

    /// Installs the peer's keys. The answer is the echo, or the one-word receiver state if the request is of no use.
    /// Once either direction is SECURED, a useless request changes nothing and there is no answer to send.
    std::optional<KmMessage> processZytMsg_KMREQ(std::span<const uint8_t> request, int handshakeVersion);

    /// 1 for the echo of a stored message, 0 if the peer reports UNSECURED, otherwise -1. Once either direction is
    /// SECURED, anything but an echo gives -1 and changes nothing.
    int processZytMsg_KMRSP(std::span<const uint8_t> response);

    /// To be called after a KM request or response of `words` words was sent.
    void updateKmState(int command, size_t words);

    /// The handshake carries the stored messages, so the next repetition counts from `now`.
    void keyMaterialSent(sync::TimePoint now) { lastKmSend_ = now; }

    /// This side has a secret and the peer's handshake had no key material: the sender state becomes NOSECRET and the
    /// receiver state UNSECURED, unless a direction is SECURED already.
    void peerSentNoKeyMaterial();

    /// Makes a sender session, if there is none, whose keys the peer does not have. Data then still goes out encrypted.
    bool createFakeSndContext();

    /// Repeats the announcements that await their echo and, with KM_REGENERATE, takes the rotation step that is due.
    /// Ten repetitions come 1.5 round trips apart, the later ones ever more slowly, down to one a second.
    /// Costs a few comparisons when there is nothing to do.
    void sendKeysToPeer(Whether2RegenKm regenerate, sync::TimePoint now);

    /// Takes the rotation step that is due and stores the messages that it brings. They are sent if `send`, and else,
    /// if `bidirectional`, installed in the receiver session.
    void regenCryptoKm(bool send, bool bidirectional, sync::TimePoint now);

    /// Index 0 is the message for the even key alone, index 1 the latest one with the odd key. Either may be empty.
    [[nodiscard]] const KmMessage& storedMessage(size_t index) const { return announcements_.at(index).message; }

    // Packets.

    /// The key flags for the next new packet: 1 even, 2 odd, 0 clear, or -1 if nothing may be sent. They hold until the
    /// engine's lock is released.
    [[nodiscard]] int sendKeyFlags() const;

    /// Encrypts a new packet in place; 0 or -1. Packets come once each, in order, with sequence number and key flags.
    int encrypt(CPacket& packet);

    /// Decrypts in place and clears the key flags; 0, also for a clear packet, or -1 and the packet is unchanged.
    int decrypt(CPacket& packet);

    // Any thread.

    [[nodiscard]] ZYT_KM_STATE senderState() const { return senderState_; }
    [[nodiscard]] ZYT_KM_STATE receiverState() const { return receiverState_; }
    [[nodiscard]] size_t keyLength() const { return keyLength_; }
    /// Stays true after close(), so that nothing is ever sent or accepted in the clear.
    [[nodiscard]] bool hasSecret() const { return hasSecret_; }
    [[nodiscard]] bool hasSenderSession() const { return hasSenderSession_; }
    /// The peer is known to hold the key that this side encrypts with. Once true, it stays so.
    [[nodiscard]] bool keysEchoed() const { return senderState_ == ZYT_KM_SECURED; }

    [[nodiscard]] std::string FormatKmMessage(std::string_view header, int command, size_t words) const;
    [[nodiscard]] std::string CONID() const;

private:
    struct Announcement {
        KmMessage message;
        int retries = 0;          ///< repetitions left at the round-trip pace
        sync::Duration backoff{}; ///< the wait for the next repetition once those have run out; it doubles
        bool echoed = false;
    };

    bool createCryptoCtx(size_t keyLength, OruCrypt_CryptoDir direction, OruCrypt_Handle& session);
    bool createSenderSession();
    void setStates(ZYT_KM_STATE sender, ZYT_KM_STATE receiver);
    [[nodiscard]] bool secured() const;

    bool installFirstKeys(std::span<const uint8_t> request);
    bool installLaterKeys(std::span<const uint8_t> request);
    bool prepareReceiver(std::span<const uint8_t> request);
    void noteRequest(std::span<const uint8_t> request);
    void sendUnderPeerKeys(const KmMessage& request);
    bool acceptEcho(const KmMessage& response);
    int acceptFailureReport(ZYT_KM_STATE reported);

    OruCrypt_RotationGate rotationGate();
    bool store(const KmMessage& message);
    void repeatAnnouncements(sync::TimePoint now);
    [[nodiscard]] bool isPending(const Announcement& announcement) const;
    void receiveUnderOwnKeys(std::span<const uint8_t> message);

    bool mayDecrypt(const CPacket& packet);

    CryptoHost& host_;
    const bool hasSecret_;

    // Read by any thread.
    std::atomic<ZYT_KM_STATE> senderState_{ZYT_KM_UNSECURED};
    std::atomic<ZYT_KM_STATE> receiverState_{ZYT_KM_UNSECURED};
    std::atomic<size_t> keyLength_;
    std::atomic<bool> hasSenderSession_{false};

    // Under the engine's lock.
    CryptoSettings settings_;
    OruCrypt_Handle sender_;
    std::array<Announcement, 2> announcements_;
    size_t latestAnnouncement_ = 0;
    sync::TimePoint lastKmSend_{};
    std::optional<int32_t> lastSeqOfCurrentKey_;
    std::optional<int32_t> lastSeqOfPreviousKey_; ///< set while packets under that key may still be sent again

    // The receiver thread's, once the connection is established.
    OruCrypt_Handle receiver_;
    KmMessage firstPeerKeys_; ///< the message that keyed the receiver; later ones must have its salt and key length
    bool refusalReported_ = false;
};

} // namespace zyt

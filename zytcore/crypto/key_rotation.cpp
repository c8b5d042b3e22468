// Announcing this side's keys, and holding rotation back until it is safe; under the engine's lock.
//
// A packet names its key only as even or odd, and under the wrong key it decrypts to garbage without any error. So the
// sender switches only to a key that the peer has echoed, and announces the one after, which takes the place of the
// previous key at the peer, only when no packet under that key can be sent again. The refresh rate is thus the least
// number of packets under a key; with much in flight a key lasts for about two round trips.
#include "orucrypt/message.h"
#include "zytcore/crypto/crypto_control.h"
#include "zytcore/runtime/logging.h"
#include "zytcore/wire/sequence.h"

#include <utility>

namespace zyt {

namespace {

constexpr int KM_RETRIES = 10;
constexpr sync::Duration SHORTEST_SLOW_REPEAT = 1ms;
constexpr sync::Duration LONGEST_SLOW_REPEAT = 1s;

} // namespace

void CCryptoControl::sendKeysToPeer(Whether2RegenKm regenerate, sync::TimePoint now)
{
    if (!sender_ || senderState_ == ZYT_KM_UNSECURED)
        return;
    if (isPending(announcements_[0]) || isPending(announcements_[1]))
        repeatAnnouncements(now);
    if (regenerate == KM_REGENERATE)
        regenCryptoKm(true, false, now);
}

/// Rotation cannot go on without the echo, so an announcement outlives its retries unless the exchange has failed.
bool CCryptoControl::isPending(const Announcement& announcement) const
{
    if (announcement.echoed || announcement.message.empty())
        return false;
    return announcement.retries > 0 || senderState_ == ZYT_KM_SECURING || senderState_ == ZYT_KM_SECURED;
}

void CCryptoControl::repeatAnnouncements(sync::TimePoint now)
{
    const sync::Duration retryInterval(int64_t{host_.smoothedRttUs()} * 3 / 2);
    const sync::Duration elapsed = now - lastKmSend_;
    if (elapsed < retryInterval)
        return;

    for (Announcement& announcement : announcements_) {
        if (!isPending(announcement))
            continue;
        if (announcement.retries > 0)
            --announcement.retries;
        else if (elapsed < announcement.backoff)
            continue;
        if (announcement.retries == 0)
            announcement.backoff = std::clamp(2 * elapsed, SHORTEST_SLOW_REPEAT, LONGEST_SLOW_REPEAT);
        lastKmSend_ = now;
        host_.sendKeyMaterial(announcement.message.bytes());
    }
}

void CCryptoControl::regenCryptoKm(bool send, bool bidirectional, sync::TimePoint now)
{
    if (!sender_)
        return;

    std::array<OruCrypt_Bytes, 2> messages;
    const int keyBefore = OruCrypt_Tx_GetKeyFlags(sender_.get());
    const int count = OruCrypt_Tx_ManageKeys(sender_.get(), messages, rotationGate());
    if (OruCrypt_Tx_GetKeyFlags(sender_.get()) != keyBefore)
        lastSeqOfPreviousKey_ = std::exchange(lastSeqOfCurrentKey_, std::nullopt);

    for (const OruCrypt_Bytes message : std::span(messages).first(std::max(count, 0))) {
        if (!store(KmMessage(message)))
            continue;
        if (send) {
            lastKmSend_ = now;
            host_.sendKeyMaterial(message);
        } else if (bidirectional) {
            receiveUnderOwnKeys(message);
        }
    }
}

OruCrypt_RotationGate CCryptoControl::rotationGate()
{
    // Settled as early as possible: by the time the slot is needed, the two numbers may be too far apart to compare.
    if (lastSeqOfPreviousKey_ && SeqNoTools::compare(host_.oldestUnackedSeq(), *lastSeqOfPreviousKey_) > 0)
        lastSeqOfPreviousKey_.reset();

    const bool echoed = announcements_[latestAnnouncement_].echoed;
    return {.mayAnnounce = echoed && !lastSeqOfPreviousKey_, .maySwitch = echoed};
}

/// False if it is stored already.
bool CCryptoControl::store(const KmMessage& message)
{
    const size_t index = orucrypt::kmKeyFlags(message.bytes()) & orucrypt::KEY_ODD ? 1 : 0;
    if (announcements_[index].message == message)
        return false;
    announcements_[index] = {.message = message, .retries = KM_RETRIES};
    latestAnnouncement_ = index;
    return true;
}

void CCryptoControl::receiveUnderOwnKeys(std::span<const uint8_t> message)
{
    const int result = OruCrypt_Rx_Process(receiver_.get(), message);
    if (result < 0)
        ZYT_LOG(cnlog.Fatal,
                "regenCryptoKm: IPE: applying key generated in snd crypto into rcv crypto: failed code=" << result);
    else
        firstPeerKeys_ = KmMessage(message);
}

} // namespace zyt

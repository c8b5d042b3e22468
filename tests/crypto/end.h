// One end of a connection, as far as encryption goes: a control, and a host that keeps what it is asked to send.
#pragma once

#include "tests/orucrypt/octets.h"
#include "zytcore/crypto/crypto_control.h"
#include "zytcore/wire/packet.h"

#include <gtest/gtest.h>

#include <utility>

namespace zyt::test {

inline constexpr std::string_view PASSPHRASE = "correct horse battery";
inline constexpr sync::TimePoint START{100s};

/// What the packet with this sequence number holds.
inline Bytes textOf(int32_t seq)
{
    const std::string text = "the payload of packet " + std::to_string(seq);
    return {text.begin(), text.end()};
}

inline Bytes payloadOf(const CPacket& packet)
{
    return {packet.payload().begin(), packet.payload().end()};
}

struct End final : CryptoHost {
    End(HandshakeSide side, int version, std::string_view secret = PASSPHRASE, CryptoSettings settings = {})
        : control(*this, (settings.secret = passphrase(secret), settings))
    {
        EXPECT_TRUE(control.init(side, version > 4));
    }

    int smoothedRttUs() const override { return rttUs; }
    int32_t oldestUnackedSeq() const override { return oldestUnacked; }
    void sendKeyMaterial(std::span<const uint8_t> message) override
    {
        requests.emplace_back(message);
        control.updateKmState(ZYT_CMD_KMREQ, requests.back().words());
    }

    /// The requests that one call of the timer or the ACK handler sends.
    std::vector<KmMessage> tick(Whether2RegenKm regenerate, sync::TimePoint now)
    {
        control.sendKeysToPeer(regenerate, now);
        return std::exchange(requests, {});
    }

    /// The next new packet, as it goes on the wire.
    CPacket pack()
    {
        CPacket packet;
        const Bytes text = textOf(nextSeq);
        packet.allocate(text.size());
        std::copy(text.begin(), text.end(), packet.getData());
        packet.setSeqNo(std::exchange(nextSeq, SeqNoTools::next(nextSeq)));
        packet.setMsgCryptoFlags(static_cast<EncryptionKeySpec>(control.sendKeyFlags()));
        EXPECT_EQ(control.encrypt(packet), 0);
        EXPECT_EQ(payloadOf(packet) == text, !control.hasSecret());
        return packet;
    }

    /// Whether the packet is decrypted. It must come out either right or untouched.
    bool reads(const CPacket& wire)
    {
        CPacket packet = wire.clone();
        const bool decrypted = control.decrypt(packet) == 0;
        EXPECT_EQ(payloadOf(packet), decrypted ? textOf(wire.seqNo()) : payloadOf(wire));
        EXPECT_EQ(packet.getMsgCryptoFlags(), decrypted ? EK_NOENC : wire.getMsgCryptoFlags());
        return decrypted;
    }

    std::string states() const
    {
        return zyt_logging::KmStateStr(control.senderState()) + " " + zyt_logging::KmStateStr(control.receiverState());
    }

    CCryptoControl control;
    std::vector<KmMessage> requests;
    int rttUs = 10'000;
    int32_t nextSeq = 0;
    int32_t oldestUnacked = 0;
};

/// Carries a request to `to` and its answer back; what `from` makes of that, or nothing if there is no answer.
inline std::optional<int> exchange(End& from, End& to, const KmMessage& request, int version = 4)
{
    const auto answer = to.control.processZytMsg_KMREQ(request.bytes(), version);
    return answer ? std::optional(from.control.processZytMsg_KMRSP(answer->bytes())) : std::nullopt;
}

/// The two ends after a version-5 handshake.
struct SecuredPair {
    explicit SecuredPair(const CryptoSettings& settings)
        : initiator(HSD_INITIATOR, 5, PASSPHRASE, settings), responder(HSD_RESPONDER, 5, PASSPHRASE, settings)
    {
        EXPECT_EQ(exchange(initiator, responder, initiator.control.storedMessage(0), 5), 1);
    }

    End initiator;
    End responder;
};

} // namespace zyt::test

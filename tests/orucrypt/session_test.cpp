// Sessions: the message and packet formats, rotation, and what a receiver refuses.
#include "orucrypt/key_history.h"
#include "orucrypt/provider.h"
#include "tests/orucrypt/octets.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace zyt::test {
namespace {

using Header = std::array<uint32_t, 4>;

// 43 bytes, which is two whole AES blocks and a partial one.
const Octets TEXT = octets(std::string_view("The quick brown fox jumps over the lazy dog"));
constexpr uint32_t SEQ = 0x12345678;
// The low two bits of this message byte tell which keys it carries: 1 for the even key, 2 for the
// odd one, 3 for both.
constexpr size_t KEY_FLAGS_BYTE = 3;

// The key flags go into bits 27 and 28 of the second word: 1 gives 0xE8000001 and 2 gives
// 0xF0000001. The receiver picks its key by them.
Header headerFor(int keyFlags)
{
    return {SEQ, 0xE0000001 | static_cast<uint32_t>(keyFlags) << 27, 2, 3};
}

// The low refresh rate and pre-announcement let a test go through a whole rotation with a few
// dozen packets.
OruCrypt_Config receiverConfig()
{
    return {.flags = ORUCRYPT_CFG_ENCRYPT,
            .secret = passphrase("correct horse battery"),
            .provider = OruCryptCryspr_Get_Instance(),
            .keyLength = 16,
            .maxPayload = 1500,
            .transport = ORUCRYPT_TRANSPORT_ZYT,
            .refreshRate = 16,
            .preAnnounce = 4};
}

OruCrypt_Config senderConfig()
{
    OruCrypt_Config config = receiverConfig();
    config.flags |= ORUCRYPT_CFG_TRANSMIT;
    return config;
}

OruCrypt_Handle create(const OruCrypt_Config& config)
{
    OruCrypt_Handle session;
    EXPECT_EQ(OruCrypt_Create(config, session), 0);
    return session;
}

/// One rotation step; the message that it hands out, or nothing.
Octets step(const OruCrypt_Handle& sender, OruCrypt_RotationGate gate = {})
{
    std::array<OruCrypt_Bytes, 2> out;
    const int count = OruCrypt_Tx_ManageKeys(sender.get(), out, gate);
    EXPECT_TRUE(count == 0 || count == 1) << count;
    // When nothing is handed out, out[0] is still an empty view and the result is empty. Otherwise
    // the bytes are copied, so the message can be kept while the sender moves on.
    return octets(out[0]);
}

int take(const OruCrypt_Handle& receiver, const Octets& message)
{
    return OruCrypt_Rx_Process(receiver.get(), message);
}

// Moves the sender's packet count on. The payload is encrypted over and over in place and then
// thrown away, so it does not matter that the header names the even key even while the odd one is
// in use.
void sendPackets(const OruCrypt_Handle& sender, int count)
{
    for (Octets payload = TEXT; count > 0; --count)
        ASSERT_EQ(OruCrypt_Tx_Data(sender.get(), headerFor(1).data(), payload), 0);
}

/// Whether a packet that the sender encrypts now comes out right at the receiver.
bool getsThrough(const OruCrypt_Handle& sender, const OruCrypt_Handle& receiver, const Octets& text = TEXT)
{
    // The flags are read before encrypting, so that the header names the key that is about to be
    // used.
    const Header header = headerFor(OruCrypt_Tx_GetKeyFlags(sender.get()));
    Octets payload = text;
    // The order matters, as both calls work in place on the same payload: encrypt, check that the
    // text really changed, decrypt, compare. Without the second check a session that encrypts
    // nothing would pass. The packet counts towards the sender's rotation even if the receiver
    // then fails.
    return OruCrypt_Tx_Data(sender.get(), header.data(), payload) == 0 && payload != text &&
           OruCrypt_Rx_Data(receiver.get(), header.data(), payload) == static_cast<int>(text.size()) && payload == text;
}

/// Takes the sender to its next key, and returns the message that announced it.
Octets rotate(const OruCrypt_Handle& sender)
{
    // A key's turn lasts 16 packets the first time and 17 after that, so 17 make both the
    // announcement and the switch due. One step does one of them: the first announces, the second
    // switches.
    sendPackets(sender, 17);
    const Octets announcement = step(sender);
    step(sender);
    return announcement;
}

// Worked out with the openssl command, for the passphrase "correct horse battery" and TEXT as packet SEQ. The even key
// is the start of 000102...1f, the odd key of ffeeddccbbaa99887766554433221100fedcba98765432100123456789abcdef.
//   openssl kdf -keylen N -kdfopt digest:SHA1 -kdfopt pass:P -kdfopt hexsalt:78695a4b3c2d1e0f -kdfopt iter:2048 PBKDF2
//   openssl enc -id-aesBITS-wrap -K KEK -iv A6A6A6A6A6A6A6A6
//   openssl enc -aes-BITS-ctr -K KEY -iv f0e1d2c3b4a596877869487f6a550000
const struct KnownAnswer {
    // 16 bytes of fixed fields, then the salt, then the wrapped key or keys with 8 bytes of
    // integrity check. Bytes 14 and 15 give the salt and key lengths in units of 4 bytes, so 04 06
    // means a 16-byte salt and a 24-byte key.
    const char* message;
    // The key that the packet uses. The third message carries both keys, and its packet takes the
    // odd one.
    int keyFlags;
    // The initial counter is the first 14 bytes of the salt with SEQ XORed into the last four of
    // them, then two zero bytes: 5a4b3c2d ^ 12345678 = 487f6a55.
    const char* encrypted;
} KNOWN_ANSWERS[] = {
    {"123e5501 00000000 02000200 00000404 f0e1d2c3b4a5968778695a4b3c2d1e0f"
     "273de6c0232fc060f30a3c58b1b6812ecc4e0aa2f09280bb",
     1, "26f828e7957731c6cbace40c53badf666007121990264003c33da8afd8b6e3daa0c5ea2a47b5edbe79189c"},
    {"123e5502 00000000 02000200 00000406 f0e1d2c3b4a5968778695a4b3c2d1e0f"
     "bcc77554978faef0265081a54f3fb681537436302a049c1449771ab310d8b711",
     2, "ddc344d92c641afc4fcf305b7fbb420e056ed9338adec2a45d9f998be0424aec2d46c9ca95858e8beddf10"},
    {"123e5503 00000000 02000200 00000408 f0e1d2c3b4a5968778695a4b3c2d1e0f"
     "a20e2a9421028ad8820ff57c133ddbbaa1d7fb78cae9045de2907c6062df3402b7103a9341871b92722d5ce8b84e9ce161ea59b429490b93"
     "48e32ebf6c5103418f3f6eb20ffa36b2",
     2, "376573fd45d583692461408d0625beaa78cc4d6dad948b8370201307d36f659485244a68ba1e85306bc24d"},
    // No salt at all.
    {"123e5501 00000000 02000200 00000004 40e4dfe85bfef386bedad60ebabb7e237ed2456f1aa9ef0d", 1,
     "6903ad2a3fb4a13f633f599cac97a81e6888e9c4020141ece9768aaa1c6f436f638d71f3e4dfff14622d3a"},
};

TEST(Session, ReadsMessagesAndPacketsThatWereWorkedOutIndependently)
{
    for (const KnownAnswer& known : KNOWN_ANSWERS) {
        // The upper six bits of the flags byte carry no key flag. A receiver must accept the
        // message whether none, one or all of them are set.
        for (const uint8_t spareFlagBits : {0x00, 0x04, 0xFC}) {
            SCOPED_TRACE(testing::Message() << known.message << " with " << int{spareFlagBits});
            const auto receiver = create(receiverConfig());
            Octets message = hex(known.message);
            message[KEY_FLAGS_BYTE] |= spareFlagBits;
            ASSERT_EQ(take(receiver, message), 0);

            Octets payload = hex(known.encrypted);
            EXPECT_EQ(OruCrypt_Rx_Data(receiver.get(), headerFor(known.keyFlags).data(), payload), 43);
            EXPECT_EQ(payload, TEXT);
        }
    }
}

TEST(Session, WritesTheMessageAndPacketThatWereWorkedOutIndependently)
{
    const KnownAnswer& known = KNOWN_ANSWERS[0];
    const auto receiver = create(receiverConfig());
    ASSERT_EQ(take(receiver, hex(known.message)), 0);
    // A sender made from a configuration has a key of its own, which no fixed answer could match.
    // Cloning a receiver that took the known message gives a sender with the known key and salt.
    OruCrypt_Handle sender;
    ASSERT_EQ(OruCrypt_Clone(receiver.get(), ORUCRYPT_DIR_TRANSMIT, sender), 0);

    EXPECT_EQ(step(sender), hex(known.message));
    Octets payload = TEXT;
    EXPECT_EQ(OruCrypt_Tx_Data(sender.get(), headerFor(1).data(), payload), 0);
    EXPECT_EQ(payload, hex(known.encrypted));
}

TEST(Session, RefusesABadConfiguration)
{
    // Static, so that the lambda below can name it without a capture. It is a copy, which leaves
    // the shared OpenSSL provider with its random source.
    static cryspr_Provider withoutRandom = *crysprOpenSSL();
    withoutRandom.prng = [](std::span<uint8_t>) { return -1; };
    // Each entry spoils one aspect of a valid sender configuration. Among the limits are 80 bytes
    // for a passphrase, and a KEK that is an AES key length and no shorter than the key it wraps.
    const std::function<void(OruCrypt_Config&)> faults[] = {
        [](auto& c) { c.flags = ORUCRYPT_CFG_TRANSMIT; },
        [](auto& c) { c.keyLength = 20; },
        [](auto& c) { c.secret.length = 0; },
        [](auto& c) { c.secret.length = 81; },
        [](auto& c) { c.secret.type = 3; },
        [](auto& c) { c.secret.type = ORUCRYPT_SECRET_KEK, c.secret.length = 16, c.keyLength = 24; },
        [](auto& c) { c.secret.type = ORUCRYPT_SECRET_KEK, c.secret.length = 40; },
        [](auto& c) { c.provider = nullptr; },
        [](auto& c) { c.provider = &withoutRandom; },
        [](auto& c) { c.maxPayload = 0; },
        [](auto& c) { c.transport = 2; },
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(&fault - faults);
        OruCrypt_Config config = senderConfig();
        // The handle starts out with a live session, so the check below shows that a failed call
        // empties it rather than leaving the old session in place.
        OruCrypt_Handle session = create(config);
        fault(config);
        EXPECT_EQ(OruCrypt_Create(config, session), -1);
        EXPECT_FALSE(session);
    }
    EXPECT_EQ(OruCrypt_Close(nullptr), -1);
}

TEST(Session, ClonesWorkForEveryKeyLengthAndKindOfSecret)
{
    for (const size_t keyLength : {16, 24, 32}) {
        for (const uint32_t type : {ORUCRYPT_SECRET_PASSPHRASE, ORUCRYPT_SECRET_KEK}) {
            SCOPED_TRACE(testing::Message() << keyLength << " bytes, type " << type);
            OruCrypt_Config config = senderConfig();
            config.keyLength = keyLength;
            // 32 bytes make a valid passphrase and also a KEK long enough for all three key
            // lengths.
            config.secret = {type, TEXT.data(), 32};
            const auto sender = create(config);
            const Octets message = step(sender);
            // 16 bytes of fixed fields, 16 of salt and 8 of integrity check make the 40.
            EXPECT_EQ(message.size(), 40 + keyLength);

            OruCrypt_Handle receiver;
            OruCrypt_Handle secondSender;
            ASSERT_EQ(OruCrypt_Clone(sender.get(), ORUCRYPT_DIR_RECEIVE, receiver), 0);
            // The receiving clone gets the secret but no key. Until it has taken a message it
            // cannot decrypt, be cloned into a sender or give out its configuration.
            EXPECT_FALSE(getsThrough(sender, receiver));
            EXPECT_EQ(OruCrypt_Clone(receiver.get(), ORUCRYPT_DIR_TRANSMIT, secondSender), -1);
            EXPECT_EQ(OruCrypt_ExtractConfig(receiver.get(), config), -1);

            ASSERT_EQ(take(receiver, message), 0);
            EXPECT_TRUE(getsThrough(sender, receiver));
            ASSERT_EQ(OruCrypt_Clone(receiver.get(), ORUCRYPT_DIR_TRANSMIT, secondSender), 0);
            // The second sender took over key and salt, so its first message equals the original
            // byte for byte.
            EXPECT_EQ(step(secondSender), message);
            EXPECT_EQ(take(receiver, rotate(secondSender)), 0);
            EXPECT_TRUE(getsThrough(secondSender, receiver));

            ASSERT_EQ(OruCrypt_ExtractConfig(secondSender.get(), config), 0);
            EXPECT_EQ(config.flags, ORUCRYPT_CFG_ENCRYPT | ORUCRYPT_CFG_TRANSMIT);
            EXPECT_EQ(config.keyLength, keyLength);
            // A passphrase comes back with its length, whereas a KEK is reported as empty.
            EXPECT_EQ(config.secret.length, type == ORUCRYPT_SECRET_KEK ? 0U : 32U);
        }
    }
}

TEST(Session, EncryptsAPayloadOfAnySizeInPlace)
{
    const auto sender = create(senderConfig());
    const auto receiver = create(receiverConfig());
    ASSERT_EQ(take(receiver, step(sender)), 0);
    // The sizes lie around one AES block and go far beyond maxPayload, which does not limit the
    // in-place calls.
    for (const size_t size : {15, 16, 17, 1456, 9025, 65507})
        EXPECT_TRUE(getsThrough(sender, receiver, octets(randomBytes(size)))) << size;
    EXPECT_EQ(OruCrypt_Tx_Data(sender.get(), headerFor(1).data(), {}), -1);

    Octets payload = TEXT;
    // A packet for a missing key gives 0 rather than an error, and its payload stays as it was.
    EXPECT_EQ(OruCrypt_Rx_Data(receiver.get(), headerFor(2).data(), payload), 0) << "the odd key has not arrived";
    EXPECT_EQ(payload, TEXT);
}

TEST(Session, AllInOneCallsCarryPacketsAcrossRotationsAndRoundTheRing)
{
    const auto sender = create(senderConfig());
    const auto receiver = create(receiverConfig());
    std::span<uint8_t> buffer;
    EXPECT_EQ(OruCrypt_Tx_GetBuf(sender.get(), 1489, buffer), -1);
    // The call returns the offset of the payload, just behind the 16-byte header. 1488 bytes are
    // the most it grants for this configuration.
    ASSERT_EQ(OruCrypt_Tx_GetBuf(sender.get(), 1488, buffer), 16);

    int announcements = 0;
    // Key messages come first and the packet last, so the packet is always at count - 1.
    std::array<OruCrypt_Bytes, 3> sent;
    std::array<OruCrypt_Bytes, 1> received;
    for (int packet = 0; packet < 60; ++packet) {
        const Octets text = octets(randomBytes(1488, packet));
        std::memcpy(buffer.data(), headerFor(1).data(), sizeof(Header));
        std::copy(text.begin(), text.end(), buffer.begin() + 16);

        const int count = OruCrypt_Tx_Process(sender.get(), buffer, sent);
        ASSERT_GE(count, 1);
        for (int index = 0; index < count - 1; ++index, ++announcements)
            ASSERT_EQ(OruCrypt_Rx_Process(receiver.get(), sent[index], received), 0);
        ASSERT_EQ(OruCrypt_Rx_Process(receiver.get(), sent[count - 1], received), 1);
        ASSERT_EQ(octets(received[0]), text) << packet;
    }
    // The opening message, then one for each rotation, due near packets 12, 29 and 46. The next
    // would fall near packet 63, after the loop has ended.
    EXPECT_EQ(announcements, 4);
    EXPECT_EQ(OruCrypt_Tx_Process(sender.get(), Octets(9025), sent), 0) << "larger than the ring";
}

TEST(Rotation, FollowsThePacketCount)
{
    // With 16 and 4 the first announcement comes after 16 - 4 = 12 packets and the switch after
    // 16; later rounds take 17, giving 29 and 33. Cut to 7, the pre-announcement moves the first
    // one to 16 - 7 = 9.
    const struct {
        uint32_t refreshRate, preAnnounce;
        std::vector<int> announcedAfter, switchedAfter;
    } cases[] = {
        {16, 4, {12, 29}, {16, 33}}, {16, 65536, {9, 26}, {16, 33}}, // the pre-announce is cut to 7
    };
    for (const auto& expected : cases) {
        OruCrypt_Config config = senderConfig();
        config.refreshRate = expected.refreshRate;
        config.preAnnounce = expected.preAnnounce;
        const auto sender = create(config);
        const auto receiver = create(receiverConfig());
        ASSERT_EQ(take(receiver, step(sender)), 0);

        std::vector<int> announcedAfter, switchedAfter;
        for (int packet = 1; packet <= 40; ++packet) {
            ASSERT_TRUE(getsThrough(sender, receiver));
            // Read before the step, because the step itself may switch keys.
            const int key = OruCrypt_Tx_GetKeyFlags(sender.get());
            if (const Octets message = step(sender); !message.empty()) {
                // An announcement holds the current key beside the next one, so a receiver can
                // decrypt on both sides of the switch.
                EXPECT_EQ(message[KEY_FLAGS_BYTE], 3);
                EXPECT_EQ(take(receiver, message), 0);
                announcedAfter.push_back(packet);
            }
            EXPECT_EQ(step(sender), Octets()) << "a step without a packet before it does nothing";
            if (OruCrypt_Tx_GetKeyFlags(sender.get()) != key)
                switchedAfter.push_back(packet);
        }
        EXPECT_EQ(announcedAfter, expected.announcedAfter);
        EXPECT_EQ(switchedAfter, expected.switchedAfter);
    }
}

TEST(Rotation, AnnouncesAnOverdueKeyBeforeUsingItAndWaitsAtTheGate)
{
    const auto sender = create(senderConfig());
    const auto receiver = create(receiverConfig());
    ASSERT_EQ(take(receiver, step(sender)), 0);

    for (const int key : {1, 2, 1}) {
        // Far more packets than a key's turn, so announcement and switch are both overdue. Even
        // then the sender must not use a key that it has not announced, nor pass a closed gate.
        sendPackets(sender, 1000);
        EXPECT_EQ(step(sender, {.mayAnnounce = false}), Octets());
        const Octets announcement = step(sender);
        step(sender, {.maySwitch = false});
        EXPECT_EQ(OruCrypt_Tx_GetKeyFlags(sender.get()), key);

        EXPECT_EQ(take(receiver, announcement), 0);
        step(sender);
        // The flags alternate between 1 and 2, so 3 - key is the other one.
        EXPECT_EQ(OruCrypt_Tx_GetKeyFlags(sender.get()), 3 - key);
        EXPECT_TRUE(getsThrough(sender, receiver));
    }
}

TEST(Rotation, RepeatsTheCurrentMessagePeriodicallyWithoutTheForgottenKey)
{
    OruCrypt_Config config = senderConfig();
    config.announcePeriodMs = 1;
    const auto sender = create(config);
    std::array<OruCrypt_Bytes, 2> out;
    // 13 packets pass the announcement at 12, 4 more reach 17 and with it the switch, and after
    // another 5 the old key is forgotten. The results are ignored, since a periodic repeat may
    // come out of any of these calls.
    for (const int packets : {13, 4, 5}) {
        sendPackets(sender, packets);
        OruCrypt_Tx_ManageKeys(sender.get(), out);
    }

    Octets message;
    // No packets are sent here, so only the 1 ms period can bring a message out. It must hold the
    // odd key alone, and be enough for a receiver that starts now.
    ASSERT_TRUE(eventually([&] { return !(message = step(sender)).empty(); }));
    EXPECT_EQ(message[KEY_FLAGS_BYTE], 2);
    const auto receiver = create(receiverConfig());
    EXPECT_EQ(take(receiver, message), 0);
    EXPECT_TRUE(getsThrough(sender, receiver));
}

TEST(Receiver, KeepsItsKeysAndItsKekWhenAMessageFails)
{
    const auto sender = create(senderConfig());
    const auto receiver = create(receiverConfig());
    const Octets good = step(sender);
    ASSERT_EQ(take(receiver, good), 0);

    // Each fault XORs one byte of a good message. The result is -1 where the message is refused
    // for its form or its conflict with what is known, and -2 where the key does not unwrap. The
    // start of the salt gives -1 because the KEK is derived from the last 8 salt bytes alone: the
    // key still unwraps.
    const struct {
        const char* what;
        size_t at;
        uint8_t flip;
        int result;
    } faults[] = {
        {"version", 0, 0x20, -1},      {"sign", 2, 1, -1},           {"no key", 3, 1, -1},
        {"two keys", 3, 2, -1},        {"the other slot", 3, 3, -1}, {"cipher", 8, 3, -1},
        {"authentication", 9, 1, -1},  {"encapsulation", 10, 3, -1}, {"salt length", 14, 1, -1},
        {"key length", 15, 1, -1},     {"start of salt", 16, 1, -1}, {"end of salt", 31, 1, -2},
        {"wrapped key", 40, 0x80, -2},
    };
    for (const auto& fault : faults) {
        Octets message = good;
        message[fault.at] ^= fault.flip;
        EXPECT_EQ(take(receiver, message), fault.result) << fault.what;
    }
    for (size_t length = 0; length < good.size(); ++length)
        EXPECT_EQ(take(receiver, Octets(good.begin(), good.begin() + length)), -1) << length;

    OruCrypt_Config stranger = senderConfig();
    stranger.secret = passphrase("another passphrase");
    // A well-formed message under another passphrase must be told apart from a malformed one.
    EXPECT_EQ(take(receiver, step(create(stranger))), ORUCRYPT_ERROR_WRONG_SECRET);

    EXPECT_TRUE(getsThrough(sender, receiver));
    // Unwrapping a new key shows that the failed attempts did not disturb the KEK either.
    EXPECT_EQ(take(receiver, rotate(sender)), 0);
    EXPECT_TRUE(getsThrough(sender, receiver));
}

TEST(Receiver, CatchesUpAfterLostAnnouncementsAndNeverGoesBack)
{
    const auto sender = create(senderConfig());
    const auto receiver = create(receiverConfig());
    const Octets first = step(sender);
    ASSERT_EQ(take(receiver, first), 0);
    // This announcement is withheld, so the receiver misses one rotation and has to catch up from
    // the next message alone.
    const Octets lost = rotate(sender);
    const Octets second = rotate(sender);
    ASSERT_EQ(take(receiver, second), 0);
    EXPECT_TRUE(getsThrough(sender, receiver));

    // On until the receiver has forgotten those early keys.
    Octets previous = lost;
    Octets latest = second;
    for (size_t rotations = 0; rotations < orucrypt::KeyHistory::CAPACITY + 10; ++rotations) {
        // The late messages are tried in the first rounds and again from just before to well after
        // the point where the history fills up. The rounds between only rotate.
        if (rotations < 5 || rotations > orucrypt::KeyHistory::CAPACITY - 5) {
            SCOPED_TRACE(rotations);
            // Each of these is genuine and would unwrap, but taking it would lead back to an
            // earlier key. The latest message, by contrast, may be repeated.
            for (const Octets& late : {first, lost, previous})
                ASSERT_EQ(take(receiver, late), -1);
            ASSERT_EQ(take(receiver, latest), 0);
            ASSERT_TRUE(getsThrough(sender, receiver));
        }
        previous = std::exchange(latest, rotate(sender));
        ASSERT_EQ(take(receiver, latest), 0) << rotations;
    }
}

} // namespace
} // namespace zyt::test

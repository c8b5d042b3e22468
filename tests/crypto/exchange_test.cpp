// The first exchange of keys, and what may disturb it.
#include "tests/crypto/end.h"
#include "zytcore/runtime/logging.h"

#include <sstream>
#include <thread>

namespace zyt::test {
namespace {

// Takes two End objects through the exchange of key messages and checks what each side then
// believes and can do. A request from one end is handed to the other, whose answer is either an
// echo of the request or a four-byte state, and the exchange helper returns what the first end
// makes of it. The outcome is judged by the states, written as sender then receiver, by the key
// flags, and by whether packets packed by one end can be read by the other. Later tests feed in
// damaged, foreign or late messages and check that they neither secure an end nor unsettle a
// secured one.
constexpr std::string_view OTHER_PASSPHRASE = "incorrect horse battery";

// The offset must lie within the message, since at() throws otherwise.
Octets changed(const KmMessage& message, size_t at, uint8_t value)
{
    Octets bytes = octets(message.bytes());
    bytes.at(at) = value;
    return bytes;
}

TEST(Exchange, EndsInTheStatesThatThePassphrasesCallFor)
{
    const struct {
        int version;
        std::string_view responderSecret;
        int result;
        const char *initiatorStates, *responderStates;
        // 1 means it encrypts with the even key, 0 that it has no secret and sends in the clear,
        // and -1 that it has a secret but no key to send with, as when a version-4 responder has
        // only received keys.
        int responderKeyFlags;
    } cases[] = {
        {5, PASSPHRASE, 1, "SECURED SECURED", "SECURED SECURED", 1},
        {5, OTHER_PASSPHRASE, -1, "BADSECRET BADSECRET", "BADSECRET BADSECRET", 1},
        {5, "", -1, "NOSECRET UNSECURED", "UNSECURED NOSECRET", 0},
        {4, PASSPHRASE, 1, "SECURED SECURED", "SECURING SECURED", -1},
        {4, OTHER_PASSPHRASE, -1, "BADSECRET BADSECRET", "BADSECRET BADSECRET", -1},
        {4, "", -1, "NOSECRET UNSECURED", "UNSECURED NOSECRET", 0},
    };
    // Taken by reference because the trace works out the row's index from its address, which a
    // copy would not have.
    for (const auto& expected : cases) {
        SCOPED_TRACE(&expected - cases);
        End initiator(HSD_INITIATOR, expected.version);
        End responder(HSD_RESPONDER, expected.version, expected.responderSecret);
        EXPECT_EQ(initiator.states(), "SECURING UNSECURED");
        EXPECT_FALSE(initiator.control.keysEchoed());

        // The second is a repetition.
        for (int round = 0; round < 2; ++round) {
            // A repeated request must give the same result and states as the first, since a
            // request may arrive again when its answer is lost.
            EXPECT_EQ(exchange(initiator, responder, initiator.control.storedMessage(0), expected.version),
                      expected.result);
            EXPECT_EQ(initiator.states(), expected.initiatorStates);
            EXPECT_EQ(responder.states(), expected.responderStates);
        }
        const bool agreed = expected.result == 1;
        EXPECT_EQ(initiator.control.keysEchoed(), agreed);
        EXPECT_TRUE(initiator.tick(KM_REGENERATE, START).empty()) << "any answer ends the repetitions";
        // The initiator goes on encrypting even after a refusal, so a responder with the wrong
        // secret or none cannot read this packet.
        EXPECT_EQ(responder.reads(initiator.pack()), agreed);

        EXPECT_EQ(responder.control.sendKeyFlags(), expected.responderKeyFlags);
        EXPECT_EQ(responder.control.hasSenderSession(), expected.responderKeyFlags == 1);
        // With -1 encryption fails, and pack itself expects it to succeed. Without a secret the
        // packet goes out in the clear, and the initiator can read it although the exchange
        // failed.
        if (expected.responderKeyFlags >= 0) {
            EXPECT_EQ(initiator.reads(responder.pack()), agreed || expected.responderSecret.empty());
        }
    }
}

TEST(Exchange, TheInitiatorChoosesTheKeyLength)
{
    for (const size_t configured : {0, 16, 24, 32}) {
        End initiator(HSD_INITIATOR, 5, PASSPHRASE, {.keyLength = configured});
        End responder(HSD_RESPONDER, 5, PASSPHRASE, {.keyLength = 24});
        ASSERT_EQ(exchange(initiator, responder, initiator.control.storedMessage(0), 5), 1);

        // A length of 0 leaves the choice to the library, which takes 16. The responder's own
        // setting of 24 gives way in each round.
        EXPECT_EQ(initiator.control.keyLength(), std::max<size_t>(configured, 16));
        EXPECT_EQ(responder.control.keyLength(), initiator.control.keyLength());
        // In version 5 both directions share the initiator's keys, so the responder holds the same
        // message and has nothing of its own to announce.
        EXPECT_EQ(responder.control.storedMessage(0), initiator.control.storedMessage(0));
        EXPECT_TRUE(responder.tick(KM_REGENERATE, START).empty());
        EXPECT_TRUE(responder.reads(initiator.pack()));
        EXPECT_TRUE(initiator.reads(responder.pack()));
    }

    // Serves merely as the host that the control below needs.
    End unused(HSD_RESPONDER, 5);
    CCryptoControl impossible(unused, {.secret = passphrase(PASSPHRASE), .keyLength = 20});
    EXPECT_FALSE(impossible.init(HSD_INITIATOR, true));
    EXPECT_EQ(impossible.receiverState(), ZYT_KM_NOSECRET);
    // A key length of 20 makes init fail, and the control then refuses to send instead of sending
    // in the clear.
    EXPECT_EQ(impossible.sendKeyFlags(), -1);
}

TEST(Exchange, TwoVersion4SendersEachBringTheirOwnKeys)
{
    End one(HSD_INITIATOR, 4);
    End other(HSD_INITIATOR, 4);
    // This carries the keys of one to other and covers that direction alone. What other sends
    // stays unreadable until its own request has been answered below.
    EXPECT_EQ(exchange(one, other, one.tick(KM_RESEND_ONLY, START).at(0)), 1);
    EXPECT_FALSE(one.reads(other.pack()));
    EXPECT_FALSE(other.control.keysEchoed());

    EXPECT_EQ(exchange(other, one, other.tick(KM_RESEND_ONLY, START).at(0)), 1);
    EXPECT_TRUE(one.reads(other.pack()));
    EXPECT_TRUE(other.reads(one.pack()));
}

TEST(Exchange, ASideWithASecretEncryptsEvenIfThePeerBringsNoKeys)
{
    End plain(HSD_INITIATOR, 5, "");
    End responder(HSD_RESPONDER, 5);
    EXPECT_TRUE(plain.control.storedMessage(0).empty());
    // Gives the responder keys of its own making, so that it can encrypt although no key message
    // came. The peer has no way to read the result, as the refusals below show.
    EXPECT_TRUE(responder.control.createFakeSndContext());
    responder.control.peerSentNoKeyMaterial();
    EXPECT_EQ(responder.states(), "NOSECRET UNSECURED");
    // A packet sent in the clear is accepted as it is, even by an end that has a secret.
    EXPECT_TRUE(responder.reads(plain.pack()));

    // Refusals are reported once for each exchange.
    const auto reportsRefusal = [&] {
        std::ostringstream log;
        std::ostream* const usual = std::exchange(zyt_logger_config.stream, &log);
        EXPECT_FALSE(plain.reads(responder.pack()));
        // The logger must get its usual stream back before the local one is destroyed at the end
        // of this call, or later messages would go to a dead object.
        zyt_logger_config.stream = usual;
        return log.str().find("SECURITY STATUS: NOSECRET - can't decrypt w_packet.") != std::string::npos;
    };
    EXPECT_TRUE(reportsRefusal());
    EXPECT_FALSE(reportsRefusal());
    // Handling an answer counts as a new exchange, so the next refusal is reported again.
    EXPECT_EQ(plain.control.processZytMsg_KMRSP(hex("00000000")), 0);
    EXPECT_TRUE(reportsRefusal());
}

TEST(Exchange, AMalformedFirstRequestIsAnsweredWithAStateAndAGoodOneStillWorks)
{
    End initiator(HSD_INITIATOR, 4);
    const KmMessage good = initiator.control.storedMessage(0);
    Octets tooLong = octets(good.bytes());
    // The message stays intact at the front and is padded with zeros, so its length is all that is
    // wrong.
    tooLong.resize(1400);

    const std::pair<Octets, const char*> cases[] = {
        {{}, "04000000"},
        {octets(good.bytes().first(16)), "04000000"},
        {changed(good, 15, 0), "04000000"},
        {changed(good, 15, 5), "03000000"},
        {changed(good, 15, 8), "03000000"},
        {changed(good, 8, 1), "03000000"},
        {tooLong, "03000000"},
        {Octets(56, 0x08), "03000000"}, // looks like a data packet
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(&row - cases);
        End responder(HSD_RESPONDER, 4);
        // The answer is a state and not an echo, so the sender cannot take it for success.
        EXPECT_EQ(responder.control.processZytMsg_KMREQ(row.first, 4), KmMessage(hex(row.second)));
        EXPECT_FALSE(responder.reads(initiator.pack()));

        // The same responder that has just refused the bad request takes the good one and echoes
        // it byte for byte, so the refusal has left nothing behind that blocks the keys.
        EXPECT_EQ(responder.control.processZytMsg_KMREQ(good.bytes(), 4), good);
        EXPECT_TRUE(responder.reads(initiator.pack()));
    }
}

TEST(Exchange, OnlyTheEchoSecuresTheSender)
{
    const struct {
        Octets response;
        int result;
        const char* states;
    } cases[] = {
        {hex("00000000"), 0, "UNSECURED NOSECRET"}, {hex("02000000"), -1, "NOSECRET NOSECRET"},
        {hex("00000080"), -1, "NOSECRET NOSECRET"}, {{}, -1, "BADSECRET BADSECRET"},
        {Octets(56), -1, "BADSECRET BADSECRET"},    {Octets(1400), -1, "BADSECRET BADSECRET"},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(&expected - cases);
        End initiator(HSD_INITIATOR, 5);
        // None of these responses repeats the message that was sent. The first gives 0 and the
        // others -1, but no row reaches SECURED.
        EXPECT_EQ(initiator.control.processZytMsg_KMRSP(expected.response), expected.result);
        EXPECT_EQ(initiator.states(), expected.states);
        EXPECT_FALSE(initiator.control.keysEchoed());
        // Even an answer that leaves the sender UNSECURED does not make it drop encryption. The
        // pack helper also checks that the payload differs from the text.
        EXPECT_EQ(initiator.pack().getMsgCryptoFlags(), EK_EVEN);
    }
}

TEST(Exchange, JunkChangesNothingOnceSecured)
{
    for (const int version : {4, 5}) {
        End initiator(HSD_INITIATOR, version);
        End responder(HSD_RESPONDER, version);
        const KmMessage good = initiator.control.storedMessage(0);
        ASSERT_EQ(exchange(initiator, responder, good, version), 1);

        // The rows run from plainly broken messages to well-formed ones. The last is made with the
        // right passphrase but holds other keys, so accepting it would replace the keys in use.
        const Octets junk[] = {
            {},
            hex("00000000"),
            hex("04000000"),
            Octets(1400, 1),
            changed(good, 15, 0),
            changed(good, 15, 8),
            changed(good, 16, ~good.bytes()[16]),
            changed(good, 40, ~good.bytes()[40]),
            octets(End(HSD_INITIATOR, 5, OTHER_PASSPHRASE).control.storedMessage(0).bytes()),
            octets(End(HSD_INITIATOR, 5, PASSPHRASE).control.storedMessage(0).bytes()), // of another connection
        };
        for (const Octets& message : junk) {
            SCOPED_TRACE(testing::Message() << "version " << version << ", junk " << &message - junk);
            // A version-4 sender has no keys from its peer yet, so to it the last of them is a first request.
            for (End* end : version == 5 ? std::vector{&responder, &initiator} : std::vector{&responder}) {
                const std::string before = end->states();
                // No answer at all is given to junk once keys are in place, unlike the state sent
                // back to a bad first request.
                EXPECT_EQ(end->control.processZytMsg_KMREQ(message, version), std::nullopt);
                EXPECT_EQ(end->control.processZytMsg_KMRSP(message), -1);
                end->control.peerSentNoKeyMaterial();
                EXPECT_EQ(end->states(), before);
                EXPECT_EQ(end->control.keyLength(), 16U);
            }
            EXPECT_TRUE(responder.reads(initiator.pack()));
            // A version-4 responder has no keys to send with, so the left side must stop the
            // evaluation before pack is called.
            EXPECT_TRUE(version == 4 || initiator.reads(responder.pack()));
        }
    }
}

TEST(Exchange, ClosingLetsNothingOutInTheClearAndDoesNotDisturbDecryption)
{
    End keyless(HSD_RESPONDER, 4);
    keyless.control.close();
    CPacket packet;
    // Closing still reports a secret, which keeps a keyless end at -1, where nothing is sent, and
    // away from 0, which would mean sending in the clear.
    EXPECT_TRUE(keyless.control.hasSecret());
    EXPECT_EQ(keyless.control.sendKeyFlags(), -1);
    EXPECT_EQ(keyless.control.encrypt(packet), -1);
    EXPECT_FALSE(keyless.control.createFakeSndContext()) << "the secret is gone";

    SecuredPair pair({.refreshRate = 4});
    // This thread uses the responder for reading and the main thread uses it for sending, so the
    // responder's control is what they share. The sequence counters and request lists are each
    // touched by one thread.
    std::thread receiver([&] {
        for (int count = 0; count < 100; ++count)
            EXPECT_TRUE(pair.responder.reads(pair.initiator.pack()));
    });
    pair.responder.control.close();
    for (int count = 0; count < 100; ++count) {
        // An end that already has keys goes on encrypting after it is closed, since pack expects
        // success and a changed payload.
        pair.responder.pack();
        pair.responder.tick(KM_REGENERATE, START);
    }
    // The thread refers to pair and must end before it is destroyed. Destroying a thread that is
    // still joinable would also terminate the program.
    receiver.join();
}

TEST(Texts, NameStatesFlagsAndMessages)
{
    // Values outside the enumeration are printed with their number.
    EXPECT_EQ(zyt_logging::KmStateStr(static_cast<ZYT_KM_STATE>(5)), "??? (5)");
    EXPECT_EQ(zyt_logging::KmStateStr(static_cast<ZYT_KM_STATE>(-1)), "??? (-1)");
    // 0x45 is 1 + 4 + 64, so bits 0, 2 and 6 are set: the first, third and seventh names get a
    // plus.
    EXPECT_EQ(ZytFlagString(0x45), "+TSBPD-snd -TSBPD-rcv +orucrypt -TLPktDrop -NAKReport -ReXmitFlag +StreamAPI ");
    // Here just the top bit is set. It lies beyond the seven named flags, which all get a minus,
    // and shows as unknown.
    EXPECT_EQ(ZytFlagString(INT32_MIN),
              "-TSBPD-snd -TSBPD-rcv -orucrypt -TLPktDrop -NAKReport -ReXmitFlag -StreamAPI +unknown");

    const End end(HSD_RESPONDER, 5, PASSPHRASE, {.socketId = 42});
    // The length is given in words of four bytes and printed in bytes: 14 * 4 = 56.
    EXPECT_EQ(end.control.FormatKmMessage("x", ZYT_CMD_KMREQ, 14),
              "x: cmd=3(KMREQ) len=56 KmState: SND=SECURING RCV=UNSECURED");
    EXPECT_EQ(end.control.CONID(), "@42:");
    EXPECT_EQ(End(HSD_RESPONDER, 5).control.CONID(), "");
}

} // namespace
} // namespace zyt::test

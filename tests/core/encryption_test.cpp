// Secured connections: what is on the wire, what an intruder's packets can do, and key rotation under loss.
#include "tests/core/helpers.h"
#include "tests/core/keys.h"

#include <dlfcn.h>
#include <openssl/evp.h>

#include <atomic>

namespace {

// Checks secured connections from both ends of the wire: captured packets are opened with keys
// recovered from the handshake, and a scripted peer sends sealed, clear or undecryptable packets
// of its own. This flag makes the replaced OpenSSL call below fail, the one way here to see what
// happens when a packet cannot be encrypted. What cannot be decrypted must neither be delivered
// nor be acknowledged in a stream, and junk key material must not disturb a working key. The
// rotation tests count key changes on the wire while packets or the announcements of new keys are
// lost.
std::atomic<bool> cipherFails{false};

} // namespace

/// Stands between the library and libcrypto, which nothing else can make fail on a packet.
int EVP_EncryptInit_ex(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, ENGINE* engine, const unsigned char* key,
                       const unsigned char* iv)
{
    // RTLD_NEXT finds the next definition after this one, which is the library's own. It is looked
    // up by this function's name, on the first call only.
    static const auto real = reinterpret_cast<decltype(&EVP_EncryptInit_ex)>(::dlsym(RTLD_NEXT, __func__));
    // OpenSSL reports failure of this call with 0.
    return cipherFails ? 0 : real(context, cipher, engine, key, iv);
}

namespace zyt::test {
namespace {

// The three constants are initialized from top to bottom, and the option copies the passphrase, so
// it has to stay below it.
const std::string PASSPHRASE = "nothing to see here";
const Option SECRET{ZYTO_PASSPHRASE, PASSPHRASE};
const Keys KEYS;

// Adds the peer's wrapped key to the ordinary handshake, so that a socket with the same passphrase
// can open what is sealed with KEYS.
Handshake securedOffer(Mode mode)
{
    Handshake offer = handshakeFor(mode);
    offer.blocks.push_back({Command::KeyRequest, KEYS.material(PASSPHRASE)});
    return offer;
}

void sendSealed(const ScriptedPeer& peer, const std::vector<int>& numbers)
{
    for (const int n : numbers)
        peer.send(KEYS.sealed(peer.data(n, payload(n))));
}

/// A packet under the odd key, which was never announced.
Datagram undecryptable(const ScriptedPeer& peer, int n)
{
    return peer.data(n, payload(99), mark::SOLO | mark::ODD_KEY);
}

// Counts how often the key changes along the packets sent for the first time, beginning with the
// even key: even, even, odd, even gives 2. Repetitions are skipped, since one that still travels
// under the old key would look like a change and back.
int keySwitches(const Datagrams& datagrams)
{
    int switches = 0;
    uint32_t key = mark::EVEN_KEY;
    for (const Datagram& datagram : datagrams)
        if (datagram.isData() && !datagram.isRetransmitted())
            switches += std::exchange(key, datagram.key()) != datagram.key();
    return switches;
}

TEST(Encryption, EveryCopyOfEveryPacketTravelsUnderAKeyOfTheListenersLength)
{
    for (const int length : {16, 24, 32}) {
        SCOPED_TRACE(length);
        const auto loseSome = [](Direction, Datagram& d) {
            // Packets 1, 6, 11 and 16 of each direction are lost on their first way, and their
            // repetitions pass.
            return !d.isData() || d.isRetransmitted() || d.head % 5 != 1;
        };
        const Connection link({.both = {SECRET, {ZYTO_TLPKTDROP, false}, {ZYTO_PAYLOADSIZE, 100}},
                               .accepted = {{ZYTO_PBKEYLEN, length}},
                               .tap = loseSome,
                               .isn = 0});
        EXPECT_EQ(link.exchange(payloads(20), payloads(20)), std::pair(payloads(20), payloads(20)));
        EXPECT_EQ(link.caller.get(ZYTO_PBKEYLEN), length);

        Bytes material;
        // Only the first key block found is kept. The keys are unwrapped from it with the
        // passphrase, and wrapping them again must give the same bytes.
        for (const Datagram& datagram : link.relay.seen(Direction::Forward))
            if (const auto handshake = Handshake::parse(datagram); handshake && material.empty())
                material = handshake->block(Command::KeyRequest);
        const Keys keys = Keys::from(material, PASSPHRASE);
        EXPECT_EQ(material, keys.material(PASSPHRASE));
        EXPECT_THAT(keys.key, SizeIs(length));
        for (const Direction direction : {Direction::Forward, Direction::Backward}) {
            Datagrams packets = link.relay.seen(direction);
            std::erase_if(packets, std::not_fn(&Datagram::isData));
            // More than the 20 originals must have been seen, or the checks below would not cover
            // a repeated packet.
            EXPECT_GT(packets.size(), 20u);
            for (const Datagram& packet : packets) {
                EXPECT_EQ(packet.key(), mark::EVEN_KEY);
                // Numbering starts at 0 and each payload fills one packet, so the sequence number
                // tells which payload must come out.
                EXPECT_EQ(keys.open(packet), payload(static_cast<int>(packet.sequence())));
            }
        }
    }
}

TEST(Encryption, EchoesThePeersKeysAndUsesThemOnPacketsOfAnySize)
{
    Handshake offer = securedOffer(Mode::File);
    // The size leaves 12,000 bytes for data after 44 bytes of headers.
    offer.mss = 12'044;
    ScriptedLink link(Mode::File, {SECRET, {ZYTO_MSS, 12'044}}, offer);
    EXPECT_EQ(link.conclusion.block(Command::KeyResponse), KEYS.material(PASSPHRASE));

    // Five bytes are less than one AES block, and 12,000 are far more than an ordinary packet
    // holds.
    for (const auto& [n, size] : {std::pair(0, 5), std::pair(1, 12'000)}) {
        const Bytes bytes = payload(n, size);
        link.peer.send(KEYS.sealed(link.peer.data(n, bytes)));
        EXPECT_EQ(link.socket.receive(), bytes);
        link.socket.send(bytes);
        // This test sends no ACK, so packet 0 may come again while packet 1 is awaited.
        // Repetitions are therefore passed over.
        EXPECT_EQ(KEYS.open(link.peer.await([](const Datagram& d) { return d.isData() && !d.isRetransmitted(); })),
                  bytes);
    }
}

TEST(Encryption, APacketThatCannotBeEncryptedBreaksTheConnectionAndNeverLeaves)
{
    const Connection link(Mode::File, {}, {SECRET});
    // The failure is switched on after the handshake, so that it hits the data packet and not the
    // setting up of the connection.
    cipherFails = true;
    link.caller.send(payload(0));
    EXPECT_TRUE(breaks(link.caller));
    // The flag is shared by the whole program. The check above is an EXPECT, so the test reaches
    // this reset even if it fails.
    cipherFails = false;
    EXPECT_THAT(sequencesOf(link.relay.seen(Direction::Forward)), IsEmpty());
}

TEST(Encryption, AClearPacketIsNeitherStoredNorAcknowledged)
{
    for (const Mode mode : {Mode::File, Mode::Live})
        for (const bool enforced : {true, false}) {
            ScriptedLink link(mode, {SECRET, {ZYTO_ENFORCEDENCRYPTION, enforced}}, securedOffer(mode));
            sendSealed(link.peer, {0});
            link.peer.send(link.peer.data(1, bytesOf("forged")));
            link.peer.awaitAck(1);
            // The first ACK may have left before the clear packet was handled. A second one that
            // still asks for packet 1 shows that the packet changed nothing.
            link.peer.awaitAck(1);
            // The genuine packet 1 must find its place free; a stored forgery would make it a
            // duplicate.
            sendSealed(link.peer, {1});
            EXPECT_EQ(link.socket.receiveUpTo(200), payloads(2));
        }
}

TEST(Encryption, AClearPacketCannotBeSlippedInThroughTheFilter)
{
    // Two columns make a row of two packets and one parity packet, from which the filter can
    // rebuild a missing one.
    ScriptedLink link(Mode::Live, {SECRET, {ZYTO_PACKETFILTER, "fec,cols:2"}, {ZYTO_PAYLOADSIZE, 100}},
                      securedOffer(Mode::Live));
    const Datagram genuine = KEYS.sealed(link.peer.data(0, payload(0)));
    // With the genuine packet, this parity of a row works out to a clear packet of the same length.
    Datagram parity = dataPacket(link.peer.seq(1), mark::SOLO | mark::EVEN_KEY, fromHex("ff 01 0000"));
    // Repeating the sealed body makes it cancel out against the genuine packet when the filter
    // combines the two by XOR.
    append(parity.body, genuine.body);
    parity.timestamp = 1;
    link.peer.send(genuine);
    link.peer.send(parity);
    sendSealed(link.peer, {2});

    EXPECT_EQ(link.socket.receive(), payload(0));
    EXPECT_EQ(link.socket.receive(), payload(2));
    // The filter did rebuild a packet. Without this check the test would also pass if the parity
    // had simply been ignored.
    EXPECT_EQ(link.socket.stats().pktRcvFilterSupplyTotal, 1);
}

TEST(Encryption, AStreamAsksAgainForWhatItCannotDecryptAndForTheGapBeforeIt)
{
    ScriptedLink link(Mode::File, {SECRET}, securedOffer(Mode::File));
    ScriptedPeer& peer = link.peer;
    sendSealed(peer, {0});
    peer.send(undecryptable(peer, 3));
    sendSealed(peer, {4});
    // Packet 3 cannot be decrypted, but its number still reveals that 1 and 2 are missing.
    EXPECT_EQ(peer.await(Control::LossReport).words().at(0), RANGE | peer.seq(1));

    sendSealed(peer, {1, 2});
    // Packet 4 is already stored, yet the ACK must stop at 3 and stay there until a readable copy
    // of packet 3 comes.
    peer.awaitAck(3);
    peer.awaitAck(3);
    sendSealed(peer, {3});
    EXPECT_EQ(link.socket.receiveUpTo(500), payloads(5));
    EXPECT_EQ(link.socket.stats().pktRcvUndecryptTotal, 1);
}

TEST(Encryption, LiveModeSkipsWhatItCannotDecryptButAsksForTheGapBeforeIt)
{
    // With dropping turned off, packet 0 is not given up for being late, so it has to be asked for
    // and delivered.
    ScriptedLink link(Mode::Live, {SECRET, {ZYTO_TLPKTDROP, false}}, securedOffer(Mode::Live));
    link.peer.send(undecryptable(link.peer, 1));
    // The report names packet 0 alone; unlike a stream, live mode does not ask again for the
    // packet it could not decrypt.
    EXPECT_THAT(link.peer.await(Control::LossReport).words(), ElementsAre(link.peer.seq(0)));
    sendSealed(link.peer, {0, 2});
    EXPECT_EQ(link.socket.receive(), payload(0));
    EXPECT_EQ(link.socket.receive(), payload(2));
}

TEST(Encryption, JunkKeyMaterialLeavesASecuredConnectionAsItWas)
{
    ScriptedLink link(Mode::Live, {SECRET}, securedOffer(Mode::Live));
    const Keys others{randomBytes(16, 7), randomBytes(32, 8)};
    // The last entry is well formed but wrapped with another passphrase; the others vary the
    // length, from nothing to 400 bytes.
    const Bytes junk[] = {
        {},
        Bytes(4),
        fromHex("04000000"),
        randomBytes(16),
        randomBytes(56),
        randomBytes(400),
        others.material("another passphrase"),
    };
    int n = 0;
    for (const Command command : {Command::KeyRequest, Command::KeyResponse})
        for (const Bytes& body : junk) {
            SCOPED_TRACE(n);
            // The junk goes ahead of the sealed packet, so the socket meets it first and must
            // still open the packet with the old key.
            link.peer.send(extensionMessage(command, body));
            sendSealed(link.peer, {n});
            ASSERT_EQ(link.socket.receive(), payload(n));
            link.socket.send(payload(n));
            ASSERT_EQ(KEYS.open(link.peer.awaitData()), payload(n));
            // The ACK covers the packet just received and keeps it from being repeated, so the
            // next round sees its own packet first.
            link.peer.send(lightAck(link.peer.seq(++n)));
            EXPECT_EQ(link.socket.get(ZYTO_SENDKMSTATE), ZYT_KM_SECURED);
            EXPECT_EQ(link.socket.get(ZYTO_RECVKMSTATE), ZYT_KM_SECURED);
            EXPECT_EQ(link.socket.get(ZYTO_PBKEYLEN), 16);
        }
}

// A key lasts for 30 packets, and the next one is announced 10 packets ahead.
const Options QUICK_ROTATION = {SECRET, {ZYTO_KMREFRESHRATE, 30}, {ZYTO_KMPREANNOUNCE, 10}};

TEST(KeyRotation, LosesNothingInEitherDirectionOfALossyLink)
{
    // Keys change only as ACKs come in, so a small window makes for many changes. Live pacing keeps the loss cheap.
    const Options reliable = {
        {ZYTO_CONGESTION, "live"}, {ZYTO_MESSAGEAPI, true}, {ZYTO_PAYLOADSIZE, 500}, {ZYTO_FC, 64}};
    const Connection link(Mode::File, {.loss = 0.03, .reorder = 0.03, .duplicate = 0.03, .delay = 1ms},
                          QUICK_ROTATION + reliable + Options{{ZYTO_TSBPDMODE, true}});
    // Each direction sends 2000 packets of 500 bytes, so a key for every 30 could give some 66
    // changes. Six are demanded, because changes wait for ACKs.
    const Bytes forward = randomBytes(1'000'000, 1), backward = randomBytes(1'000'000, 2);
    // Comparing inside EXPECT_TRUE keeps a failure from printing buffers of a million bytes.
    EXPECT_TRUE(link.exchange(forward, backward) == std::pair(forward, backward));
    EXPECT_GE(keySwitches(link.relay.seen(Direction::Forward)), 6);
    EXPECT_GE(keySwitches(link.relay.seen(Direction::Backward)), 6);
}

TEST(KeyRotation, LosesNothingOfAFileWithMorePacketsInFlightThanAKeyLasts)
{
    const Connection link(Mode::File, {.loss = 0.02, .delay = 5ms, .spared = 200}, QUICK_ROTATION);
    const Bytes sent = randomBytes(1'000'000);
    EXPECT_TRUE(link.transfer(sent) == sent);
    // The file takes about 690 packets, many times what one key is meant for. One change is enough
    // here; what matters is that the file arrives whole.
    EXPECT_GE(keySwitches(link.relay.seen(Direction::Forward)), 1);
}

TEST(KeyRotation, KeepsTheOldKeyWhileTheNewOneDoesNotGetThrough)
{
    // Key requests sent as separate messages are lost, while handshakes pass, so the connection
    // still starts out secured.
    const auto loseAnnouncements = [](Direction, Datagram& datagram) { return !datagram.is(Command::KeyRequest); };
    Connection link({.both = QUICK_ROTATION, .tap = loseAnnouncements});
    EXPECT_EQ(play(link.caller, link.accepted, 200), range(0, 200));
    // 200 packets are more than six times the refresh rate, but a key the receiver has not
    // confirmed must not be used.
    EXPECT_EQ(keySwitches(link.relay.seen(Direction::Forward)), 0);

    link.relay.setTap({});
    EXPECT_TRUE(eventually([&] {
        link.caller.send(payload(0));
        return keySwitches(link.relay.seen(Direction::Forward)) > 0;
    }));
    // The change comes only after the announcement got through, so the receiver never meets a
    // packet it has no key for.
    EXPECT_EQ(link.accepted.stats().pktRcvUndecryptTotal, 0);
}

} // namespace
} // namespace zyt::test

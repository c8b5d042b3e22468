// Key-material requests and responses at one side's encryption, between its packets and changes of key.
// The input: the role, then steps.
#include "fuzz/support/world.h"
#include "zytcore/crypto/crypto_control.h"
#include "zytcore/queue/datagram.h"

namespace zyt::fuzz {

namespace {

enum Role { Initiator = 1, Version5 = 2, NoSecret = 4, LongKey = 8 };
/// The first three take a chunk: the message, or the datagram.
enum Step { Request, Response, Decrypt, Encrypt, STEPS };

// Both ends use the same phrase, so the keys of a recorded exchange match.
constexpr std::string_view PASSPHRASE = "the usual passphrase";
constexpr int MAX_STEPS = 200;

CryptoSettings settingsOf(int role)
{
    // The refresh rate is small so that the 20 packets of recordExchange() reach a change of key.
    CryptoSettings settings{.keyLength = role & LongKey ? 32u : 0u, .refreshRate = 8, .preAnnounce = 2};
    if (!(role & NoSecret))
        settings.secret = {ORUCRYPT_SECRET_PASSPHRASE, PASSPHRASE.data(), PASSPHRASE.size()};
    return settings;
}

// One side of a connection reduced to its encryption. It is also the host that its own control
// calls back, and key messages sent that way wait in `requests` until recordExchange() delivers
// them.
struct End final : CryptoHost {
    explicit End(int role) : version(role & Version5 ? 5 : 4), control(*this, settingsOf(role))
    {
        // This belongs in the body: `requests` and `nextSeq` are declared after `control`, and a
        // callback during init() must find them constructed.
        control.init(role & Initiator ? HSD_INITIATOR : HSD_RESPONDER, role & Version5);
    }

    int smoothedRttUs() const override { return 1000; }
    // Reporting the next number means that everything sent so far counts as acknowledged.
    int32_t oldestUnackedSeq() const override { return nextSeq; }
    void sendKeyMaterial(std::span<const uint8_t> message) override
    {
        requests.emplace_back(message);
        control.updateKmState(ZYT_CMD_KMREQ, requests.back().words());
    }

    /// Only the first request comes in a handshake.
    std::optional<KmMessage> answer(std::span<const uint8_t> request)
    {
        // The exchange passes the current version and leaves 4 behind. With Version5, the first
        // request is handled as version 5 and each later one as 4.
        const auto response = control.processZytMsg_KMREQ(request, std::exchange(version, 4));
        if (response)
            control.updateKmState(ZYT_CMD_KMRSP, response->words());
        return response;
    }

    /// The next datagram, after which an ACK may move the keys on.
    Bytes send()
    {
        Bytes datagram = test::dataPacket(nextSeq, test::mark::SOLO, Bytes(20, 'x')).bytes();
        CPacket packet;
        readDatagram(datagram, packet);
        // A positive value names the key to encrypt with. Zero means sending in the clear, which
        // is allowed only without a secret, and a negative value is accepted in either case.
        if (const int key = control.sendKeyFlags(); key > 0) {
            packet.setMsgCryptoFlags(static_cast<EncryptionKeySpec>(key));
            require(control.encrypt(packet) == 0, "a key in force encrypts");
        } else {
            require(key < 0 || !control.hasSecret(), "a side with a secret sends nothing in the clear");
        }
        writeDatagram(packet.clone(), datagram);
        ++nextSeq;
        // The number has already advanced, so the datagram counts as acknowledged here. The clock
        // moves by 1 ms, exactly the round trip that smoothedRttUs() reports.
        control.sendKeysToPeer(KM_REGENERATE, world.now += 1ms);
        return datagram;
    }

    int version;
    CCryptoControl control;
    std::vector<KmMessage> requests;
    int32_t nextSeq = 0;
};

/// What each side receives from the other in an exchange with changes of key.
std::array<Seed, 2> recordExchange(int role)
{
    // The clock is shared state, so it is reset before any End is built, and a recording does not
    // depend on what ran before.
    world = {};
    End initiator(role | Initiator);
    End responder(role);
    std::array seeds{Seed().add(role | Initiator), Seed().add(role)};
    // The first request is fetched by hand; later ones arrive through sendKeyMaterial().
    initiator.requests.push_back(initiator.control.storedMessage(0));
    for (int packets = 0; packets < 20; ++packets) {
        // The queue is emptied before the loop. A request raised by send() below is therefore
        // answered in the next round, before the next datagram. A missing answer throws, as an
        // honest exchange has to succeed.
        for (const KmMessage& request : std::exchange(initiator.requests, {})) {
            const KmMessage response = responder.answer(request.bytes()).value();
            initiator.control.processZytMsg_KMRSP(response.bytes());
            seeds[0].add(Response).chunk(response.bytes());
            seeds[1].add(Request).chunk(request.bytes());
        }
        // The initiator's seed repeats its own sending, while the responder's seed carries the
        // resulting datagram.
        seeds[0].add(Encrypt);
        seeds[1].add(Decrypt).chunk(initiator.send());
    }
    return seeds;
}

} // namespace

void run(Input input)
{
    world = {};
    End end(input.byte());
    for (int count = 0; count < MAX_STEPS && !input.empty(); ++count) {
        const int step = input.byte() % STEPS;
        Bytes bytes = step == Encrypt ? Bytes() : input.chunk();
        const std::span message(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        // Taken before the step, so the check below can tell whether this one message cost the
        // receiver its keys.
        const bool wasSecured = end.control.receiverState() == ZYT_KM_SECURED;
        if (step == Request)
            end.answer(message);
        else if (step == Response)
            end.control.processZytMsg_KMRSP(message);
        else if (step == Encrypt)
            end.send();
        else if (CPacket packet; readDatagram(bytes, packet) && !packet.isControl())
            end.control.decrypt(packet);
        require(!wasSecured || end.control.receiverState() == ZYT_KM_SECURED, "no message undoes the keys");
    }
}

std::vector<Seed> seeds()
{
    std::vector<Seed> all;
    for (const int role : {0, int{Version5}, Version5 | LongKey}) {
        for (const Seed& seed : recordExchange(role))
            all.push_back(seed);
    }
    // A report of a bad secret as the very first message, before any keys are agreed.
    all.push_back(Seed().add(Initiator, Response).chunk(KmMessage::ofState(ZYT_KM_BADSECRET).bytes()));
    return all;
}

} // namespace zyt::fuzz

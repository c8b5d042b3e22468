// Which pairs of passphrases connect, and in which states, for each kind of handshake.
#include "tests/core/helpers.h"
#include "tests/core/keys.h"

namespace zyt::test {
namespace {

const std::string OURS = "our own passphrase", THEIRS = "somebody else's", NONE;
constexpr bool STRICT = true, LAX = false;

constexpr int UNSECURED = ZYT_KM_UNSECURED, SECURING = ZYT_KM_SECURING, SECURED = ZYT_KM_SECURED;
constexpr int NOSECRET = ZYT_KM_NOSECRET, BADSECRET = ZYT_KM_BADSECRET;
using States = std::pair<int, int>; ///< Sending, receiving.

// One side of a pair: the passphrase it is given and whether it insists on encryption.
struct End {
    std::string passphrase;
    bool enforced;

    Options options() const { return {{ZYTO_PASSPHRASE, passphrase}, {ZYTO_ENFORCEDENCRYPTION, enforced}}; }
};

std::string describe(const End& first, const End& second)
{
    const auto text = [](const End& end) { return '"' + end.passphrase + (end.enforced ? "\" enforced" : "\""); };
    return text(first) + " with " + text(second);
}

// Both states are seen from this socket, so one end's sending state belongs with the other end's
// receiving state.
States statesOf(const Socket& socket)
{
    return {socket.get(ZYTO_SENDKMSTATE), socket.get(ZYTO_RECVKMSTATE)};
}

/// Whether a message gets through. Either way it has reached the receiving end when this returns.
bool delivers(const Socket& from, const Socket& to)
{
    // Each direction has to be tried only once per connection, because the wait below looks at
    // totals since the start.
    from.send(payload(1));
    EXPECT_TRUE(eventually([&] {
        const CBytePerfMon stats = to.stats();
        return stats.pktRecvUniqueTotal + stats.pktRcvUndecryptTotal > 0;
    }));
    // The socket may be non-blocking, so it is made to block until the message can be read.
    to.set(ZYTO_RCVBLOCKING, true);
    // If the message only counted as undecryptable, nothing will be delivered, and the timeout
    // lets the read end after 200 ms instead of waiting on.
    if (to.stats().pktRecvUniqueTotal == 0)
        to.set(ZYTO_RECVTIMEOUT, 200);
    return to.receiveUpTo(100) == payload(1);
}

// These are the nine mismatches in which at least one end enforces. The reason is BADSECRET only
// if both have a passphrase and the listener is strict. A lax listener accepts the wrong
// passphrase, and the strict caller then refuses with UNSECURE.
const struct {
    End caller, listener;
    int reason;
} REFUSED[] = {
    {{OURS, STRICT}, {THEIRS, STRICT}, ZYT_REJECT_BADSECRET}, {{OURS, LAX}, {THEIRS, STRICT}, ZYT_REJECT_BADSECRET},
    {{OURS, STRICT}, {THEIRS, LAX}, ZYT_REJECT_UNSECURE},     {{OURS, STRICT}, {NONE, STRICT}, ZYT_REJECT_UNSECURE},
    {{OURS, LAX}, {NONE, STRICT}, ZYT_REJECT_UNSECURE},       {{OURS, STRICT}, {NONE, LAX}, ZYT_REJECT_UNSECURE},
    {{NONE, STRICT}, {OURS, STRICT}, ZYT_REJECT_UNSECURE},    {{NONE, LAX}, {OURS, STRICT}, ZYT_REJECT_UNSECURE},
    {{NONE, STRICT}, {OURS, LAX}, ZYT_REJECT_UNSECURE},
};

// The states follow from who has which passphrase, not from who initiates, so they hold for a rendezvous too.
const struct {
    End caller, listener;
    States callerStates, listenerStates;
    // Forward is from caller to listener. An end without a passphrase sends in the clear, which
    // the other can read, but cannot read what it gets. So with OURS against NONE only the way
    // back works.
    bool forward, backward;
} ADMITTED[] = {
    {{OURS, STRICT}, {OURS, STRICT}, {SECURED, SECURED}, {SECURED, SECURED}, true, true},
    {{NONE, STRICT}, {NONE, STRICT}, {UNSECURED, UNSECURED}, {UNSECURED, UNSECURED}, true, true},
    {{OURS, LAX}, {THEIRS, LAX}, {BADSECRET, BADSECRET}, {BADSECRET, BADSECRET}, false, false},
    {{OURS, LAX}, {NONE, LAX}, {NOSECRET, UNSECURED}, {UNSECURED, NOSECRET}, false, true},
    {{NONE, LAX}, {OURS, LAX}, {UNSECURED, NOSECRET}, {NOSECRET, UNSECURED}, true, false},
};

TEST(KeyExchange, EnforcementAtEitherEndRefusesAMismatch)
{
    for (const auto& [caller, listener, reason] : REFUSED) {
        SCOPED_TRACE(describe(caller, listener));
        const Connection link({.caller = caller.options(), .accepted = listener.options(), .mayFail = true});
        EXPECT_EQ(link.callerError, ZYT_E_CONN_REJECTED);
        EXPECT_EQ(zyt_getrejectreason(link.caller), reason);
    }
}

TEST(KeyExchange, EnforcementAtEitherEndRefusesAMismatchInARendezvous)
{
    for (const auto& row : REFUSED) {
        SCOPED_TRACE(describe(row.caller, row.listener));
        const Options rendezvous = {{ZYTO_RENDEZVOUSMODE, true}};
        const Caller one(Mode::Live, rendezvous + row.caller.options());
        const Caller other(Mode::Live, rendezvous + row.listener.options());
        // Both sockets are bound before either connects, since each needs the other's address.
        const Address first = one.socket.bind(), second = other.socket.bind();
        // Connecting only starts here, and the sum is 0 when both calls have succeeded.
        ASSERT_EQ(one.socket.connect(second) + other.socket.connect(first), 0);

        // Either end may discover the mismatch first, so the test takes the reason from one that
        // has reported an error. Which of the two reasons it is depends on that end, so both are
        // accepted.
        ASSERT_TRUE(eventually([&] { return one.error() != 0 || other.error() != 0; }));
        EXPECT_THAT(zyt_getrejectreason((one.error() != 0 ? one : other).socket),
                    AnyOf(ZYT_REJECT_UNSECURE, ZYT_REJECT_BADSECRET));
        // The end that noticed nothing need not have an error yet, but it must not count as
        // connected.
        EXPECT_NE(one.socket.state(), ZYT_SOCK_CONNECTED);
        EXPECT_NE(other.socket.state(), ZYT_SOCK_CONNECTED);
    }
}

TEST(KeyExchange, OtherPairsConnectAndDeliverWhatTheyCanRead)
{
    for (const bool rendezvous : {false, true})
        for (const auto& row : ADMITTED) {
            SCOPED_TRACE(describe(row.caller, row.listener) + (rendezvous ? " in a rendezvous" : ""));
            const Connection link(
                {.caller = row.caller.options(), .accepted = row.listener.options(), .rendezvous = rendezvous});
            // The states are compared without waiting, because here the keys are settled by the
            // time the connection stands.
            EXPECT_EQ(statesOf(link.caller), row.callerStates);
            EXPECT_EQ(statesOf(link.accepted), row.listenerStates);
            EXPECT_EQ(delivers(link.caller, link.accepted), row.forward);
            EXPECT_EQ(delivers(link.accepted, link.caller), row.backward);
        }
}

/// Two sockets of the library that take each other for version 4, since the listener's first answer says so.
Plan legacyPlan(const End& sender, const End& receiver)
{
    // Byte 3 is the lowest of the first big-endian word, which holds the version. The tap rewrites
    // each handshake that passes, in both directions, and drops nothing.
    const auto pretendVersion4 = [](Direction, Datagram& datagram) {
        if (datagram.is(Control::Handshake))
            datagram.body[3] = 4;
        return true;
    };
    // The caller is marked as the sender, since in version 4 the keys go from the sending end to
    // the receiving one after the handshake.
    return {.mode = Mode::File,
            .caller = sender.options() + Options{{ZYTO_SENDER, true}},
            .accepted = receiver.options(),
            .tap = pretendVersion4};
}

TEST(KeyExchange, Version4AgreesOnKeysAfterConnectingAndDeliversNothingWithout)
{
    // On a mismatch a strict sender stays at SECURING, while a lax one takes over the receiver's
    // verdict. The last two rows end in the same states, but only the lax receiver hands out the
    // unencrypted data, so the states alone don't tell whether it is delivered.
    const struct {
        End sender, receiver;
        int sending, receiving;
        bool delivered;
    } cases[] = {
        {{OURS, STRICT}, {OURS, STRICT}, SECURED, SECURED, true},
        {{OURS, STRICT}, {THEIRS, STRICT}, SECURING, BADSECRET, false},
        {{OURS, LAX}, {THEIRS, LAX}, BADSECRET, BADSECRET, false},
        {{OURS, STRICT}, {NONE, STRICT}, SECURING, NOSECRET, false},
        {{OURS, LAX}, {NONE, LAX}, NOSECRET, NOSECRET, false},
        {{NONE, STRICT}, {OURS, STRICT}, UNSECURED, UNSECURED, false},
        {{NONE, LAX}, {OURS, LAX}, UNSECURED, UNSECURED, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(describe(row.sender, row.receiver));
        const Connection link(legacyPlan(row.sender, row.receiver));
        link.caller.send(payload(1));
        if (row.delivered) {
            EXPECT_EQ(link.accepted.receive(), payload(1));
        } else {
            // By the time that the data or the keys are repeated, they have had their chance.
            ASSERT_TRUE(eventually([&] {
                const Datagrams sent = link.relay.seen(Direction::Forward);
                // The message fits in one packet, so a third data packet or a third extension
                // message can only be a repetition.
                return sequencesOf(sent).size() > 2 || bodiesOf(Control::Extension, sent).size() > 2;
            }));
            // Without blocking, the read reports at once that there is nothing, instead of waiting
            // for data that won't come.
            link.accepted.set({NON_BLOCKING});
            EXPECT_EQ(link.accepted.receiveError(), ZYT_E_NO_DATA);
        }
        // Only one direction matters here: what the sender has for sending and the receiver for
        // receiving. The states are polled, since the exchange may still be going on when the data
        // has been dealt with.
        const auto states = [&] { return States(statesOf(link.caller).first, statesOf(link.accepted).second); };
        EXPECT_TRUE(eventually([&] { return states() == States(row.sending, row.receiving); }))
            << testing::PrintToString(states());
    }
}

TEST(KeyExchange, AVersion4ReceiverWithAPassphraseHasNoKeyToSendWith)
{
    // The accepted socket is the receiving end, and keys reach it only for reading. Its send has
    // to fail rather than let the text out unencrypted.
    const Connection link(legacyPlan({OURS, STRICT}, {OURS, STRICT}));
    EXPECT_EQ(errorOf(zyt_send(link.accepted, "secret", 6)), ZYT_E_SECURITY_ABORT);
}

TEST(KeyExchange, AListenerNeedsAGoodRequest)
{
    const Bytes good = Keys().material(OURS);
    // The last two rows show that contents don't make up for the wrong command: even good keys are
    // turned down when they come as a response.
    const std::pair<const char*, Block> cases[] = {
        {"one word", {Command::KeyRequest, Bytes(4)}},
        {"cut short", {Command::KeyRequest, Bytes(good.begin(), good.end() - 8)}},
        {"too long", {Command::KeyRequest, randomBytes(400)}},
        {"a response that says there is no encryption", {Command::KeyResponse, Bytes(4)}},
        {"a response with good keys", {Command::KeyResponse, good}},
    };
    const Socket listener(Mode::Live, {{ZYTO_PASSPHRASE, OURS}});
    const Address address = listener.listen();
    // One listener serves all cases, so a refused offer must not keep it from answering the next.
    // Each call comes from a new peer.
    for (const auto& [name, block] : cases) {
        Handshake offer = handshakeFor(Mode::Live);
        offer.blocks.push_back(block);
        // Any refusal will do, since the reason is added to step::REJECTED and the test doesn't
        // fix which one it is.
        EXPECT_GT(ScriptedPeer().call(address, offer).request, step::REJECTED) << name;
    }
}

TEST(KeyExchange, ACallerNeedsTheEchoOfItsRequest)
{
    // The cases go from no key block at all to well-formed material under the right passphrase.
    // Even that is refused, because it is not what this caller sent in its request.
    const std::vector<Block> cases[] = {
        {},
        {{Command::KeyResponse, Bytes(4)}},
        {{Command::KeyResponse, fromHex("02000000")}},
        {{Command::KeyResponse, Keys().material(OURS)}},
    };
    for (const std::vector<Block>& blocks : cases) {
        ScriptedPeer peer;
        const Caller caller(Mode::Live, {{ZYTO_PASSPHRASE, OURS}});
        ASSERT_EQ(caller.socket.connect(peer.address()), 0);
        peer.awaitCaller();
        Handshake answer = handshakeFor(Mode::Live, Command::Response);
        // The key blocks follow the usual response blocks, so the answer is complete apart from
        // the keys.
        answer.blocks.insert(answer.blocks.end(), blocks.begin(), blocks.end());
        peer.send(answer);
        EXPECT_EQ(caller.awaitError(), ZYT_E_CONN_REJECTED);
        // All four answers lead to the same reason, UNSECURE, even the one whose material matches
        // the passphrase.
        EXPECT_EQ(zyt_getrejectreason(caller.socket), ZYT_REJECT_UNSECURE);
    }
}

} // namespace
} // namespace zyt::test

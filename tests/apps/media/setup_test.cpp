// How the media over library sockets are set up, and what becomes of their sockets.
#include "apps/media/zyt_media.h"
#include "tests/apps/media/fixtures.h"
#include "tests/support/socket.h"

#include <future>

namespace zyt::test {
namespace {

using ZytSetup = MediaTest;

int optionOf(ZYTSOCKET socket, ZYT_SOCKOPT option)
{
    int value = 0;
    int size = sizeof value;
    EXPECT_EQ(zyt_getsockflag(socket, option, &value, &size), 0);
    return value;
}

int localPort(ZYTSOCKET socket)
{
    Address own;
    int size = sizeof own.storage;
    EXPECT_EQ(zyt_getsockname(socket, own.get(), &size), 0);
    return own.port();
}

bool isClosed(ZYTSOCKET socket)
{
    return zyt_getsockstate(socket) >= ZYT_SOCK_BROKEN;
}

/// A caller whose attempt outlasts the test, for nothing answers it.
template <typename Medium>
Medium pendingCaller(const Endpoint& nobody, const std::string& query = "")
{
    return Medium(Endpoint::HOST, nobody.port(), UriParser("?conntimeo=90000&" + query).queryMap());
}

TEST_F(ZytSetup, ParametersBecomeSocketOptions)
{
    const struct {
        const char* query;
        ZYT_SOCKOPT option;
        int ofSource, ofTarget;
    } cases[] = {
        {"", ZYTO_RCVBLOCKING, 0, 0},
        {"", ZYTO_SNDBLOCKING, 1, 0},
        {"", ZYTO_SENDER, 0, 1},
        {"timeout=0x10", ZYTO_RECVTIMEOUT, 16, -1},
        {"timeout=010", ZYTO_SENDTIMEOUT, -1, 8},
        {"tsbpd=yes", ZYTO_TSBPDMODE, 1, 1},
        {"tsbpd=off", ZYTO_TSBPDMODE, 0, 0},
        {"tsbpd=no&transtype=live", ZYTO_TSBPDMODE, 0, 0},
        {"latency=300&unknown=1", ZYTO_RCVLATENCY, 300, 300},
        {"oheadbw=50", ZYTO_OHEADBW, 50, 50},
        {"oheadbw=50&timeout=1", ZYTO_OHEADBW, 25, 25},
    };
    const Endpoint nobody;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.query);
        EXPECT_EQ(optionOf(pendingCaller<ZytSource>(nobody, row.query).dataSocket(), row.option), row.ofSource);
        EXPECT_EQ(optionOf(pendingCaller<ZytTarget>(nobody, row.query).dataSocket(), row.option), row.ofTarget);
    }
}

TEST_F(ZytSetup, TheLivePayloadFollowsTheChunkSize)
{
    const Endpoint nobody;
    const auto payloadSize = [&](uint32_t chunk, const char* query) {
        transmit_chunk_size = chunk;
        return optionOf(pendingCaller<ZytTarget>(nobody, query).dataSocket(), ZYTO_PAYLOADSIZE);
    };
    EXPECT_EQ(payloadSize(1316, "payloadsize=1000"), 1000);
    EXPECT_EQ(payloadSize(1317, "payloadsize=1000&transtype=live"), 1317);
    EXPECT_EQ(payloadSize(9000, "transtype=file"), 0);
    EXPECT_EQ(failureOf([&] { payloadSize(1457, ""); }),
              "runtime: Chunk size in live mode exceeds 1456 bytes; this is not supported");
}

TEST_F(ZytSetup, ThePortParameterIsTheLocalPort)
{
    const LoopbackSocket silent4;
    const LoopbackSocket silent6(Address::loopback(AF_INET6));
    const struct {
        const char* host;
        const Address& peer;
        const char* mode;
    } cases[] = {
        {"127.0.0.1", silent4.address(), "caller"},
        {"127.0.0.1", silent4.address(), "rendezvous"},
        {"::1", silent6.address(), "caller"},
        {"::1", silent6.address(), "rendezvous"},
    };
    for (const auto& row : cases) {
        // The system picks the port for this socket, and the medium shares it.
        const Socket holder;
        Address wildcard;
        wildcard.storage.sin6_family = row.peer.family();
        const int port = holder.bind(wildcard).port();

        const ZytSource source(row.host, row.peer.port(),
                               {{"mode", row.mode}, {"port", std::to_string(port)}, {"conntimeo", "90000"}});
        EXPECT_EQ(localPort(source.dataSocket()), port) << row.host << ' ' << row.mode;
    }
}

TEST_F(ZytSetup, VerboseOutputTellsEachStepAndNoSecret)
{
    const Endpoint nobody;
    const std::string peer = Endpoint::HOST + (':' + std::to_string(nobody.port()));
    beVerbose();
    std::string id;
    const auto open = [&] {
        id = std::to_string(
            pendingCaller<ZytTarget>(nobody, "passphrase=a long secret&maxbw=x&oheadbw=50").dataSocket());
    };
    EXPECT_EQ(standardErrorOf(open), "\tconntimeo = '90000'\n\tmaxbw = 'x'\n\toheadbw = '50'\n\tpassphrase = '***'\n");
    EXPECT_EQ(verbose.str(), "ZYT parameters specified:\n\nOpening ZYT target caller on " + peer + "\nConnecting to " +
                                 peer +
                                 "\nSetting option: maxbw = x\nSetting option: oheadbw = 50\n"
                                 "WARNING: failed to set 'maxbw' (post, target) to x\nNOTE: ZYT/post::oheadbw=50\n"
                                 "ZytCommon: DESTROYING CONNECTION, closing sockets (rt%" +
                                 id + " ls%-1)...\nZytCommon: ... done.\n");

    const auto fail = [&] { failureOf([&] { pendingCaller<ZytSource>(nobody, "passphrase=secret&mss=1"); }); };
    const std::string complaint = standardErrorOf(fail);
    EXPECT_THAT(complaint, HasSubstr("WARNING: failed to set options: passphrase, mss, \n"));
    EXPECT_THAT(verbose.str(), HasSubstr("\n\nERROR #5003.0: Operation not supported: Bad parameters\n"));
    EXPECT_THAT(complaint + verbose.str(), Not(HasSubstr("secret")));
}

TEST_F(ZytSetup, AListenerServesOnce)
{
    const Endpoint endpoint;
    const std::string uri = endpoint.uri("zyt", PATIENT + "mode=listener");
    const auto early = Source::Create(uri);
    EXPECT_EQ(failureOf([&] { Source::Create(uri); }), "transmission: error: zyt_listen: Operation not supported: "
                                                       "Another socket is already listening on the same port");
    EXPECT_EQ(failureOf([&] { early->AcceptNewClient(); }),
              "transmission: error: zyt_accept: Non-blocking call failure: no data available for reading");
    EXPECT_EQ(early->GetZYTSocket(), ZYT_INVALID_SOCK);

    const auto source = Source::Create(uri);
    const ZYTSOCKET listener = source->GetZYTSocket();
    const Socket caller(Mode::Live);
    ASSERT_EQ(caller.connect(endpoint.address()), 0);
    acceptCaller(*source);
    EXPECT_TRUE(isClosed(listener));

    // Neither of these costs it the connection.
    EXPECT_THROW(source->AcceptNewClient(), TransmissionError);
    source->Close();
    caller.send(randomBytes(9));
    EXPECT_EQ(nextPacket(*source).payload, randomBytes(9));
}

TEST_F(ZytSetup, StealingClosesTheOwnSocketsAndMovesTheOther)
{
    const Endpoint endpoint;
    const Endpoint nobody;
    ZytSource thief(Endpoint::HOST, endpoint.port(), {{"mode", "listener"}});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "in place of a listener" : "in place of a data socket");
        const ZYTSOCKET former = thief.GetZYTSocket();
        auto owner = pendingCaller<ZytSource>(nobody);
        const ZYTSOCKET stolen = owner.dataSocket();
        thief.StealFrom(owner);
        owner.ZytCommon::Close();

        EXPECT_TRUE(isClosed(former));
        EXPECT_EQ(thief.GetZYTSocket(), stolen);
        EXPECT_TRUE(thief.IsOpen());
    }
}

TEST_F(ZytSetup, ModelsExchangeAStreamIdEachTimeFromTheSamePort)
{
    const Endpoint endpoint;
    ZytModel listener(Endpoint::HOST, endpoint.port(), UriParser('?' + PATIENT + "mode=listener").queryMap());
    ZytModel caller(Endpoint::HOST, endpoint.port(), UriParser('?' + PATIENT).queryMap());
    std::set<int> callerPorts;

    for (std::string wanted : {"first", "", "third"}) {
        std::string got = "stale";
        auto accepting = std::async(std::launch::async, [&] { listener.Establish(got); });
        caller.Establish(wanted);
        accepting.get();

        EXPECT_EQ(got, wanted);
        ASSERT_TRUE(becomesConnected(caller.dataSocket()));
        EXPECT_EQ(optionOf(listener.dataSocket(), ZYTO_RCVBLOCKING), 0);
        callerPorts.insert(localPort(caller.dataSocket()));
    }
    EXPECT_EQ(callerPorts.size(), 1U);
}

TEST_F(ZytSetup, AModelEndsItsConnectionBeforeItWaitsForTheNext)
{
    const Endpoint endpoint;
    ZytModel model(Endpoint::HOST, endpoint.port(), UriParser('?' + PATIENT + "mode=listener").queryMap());
    std::string name;
    const auto establish = [&] { return std::async(std::launch::async, [&] { model.Establish(name); }); };
    const Socket first(Mode::Live);
    const Socket second(Mode::Live);

    auto accepting = establish();
    EXPECT_EQ(first.connect(endpoint.address()), 0);
    accepting.get();
    accepting = establish();
    EXPECT_TRUE(eventually([&] { return isClosed(first); }));
    EXPECT_EQ(second.connect(endpoint.address()), 0);
    accepting.get();
}

TEST_F(ZytSetup, ACallingModelClosesItsFormerSocket)
{
    const LoopbackSocket silent(Address::loopback(AF_INET6));
    ZytModel model("::1", silent.address().port(), {{"conntimeo", "90000"}});
    EXPECT_EQ(model.dataSocket(), ZYT_INVALID_SOCK);
    std::string name;
    model.Establish(name);
    const ZYTSOCKET former = model.dataSocket();
    model.Establish(name);
    EXPECT_TRUE(isClosed(former));
    EXPECT_FALSE(isClosed(model.dataSocket()));
}

TEST_F(ZytSetup, AModelThatCannotListenSaysSoEveryTime)
{
    EXPECT_EQ(failureOf([] {
                  ZytModel("127.0.0.1", 5000, {{"adapter", "127.0.0.1"}});
              }),
              "argument: Only caller and listener modes supported");

    const LoopbackSocket taken;
    ZytModel model("127.0.0.1", taken.address().port(), {{"mode", "listener"}});
    std::string name;
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_THAT(failureOf([&] { model.Establish(name); }), HasSubstr("error: zyt_bind: "));
}

} // namespace
} // namespace zyt::test

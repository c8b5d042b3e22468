// Configuration texts: their syntax, what the FEC filter accepts, and what two peers make of them.
#include "tests/filter/filter_link.h"

namespace zyt::test {
namespace {

using Parameters = std::map<std::string, std::string>;

TEST(FilterConfig, ParsesTypeAndParameters)
{
    // A repeated key takes the later value, but an empty value leaves the earlier one standing.
    // Spaces are kept as part of the key, and a key may be empty.
    const std::pair<const char*, Parameters> cases[] = {
        {"fec", {}},
        {"fec,cols:10,rows:5", {{"cols", "10"}, {"rows", "5"}}},
        {"fec,cols:10,cols:4", {{"cols", "4"}}},
        {"fec,cols:10,cols:", {{"cols", "10"}}},
        {"fec, cols:10,:x", {{" cols", "10"}, {"", "x"}}},
    };
    for (const auto& [text, parameters] : cases) {
        SCOPED_TRACE(text);
        ZytFilterConfig config;
        const PacketFilter::Factory* factory = nullptr;
        ASSERT_TRUE(ParseFilterConfig(text, config, &factory));
        EXPECT_EQ(config.parameters, parameters);
        EXPECT_EQ(config.extra_size, 4);
        EXPECT_EQ(factory->defaultConfig(), "fec,rows:1,layout:staircase,arq:onreq");
        EXPECT_TRUE(PacketFilter::IsBuiltin(config.type));
    }
}

TEST(FilterConfig, RefusesMalformedTextsAndUnknownTypes)
{
    // Each text breaks one rule: no type, an empty parameter, a parameter without a colon or with
    // two, or a type in the wrong case.
    for (const char* text : {"", "fec,", "fec,,cols:4", "fec,cols", "fec,cols:4:5", "FEC,cols:4", ",cols:4"}) {
        ZytFilterConfig config;
        EXPECT_FALSE(ParseFilterConfig(text, config)) << text;
    }

    // The option's error message quotes the type.
    ZytFilterConfig config;
    // The text fails twice, by its type and by the parameter without a colon, and the type must be
    // filled in all the same.
    EXPECT_FALSE(ParseFilterConfig("other,cols", config));
    EXPECT_EQ(config.type, "other");
    EXPECT_FALSE(PacketFilter::IsBuiltin("other"));
}

// Parsing succeeds for all of these; the faults belong to verifyConfig. Texts with two faults fix
// the order of its checks: layout, cols, rows, arq, then unknown parameters.
TEST(FecConfig, NamesTheFirstFault)
{
    const char* const badCols = "at least 'cols' must be specified and > 1";
    const char* const badRows = "'rows' must be >=1 or negative < -1";
    const char* const tooWide = "'cols' must be <= 255 unless 'rows' is 1";
    const char* const tooLarge = "'cols' times 'rows' must be <= 65536";
    // The limits are met from both sides: 255 times 257 is 65535 and passes, 255 times 258 is
    // 65790 and does not. 4294967298 is 2^32 + 2, which would pass as 2 if cut to 32 bits, and
    // -2147483648 has no positive counterpart in an int.
    const std::pair<const char*, std::string> cases[] = {
        {"fec", ""},
        {"fec,cols: 5,rows:-2x,layout:even,arq:never", ""},
        {"fec,cols:255,rows:257", ""},
        {"fec,cols:65536", ""},
        {"fec,cols:1,layout:odd", "value for 'layout' must be 'even' or 'staircase'"},
        {"fec,cols:1,rows:0", badCols},
        {"fec,cols:x", badCols},
        {"fec,rows:0,arq:x", badRows},
        {"fec,rows:-1", badRows},
        {"fec,arq:NEVER,x:1", "'arq' value 'NEVER' invalid. Allowed: never, onreq, always"},
        {"fec,Cols:4", "Extra parameters. Allowed only: cols, rows, layout, arq"},
        {"fec,cols:256,rows:2", tooWide},
        {"fec,cols:256,rows:-2", tooWide},
        {"fec,cols:255,rows:258", tooLarge},
        {"fec,cols:4294967298", tooLarge},
        {"fec,cols:2,rows:-2147483648", tooLarge},
        {"fec,cols:2,rows:-99999999999999999999", tooLarge},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        ZytFilterConfig config;
        const PacketFilter::Factory* factory = nullptr;
        ASSERT_TRUE(ParseFilterConfig(text, config, &factory));
        std::string error;
        // The return value and the error text have to agree: success leaves the text empty.
        EXPECT_EQ(factory->verifyConfig(config, error), expected.empty());
        EXPECT_EQ(error, expected);
    }
}

TEST(FecConfig, SetUpDecidesWhoAsksForLosses)
{
    const std::optional<ArqLevel> refused;
    // A bare "fec" passes verifyConfig but is refused here for want of cols. Without a payload
    // size the level is Always, whatever the text asks for. 65536 times 65536 is 2^32, zero in 32
    // bits, and must still be refused. Against the buffer of 100, a matrix of 50 passes and one of
    // 51 does not, while a single row may take all 100.
    const struct {
        const char* text;
        int payloadSize;
        std::optional<ArqLevel> level;
    } cases[] = {
        {"fec,cols:4", 1316, ArqLevel::OnRequest},
        {"fec", 1316, refused},
        {"fec,cols:4,arq:never", 1316, ArqLevel::Never},
        {"fec,cols:4,arq:always", 1316, ArqLevel::Always},
        {"fec,cols:4,arq:onreq", 0, ArqLevel::Always},
        {"fec,cols:4,arq:never", 0, ArqLevel::Always},
        {"other,cols:4", 1316, refused},
        {"fec,cols:65536,rows:65536", 1316, refused},
        // The receiver buffer has 100 packets.
        {"fec,cols:10,rows:5", 1316, ArqLevel::OnRequest},
        {"fec,cols:17,rows:-3", 1316, refused},
        {"fec,cols:100", 1316, ArqLevel::OnRequest},
        {"fec,cols:101", 1316, refused},
    };
    CUnitQueue pool;
    // One filter serves all cases, so a refused text must also undo the set-up that an earlier
    // case left behind.
    PacketFilter filter;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        const ZytFilterInitializer init{.payload_size = test.payloadSize, .receive_buffer_packets = 100};
        EXPECT_EQ(filter.configure(init, pool, test.text), test.level.has_value());
        EXPECT_EQ(static_cast<bool>(filter), test.level.has_value());
        EXPECT_EQ(filter.arqLevel(), test.level.value_or(ArqLevel::Always));
    }
}

TEST(FilterNegotiation, MergesOrRejects)
{
    enum Side { Responder, Initiator };
    const std::string rejected;
    // The merged text lists its parameters in alphabetical order, with the defaults filled in for
    // those that neither side gave.
    const std::string complete = "fec,arq:onreq,cols:10,layout:staircase,rows:4";
    // Leading zeros lengthen the text without changing the number, which allows a length to be hit
    // to the byte. With 19 zeros the merged text is 14 + 26 + 17 + 7 = 64 bytes long.
    const auto padded = [](size_t zeros) { return "cols:" + std::string(zeros, '0') + "10"; };
    // On a conflict outside a rendezvous the responder rejects, while the initiator takes the
    // peer's value, as with cols 8 over 10, and adds no defaults. In a rendezvous even the same
    // parameters in another order are rejected. The case with 44 zeros has a peer text of 55
    // bytes; only merging in arq:never takes it to 65.
    const struct {
        std::string own;
        std::string peer;
        Side side;
        bool rendezvous;
        std::string result;
    } cases[] = {
        {"", "fec,rows:4,cols:10", Responder, false, "fec,rows:4,cols:10"},
        {"", "fec,rows:4,cols:10", Initiator, true, "fec,rows:4,cols:10"},
        {"fec,cols:10", "fec,rows:4", Responder, false, complete},
        {"fec,cols:10", "fec,cols:8", Responder, false, rejected},
        {"fec,cols:10,arq:never", "fec,rows:4,cols:8", Initiator, false, "fec,arq:never,cols:8,rows:4"},
        {"", "other", Responder, false, rejected},
        {"fec,", "fec", Initiator, false, rejected},
        {"", "fec,type:other", Responder, false, rejected},
        {"", "fec,type:adaptive", Responder, false, "fec,type:adaptive"},
        {"", "fec,type:fec", Responder, false, "fec,type:fec"},
        // 64 bytes, and one more.
        {"fec", "fec," + padded(19), Responder, false, "fec,arq:onreq," + padded(19) + ",layout:staircase,rows:1"},
        {"fec", "fec," + padded(20), Responder, false, rejected},
        {"fec,arq:never", "fec," + padded(44), Initiator, false, rejected},
        // A rendezvous: the request, the request again, the response, the response again.
        {"fec,rows:4,cols:10", "fec,rows:4,cols:10", Responder, true, complete},
        {complete, "fec,rows:4,cols:10", Responder, true, complete},
        {"fec,rows:4,cols:10", complete, Initiator, true, complete},
        {complete, complete, Initiator, true, complete},
        {"fec,rows:4,cols:10", "fec,cols:10,rows:4", Responder, true, rejected},
        {"fec,cols:10", complete, Initiator, true, rejected},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.own + " meets " + test.peer);
        const auto agreed = negotiateFilter(test.own, test.peer, test.side == Initiator, test.rendezvous);
        // No agreement is compared as `rejected`, so one column of the table covers both outcomes.
        EXPECT_EQ(agreed ? agreed->text : rejected, test.result);
        EXPECT_TRUE(!agreed || agreed->extraSize == 4);
    }
}

} // namespace
} // namespace zyt::test

// What the FEC filter rebuilds and what it reports, over links that lose, reorder and duplicate.
#include "tests/filter/filter_link.h"

#include <algorithm>
#include <random>
#include <thread>

namespace zyt::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

struct Shape {
    int cols;
    int rows;
    const char* layout;

    // The sign of rows only says whether rows have parity of their own, so the size takes the
    // absolute value.
    int matrix() const { return cols * std::abs(rows); }
    // A single row has no columns to stagger, whatever its layout says. The string_view makes this
    // a comparison of text, not of pointers.
    bool isStaircase() const { return rows != 1 && layout == std::string_view("staircase"); }
    std::string text() const
    {
        return "fec,cols:" + std::to_string(cols) + ",rows:" + std::to_string(rows) + ",layout:" + layout;
    }
};

constexpr Shape SHAPES[] = {
    {2, 1, "even"},       {10, 1, "staircase"}, {300, 1, "even"},    {4, -3, "even"},
    {5, -3, "staircase"}, {3, 3, "even"},       {10, 5, "even"},     {255, 2, "even"},
    {2, 2, "staircase"},  {10, 5, "staircase"}, {3, 7, "staircase"},
};

constexpr int PACKETS = 3000;
/// The streams cross the wrap, and not at the edge of a group.
constexpr LinkOptions WRAPPING{.firstSeq = MAX_SEQ_NO - 1000};

bool chance(std::mt19937& random, double probability)
{
    // The generator yields 32-bit values, so the probability is scaled to their maximum; 0 never
    // succeeds.
    return random() < probability * std::mt19937::max();
}

Wire withLoss(Wire wire, double loss, std::mt19937& random)
{
    // FEC packets are lost as readily as data packets.
    std::erase_if(wire, [&](const WirePacket&) { return chance(random, loss); });
    return wire;
}

Indexes without(Indexes all, const Indexes& some)
{
    std::erase_if(all, [&](int index) { return some.contains(index); });
    return all;
}

/// The data packets among the first `count` that are not on the wire.
Indexes missingFrom(const FilterLink& link, const Wire& wire, int count)
{
    Indexes missing = indexes(0, count - 1);
    for (const WirePacket& packet : wire)
        if (!packet.isFec())
            missing.erase(link.indexOf(packet.seq()));
    return missing;
}

/// Takes out of `missing` every packet that is the only one missing from a group, for as long as there is one.
void solve(const std::vector<Indexes>& groups, Indexes& missing)
{
    // One repair can enable another: with 0 and 1 missing, the row 0, 1, 2 is stuck until a column
    // gives back 1. The passes go on until one changes nothing, and an empty set needs none.
    for (size_t before = 0; before != missing.size();) {
        before = missing.size();
        for (const Indexes& group : groups) {
            const auto isMissing = [&](int index) { return missing.contains(index); };
            if (std::count_if(group.begin(), group.end(), isMissing) == 1)
                missing.erase(*std::find_if(group.begin(), group.end(), isMissing));
        }
    }
}

/// What the FEC packets on the wire cannot give back. In a staircase one repair can hang on another without end, so
/// a group counts only until data arrives from the second matrix after the one in which it begins.
Indexes beyondRepair(const FilterLink& link, const Shape& shape, const Wire& wire, Indexes missing)
{
    std::vector<Indexes> groups;
    for (const WirePacket& packet : wire) {
        const int index = link.indexOf(packet.seq());
        if (!packet.isFec()) {
            // With a matrix of 50, data packet 120 gives (2 - 1) * 50 = 50, so groups that begin
            // before 50 are dropped. In the first matrix the result is negative, below any member
            // of a complete group.
            const int oldest = (index / shape.matrix() - 1) * shape.matrix();
            std::erase_if(groups, [&](const Indexes& group) { return *group.begin() < oldest; });
            continue;
        }
        const bool isRow = packet.payload[0] == '\xFF';
        Indexes& group = groups.emplace_back();
        // An FEC packet carries the number of its group's last member, so the members are counted
        // backwards. With 5 columns and 3 rows, a column that ends at 16 holds 16, 11 and 6.
        for (int member = 0; member < (isRow ? shape.cols : std::abs(shape.rows)); ++member)
            group.insert(index - member * (isRow ? 1 : shape.cols));
        // Solving has to happen at each FEC packet and not once at the end, because groups expire
        // as the wire moves on.
        solve(groups, missing);
    }
    return missing;
}

/// Enough sound packets behind a stream for the receiver to finish with it.
void appendQuietTail(FilterLink& link, const Shape& shape, Wire& wire)
{
    const Wire tail = link.stream(3 * shape.matrix());
    wire.insert(wire.end(), tail.begin(), tail.end());
}

TEST(FecRepair, RebuildsExactlyWhatParityGivesAndReportsTheRest)
{
    for (const Shape& shape : SHAPES) {
        for (const double loss : {0.01, 0.08}) {
            SCOPED_TRACE(shape.text() + " losing " + std::to_string(loss));
            std::mt19937 random(1);
            FilterLink link(shape.text(), WRAPPING);
            // Loss is applied before the tail is added, so the tail arrives whole and can push
            // every open group to its end.
            Wire wire = withLoss(link.stream(PACKETS), loss, random);
            appendQuietTail(link, shape, wire);
            link.deliver(wire);

            const Indexes missing = missingFrom(link, wire, PACKETS);
            const Indexes hopeless = beyondRepair(link, shape, wire, missing);
            EXPECT_EQ(link.repaired(), without(missing, hopeless));
            // In this layout a packet may be reported first and rebuilt from a row afterwards, so
            // the rebuilt ones are taken out before comparing.
            if (shape.isStaircase() && shape.rows > 0) {
                // A column's losses are asked for without waiting for the rows that cross its end.
                EXPECT_EQ(without(link.reported(), link.repaired()), hopeless);
            } else {
                EXPECT_EQ(link.reported(), hopeless);
            }

            EXPECT_EQ(link.total.extra, std::count_if(wire.begin(), wire.end(), std::mem_fn(&WirePacket::isFec)));
            EXPECT_EQ(link.total.supplied, std::ssize(link.rebuilt));
            EXPECT_EQ(link.total.lost, std::ssize(link.reported()));
            // Rebuilt packets borrow units from the pool, and all of them must be back once the
            // stream is through.
            EXPECT_EQ(link.pool.usedCount(), 0);
        }
    }
}

TEST(FecRepair, NoLossGoesUnnoticedAndNoRepairIsWrongInChaos)
{
    for (const Shape& shape : SHAPES) {
        SCOPED_TRACE(shape.text());
        std::mt19937 random(2);
        FilterLink link(shape.text(), WRAPPING);
        const auto upToMatrices = [&](int matrices) {
            return static_cast<int>(random() % (matrices * shape.matrix()));
        };

        Wire wire;
        // Skipped packets never enter `sent`, so the loop counts packets that were really fed.
        while (std::ssize(link.sent) < PACKETS) {
            link.send(wire, 1 + random() % 64);
            if (chance(random, 0.05))
                wire.push_back(wire[wire.size() - 1 - random() % std::min<size_t>(wire.size(), 40)]);
            // About three in a thousand steps open a gap, half of them under 2 matrices and half
            // under 14, so both small and large jumps of the window occur.
            if (chance(random, 0.003))
                link.skip(upToMatrices(chance(random, 0.5) ? 2 : 14));
        }
        // Starting at 8 keeps the index in range, since a packet is swapped with one at most 7
        // places before it.
        for (size_t at = 8; at < wire.size(); ++at)
            if (chance(random, 0.1))
                std::swap(wire[at], wire[at - random() % 8]);
        wire = withLoss(wire, 0.1, random);
        // With skips the last index runs ahead of the number of packets sent, so the count comes
        // from the highest index.
        const int count = link.sent.rbegin()->first + 1;
        appendQuietTail(link, shape, wire);
        link.deliver(wire);

        // Skipped packets count as missing too, so they have to be reported. Whatever was rebuilt
        // is compared with its original inside repaired().
        EXPECT_THAT(without(without(missingFrom(link, wire, count), link.repaired()), link.reported()), IsEmpty());
    }
}

TEST(FecRepair, DuplicatesDoNotCancelEachOtherOut)
{
    FilterLink link("fec,cols:3");
    const Wire wire = link.stream(3);
    // wire[3] is the parity of packets 0 to 2. Parity is an exclusive or, so adding a packet twice
    // would remove it again. Packet 1 is rebuilt when 2 arrives, before its own late arrival.
    link.deliver({wire[3], wire[0], wire[3], wire[0], wire[2], wire[1]});
    EXPECT_THAT(link.repaired(), ElementsAre(1));
}

TEST(FecRepair, TenByFiveLeavesUnderAThousandthOfTwoPercentLoss)
{
    constexpr int count = 20'000;
    std::mt19937 random(3);
    FilterLink link("fec,cols:10,rows:5,arq:never");
    const Wire wire = withLoss(link.stream(count), 0.02, random);
    link.deliver(wire);

    const Indexes missing = missingFrom(link, wire, count);
    // Two percent of 20000 is about 400 lost packets. More than 333 must be missing, so that the
    // limit of fewer than 20 left over means something.
    EXPECT_GT(missing.size(), count / 60);
    EXPECT_LT(without(missing, link.repaired()).size(), count / 1000);
}

TEST(FecRepair, ReportsALossOnceItsGroupsHaveHadTheirChance)
{
    // The first `reportedBy` packets must raise no report and the very next one must raise them
    // all. Numbers start at 100, so packets 1 and 2 become the single range 101..102, while 1 and
    // 3 stay two ranges.
    const struct {
        const char* text;
        Indexes lost;
        int reportedBy;
        std::vector<SeqRange> ranges;
    } cases[] = {
        {"fec,cols:4", {1, 2}, 8, {{101, 102}}},
        {"fec,cols:4", {1, 3}, 8, {{101, 101}, {103, 103}}},
        {"fec,cols:3,rows:3,layout:even", {0, 1, 3, 4}, 9, {{100, 101}, {103, 104}}},
        // Column 1 of this staircase is 6, 11, 16; packet 18 begins the next column 3.
        {"fec,cols:5,rows:-3", {6, 11}, 18, {{106, 106}, {111, 111}}},
        // These lie above the first columns.
        {"fec,cols:5,rows:3", {1, 2}, 15, {{101, 102}}},
        {"fec,cols:5,rows:-3", {7}, 15, {{107, 107}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        FilterLink link(test.text);
        link.deliver(link.stream(test.reportedBy), test.lost);
        EXPECT_THAT(link.losses, IsEmpty());
        link.deliver(link.stream(1));
        EXPECT_EQ(link.losses, test.ranges);
        // Sixty further packets show that nothing is reported a second time.
        link.deliver(link.stream(60));
        EXPECT_EQ(link.losses, test.ranges);
    }
}

TEST(FecRepair, ReportsABurstOfAnyLengthAndThenRepairsAgain)
{
    for (const Shape& shape : SHAPES) {
        for (const int matrices : {3, 4, 6, 13}) {
            SCOPED_TRACE(shape.text() + " losing matrices: " + std::to_string(matrices));
            FilterLink link(shape.text(), WRAPPING);
            link.deliver(link.stream(shape.matrix()));
            // The burst goes through the sender, so that its numbering and groups advance, but
            // nothing of it reaches the receiver.
            link.stream(matrices * shape.matrix());
            // The first packet after the burst. One more loss, `cols` further on, shows that
            // repair works again from the new position.
            const int resumed = (1 + matrices) * shape.matrix();
            link.deliver(link.stream(3 * shape.matrix()), {resumed + shape.cols});

            // A staircase can repair the very end of the burst.
            const Indexes repaired = link.repaired();
            EXPECT_EQ(without(link.reported(), repaired), without(indexes(shape.matrix(), resumed - 1), repaired));
            EXPECT_THAT(repaired, testing::Contains(resumed + shape.cols));
        }
    }
}

TEST(FecRepair, WarnsOfALargeDropAndOfNothingOnASoundLink)
{
    // The stream breaks off after packet 23 and resumes at 424, which is number 524. Rows of 4
    // restart there, while the groups of 8 restart one matrix earlier, at 516. The shift of 408 is
    // a multiple of both sizes.
    const std::pair<const char*, const char*> cases[] = {
        {"fec,cols:4", "Resetting row groups. Base: %116 -> %524(shift by 408)"},
        {"fec,cols:4,rows:2", "Resetting all groups. Base: %108 -> %516(shift by 408)"},
    };
    for (const auto& [text, warning] : cases) {
        testing::internal::CaptureStderr();
        FilterLink link(text);
        link.deliver(link.stream(24));
        link.skip(400);
        link.deliver(link.stream(24));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_THAT(log, testing::HasSubstr(std::string("FEC: LARGE DROP detected! ") + warning));
        // A single line break means that neither the sound stretches nor the recovery logged
        // anything.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
}

TEST(FecRepair, OnlyOnRequestHandsLossesBack)
{
    for (const std::string arq : {"never", "always"}) {
        FilterLink link("fec,cols:4,arq:" + arq);
        // Packets 1 and 2 share a row and cannot be rebuilt, yet with these two settings the
        // caller hears nothing of them.
        link.deliver(link.stream(40), {1, 2, 9});
        EXPECT_THAT(link.repaired(), ElementsAre(9));
        EXPECT_THAT(link.losses, IsEmpty());
    }
}

TEST(FecRepair, KeepsItsGridRoundTheWholeCircleOfNumbers)
{
    // 2^31 is no multiple of the matrix size.
    FilterLink link("fec,cols:5,rows:3,arq:never");
    int32_t seq = link.seqOf(0);
    for (int jump = 0; jump < 20; ++jump) {
        // Twenty jumps of 500000003 go round the 2^31 numbers more than four times, and each lands
        // at a different place in the circle.
        seq = SeqNoTools::add(seq, 500'000'003);
        Wire wire;
        for (int index = 0; index < 40; ++index, seq = SeqNoTools::next(seq)) {
            Bytes payload = randomBytes(16, index);
            CPacket packet;
            // The header is written directly because feed() would number the packets without a
            // gap.
            packet.header() = {static_cast<uint32_t>(seq), makeMsgWord(PB_SOLO, false, 1), 0, 0};
            packet.setPayload(payload.data(), payload.size());
            link.sender.feedSource(packet);
            // Two neighbours in one row of five are more than its parity can give back, so the
            // columns have to be in the right place too.
            if (index != 20 && index != 21)
                wire.push_back(WirePacket::of(packet));
            link.packDueFec(wire);
        }
        // Indexes can come round again after a lap, and a leftover entry would look like a packet
        // rebuilt twice.
        link.rebuilt.clear();
        link.deliver(wire);
        ASSERT_EQ(link.rebuilt.size(), 2U) << "jump " << jump;
        EXPECT_EQ(link.rebuilt.begin()->second.payload, randomBytes(16, 20));
    }
}

TEST(FecRepair, RebuildsNoMoreBytesThanBothSidesCover)
{
    for (const LinkOptions options : {LinkOptions{.senderPayload = 32}, LinkOptions{.receiverPayload = 32}}) {
        FilterLink link("fec,cols:2", options);
        Wire wire;
        // Packet 0 has 33 bytes, one more than the smaller side covers, so it is reported. Packet
        // 2 has exactly 32 and is rebuilt, although its partner 3 is longer than the covered part.
        for (const size_t length : {33, 10, 32, 60, 1, 1, 1, 1})
            link.send(wire, length);
        link.deliver(wire, {0, 2});
        EXPECT_THAT(link.repaired(), ElementsAre(2));
        EXPECT_THAT(link.reported(), ElementsAre(0));
    }
}

TEST(FecRepair, NeverPassesOffAPieceAsAWholeMessage)
{
    // Two rows of four whole messages, but for one of two pieces at 1 and 2 where `split`. Only columns repair, and
    // losing 5 as well leaves column 1, the predecessor of 2, beyond repair.
    const LinkOptions live{.senderPayload = 1452, .receiverPayload = 1452};
    const LinkOptions smallMss{.maxPayload = 64};
    // With 56 covered bytes against a maximum of 64, packet 2 is rebuilt although its predecessor
    // is lost; with 64 against 64 it is not.
    const LinkOptions smallMssAndPayload{.senderPayload = 56, .maxPayload = 64};
    const LinkOptions file{.live = false};
    const struct {
        LinkOptions options;
        bool split;
        Indexes lost;
        Indexes repaired;
    } cases[] = {
        {smallMss, true, {1}, {}},
        {smallMss, true, {2}, {}},
        {smallMss, true, {1, 2}, {}},
        {file, true, {1, 2}, {}},
        {smallMss, true, {0, 3}, {0, 3}},
        {smallMss, false, {1, 2, 5}, {}},
        {smallMssAndPayload, false, {1, 2, 5}, {2}},
        {live, false, {1, 2, 5}, {2}},
        // Packet 4 has to wait for 3, whose column ends later.
        {file, false, {3, 4}, {3, 4}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(&test - cases);
        FilterLink link("fec,cols:4,rows:-2,layout:even", test.options);
        Wire wire;
        link.send(wire, 20);
        // The first of two pieces fills the packet to the maximum payload, as a split message
        // would.
        link.send(wire, test.split ? test.options.maxPayload : 20, test.split ? PB_FIRST : PB_SOLO);
        link.send(wire, 20, test.split ? PB_LAST : PB_SOLO);
        // The columns pair 0 with 4 up to 3 with 7; packet 8 opens the next matrix.
        for (int index = 3; index <= 8; ++index)
            link.send(wire, 20);
        link.deliver(wire, test.lost);

        EXPECT_EQ(link.repaired(), test.repaired);
        // A packet that parity could restore but that may be a piece is reported like any other
        // loss.
        EXPECT_EQ(link.reported(), without(test.lost, test.repaired));
    }
}

TEST(FecRepair, KnowsThePiecesOnEitherSideOfTheWindowsEdge)
{
    FilterLink link("fec,cols:2,rows:2,layout:even");
    Wire wire;
    // The message in 3 and 4 lies across the border between two matrices of 4, the one in 6 and 7
    // inside the second.
    for (const PacketBoundary boundary : {PB_SOLO, PB_SOLO, PB_SOLO, PB_FIRST, PB_LAST, PB_SOLO, PB_FIRST, PB_LAST})
        link.send(wire, 20, boundary);
    // Each lost packet is the only one missing from its row, so parity alone would do; only the
    // neighbours' boundary flags forbid it.
    link.deliver(wire, {4, 6});
    EXPECT_THAT(link.repaired(), IsEmpty());
}

TEST(FecRepair, SendsAndReceivesOnTwoThreadsAtOnce)
{
    FilterLink link("fec,cols:4,rows:3");
    const Wire wire = link.stream(500);
    {
        // The thread is joined at the end of the inner block, so the results are read only after
        // both sides are done.
        const std::jthread sending([&] {
            for (const auto& [index, original] : link.sent) {
                Bytes payload = original.payload;
                CPacket packet;
                packet.header() = original.header;
                packet.setPayload(payload.data(), payload.size());
                // The receiving filter is fed as a sender too, so both directions of one filter
                // run at once.
                link.receiver.feedSource(packet);
                // Takes every FEC packet that is due and drops it; only the receiving side is
                // checked.
                while (link.receiver.packControlPacket(original.seq(), EK_NOENC, packet)) {
                }
            }
        });
        link.deliver(wire, {20, 21, 300});
    }
    EXPECT_THAT(link.repaired(), ElementsAre(20, 21, 300));
}

} // namespace
} // namespace zyt::test

#include "zytcore/buffer/loss_lists.h"

#include "tests/buffer/fixtures.h"

#include <set>

namespace zyt::test {
namespace {

constexpr uint32_t RANGE = 0x80000000;

/// The models count from 0, with no wrap.
int32_t seq(int index)
{
    return SeqNoTools::add(NEAR_WRAP, index);
}

int insertAll(std::set<int>& model, int first, int last)
{
    int added = 0;
    for (int index = first; index <= last; ++index)
        added += model.insert(index).second;
    return added;
}

std::vector<uint32_t> report(const CRcvLossList& list, size_t limit = 1000)
{
    std::vector<uint32_t> words(limit);
    words.resize(list.getLossArray(words));
    return words;
}

std::vector<uint32_t> report(const std::set<int>& model)
{
    std::vector<uint32_t> words;
    for (const int index : model) {
        if (!model.contains(index + 1))
            words.push_back(seq(index));
        else if (!model.contains(index - 1))
            words.push_back(seq(index) | RANGE);
    }
    return words;
}

TEST(SenderLossList, AgreesWithAPlainSetAcrossTheWrap)
{
    Dice dice(1);
    CSndLossList list;
    std::set<int> model;
    for (int step = 0; step < 30'000; ++step) {
        const int first = dice.between(0, 200);
        if (dice.percent(30)) {
            const int last = first + dice.between(0, dice.percent(10) ? 60 : 3);
            ASSERT_EQ(list.insert(seq(first), seq(last)), insertAll(model, first, last));
        } else if (dice.percent(5)) {
            list.removeUpTo(seq(first));
            model.erase(model.begin(), model.upper_bound(first));
        } else {
            ASSERT_EQ(list.popLostSeq(), model.empty() ? -1 : seq(model.extract(model.begin()).value()));
        }
        ASSERT_EQ(list.getLossLength(), std::ssize(model));
    }
}

TEST(ReceiverLossList, AgreesWithAPlainSetAcrossTheWrap)
{
    Dice dice(2);
    CRcvLossList list;
    std::set<int> model;
    for (int step = 0; step < 10'000; ++step) {
        const int first = dice.between(0, 200);
        const int last = first + dice.between(0, dice.percent(10) ? 100 : 3);
        ASSERT_EQ(list.find(seq(first), seq(last)), model.lower_bound(first) != model.upper_bound(last));
        if (dice.percent(25)) {
            list.insert(seq(first), seq(last));
            insertAll(model, first, last);
        } else if (dice.percent(40)) {
            list.remove(seq(first), seq(last));
            model.erase(model.lower_bound(first), model.upper_bound(last));
        } else {
            ASSERT_EQ(list.remove(seq(first)), model.erase(first) == 1);
        }
        ASSERT_EQ(list.getLossLength(), std::ssize(model));
        ASSERT_EQ(list.getFirstLostSeq(), model.empty() ? -1 : seq(*model.begin()));
        ASSERT_EQ(report(list), report(model));
    }
}

TEST(SenderLossList, RefusesRangesThatNoBufferCouldHold)
{
    const std::pair<SeqRange, const char*> cases[] = {
        {{-5, 3}, "IPE: Tried to insert negative seqno -5:3 into sender's loss list. Ignoring."},
        {{5, 4}, "IPE: Tried to insert too big range of seqno: 2147483648. Ignoring. seqno 5:4"},
        {{0, 1 << 30}, "too big range"},
        {{1000'000'000, 1000'000'001},
         "IPE: New loss record is too far from the first record. Ignoring. First loss seqno 10, insert seqno "
         "1000000000:1000000001"},
        {{1200'000'000, 1200'000'000}, "IPE: New loss record is too old. Ignoring. First loss seqno 10, insert"},
        {{10 + (1 << 30), 10 + (1 << 30)}, "Ignoring."},
    };
    LogText log;
    CSndLossList list;
    list.insert(10, 12);
    for (const auto& [range, text] : cases) {
        EXPECT_EQ(list.insert(range.first, range.last), 0);
        EXPECT_THAT(log.take(), testing::HasSubstr(text));
    }
    list.removeUpTo(-1);
    list.removeUpTo(1200'000'000);
    EXPECT_EQ(list.insert(11, 100'000'009), 99'999'997);
    EXPECT_EQ(list.popLostSeq(), 10);
}

TEST(ReceiverLossList, HostileRangesCostNoMoreThanTheRangesHeld)
{
    LogText log;
    CRcvLossList list;
    list.insert(10, 12);
    list.insert(1 << 20, 1 << 28);
    list.insert(1200'000'000, 1200'000'001);
    EXPECT_THAT(log.take(),
                testing::HasSubstr("IPE: new LOSS %(1200000000-1200000001) PREDATES HEAD %10 -- REJECTING"));

    list.remove(11, 10);
    list.remove(-7, 11);
    EXPECT_FALSE(list.remove(10 + (1 << 30)));
    EXPECT_THAT(report(list), testing::ElementsAre(10 | RANGE, 12, 1 << 20 | RANGE, 1 << 28));
    for (int i = 0; i < 1000; ++i)
        list.remove(11, 1000'000'000);
    EXPECT_THAT(report(list), testing::ElementsAre(10));
}

TEST(ReceiverLossList, ReportsWhileTwoWordsOfRoomAreLeft)
{
    CRcvLossList list;
    list.insert(4, 8);
    list.insert(10, 10);
    const size_t wordsForLimit[] = {0, 0, 2, 2, 3};
    for (size_t limit = 0; limit < std::size(wordsForLimit); ++limit)
        EXPECT_EQ(report(list, limit).size(), wordsForLimit[limit]) << limit;
}

TEST(FreshLoss, RevokesNumbersAndRanges)
{
    // The record is 98 to 102, which straddles the wrap.
    const struct {
        int low;
        std::optional<int> high;
        RevokeResult result;
        int first = 98;
        int last = 102;
    } cases[] = {
        {97, {}, REVOKE_NONE},         {98, {}, REVOKE_SHRUNK, 99},
        {100, {}, REVOKE_SPLIT},       {102, {}, REVOKE_SHRUNK, 98, 101},
        {103, {}, REVOKE_NONE},        {90, 97, REVOKE_NONE},
        {90, 100, REVOKE_SHRUNK, 101}, {99, 99, REVOKE_SHRUNK, 100},
        {90, 102, REVOKE_DELETE},      {103, 110, REVOKE_DELETE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        CRcvFreshLoss loss(seq(98), seq(102), 3, T0);
        EXPECT_EQ(c.high ? loss.revoke(seq(c.low), seq(*c.high)) : loss.revoke(seq(c.low)), c.result);
        EXPECT_EQ(loss.first, seq(c.first));
        EXPECT_EQ(loss.last, seq(c.last));
    }
    EXPECT_EQ(CRcvFreshLoss(5, 5, 3, T0).revoke(5), REVOKE_DELETE);
}

} // namespace
} // namespace zyt::test

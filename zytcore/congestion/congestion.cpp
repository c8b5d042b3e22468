/*
 * Maps a controller name to its factory, keeps the choice, and owns the controller made from it.
 * select() must succeed before configure(), which builds the controller with the host; Check()
 * then reaches it and throws while there is none. dispose() keeps the choice, so a later
 * configure() can build again.
 */
#include "zytcore/congestion/congestion.h"

#include "zytcore/congestion/file.h"
#include "zytcore/congestion/live.h"
#include "zytcore/runtime/errors.h"

#include <algorithm>

namespace zyt {

constinit const std::array<ZytCongestion::Row, 2> ZytCongestion::congctls{{
    {"live", Creator<LiveCC>::Create},
    {"file", Creator<FileCC>::Create},
}};

namespace {

const ZytCongestion::Row* findRow(std::string_view name)
{
    const auto& rows = ZytCongestion::congctls;
    const auto* row = std::find_if(rows.begin(), rows.end(), [&](const auto& each) { return each.name == name; });
    return row == rows.end() ? nullptr : row;
}

} // namespace

ZytCongestion::ZytCongestion() = default;
ZytCongestion::~ZytCongestion() = default;

bool ZytCongestion::exists(std::string_view name)
{
    return findRow(name) != nullptr;
}

bool ZytCongestion::select(std::string_view name)
{
    // An unknown name also clears an earlier choice, so configure() then returns false.
    row_ = findRow(name);
    return row_ != nullptr;
}

bool ZytCongestion::configure(CongestionHost& host, sync::TimePoint now)
{
    if (!row_)
        return false;
    controller_ = row_->create(host, now);
    return true;
}

void ZytCongestion::dispose()
{
    controller_.reset();
}

ZytCongestionControlBase& ZytCongestion::Check() const
{
    if (!controller_)
        throw CUDTException(MAJ_CONNECTION, MIN_NO_CONNECTION, 0);
    return *controller_;
}

ZytCongestionControlBase::ZytCongestionControlBase(CongestionHost& parent)
    : parent_(parent), windowMaxSize_(parent.linkState().flowWindowSize)
{}

int64_t ZytCongestionControlBase::updateNAKInterval(int64_t nakInterval, int receiveSpeed, int64_t lossLength) const
{
    // Adds the time that the lost packets take at the present speed: 50 of them at 10,000 packets
    // a second add 5,000 µs.
    return receiveSpeed > 0 ? nakInterval + lossLength * 1'000'000 / receiveSpeed : nakInterval;
}

} // namespace zyt

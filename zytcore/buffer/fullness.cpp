// The moving average of a buffer's fullness.
#include "zytcore/buffer/fullness.h"

#include <cmath>

namespace zyt {

int round_val(double value)
{
    return static_cast<int>(std::lround(value));
}

void AvgBufSize::update(sync::TimePoint now, const BufferFullness& sample)
{
    constexpr int64_t WINDOW_MS = 1000;
    const int64_t elapsedMs = sync::count_milliseconds(now - lastSample_);
    lastSample_ = now;

    // The sample stands for the time since the last one.
    const auto weight = static_cast<double>(elapsedMs < 0 || elapsedMs > WINDOW_MS ? WINDOW_MS : elapsedMs);
    const auto fold = [weight](double& average, int64_t value) {
        average = (average * (WINDOW_MS - weight) + static_cast<double>(value) * weight) / WINDOW_MS;
    };
    fold(packets_, sample.packets);
    fold(bytes_, sample.bytes);
    fold(spanMs_, sample.spanMs);
}

BufferFullness AvgBufSize::rounded() const
{
    return {round_val(packets_), std::llround(bytes_), round_val(spanMs_)};
}

} // namespace zyt

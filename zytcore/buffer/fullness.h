// How full a buffer is, and the moving average of that over about a second. Guarded by the buffer's owner.
#pragma once

#include "zytcore/runtime/clock.h"

#include <cstdint>

namespace zyt {

struct BufferFullness {
    int packets = 0;
    int64_t bytes = 0;
    int spanMs = 0;

    bool operator==(const BufferFullness&) const = default;
};

/// The nearest integer, halves away from zero.
int round_val(double value);

class AvgBufSize {
public:
    bool isTimeToUpdate(sync::TimePoint now) const { return now - lastSample_ >= SAMPLING_PERIOD; }
    void update(sync::TimePoint now, const BufferFullness& sample);
    BufferFullness rounded() const;

private:
    static constexpr std::chrono::milliseconds SAMPLING_PERIOD{25};

    sync::TimePoint lastSample_{};
    double packets_ = 0;
    double bytes_ = 0;
    double spanMs_ = 0;
};

} // namespace zyt

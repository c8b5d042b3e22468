// The clock, the network and the random source, as the library sees them in a fuzzer. The linker puts them in the
// place of the system's, so an input takes the same course every time, and an hour passes at no cost.
#pragma once

#include "fuzz/support/target.h"
#include "zytcore/runtime/clock.h"

#include <array>
#include <deque>

namespace zyt::fuzz {

struct World {
    sync::TimePoint now{1000s};
    std::minstd_rand random;
    /// The datagrams on their way to the even and to the odd port.
    std::array<std::deque<Bytes>, 2> inFlight;
};

/// Each input starts with a new one.
extern World world;

} // namespace zyt::fuzz

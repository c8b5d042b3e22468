// What each fuzzer defines, and the reading and writing of its inputs. A fuzzer has one thread.
#pragma once

#include "tests/support/datagram.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace zyt::fuzz {

using test::Bytes;

/// Ends the program, which makes libFuzzer keep the input.
inline void require(bool holds, const char* expectation)
{
    if (holds)
        return;
    std::fprintf(stderr, "Expected that %s.\n", expectation);
    std::abort();
}

/// Reads from the front. Past the end there are zeros, so every input means something.
class Input {
public:
    explicit Input(std::span<const char> bytes) : rest_(bytes) {}

    bool empty() const { return rest_.empty(); }

    /// Exactly as large as its contents, so that the sanitizer sees a read beyond them.
    Bytes take(size_t size)
    {
        const auto taken = rest_.first(std::min(size, rest_.size()));
        rest_ = rest_.subspan(taken.size());
        return {taken.begin(), taken.end()};
    }

    uint8_t byte()
    {
        if (empty())
            return 0;
        return static_cast<uint8_t>(std::exchange(rest_, rest_.subspan(1)).front());
    }

    /// Bytes after their length, which takes two.
    Bytes chunk()
    {
        const size_t high = byte() % 8;
        return take(high << 8 | byte());
    }

    std::string text()
    {
        const Bytes bytes = chunk();
        return {bytes.begin(), bytes.end()};
    }

    template <typename Array>
    const auto& among(const Array& choices)
    {
        return choices[byte() % std::size(choices)];
    }

private:
    std::span<const char> rest_;
};

/// Writes what Input reads.
struct Seed {
    template <typename... Byte>
    Seed& add(Byte... values)
    {
        (bytes.push_back(static_cast<char>(values)), ...);
        return *this;
    }

    template <typename Range>
    Seed& chunk(const Range& contents)
    {
        add(contents.size() >> 8, contents.size());
        bytes.insert(bytes.end(), contents.begin(), contents.end());
        return *this;
    }

    Bytes bytes;
};

/// Tries one input.
void run(Input input);
/// Valid inputs to start from. They are made by the code under test, and so cannot go stale.
std::vector<Seed> seeds();

} // namespace zyt::fuzz

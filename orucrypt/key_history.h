// What a receiver remembers of the keys that it has installed, in order to tell a late announcement from a new one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orucrypt {

/// The check values of the most recent keys. A check value does not reveal its key.
class KeyHistory {
public:
    static constexpr size_t CAPACITY = 8192;

    void add(uint64_t checkValue)
    {
        if (checkValues_.size() < CAPACITY)
            checkValues_.push_back(checkValue);
        else
            checkValues_[added_ % CAPACITY] = checkValue;
        ++added_;
    }

    [[nodiscard]] bool contains(uint64_t checkValue) const
    {
        return std::find(checkValues_.begin(), checkValues_.end(), checkValue) != checkValues_.end();
    }

    /// No key has been forgotten yet.
    [[nodiscard]] bool complete() const { return added_ <= CAPACITY; }

private:
    std::vector<uint64_t> checkValues_;
    uint64_t added_ = 0;
};

} // namespace orucrypt

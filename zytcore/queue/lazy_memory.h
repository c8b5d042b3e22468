// A buffer sized for the worst case, of which only the pages that get written take up memory.
#pragma once

#include <cstddef>

namespace zyt {

class LazyMemory {
public:
    /// Throws `std::bad_alloc`.
    explicit LazyMemory(size_t size);
    ~LazyMemory();
    LazyMemory(const LazyMemory&) = delete;
    LazyMemory& operator=(const LazyMemory&) = delete;

    char* data() const { return data_; }

private:
    char* data_;
    size_t size_;
};

} // namespace zyt

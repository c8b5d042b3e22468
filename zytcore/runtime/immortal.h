// Holder for the few objects that threads and exit handlers may still use while the process ends.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace zyt {

/// A T whose destructor never runs. Meant for a function-local `static` or `thread_local`, built at its first use.
template <typename T>
class Immortal {
public:
    template <typename... Args>
    explicit Immortal(Args&&... args)
        : object_(std::construct_at(reinterpret_cast<T*>(storage_), std::forward<Args>(args)...))
    {}
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;

    T& operator*() const { return *object_; }
    T* operator->() const { return object_; }

private:
    alignas(T) std::byte storage_[sizeof(T)];
    T* object_;
};

} // namespace zyt

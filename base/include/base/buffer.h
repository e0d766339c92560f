// Buffers that are written whole as soon as they are sized: a vector whose
// new elements are left as the allocator found them, where std::vector would
// fill them with zeros first (a pass over the memory for nothing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace flipreel {

// std::allocator, but for the construction of an element without a value,
// which default-initialises it (for bytes and integers: leaves it as it is).
template <typename T>
struct UninitializedAllocator {
    using value_type = T;

    UninitializedAllocator() = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

    T* allocate(size_t count) { return std::allocator<T>{}.allocate(count); }
    void deallocate(T* p, size_t count) noexcept { std::allocator<T>{}.deallocate(p, count); }

    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <typename T, typename U>
bool operator==(const UninitializedAllocator<T>&, const UninitializedAllocator<U>&) {
    return true;
}
template <typename T, typename U>
bool operator!=(const UninitializedAllocator<T>&, const UninitializedAllocator<U>&) {
    return false;
}

// Bytes that resize() leaves unwritten.
using ByteBuffer = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

}  // namespace flipreel

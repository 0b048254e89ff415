#pragma once

// Memory for the workbook's large arrays (a sheet's cells, the formulas, an unpacked part) in 2 MB
// pages where the system offers them. A million-cell sheet touches about 80 MB of fresh memory while it
// is read; in 4 kB pages that is some 20,000 page faults, which took more time than unpacking and
// parsing the sheet together (bench/workbook.sh: 0.3-0.4 s of system time). With the kernel's
// transparent huge pages in their usual "madvise" setting, an array asks for them itself.

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace workbook {

/// Arrays of at least this many bytes get memory of their own in large pages.
inline constexpr std::size_t LargeArrayBytes = 2 * 1024 * 1024;

/// A capacity for an array of n elements handed over whole (a reading child's cells): room for some
/// more, up to the end of the last large page the array takes anyway, so that the first cells an edit
/// adds do not copy the whole array into a larger one.
template <typename T> std::size_t roomyCapacity(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < LargeArrayBytes)
        return n;
    const std::size_t wanted = bytes + bytes / 64;
    return (wanted + LargeArrayBytes - 1) / LargeArrayBytes * LargeArrayBytes / sizeof(T);
}

/// Maps fresh memory of at least bytes, aligned to 2 MB and advised to use large pages; throws
/// std::bad_alloc when it cannot be mapped.
void* mapLarge(std::size_t bytes);
/// Unmaps what mapLarge(bytes) returned.
void unmapLarge(void* data, std::size_t bytes) noexcept;

/// An allocator that gives arrays of LargeArrayBytes or more memory of their own in large pages, and
/// leaves elements it constructs without arguments default-initialised (an unpacked part's bytes are
/// written by the unpacking, not first zeroed).
template <typename T> class LargePageAllocator {
public:
    using value_type = T;

    LargePageAllocator() noexcept = default;
    template <typename U> LargePageAllocator(const LargePageAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        if (n * sizeof(T) < LargeArrayBytes)
            return std::allocator<T>().allocate(n);
        return static_cast<T*>(mapLarge(n * sizeof(T)));
    }
    void deallocate(T* data, std::size_t n) noexcept {
        if (n * sizeof(T) < LargeArrayBytes)
            std::allocator<T>().deallocate(data, n);
        else
            unmapLarge(data, n * sizeof(T));
    }

    template <typename U> void construct(U* at) noexcept(noexcept(::new (static_cast<void*>(at)) U)) {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args> void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }

    template <typename U> bool operator==(const LargePageAllocator<U>&) const noexcept { return true; }
};

} // namespace workbook

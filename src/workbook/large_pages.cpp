#include "workbook/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace workbook {

namespace {

constexpr std::size_t LargePage = 2 * 1024 * 1024;

std::size_t roundedUp(std::size_t bytes) {
    return (bytes + LargePage - 1) / LargePage * LargePage;
}

} // namespace

void* mapLarge(std::size_t bytes) {
    if (bytes > std::numeric_limits<std::size_t>::max() - 2 * LargePage)
        throw std::bad_alloc();
    const std::size_t size = roundedUp(bytes);
    // One large page more than needed, so that an aligned start lies inside; the rest is given back.
    void* mapped =
        mmap(nullptr, size + LargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + LargePage - 1) & ~std::uintptr_t{LargePage - 1};
    if (aligned > start)
        munmap(mapped, aligned - start);
    if (const std::size_t tail = start + LargePage - aligned; tail > 0)
        munmap(reinterpret_cast<void*>(aligned + size), tail);
    // Only advice: where large pages are not offered the memory comes in small ones.
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void unmapLarge(void* data, std::size_t bytes) noexcept {
    munmap(data, roundedUp(bytes));
}

} // namespace workbook

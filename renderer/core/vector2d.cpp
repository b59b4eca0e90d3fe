#include "renderer/core/vector2d.h"

#include "foundation/logging.h"

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include <sys/mman.h>

namespace qx::vantu {

namespace {

constexpr uint64_t s_hugePageBytes = uint64_t(2) << 20;

} // namespace

namespace detail {

void logVector2dTooLarge(uint32_t width, uint32_t height)
{
    logError("Cannot allocate an image of %u x %u pixels: its size does not fit in memory.", width,
             height);
}

} // namespace detail

namespace {

constexpr uint64_t s_pageBytes = 4096;

// Whole pages only: a tail too short for a huge page takes small pages as it is touched, never
// a whole huge page of which most would be unused.
uint64_t mappedBytes(uint64_t bytes)
{
    return (bytes + s_pageBytes - 1) / s_pageBytes * s_pageBytes;
}

// Large buffers get their own mapping, aligned to a huge page: fresh mappings read as zero, so
// nothing is written (and made resident) before the buffer is used, pages that are never
// written cost nothing, and a release returns the memory to the system at once. Through
// malloc they were zeroed page by page, and each release raised malloc's mapping threshold
// so that the next buffers of that size came from heaps that never shrink.
void *mapLarge(uint64_t bytes)
{
    const uint64_t size = mappedBytes(bytes);
    const uint64_t span = size + s_hugePageBytes;
    void *mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (begin + s_hugePageBytes - 1) / s_hugePageBytes * s_hugePageBytes;
    if (aligned > begin)
        ::munmap(mapped, aligned - begin);
    const uintptr_t tail = aligned + size;
    if (begin + span > tail)
        ::munmap(reinterpret_cast<void *>(tail), begin + span - tail);
    // Large images are written soon after allocation; in 4 KiB pages that first touch costs a
    // page fault per page, which dominated large convolutions.
    ::madvise(reinterpret_cast<void *>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void *>(aligned);
}

} // namespace

void *allocateImageStorage(uint64_t count, uint64_t elementSize, uint32_t width, uint32_t height,
                           bool zeroed)
{
    uint64_t bytes = 0;
    // Checked: width x height x element size can pass 64 bits for a damaged file's header.
    if (count == 0 || elementSize == 0 || __builtin_mul_overflow(count, elementSize, &bytes) ||
        bytes > uint64_t(PTRDIFF_MAX) - 2 * s_hugePageBytes) {
        logError("Cannot allocate an image of %u x %u pixels: its size does not fit in memory.",
                 width, height);
        return nullptr;
    }
    void *storage = nullptr;
    if (bytes >= s_hugePageBytes)
        storage = mapLarge(bytes);
    else
        storage = zeroed ? std::calloc(count, elementSize) : std::malloc(bytes);
    if (!storage)
        logError("Cannot allocate %llu bytes for an image of %u x %u pixels.",
                 static_cast<unsigned long long>(bytes), width, height);
    return storage;
}

void discardImageStorage(void *storage, uint64_t bytes)
{
    if (!storage || bytes == 0)
        return;
    if (bytes >= s_hugePageBytes && ::madvise(storage, mappedBytes(bytes), MADV_DONTNEED) == 0)
        return;
    std::memset(storage, 0, bytes);
}

void discardImageStoragePrefix(void *storage, uint64_t bytes, uint64_t prefix)
{
    if (!storage)
        return;
    // Whole pages inside the storage only: small storage shares its first and last pages with
    // the heap's other blocks.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(storage);
    const uintptr_t first = (begin + s_pageBytes - 1) / s_pageBytes * s_pageBytes;
    uintptr_t end = (begin + (prefix < bytes ? prefix : bytes)) / s_pageBytes * s_pageBytes;
    // Large storage has its own mapping, whose last page is its own however little it holds.
    if (bytes >= s_hugePageBytes && prefix >= bytes)
        end = begin + mappedBytes(bytes);
    if (end > first)
        ::madvise(reinterpret_cast<void *>(first), end - first, MADV_DONTNEED);
}

void preferSmallPages(void *storage, uint64_t bytes)
{
    if (storage && bytes >= s_hugePageBytes)
        ::madvise(storage, mappedBytes(bytes), MADV_NOHUGEPAGE);
}

void populateBytes(void *begin, uint64_t bytes)
{
    if (!begin || bytes == 0)
        return;
    const uintptr_t from = reinterpret_cast<uintptr_t>(begin);
    const uintptr_t first = from / s_pageBytes * s_pageBytes;
    const uintptr_t end = (from + bytes + s_pageBytes - 1) / s_pageBytes * s_pageBytes;
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23;
#endif
    // Populating writes nothing: the parts of the first and last pages outside the bytes keep
    // what they hold.
    if (::madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE) == 0)
        return;
    // A kernel without it: one write a page, of the value the page holds, and only inside the
    // bytes (another thread may be writing the heap's blocks around them).
    volatile unsigned char *const p = static_cast<unsigned char *>(begin);
    for (uint64_t i = 0; i < bytes; i = (from + i) / s_pageBytes * s_pageBytes + s_pageBytes - from)
        p[i] = p[i];
}

void populateImageStorage(void *storage, uint64_t bytes, uint64_t offset, uint64_t length)
{
    if (!storage || offset >= bytes)
        return;
    length = std::min(length, bytes - offset);
    // Large storage owns its last page whole.
    if (bytes >= s_hugePageBytes && offset + length == bytes)
        length = mappedBytes(bytes) - offset;
    populateBytes(static_cast<unsigned char *>(storage) + offset, length);
}

uint64_t imageStoragePiece()
{
    return s_hugePageBytes;
}

void releaseImageStorage(void *storage, uint64_t bytes)
{
    if (!storage)
        return;
    if (bytes >= s_hugePageBytes)
        ::munmap(storage, mappedBytes(bytes));
    else
        std::free(storage);
}

} // namespace qx::vantu

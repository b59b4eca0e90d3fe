#include "renderer/core/vector2d.h"

#include "foundation/logging.h"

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

void *allocateImageStorage(uint64_t count, uint64_t elementSize, uint32_t width, uint32_t height,
                           bool zeroed)
{
    uint64_t bytes = 0;
    // Checked: width x height x element size can pass 64 bits for a damaged file's header.
    if (count == 0 || elementSize == 0 || __builtin_mul_overflow(count, elementSize, &bytes) ||
        bytes > uint64_t(PTRDIFF_MAX)) {
        logError("Cannot allocate an image of %u x %u pixels: its size does not fit in memory.",
                 width, height);
        return nullptr;
    }
    void *storage = nullptr;
    if (bytes >= s_hugePageBytes) {
        // Large images are written once right after allocation; in 4 KiB pages that first
        // touch costs a page fault per page, which dominated large convolutions.
        const uint64_t rounded = (bytes + s_hugePageBytes - 1) / s_hugePageBytes * s_hugePageBytes;
        storage = std::aligned_alloc(s_hugePageBytes, rounded);
        if (storage) {
            ::madvise(storage, rounded, MADV_HUGEPAGE);
            if (zeroed)
                std::memset(storage, 0, bytes);
        }
    } else {
        storage = zeroed ? std::calloc(count, elementSize) : std::malloc(bytes);
    }
    if (!storage)
        logError("Cannot allocate %llu bytes for an image of %u x %u pixels.",
                 static_cast<unsigned long long>(bytes), width, height);
    return storage;
}

} // namespace qx::vantu

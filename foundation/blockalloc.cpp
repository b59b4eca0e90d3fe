#include "foundation/blockalloc.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace qx {

namespace {

constexpr uint64_t s_hugePageSize = uint64_t(2) << 20;

} // namespace

void *allocateBlock(uint64_t size)
{
    if (size == 0)
        return nullptr;
    if (size < s_hugeBlockSize)
        return std::malloc(size);
    // aligned_alloc wants a multiple of the alignment; the rounded tail is at most one page.
    const uint64_t rounded = (size + s_hugePageSize - 1) & ~(s_hugePageSize - 1);
    if (rounded < size)
        return nullptr;
    void *block = std::aligned_alloc(s_hugePageSize, rounded);
    // Only advice: where the kernel has huge pages switched off the block is used as it is.
    if (block)
        ::madvise(block, rounded, MADV_HUGEPAGE);
    return block;
}

void *allocateZeroedBlock(uint64_t size)
{
    if (size < s_hugeBlockSize)
        return size ? std::calloc(size, 1) : nullptr;
    void *block = allocateBlock(size);
    if (block)
        std::memset(block, 0, size);
    return block;
}

} // namespace qx

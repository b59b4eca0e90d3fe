/*
 * Checks that both allocators return blocks that are writable to the last byte and released with
 * std::free, and that a size allocateBlock cannot serve gives a null pointer.
 */
#include "foundation/blockalloc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace qx {
namespace {

TEST(BlockAlloc, BlocksAreWritableToTheirEndAndLargeOnesStartOnHugePages)
{
    for (uint64_t size : {uint64_t(1), uint64_t(4095), s_hugeBlockSize - 1, s_hugeBlockSize,
                          s_hugeBlockSize + 12345}) {
        SCOPED_TRACE(size);
        auto *block = static_cast<uint8_t *>(allocateBlock(size));
        ASSERT_NE(block, nullptr);
        if (size >= s_hugeBlockSize) {
            // 2 << 20 is 2097152, so from the threshold on the address is a multiple of 2 MiB.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (uintptr_t(2) << 20), 0u);
        }
        std::memset(block, 0xab, size);
        EXPECT_EQ(block[size - 1], 0xab);
        std::free(block);
    }
    EXPECT_EQ(allocateBlock(0), nullptr);
    // Rounding this size up to a page would wrap round to a small number.
    EXPECT_EQ(allocateBlock(~uint64_t(0)), nullptr);
}

TEST(BlockAlloc, ZeroedBlocksHoldZerosEvenWhereFreedMemoryIsReused)
{
    for (uint64_t size : {uint64_t(100), s_hugeBlockSize + 7}) {
        SCOPED_TRACE(size);
        // Dirty memory of the same size first, so that a reused block would show it.
        auto *dirty = static_cast<uint8_t *>(allocateBlock(size));
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xff, size);
        std::free(dirty);
        auto *block = static_cast<uint8_t *>(allocateZeroedBlock(size));
        ASSERT_NE(block, nullptr);
        // Counting first gives one number on failure instead of a message for each byte.
        uint64_t nonZero = 0;
        for (uint64_t i = 0; i < size; ++i)
            nonZero += block[i] != 0;
        EXPECT_EQ(nonZero, 0u);
        std::free(block);
    }
}

} // namespace
} // namespace qx

#include "renderer/core/vector2d.h"

#include "foundation/os.h"
#include "support/pageresidency.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using qx::vantu::Vector2d;

namespace {

TEST(Vector2d, CreateGivesZerosStoredRowByRow)
{
    Vector2d<float> v;
    ASSERT_TRUE(v.create(3, 2));
    EXPECT_EQ(v.width, 3u);
    EXPECT_EQ(v.height, 2u);
    EXPECT_EQ(v.count, 6u);
    for (uint32_t i = 0; i < v.count; ++i)
        EXPECT_EQ(v[i], 0.0f);
    v.at(2, 1) = 5.0f;
    EXPECT_EQ(v.data[1 * 3 + 2], 5.0f);
}

TEST(Vector2d, SizesWithoutStorageLeaveItEmpty)
{
    struct Case {
        uint32_t width, height;
        bool created;
    };
    // A count above 32 bits is refused before anything is allocated.
    const Case cases[] = {
        {0, 5, true}, {5, 0, true}, {65536, 65536, false}, {0xFFFFFFFFu, 2, false}};
    for (const Case &c : cases) {
        Vector2d<float> v;
        ASSERT_TRUE(v.create(2, 2));
        EXPECT_EQ(v.create(c.width, c.height), c.created) << c.width << " x " << c.height;
        EXPECT_EQ(v.data, nullptr);
        EXPECT_EQ(v.width, 0u);
        EXPECT_EQ(v.height, 0u);
        EXPECT_EQ(v.count, 0u);
    }
}

TEST(Vector2d, MoveHandsTheStorageOver)
{
    Vector2d<int> a;
    ASSERT_TRUE(a.create(2, 2));
    a.at(1, 1) = 7;
    int *storage = a.data;
    Vector2d<int> b(std::move(a));
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(b.data, storage);
    EXPECT_EQ(b.at(1, 1), 7);
    EXPECT_EQ(b.count, 4u);
}

// Whether any page of the array is resident.
bool anyPageResident(const Vector2d<float> &v)
{
    return qx::test::pageResidency(v).any();
}

TEST(Vector2d, EverySizeStartsAndReadsZeroAfterDiscardAndStaysWritable)
{
    struct Case {
        uint32_t width, height;
    };
    // Small arrays come from the heap; from 2 MiB on each has its own mapping, here exactly
    // 2 MiB and a size that is no whole number of pages.
    const Case cases[] = {{3, 2}, {512, 1024}, {1025, 1025}, {2049, 1209}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        Vector2d<float> v;
        for (int round = 0; round < 2; ++round) {
            // The second round gets storage again after the first was written and released.
            ASSERT_TRUE(v.create(c.width, c.height));
            for (uint32_t i = 0; i < v.count; ++i)
                ASSERT_EQ(v[i], 0.0f) << i;
            for (uint32_t i = 0; i < v.count; ++i)
                v[i] = float(i % 251) + 1.0f;
        }
        const bool large = uint64_t(v.count) * sizeof(float) >= (uint64_t(2) << 20);
        EXPECT_TRUE(anyPageResident(v));
        v.discard();
        if (large) {
            EXPECT_FALSE(anyPageResident(v));
        }
        for (uint32_t i = 0; i < v.count; ++i)
            ASSERT_EQ(v[i], 0.0f) << i;
        v.at(c.width - 1, c.height - 1) = 3.0f;
        EXPECT_EQ(v[v.count - 1], 3.0f);
        EXPECT_EQ(v.count, c.width * c.height);
    }
}

// Storage is made resident whole, its values kept, so that the threads that then write it take
// no page faults: mapped storage, and heap storage as large as a 512 x 512 image's sample
// counts, which was left to fault page by page in the render's workers.
TEST(Vector2d, PopulatingMakesStorageResidentAndKeepsItsValues)
{
    struct Case {
        uint32_t width, height;
    };
    const Case cases[] = {{3, 2}, {512, 512}, {700, 9}, {512, 1024}, {2049, 1209}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        Vector2d<float> v;
        ASSERT_TRUE(v.create(c.width, c.height));
        const bool large = uint64_t(v.count) * sizeof(float) >= (uint64_t(2) << 20);
        if (large) {
            ASSERT_FALSE(anyPageResident(v));
        }
        v.at(1, 1) = 5.0f;
        // In pieces, as the render's threads make it resident; the pieces past the end are
        // nothing.
        const uint64_t bytes = uint64_t(v.count) * sizeof(float), piece = 1 << 20;
        for (uint64_t offset = 0; offset < bytes + 2 * piece; offset += piece)
            qx::vantu::populateImageStorage(v.data, bytes, offset, piece);
        EXPECT_TRUE(qx::test::pageResidency(v).all());
        EXPECT_EQ(v.at(1, 1), 5.0f);
        EXPECT_EQ(v[v.count - 1], 0.0f);
        const uint64_t faults = qx::test::threadMinorFaults();
        for (uint32_t i = 0; i < v.count; i += 1024)
            v[i] = 1.0f;
        v[v.count - 1] = 1.0f;
        // AddressSanitizer's shadow of the storage takes page faults of its own.
        if (!qx::os::s_sanitized) {
            EXPECT_EQ(qx::test::threadMinorFaults(), faults);
        }
    }
}

} // namespace

namespace {

// Data read once, row by row, lets its memory go as it is read: the rows still to be read keep
// their values, and so does whatever shares a page with a small array.
TEST(Vector2d, DiscardingRowsAboveKeepsTheRowsBelowAndTheHeapAround)
{
    struct Case {
        uint32_t width, height, row;
    };
    // Heap arrays (one under a page, one of several pages) and mapped ones, cut inside a page,
    // on a huge page's edge and past the last row.
    const Case cases[] = {{3, 2, 1},        {700, 7, 5},        {1025, 1025, 333},
                          {512, 1024, 512}, {1025, 1025, 4000}, {2049, 1209, 1208}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " above " +
                     std::to_string(c.row));
        Vector2d<float> before, v, after;
        ASSERT_TRUE(before.create(c.width, c.height));
        ASSERT_TRUE(v.create(c.width, c.height));
        ASSERT_TRUE(after.create(c.width, c.height));
        for (Vector2d<float> *a : {&before, &v, &after})
            for (uint32_t i = 0; i < a->count; ++i)
                (*a)[i] = float(i % 251) + 1.0f;
        v.discardRowsAbove(c.row);
        // Before anything reads it again: a read maps the page back in.
        if (c.row >= c.height && uint64_t(v.count) * sizeof(float) >= (uint64_t(2) << 20)) {
            EXPECT_FALSE(anyPageResident(v));
        }
        const uint32_t discarded = std::min(c.row, c.height) * c.width;
        for (uint32_t i = 0; i < v.count; ++i) {
            const float written = float(i % 251) + 1.0f;
            ASSERT_EQ(before[i], written) << i;
            ASSERT_EQ(after[i], written) << i;
            ASSERT_TRUE(v[i] == written || (i < discarded && v[i] == 0.0f)) << i;
        }
    }
}

} // namespace

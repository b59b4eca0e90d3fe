/*
 * Compares Sort with std::sort on well-ordered data, then gives it comparisons that are not a
 * strict weak order. Those later tests put the items between guards and have the comparison note
 * when it is handed one. They check that Sort stays in its range and keeps the items, not the
 * order it leaves. The seeds are fixed, so each run starts from the same generator state.
 */
#include "foundation/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qx::ds {
namespace {

// A kind not named here falls to the last branch, values 0 to 2; "few values" relies on that.
std::vector<int> pattern(const std::string &kind, int count, std::mt19937 &random)
{
    std::vector<int> items(count);
    for (int i = 0; i < count; ++i) {
        if (kind == "random")
            items[i] = int(random() % 1000);
        else if (kind == "sorted")
            items[i] = i;
        else if (kind == "reversed")
            items[i] = count - i;
        else if (kind == "equal")
            items[i] = 7;
        else
            items[i] = int(random() % 3);
    }
    return items;
}

TEST(SortTest, OrdersEverySizeAndPattern)
{
    std::mt19937 random(42);
    // For size 0 data() may be null, so Sort must accept an empty range without reading through
    // the pointer.
    const int sizes[] = {0, 1, 2, 3, 31, 32, 33, 100, 1000, 20000};
    const char *kinds[] = {"random", "sorted", "reversed", "equal", "few values"};
    for (int size : sizes) {
        for (const char *kind : kinds) {
            SCOPED_TRACE(std::to_string(size) + " " + kind);
            std::vector<int> items = pattern(kind, size, random);
            std::vector<int> expected = items;
            std::sort(expected.begin(), expected.end());
            Sort(items.data(), items.size(), [](int a, int b) { return a < b; });
            EXPECT_EQ(items, expected);
        }
    }
}

// Items between guard items: a comparison that is handed a guard has left the range.
struct Guarded {
    float value;
    bool guard;
};

TEST(SortTest, StaysInsideTheRangeWithAToleranceComparison)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spread(0.0f, 1.0f);
    for (int count : {20, 33, 500, 5000}) {
        SCOPED_TRACE(count);
        // There are 32 guards on each side, so a small overrun reads a guard instead of memory
        // outside the vector.
        std::vector<Guarded> storage(count + 64, Guarded{0.0f, true});
        Guarded *items = storage.data() + 32;
        std::vector<float> before;
        for (int i = 0; i < count; ++i) {
            items[i] = Guarded{spread(random), false};
            before.push_back(items[i].value);
        }
        bool leftRange = false;
        // Values within 0.3 of each other count as equal: not a strict weak order.
        const auto loose = [&](const Guarded &a, const Guarded &b) {
            leftRange = leftRange || a.guard || b.guard;
            // Equality does not carry over: 0.0 equals 0.2 and 0.2 equals 0.4, yet 0.0 is less
            // than 0.4.
            return a.value < b.value - 0.3f;
        };
        Sort(items, uint64_t(count), loose);
        EXPECT_FALSE(leftRange);
        // Still a permutation of the items.
        std::vector<float> after;
        for (int i = 0; i < count; ++i)
            after.push_back(items[i].value);
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before);
    }
}

TEST(SortTest, NaNsDoNotLeaveTheRange)
{
    std::vector<Guarded> storage(200, Guarded{0.0f, true});
    Guarded *items = storage.data() + 50;
    for (int i = 0; i < 100; ++i)
        items[i] = Guarded{i % 3 == 0 ? std::nanf("") : float(100 - i), false};
    bool leftRange = false;
    // Each comparison with a NaN is false, so a NaN looks equal to numbers that differ among
    // themselves.
    Sort(items, 100, [&](const Guarded &a, const Guarded &b) {
        leftRange = leftRange || a.guard || b.guard;
        return a.value < b.value;
    });
    EXPECT_FALSE(leftRange);
    int nans = 0;
    for (int i = 0; i < 100; ++i)
        nans += std::isnan(items[i].value) ? 1 : 0;
    // Indexes 0, 3, up to 99 make 34. They are counted because a NaN never compares equal to
    // itself.
    EXPECT_EQ(nans, 34);
}

} // namespace
} // namespace qx::ds

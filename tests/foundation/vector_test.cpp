#include "foundation/vector.h"

#include "foundation/string.h"

#include <gtest/gtest.h>

using qx::String;
using qx::ds::Vector;

namespace {

TEST(Vector, GrowsByDoublingFromTwo)
{
    Vector<int> v;
    uint64_t capacities[5];
    for (int i = 0; i < 5; ++i) {
        v.push_back(i);
        capacities[i] = v.capacity;
    }
    EXPECT_EQ(capacities[0], 2u);
    EXPECT_EQ(capacities[1], 2u);
    EXPECT_EQ(capacities[2], 4u);
    EXPECT_EQ(capacities[4], 8u);
    EXPECT_EQ(v.count, 5u);
}

TEST(Vector, ReserveSetsTheExactCapacity)
{
    Vector<int> v;
    for (int i = 1; i <= 5; ++i)
        v.push_back(i);
    v.reserve(3); // shrinking below the count truncates
    EXPECT_EQ(v.count, 3u);
    EXPECT_EQ(v.capacity, 3u);
    EXPECT_EQ(v[2], 3);

    Vector<int> w;
    w.push_back(1);
    w.push_back(2);
    w.reserve(8);
    w.reserve(6); // between count and capacity: the count follows, extras are defaults
    EXPECT_EQ(w.count, 6u);
    EXPECT_EQ(w[5], 0);

    w.reserve(0);
    EXPECT_EQ(w.data, nullptr);
    EXPECT_EQ(w.count, 0u);
    EXPECT_EQ(w.capacity, 0u);
}

TEST(Vector, ExtractInsertAndPopKeepVacatedSlotsDefault)
{
    Vector<String> v;
    v.push_back(String("a"));
    v.push_back(String("b"));
    v.push_back(String("c"));
    const String first = v.extract(0);
    EXPECT_STREQ(first.buf(), "a");
    EXPECT_EQ(v.count, 2u);
    EXPECT_STREQ(v[1].buf(), "c");
    EXPECT_TRUE(v.data[2].isNull());

    v.insert(1, String("x"));
    v.insert(3, String("end"));
    ASSERT_EQ(v.count, 4u);
    EXPECT_STREQ(v[0].buf(), "b");
    EXPECT_STREQ(v[1].buf(), "x");
    EXPECT_STREQ(v[3].buf(), "end");
    EXPECT_EQ(v.find(String("x")), 1);
    EXPECT_EQ(v.find(String("nothing")), -1);

    v.pop_back();
    EXPECT_EQ(v.count, 3u);
    EXPECT_TRUE(v.data[3].isNull());
    Vector<String> empty;
    empty.pop_back();
    EXPECT_EQ(empty.count, 0u);
}

TEST(Vector, PushBackOfOwnElementSurvivesReallocation)
{
    Vector<String> v;
    v.push_back(String("only"));
    v.push_back(v[0]);
    v.push_back(v[0]); // reallocates while the argument lives in the old storage
    EXPECT_STREQ(v[2].buf(), "only");
}

TEST(Vector, CopiesAreIndependentAndSizedToTheCount)
{
    Vector<int> v;
    for (int i = 0; i < 3; ++i)
        v.push_back(i);
    Vector<int> copy(v);
    EXPECT_EQ(copy.capacity, 3u);
    copy[0] = 42;
    EXPECT_EQ(v[0], 0);
    v = copy;
    EXPECT_EQ(v[0], 42);
}

} // namespace

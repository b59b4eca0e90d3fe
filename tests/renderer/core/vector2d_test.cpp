#include "renderer/core/vector2d.h"

#include <gtest/gtest.h>

#include <utility>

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

} // namespace

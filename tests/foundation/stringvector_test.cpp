#include "foundation/stringvector.h"

#include <gtest/gtest.h>

using qx::Comparison;
using qx::String;
using qx::StringVector;

namespace {

StringVector list(std::initializer_list<const char *> items)
{
    StringVector v;
    for (const char *item : items)
        v.push_back(String(item));
    return v;
}

TEST(StringVector, JoinSkipsEmptyElementsButTheFirst)
{
    EXPECT_STREQ(list({"a", "", "b"}).join(String(",")).buf(), "a,b");
    EXPECT_STREQ(list({"", "b"}).join(String(",")).buf(), ",b");
    EXPECT_TRUE(StringVector().join(String(",")).isNull());
    StringVector one = list({"only"});
    EXPECT_EQ(one.join(String(",")).object(), one[0].object());
}

TEST(StringVector, FindExactOrIgnoringCase)
{
    const StringVector v = list({"Alpha", "beta"});
    EXPECT_EQ(v.find(String("alpha")), -1);
    EXPECT_EQ(v.find(String("alpha"), Comparison::NoCase), 0);
    EXPECT_EQ(v.find(String("BETA"), static_cast<Comparison>(5)), 1);
    EXPECT_TRUE(v.contains(String("beta")));

    StringVector withNull;
    withNull.push_back(String());
    EXPECT_EQ(withNull.find(String(""), Comparison::NoCase), 0);
    EXPECT_EQ(withNull.find(String("")), -1);
}

TEST(StringVector, EraseRemovesEveryExactMatch)
{
    StringVector v = list({"x", "a", "x", "b", "x", "X"});
    v.erase(String("x"), Comparison::NoCase);
    EXPECT_STREQ(v.join(String(",")).buf(), "a,b,X");
}

TEST(StringVector, ExtractLeavesCapacityAndANullSlot)
{
    StringVector v = list({"a", "b", "c"});
    const uint64_t capacity = v.capacity();
    EXPECT_STREQ(v.extract(0).buf(), "a");
    EXPECT_EQ(v.count(), 2u);
    EXPECT_EQ(v.capacity(), capacity);
    EXPECT_TRUE(v.begin()[2].isNull());
}

TEST(StringVector, InsertAtFrontDoublesAFullList)
{
    StringVector v = list({"b", "c"});
    ASSERT_EQ(v.capacity(), 2u);
    v.insert(0, String("a"));
    EXPECT_EQ(v.capacity(), 4u);
    EXPECT_STREQ(v.join(String("")).buf(), "abc");
    StringVector empty;
    empty.insert(0, String("x"));
    EXPECT_EQ(empty.count(), 1u);
}

TEST(StringVector, CopiesShareTheListAndDupSeparatesIt)
{
    StringVector v = list({"a"});
    StringVector shared = v;
    StringVector separate = v.dup();
    shared.push_back(String("b"));
    EXPECT_EQ(v.count(), 2u);
    EXPECT_EQ(separate.count(), 1u);
}

TEST(StringVector, SplitDropsEmptyPieces)
{
    const StringVector pieces = String(",a,,b,").split(',');
    ASSERT_EQ(pieces.count(), 2u);
    EXPECT_STREQ(pieces[0].buf(), "a");
    EXPECT_STREQ(pieces[1].buf(), "b");
    EXPECT_EQ(String(",,,").split(',').count(), 0u);

    const String empty("");
    const StringVector whole = empty.split(',');
    ASSERT_EQ(whole.count(), 1u);
    EXPECT_EQ(whole[0].object(), empty.object());
}

} // namespace

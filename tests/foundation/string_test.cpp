#include "foundation/string.h"

#include "foundation/spookyhash.h"
#include "foundation/stringvector.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

using qx::Comparison;
using qx::String;

namespace {

TEST(String, NullStringAndEmptyTextAreDifferentValues)
{
    const String null;
    const String fromNullPointer(static_cast<const char *>(nullptr));
    const String empty("");
    const String nulChar('\0');

    for (const String *s : {&null, &fromNullPointer}) {
        EXPECT_EQ(s->length(), 0u);
        EXPECT_STREQ(s->buf(), "");
        EXPECT_EQ(s->hash(), 0u);
        EXPECT_TRUE(s->isEmpty());
    }
    for (const String *s : {&empty, &nulChar}) {
        EXPECT_EQ(s->length(), 0u);
        EXPECT_NE(s->hash(), 0u);
        EXPECT_TRUE(s->isEmpty());
    }
    EXPECT_NE(null, empty);
    EXPECT_EQ(null, fromNullPointer);
    EXPECT_EQ(empty, nulChar);
    // The ordering compares bytes only, so neither form comes first.
    EXPECT_FALSE(null < empty);
    EXPECT_FALSE(empty < null);
}

TEST(String, ConstructionFromBytesKeepsCountedBytes)
{
    const char text[] = "abc\0def";
    EXPECT_EQ(String("abcdef", 3), String("abc"));
    EXPECT_EQ(String(text, 0).length(), 3u);
    const String withNul(text, 7);
    EXPECT_EQ(withNul.length(), 7u);
    EXPECT_EQ(std::memcmp(withNul.buf(), text, 8), 0);
}

TEST(String, IntegerConstructorsWriteDecimalDigits)
{
    EXPECT_STREQ(String(int32_t(-7)).buf(), "-7");
    EXPECT_STREQ(String(INT32_MIN).buf(), "-2147483648");
    EXPECT_STREQ(String(int64_t(INT64_MIN)).buf(), "-9223372036854775808");
    EXPECT_STREQ(String(uint32_t(0)).buf(), "0");
    EXPECT_STREQ(String(uint64_t(UINT64_MAX)).buf(), "18446744073709551615");
}

TEST(String, HashIsFirstSpookyWordWithBothSeeds424242)
{
    for (const char *text : {"", "node", "a longer text that still takes the short path"}) {
        SCOPED_TRACE(text);
        uint64_t h1 = 424242;
        uint64_t h2 = 424242;
        qx::spookyHash128(text, std::strlen(text), &h1, &h2);
        EXPECT_EQ(String(text).hash(), h1);
    }
    EXPECT_NE(String("node").hash(), String("Node").hash());
}

TEST(String, OrderingComparesSignedBytesAndPutsPrefixesLast)
{
    struct Case {
        const char *a;
        const char *b;
        bool less;
    };
    const Case cases[] = {
        {"matrix", "mat", true},   // a text orders before its proper prefixes
        {"mat", "matrix", false},
        {"abc", "", true},         // the empty text orders after every non-empty text
        {"\xC3\xA9", "a", true},   // bytes above 0x7F order before ASCII
        {"abc", "abd", true},
        {"abc", "abc", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " < " + c.b);
        EXPECT_EQ(String(c.a) < String(c.b), c.less);
    }
}

TEST(String, ConcatenationSharesTheNonEmptySide)
{
    const String a("abc");
    const String b("def");
    const String null;
    const String empty("");
    EXPECT_EQ((a + null).object(), a.object());
    EXPECT_EQ((null + b).object(), b.object());
    EXPECT_EQ((null + empty).object(), null.object());
    EXPECT_STREQ((a + b).buf(), "abcdef");

    String s("x");
    const auto *before = s.object();
    s << static_cast<const char *>(nullptr);
    EXPECT_EQ(s.object(), before);
    s << uint32_t(12) << "y" << String("z");
    EXPECT_STREQ(s.buf(), "x12yz");
}

TEST(String, FormatGivesNullStringForEmptyResults)
{
    EXPECT_STREQ(String::format("%d-%s", 5, "x").buf(), "5-x");
    EXPECT_TRUE(String::format("%s", "").isNull());
    const char *emptyFormat = std::getenv("QX_NO_SUCH_VARIABLE") ? "x" : "";
    // The unused argument keeps clang from warning of a format that is no literal.
    EXPECT_TRUE(String::format(emptyFormat, 0).isNull());
    EXPECT_TRUE(String::format(nullptr).isNull());
}

TEST(String, FormatTimeHasAsctimeShape)
{
    // 2021-06-07 12:00:00 UTC: whatever the local zone, the day is 6, 7 or 8.
    const String text = String::formatTime(1623067200);
    ASSERT_EQ(text.length(), 24u) << text.buf();
    EXPECT_EQ(text.buf()[8], ' '); // single-digit day: two spaces before it
    EXPECT_TRUE(String(text).endsWith(String(" 2021")));
    EXPECT_EQ(String::formatTime(0).length(), 24u);
}

TEST(String, CompareNoCase)
{
    EXPECT_EQ(String("Hello").compareNoCase(String("hELLO")), 0);
    EXPECT_EQ(String("abc").compareNoCase(String("ab")), -1);
    EXPECT_EQ(String("ab").compareNoCase(String("abc")), 1);
    EXPECT_EQ(String("\x80").compareNoCase(String("a")), -1);
}

TEST(String, ToSimpleCID)
{
    struct Case {
        const char *text;
        const char *fallback;
        const char *expected;
    };
    const Case cases[] = {
        {"", "", "unnamed"},
        {"", "3d model", "_3d_model"},
        {"my-node", "", "my_node"},
        {"9lives", "", "_9lives"},
        {"-x", "", "__x"},
        {"caf\xC3\xA9", "", "caf__"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(String(c.text).toSimpleCID(String(c.fallback)).buf(), c.expected);
    }
    const String id("_ok1");
    EXPECT_EQ(id.toSimpleCID(String()).object(), id.object());
}

TEST(String, Trimming)
{
    EXPECT_TRUE(String(" \t\r\n ").trim().isNull());
    EXPECT_STREQ(String("\v x \f").trim().buf(), "\v x \f");
    EXPECT_STREQ(String("  a b \n").trim().buf(), "a b");
    EXPECT_STREQ(String("//a/b//").trimChars(String("/"), String()).buf(), "a/b");
    EXPECT_STREQ(String("//a/b//").trimChars(String(), String("/")).buf(), "//a/b");
    EXPECT_STREQ(String("//a//").trimChars(String(), String()).buf(), "//a//");
    EXPECT_STREQ(String("x.0000").trimCharsEnd(String("0")).buf(), "x.");
    EXPECT_TRUE(String("000").trimCharsEnd(String("0")).isNull());
}

TEST(String, CaseChanges)
{
    const String lowered = String().toLower();
    EXPECT_FALSE(lowered.isNull());
    EXPECT_EQ(lowered.length(), 0u);
    EXPECT_STREQ(String("aZ9_\xC3").toUpper().buf(), "AZ9_\xC3");
    EXPECT_STREQ(String("aBC").toLower().buf(), "abc");
    EXPECT_STREQ(String("node").capitalized().buf(), "Node");

    struct Case {
        const char *text;
        const char *expected;
    };
    const Case titles[] = {
        {"fileTexture", "File Texture"},
        {"my node", "My Node"},
        {"  word", " Word"},
        {"a\tb", "Ab"},
        {"many   spaces  ", "Many Spaces"},
        {"uv2Map", "Uv2Map"},
        {"ABC", "ABC"},
    };
    for (const Case &c : titles) {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(String(c.text).titleCased().buf(), c.expected);
    }
}

TEST(String, Searches)
{
    const String text("Render Pass render");
    EXPECT_FALSE(text.contains(String("")));
    EXPECT_FALSE(text.startsWith(String("")));
    EXPECT_FALSE(text.endsWith(String("")));
    EXPECT_TRUE(text.contains(String("PASS"), Comparison::NoCase));
    EXPECT_FALSE(text.contains(String("PASS")));
    EXPECT_TRUE(text.startsWith(String("render"), Comparison::NoCase));
    EXPECT_FALSE(text.startsWith(String("render")));
    EXPECT_TRUE(text.endsWith(String("render")));
    EXPECT_TRUE(String("abab").endsWith(String("ab")));
    EXPECT_TRUE(String("abAB").endsWith(String("ab"), Comparison::NoCase));
}

TEST(String, SubstringClampsItsRange)
{
    const String text("abcde");
    EXPECT_STREQ(text.substring(2, 100).buf(), "cde");
    EXPECT_TRUE(text.substring(7, 1).isNull());
    EXPECT_STREQ(text.substring(1).buf(), "bcde");
}

TEST(String, Replace)
{
    struct Case {
        const char *text;
        const char *from;
        const char *to;
        bool repeat;
        const char *expected;
    };
    const Case cases[] = {
        {"aaaa", "aa", "a", false, "aa"},
        {"aaaa", "aa", "a", true, "a"},
        {"a.b.c", ".", "..", true, "a..b..c"}, // to contains from: one pass only
        {"abc", "x", "y", false, "abc"},
        {"abc", "abcd", "y", false, "abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(String(c.text).replace(String(c.from), String(c.to), c.repeat).buf(),
                     c.expected);
    }
    const String same("abc");
    EXPECT_EQ(same.replace(String("b"), String("b")).object(), same.object());
    EXPECT_TRUE(String().replace(String("a"), String("b")).isNull());

    EXPECT_STREQ(String("a/b/c").replace('/', '.').buf(), "a.b.c");
    EXPECT_STREQ(String("a/b/c").replace('/', '\0').buf(), "a");
}

TEST(String, RemoveFirstAndEscape)
{
    EXPECT_STREQ(String("one two one").removeFirst(String("one ")).buf(), "two one");
    const String text("abc");
    EXPECT_EQ(text.removeFirst(String("x")).object(), text.object());
    const String quoted("a\"b\\c");
    EXPECT_EQ(quoted.escape().length(), quoted.length() + 2);
    EXPECT_STREQ(quoted.escape().buf(), "a\\\"b\\\\c");
    EXPECT_TRUE(String().escape().isNull());
}

TEST(String, HandlesAreSharedSafelyAcrossThreads)
{
    String shared("shared text");
    std::thread worker([copy = shared]() mutable {
        for (int i = 0; i < 10000; ++i) {
            String local = copy;
            ASSERT_STREQ(local.buf(), "shared text");
        }
    });
    for (int i = 0; i < 10000; ++i) {
        String local = shared;
        ASSERT_EQ(local.length(), 11u);
    }
    shared = String("other");
    worker.join();
}

} // namespace

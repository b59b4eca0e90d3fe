#include "foundation/stringio.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qx::StringIO;

std::string text(const StringIO &io) { return std::string(io.buf(), io.length()); }

TEST(StringIO, MovesToTheHeapPastThirtyOneCharactersAndDoublesThere)
{
    StringIO io;
    EXPECT_EQ(text(io), "");
    EXPECT_EQ(io.buf()[0], '\0');

    io.write("abc");
    EXPECT_EQ(io.blockSize(), 0u);
    io.write(std::string(28, 'x').c_str());
    EXPECT_EQ(io.length(), 31u);
    EXPECT_EQ(io.blockSize(), 0u);

    io.write('y');
    EXPECT_EQ(io.length(), 32u);
    EXPECT_EQ(io.blockSize(), 33u);
    io.write('z');
    EXPECT_EQ(io.blockSize(), 67u);
    EXPECT_EQ(text(io), "abc" + std::string(28, 'x') + "yz");
    EXPECT_EQ(io.buf()[io.length()], '\0');

    // Growth within the block keeps its size.
    io.write("0123456789");
    EXPECT_EQ(io.blockSize(), 67u);
    EXPECT_EQ(io.length(), 43u);
}

TEST(StringIO, AssignReplacesTheText)
{
    StringIO io;
    const std::string forty(40, 'q');
    io.assign(forty.c_str());
    EXPECT_EQ(io.blockSize(), 81u);
    EXPECT_EQ(text(io), forty);

    io.assign("short");
    EXPECT_EQ(io.blockSize(), 0u);
    EXPECT_EQ(text(io), "short");
    io.assign(nullptr);
    EXPECT_EQ(text(io), "");

    io = qx::String("from a string");
    EXPECT_EQ(text(io), "from a string");
    EXPECT_EQ(io.toString(), qx::String("from a string"));
}

TEST(StringIO, AppendsValuesWithOptionalLineFeeds)
{
    StringIO io;
    io.write("", true);
    EXPECT_EQ(text(io), "\n");

    io.write('a').write('\0').write(qx::String("bc"), true).write(static_cast<const char *>(nullptr));
    io << qx::String("d");
    StringIO other;
    other.write("ef");
    io.write(other, true);
    EXPECT_EQ(text(io), "\nabc\ndef\n");

    // Appending a buffer to itself across the move to the heap.
    StringIO self;
    self.write(std::string(20, 's').c_str());
    self.write(self, true);
    EXPECT_EQ(text(self), std::string(20, 's') + std::string(20, 's') + "\n");
}

StringIO &formatInto(StringIO &io, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    io.formatv(format, args);
    va_end(args);
    return io;
}

TEST(StringIO, FormatsPrintfStyle)
{
    StringIO io;
    io.print("%s=%d", "x", 5).printLn(" (%.1f)", 0.5).print("%s", "");
    EXPECT_EQ(text(io), "x=5 (0.5)\n");

    // formatv replaces the content; nothing to format leaves the buffer empty.
    io.assign("old content");
    EXPECT_EQ(text(formatInto(io, "n%d", 7)), "n7");
    io.assign("old content");
    EXPECT_EQ(text(formatInto(io, "")), "");
    io.assign("old content");
    EXPECT_EQ(text(formatInto(io, nullptr)), "");
    io.assign(std::string(40, 'o').c_str());
    EXPECT_EQ(text(formatInto(io, "%s", "")), "");
}

TEST(StringIO, NumberConstructorGivesDecimalText)
{
    EXPECT_EQ(text(StringIO(uint64_t(0))), "0");
    EXPECT_EQ(text(StringIO(uint64_t(18446744073709551615ull))), "18446744073709551615");
}

} // namespace

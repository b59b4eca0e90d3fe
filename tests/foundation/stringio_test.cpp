#include "foundation/stringio.h"

#include "foundation/buffertext.h"
#include "foundation/compression.h"
#include "foundation/file.h"

#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <string>
#include <vector>

namespace {

using qx::StringIO;

std::string text(const StringIO &io)
{
    return std::string(io.buf(), io.length());
}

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

    io.write('a')
        .write('\0')
        .write(qx::String("bc"), true)
        .write(static_cast<const char *>(nullptr));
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

TEST(StringIO, TypedBuffersGiveTheirTextForm)
{
    float vec2f[4] = {0.5f, 1, 2, 3};
    uint8_t bytes[3] = {7, 8, 9};
    uint64_t pointers[2] = {1, 2};
    const auto hex = qx::compress(bytes, 3, true, qx::Compression::Zlib);
    const std::string block = ".1.3." + std::to_string(hex.count) + "." +
                              std::string(reinterpret_cast<const char *>(hex.data), hex.count);

    struct Case {
        const char *name;
        qx::BufRef view;
        std::string expected;
    };
    const Case cases[] = {
        {"Vec2f", {reinterpret_cast<uint8_t *>(vec2f), qx::DataType::Vec2f, 2, 0, 0}, "0.5 1 2 3"},
        {"Byte", {bytes, qx::DataType::Byte, 3, 0, 0}, block},
        {"Float with stride",
         {reinterpret_cast<uint8_t *>(vec2f), qx::DataType::Float, 2, 8, 4},
         "1 3"},
        {"null ptr", {nullptr, qx::DataType::Float, 2, 0, 0}, ""},
        {"count zero", {bytes, qx::DataType::Byte, 0, 0, 0}, ""},
        {"invalid type code", {bytes, qx::DataType(60), 1, 0, 0}, ""},
        // A component without a text form adds nothing, its separator stays.
        {"Ptr", {reinterpret_cast<uint8_t *>(pointers), qx::DataType::Ptr, 2, 0, 0}, " "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(StringIO(c.view, false)), c.expected);
    }
}

TEST(StringIO, TypedBufferTextMatchesTheTextFile)
{
    const qx::test::ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    const std::string path = scratch.path("buffer.txt");

    int32_t ints[6] = {-1, 2, -3, 4, -5, 6};
    uint8_t rgba[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    double reals[2] = {1.0 / 3, -1e-13};
    const qx::BufRef views[] = {
        {reinterpret_cast<uint8_t *>(ints), qx::DataType::Vec3i, 2, 0, 0},
        {rgba, qx::DataType::Rgba8, 2, 0, 0},
        {reinterpret_cast<uint8_t *>(reals), qx::DataType::Vec2d, 1, 0, 0},
    };
    for (const qx::BufRef &view : views) {
        SCOPED_TRACE(qx::typeName(view.type));
        qx::File file;
        ASSERT_TRUE(
            file.open(qx::String(path.c_str()), qx::File::Mode::Write, qx::File::Format::Text));
        ASSERT_TRUE(file.write(view));
        ASSERT_TRUE(file.close());
        std::ifstream in(path, std::ios::binary);
        std::stringstream stored;
        stored << in.rdbuf();
        EXPECT_EQ(text(StringIO(view, false)), stored.str());
    }
}

TEST(StringIO, LongBuffersGiveTheTextOfTheirComponentsInOrder)
{
    // Long enough to be formatted in pieces on several threads, with values of every text
    // form: decimals, negative zero, numbers too large for 6 decimals, infinities and NaN.
    const size_t count = 150001;
    std::vector<float> floats(3 * count);
    std::vector<double> doubles(count);
    std::vector<int64_t> longs(count);
    for (size_t i = 0; i < floats.size(); ++i)
        floats[i] = float(std::sin(double(i))) * std::ldexp(1.0f, int(i % 50));
    floats[7] = -0.0f;
    floats[11] = std::numeric_limits<float>::infinity();
    floats[13] = std::numeric_limits<float>::quiet_NaN();
    for (size_t i = 0; i < count; ++i) {
        doubles[i] = std::ldexp(std::cos(double(i)), int(i % 80) - 40);
        longs[i] = (int64_t(i) * 2654435761) ^ -int64_t(i % 2);
    }
    struct Case {
        const char *name;
        qx::BufRef view;
    };
    const Case cases[] = {
        {"Vec3f", {reinterpret_cast<uint8_t *>(floats.data()), qx::DataType::Vec3f, count, 0, 0}},
        {"Double",
         {reinterpret_cast<uint8_t *>(doubles.data()), qx::DataType::Double, count, 0, 0}},
        {"Int64", {reinterpret_cast<uint8_t *>(longs.data()), qx::DataType::Int64, count, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected;
        const uint64_t size = qx::typeElemSize(c.view.type);
        for (uint64_t i = 0; i < c.view.count * qx::typeElemCount(c.view.type); ++i) {
            if (i > 0)
                expected += ' ';
            const qx::String component =
                qx::componentText(qx::typeElemType(c.view.type), c.view.ptr + i * size);
            expected.append(component.buf(), component.length());
        }
        EXPECT_EQ(text(StringIO(c.view, false)), expected);
    }
}

} // namespace

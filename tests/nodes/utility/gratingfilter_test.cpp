#include "nodes/utility/gratingfilter.h"

#include "nodes/nodetestsupport.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qx::nodes::test {
namespace {

struct Image {
    uint32_t side = 0;
    std::vector<uint8_t> bytes;

    uint8_t grey(uint32_t x, uint32_t y) const { return bytes[3 * (uint64_t(y) * side + x)]; }
    bool white(uint32_t x, uint32_t y) const { return grey(x, y) == 255; }
};

class GratingFilterTest : public ::testing::Test {
protected:
    void SetUp() override { m_node = m_scene.create("gratingFilter", "grating"); }

    template <class T> void set(const char *name, const T &value)
    {
        ASSERT_TRUE(input(m_node, name)->set(value)) << name;
    }

    // The image that Eval lends, copied.
    Image image()
    {
        TestCtx ctx(output(m_node, "outBuffer"), m_node->data());
        BufRef buffer;
        EXPECT_TRUE(gratingFilterEval(&ctx, &buffer));
        EXPECT_EQ(buffer.type, DataType::Rgb8);
        EXPECT_EQ(int(buffer.type), 35);
        EXPECT_EQ(buffer.stride, 3u);
        Image out;
        for (out.side = 0; uint64_t(out.side + 1) * (out.side + 1) <= buffer.count; ++out.side) {
        }
        EXPECT_EQ(uint64_t(out.side) * out.side, buffer.count);
        if (buffer.ptr)
            out.bytes.assign(buffer.ptr, buffer.ptr + 3 * buffer.count);
        return out;
    }

    Image build()
    {
        EXPECT_TRUE(m_node->nodePrep());
        return image();
    }

    NodeScene m_scene;
    INode *m_node = nullptr;
};

TEST_F(GratingFilterTest, DefaultsDrawASixPointStarOfThinBlackLines)
{
    const Image im = build();
    ASSERT_EQ(im.side, 4096u);
    EXPECT_EQ(im.grey(0, 0), 0);
    EXPECT_EQ(im.grey(4095, 128), 0);  // horizontal lines cover every column
    EXPECT_EQ(im.grey(256, 1000), 0);  // vertical
    EXPECT_EQ(im.grey(1000, 1128), 0); // down-right diagonal from (0, 128)
    EXPECT_EQ(im.grey(1128, 1000), 0); // down-right diagonal from (128, 0)
    EXPECT_TRUE(im.white(1000, 129));
    EXPECT_TRUE(im.white(1001, 1000));
    // No anti-diagonal in a six-point star.
    EXPECT_TRUE(im.white(4095 - 1001, 1001));
}

TEST_F(GratingFilterTest, OpacitySetsTheGreyOfTheLines)
{
    struct Case {
        double opacity;
        uint8_t grey;
    };
    const Case cases[] = {{100, 0}, {50, 127}, {20, 204}, {0, 255}};
    set("resolution", 1024ull);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.opacity);
        set("opacity", c.opacity);
        const Image im = build();
        EXPECT_EQ(im.grey(10, 128), c.grey);
        EXPECT_EQ(im.grey(128, 10), c.grey);
    }
}

TEST_F(GratingFilterTest, StarTypesRoundTheSizeUpToTheSpacing)
{
    struct Case {
        const char *type;
        uint32_t side;
    };
    const Case cases[] = {{"parallel", 1000}, {"4star", 1024}, {"8star", 1024}, {"random", 1000}};
    set("resolution", 1000ull);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        set("type", c.type);
        set("randomLines", 10ull);
        EXPECT_EQ(build().side, c.side);
    }
}

TEST_F(GratingFilterTest, ThicknessWidensLinesIntoOddBands)
{
    struct Case {
        unsigned long long thickness;
        uint32_t band;
    };
    const Case cases[] = {{1, 1}, {4, 1}, {8, 5}, {16, 13}};
    set("type", "parallel");
    set("resolution", 1024ull);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.thickness);
        set("lineThickness", c.thickness);
        const Image im = build();
        uint32_t dark = 0;
        for (uint32_t y = 100; y < 160; ++y)
            dark += im.grey(500, y) == 0;
        EXPECT_EQ(dark, c.band);
        EXPECT_EQ(im.grey(500, 128 - (c.band - 1) / 2), 0);
        EXPECT_EQ(im.grey(500, 128 + (c.band - 1) / 2), 0);
    }
}

TEST_F(GratingFilterTest, RandomLinesAreTheSameOnEveryBuild)
{
    set("type", "random");
    set("resolution", 1024ull);
    set("randomLines", 50ull);
    const Image first = build();
    const Image second = build();
    ASSERT_EQ(first.side, 1024u);
    EXPECT_EQ(first.bytes, second.bytes);
    uint64_t dark = 0;
    for (uint32_t y = 0; y < first.side; ++y)
        for (uint32_t x = 0; x < first.side; ++x)
            dark += !first.white(x, y);
    EXPECT_GT(dark, 1000u);

    set("randomLines", 0ull);
    const Image plain = build();
    for (uint8_t byte : plain.bytes)
        ASSERT_EQ(byte, 255);
}

// Faults of the formulas: a spacing of 0 never advanced, and random lines on an image below
// 51 pixels took negative end points that wrapped around as unsigned values.
TEST_F(GratingFilterTest, DegenerateSpacingAndTinyRandomImagesAreSafe)
{
    qx::test::LogCapture log;
    ASSERT_TRUE(m_node->nodePrep());
    const Image before = image();
    set("lineSpacing", 0ull);
    EXPECT_FALSE(m_node->nodePrep());
    EXPECT_NE(log.lines().find("Invalid gratingFilter line spacing: 0."), std::string::npos);
    EXPECT_EQ(image().bytes, before.bytes);

    set("type", "random");
    set("resolution", 10ull);
    set("randomLines", 200ull);
    const Image tinyRandom = build();
    EXPECT_EQ(tinyRandom.side, 10u);

    // The thick rasteriser on its own: a huge thickness ends.
    GratingImage tiny;
    ASSERT_TRUE(tiny.create(10, 10));
    gratingFilters::line(tiny, -40.0f, 3.0f, 60.0f, 3.0f, 4e9f, Rgb8{0, 0, 0});
    for (uint32_t i = 0; i < tiny.count; ++i)
        EXPECT_EQ(tiny.data[i].r, 0);
    EXPECT_FALSE(tiny.create(70000, 70000));
    EXPECT_EQ(tiny.data, nullptr);
}

TEST_F(GratingFilterTest, AnUnknownTypeKeepsThePreviousImage)
{
    // Before any build Eval lends an empty view.
    EXPECT_EQ(image().side, 0u);
    set("resolution", 1024ull);
    const Image built = build();
    qx::test::LogCapture log;
    set("type", "Parallel");
    EXPECT_TRUE(m_node->nodePrep());
    EXPECT_NE(log.lines().find("Invalid gratingFilter type: Parallel"), std::string::npos);
    EXPECT_EQ(image().bytes, built.bytes);

    TestCtx other(output(m_scene.create("gratingFilter", "other"), "outBuffer"), m_node->data());
    BufRef buffer;
    EXPECT_FALSE(gratingFilterEval(&other, &buffer));
    EXPECT_FALSE(gratingFilterEval(nullptr, &buffer));
}

} // namespace
} // namespace qx::nodes::test

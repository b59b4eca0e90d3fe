#include "nodes/textures/bitmaptexture.h"

#include "nodes/textures/texturetestsupport.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace qx::nodes::test {
namespace {

template <class T> BufRef view(std::vector<T> &items, DataType type)
{
    BufRef buffer;
    buffer.ptr = reinterpret_cast<uint8_t *>(items.data());
    buffer.type = type;
    buffer.count = items.size() * sizeof(T) / typeSize(type);
    return buffer;
}

class BitmapTextureTest : public ::testing::Test {
protected:
    INode *bitmap(unsigned long long xRes, unsigned long long yRes)
    {
        INode *node = m_scene.create("bitmapTexture", "b");
        EXPECT_TRUE(input(node, "xRes")->set(xRes));
        EXPECT_TRUE(input(node, "yRes")->set(yRes));
        setRgba(node, "borderColor", 0.1, 0.2, 0.3, 0.4);
        return node;
    }

    template <class T> void fill(INode *node, const char *name, std::vector<T> items, DataType type)
    {
        EXPECT_TRUE(input(node, name)->set(view(items, type))) << name;
    }

    NodeScene m_scene;
};

Rgbad colorAt(INode *node, double u, double v)
{
    TextureCtx ctx(u, v);
    return evalAt<Rgbad>(node, "outColor", ctx);
}

TEST_F(BitmapTextureTest, ReadsTheNearestPixel)
{
    INode *node = bitmap(2, 2);
    fill<uint8_t>(node, "ldrRgba", {0, 0, 0, 255, 255, 0, 0, 255, 128, 0, 0, 255, 0, 0, 0, 255},
                  DataType::Rgba8);
    ASSERT_TRUE(node->nodePrep());
    struct Case {
        double u, v;
        double red;
    };
    const Case cases[] = {
        {0.75, 0.25, 1.0}, {0.25, 0.75, double(128 * 0.003921569f)}, {0.25, 0.25, 0.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.u << ", " << c.v);
        EXPECT_EQ(colorAt(node, c.u, c.v).r, c.red);
    }
}

TEST_F(BitmapTextureTest, TheLastColumnNeverReadsTheNextRow)
{
    // Through an unwrapped UV transform u reaches 1 exactly; in a 2 x 2 image the pixel to
    // its right would be the first one of the next row.
    INode *node = bitmap(2, 2);
    fill<float>(node, "hdrRgb", {0, 0, 0, 0.5f, 0, 0, 0.25f, 0, 0, 1, 0, 0}, DataType::Vec3f);
    feedUnwrappedUVs(m_scene, node);
    ASSERT_TRUE(node->nodePrep());
    EXPECT_EQ(colorAt(node, 1.0, 0.25).r, 0.5);
}

TEST_F(BitmapTextureTest, ChoosesTheFirstFilledBuffer)
{
    INode *node = bitmap(1, 1);
    fill<uint8_t>(node, "ldrRgb", {255, 255, 255}, DataType::Rgb8);
    fill<float>(node, "hdrRgba", {0.5f, 0.25f, 0.125f, 1.0f}, DataType::Vec4f);
    ASSERT_TRUE(node->nodePrep());
    EXPECT_EQ(colorAt(node, 0.5, 0.5).g, 0.25);
    // Emptied, the next buffer in line answers.
    EXPECT_TRUE(input(node, "hdrRgba")->set(BufRef()));
    ASSERT_TRUE(node->nodePrep());
    EXPECT_EQ(colorAt(node, 0.5, 0.5).g, 1.0);
}

TEST_F(BitmapTextureTest, BuffersOfAnotherElementTypeAreNotRead)
{
    // Doubles would be read as twice as many floats; bytes as floats read past the end.
    INode *node = bitmap(1, 1);
    fill<double>(node, "hdrRgba", {0.5, 0.5, 0.5, 1, 0.5, 0.5, 0.5, 1}, DataType::Vec2d);
    fill<uint8_t>(node, "hdrRgb", {1, 2, 3}, DataType::Rgb8);
    fill<uint8_t>(node, "ldrRgb", {0, 255, 0}, DataType::Rgb8);
    qx::test::LogCapture log;
    ASSERT_TRUE(node->nodePrep());
    EXPECT_EQ(log.texts(LogType::Warning).size(), 2u) << log.lines();
    EXPECT_EQ(colorAt(node, 0.5, 0.5).g, 1.0);
    // Plain floats are whole channels and are read.
    fill<float>(node, "hdrRgb", {0.75f, 0.75f, 0.75f}, DataType::Float);
    ASSERT_TRUE(node->nodePrep());
    EXPECT_EQ(colorAt(node, 0.5, 0.5).g, 0.75);
}

TEST_F(BitmapTextureTest, ShortBuffersReadTheirLastPixel)
{
    INode *node = bitmap(2, 2);
    fill<float>(node, "hdrRgb", {0.1f, 0, 0, 0.9f, 0, 0}, DataType::Vec3f);
    ASSERT_TRUE(node->nodePrep());
    EXPECT_EQ(colorAt(node, 0.75, 0.75).r, double(0.9f));
}

TEST_F(BitmapTextureTest, BorderAndAlpha)
{
    INode *node = bitmap(2, 1);
    fill<float>(node, "hdrRgba", {1, 1, 1, 0, 0.2f, 0.4f, 0.6f, 1}, DataType::Vec4f);
    ASSERT_TRUE(node->nodePrep());
    // Outside, the border, transparent on outAlpha while the border is unconnected.
    // Coordinates outside [0, 1] reach the node only through a UV transform.
    feedUnwrappedUVs(m_scene, node);
    ASSERT_TRUE(node->nodePrep());
    for (const auto &[u, v] : {std::pair{-0.001, 0.5}, std::pair{0.5, 1.001}}) {
        SCOPED_TRACE(testing::Message() << u << ", " << v);
        TextureCtx ctx(u, v);
        const Rgbad color = evalAt<Rgbad>(node, "outColor", ctx);
        EXPECT_EQ(color.r, 0.1);
        EXPECT_EQ(color.a, 0.4);
        EXPECT_EQ(evalAt<double>(node, "outAlpha", ctx), 0.0);
    }
    // A texel of alpha 0 shows the border on outColor but itself on outVector.
    TextureCtx clear(0.25, 0.5);
    const Rgbad color = evalAt<Rgbad>(node, "outColor", clear);
    EXPECT_EQ(color.r, 0.1);
    EXPECT_EQ(color.a, 0.0);
    EXPECT_EQ(evalAt<vantu_sdk::Vec3d>(node, "outVector", clear).x, 1.0);
    // An RGB buffer's alpha is its mean.
    INode *rgb = bitmap(1, 1);
    fill<float>(rgb, "hdrRgb", {0.2f, 0.4f, 0.6f}, DataType::Vec3f);
    ASSERT_TRUE(rgb->nodePrep());
    TextureCtx ctx(0.5, 0.5);
    EXPECT_EQ(evalAt<double>(rgb, "outAlpha", ctx), evalAt<double>(rgb, "outAverage", ctx));
}

TEST_F(BitmapTextureTest, ResolutionWithoutPixelsAndNullResults)
{
    INode *node = bitmap(640, 480);
    ASSERT_TRUE(node->nodePrep());
    const Vec2d res = eval<Vec2d>(node, "outRes");
    EXPECT_EQ(res.x, 640.0);
    EXPECT_EQ(res.y, 480.0);
    EXPECT_EQ(colorAt(node, 0.5, 0.5).g, 0.2);
    TextureCtx ctx(0.5, 0.5);
    ctx.ask(node, "outColor");
    EXPECT_FALSE(bitmapTextureEval(&ctx, nullptr));
}

} // namespace
} // namespace qx::nodes::test

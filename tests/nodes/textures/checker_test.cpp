#include "nodes/textures/checker.h"

#include "nodes/textures/texturetestsupport.h"

#include <gtest/gtest.h>

namespace qx::nodes::test {
namespace {

class CheckerTest : public ::testing::Test {
protected:
    NodeScene m_scene;
};

TEST_F(CheckerTest, CheckerAlternatesTwoColours)
{
    INode *node = m_scene.create("checker", "k");
    setRgba(node, "color1", 0.2, 0.2, 0.2);
    setRgba(node, "color2", 0.8, 0.8, 0.8);
    struct Case {
        double u, v;
        double red;
    };
    const Case cases[] = {{0.25, 0.25, 0.2}, {0.75, 0.25, 0.8}, {0.75, 0.75, 0.2},
                          {0.5, 0.25, 0.8},  {0.25, 0.75, 0.8}};
    for (bool invert : {false, true}) {
        EXPECT_TRUE(input(node, "invert")->set(invert));
        ASSERT_TRUE(node->nodePrep());
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.u << ", " << c.v << " invert " << invert);
            TextureCtx ctx(c.u, c.v);
            const double expected = !invert ? c.red : c.red == 0.2 ? 0.8 : 0.2;
            EXPECT_EQ(evalAt<Rgbad>(node, "outColor", ctx).r, expected);
        }
    }
}

TEST_F(CheckerTest, CheckerRepeatsAcrossNegativeCoordinates)
{
    // Through a UV transform the coordinates reach the checker unreduced.
    INode *node = m_scene.create("checker", "k");
    INode *texform = m_scene.create("texform", "t");
    EXPECT_TRUE(input(texform, "wrapU")->set(false));
    ASSERT_TRUE(input(node, "uvCoord")->connect(output(texform, "outUV")));
    ASSERT_TRUE(texform->nodePrep());
    ASSERT_TRUE(node->nodePrep());
    TextureCtx ctx(-0.25, 0.25);
    EXPECT_EQ(evalAt<Rgbad>(node, "outColor", ctx).r, 0.8);
}

TEST_F(CheckerTest, AlphaIsTheMeanNotTheColourAlpha)
{
    INode *checker = m_scene.create("checker", "k");
    setRgba(checker, "color1", 0.1, 0.2, 0.6, 1.0);
    INode *grid = m_scene.create("grid", "g");
    setRgba(grid, "background", 0.1, 0.2, 0.6, 1.0);
    ASSERT_TRUE(checker->nodePrep());
    ASSERT_TRUE(grid->nodePrep());
    const double mean = ((0.2 + 0.1) + 0.6) * 0.3333333333333333;
    for (INode *node : {checker, grid}) {
        SCOPED_TRACE(node->name().buf());
        TextureCtx ctx(0.1, 0.1);
        EXPECT_EQ(evalAt<double>(node, "outAlpha", ctx), mean);
        EXPECT_EQ(evalAt<double>(node, "outAverage", ctx), mean);
        EXPECT_EQ(evalAt<double>(node, "outMin", ctx), 0.1);
        EXPECT_EQ(evalAt<double>(node, "outMax", ctx), 0.6);
    }
}

TEST_F(CheckerTest, GridDrawsLinesOnTheCellBorders)
{
    struct Case {
        const char *what;
        Vec2d thickness;
        double u, v;
        bool line;
    };
    const Case cases[] = {
        {"near 0", {0.1, 0.1}, 0.01, 0.1, true},
        {"near a border", {0.1, 0.1}, 0.24, 0.1, true},
        {"between lines", {0.1, 0.1}, 0.1, 0.1, false},
        {"line along v", {0.1, 0.1}, 0.1, 0.49, true},
        {"mirrored about 0", {0.1, 0.1}, -0.01, 0.1, true},
        {"thickness 0", {0, 0}, 0.0, 0.0, false},
        {"thickness 1", {1, 1}, 0.1, 0.1, true},
    };
    for (bool invert : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " invert " << invert);
            INode *node = m_scene.create("grid", "");
            setVec2(node, "thickness", c.thickness.x, c.thickness.y);
            EXPECT_TRUE(input(node, "invert")->set(invert));
            ASSERT_TRUE(node->nodePrep());
            // Connected through a UV transform so that negative coordinates arrive as they are.
            INode *texform = m_scene.create("texform", "");
            EXPECT_TRUE(input(texform, "wrapU")->set(false));
            ASSERT_TRUE(texform->nodePrep());
            ASSERT_TRUE(input(node, "uvCoord")->connect(output(texform, "outUV")));
            ASSERT_TRUE(node->nodePrep());
            TextureCtx ctx(c.u, c.v);
            const bool color = c.line != invert;
            EXPECT_EQ(evalAt<Rgbad>(node, "outColor", ctx).r, color ? 0.8 : 0.2);
        }
    }
}

TEST_F(CheckerTest, UnlistedOutputsAndMissingRecordsFail)
{
    INode *checker = m_scene.create("checker", "k");
    INode *color = m_scene.create("color", "c");
    ASSERT_TRUE(checker->nodePrep());
    double value = 0;
    TextureCtx ctx;
    ctx.ask(color, "outColor");
    ctx.m_data = checker->data();
    EXPECT_FALSE(checkerEval(&ctx, &value));
    // Each procedure reads only its own type's record.
    INode *grid = m_scene.create("grid", "g");
    ASSERT_TRUE(grid->nodePrep());
    ctx.m_data = grid->data();
    EXPECT_FALSE(gridEval(&ctx, &value));
    ctx.m_data = checker->data();
    ctx.ask(checker, "outAlpha");
    EXPECT_FALSE(checkerEval(&ctx, nullptr));
    ctx.m_data = nullptr;
    EXPECT_FALSE(checkerEval(&ctx, &value));
}

} // namespace
} // namespace qx::nodes::test

#include "nodes/textures/bumpmap.h"

#include "nodes/textures/imagefiles.h"
#include "nodes/textures/normalctx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace qx::nodes::test {
namespace {

// The gain of strength 0.25: 140 s^3.
constexpr double Gain = 2.1875;

class BumpMapTest : public ImageFileTest {
protected:
    // A 512 x 256 height image rising by 0.001 per column and 0.002 per row.
    INode *rampBump()
    {
        ImageFile image;
        image.width = 512;
        image.height = 256;
        image.channels = 3;
        image.pixels.reserve(512 * 256 * 3);
        for (int row = 0; row < 256; ++row)
            for (int column = 0; column < 512; ++column) {
                const float h = float(column) * 0.001f + float(row) * 0.002f;
                image.pixels.insert(image.pixels.end(), {h, h, h});
            }
        INode *node = texture("bumpMap", "ramp.exr", &image, "bump");
        EXPECT_TRUE(input(node, "tangentFrame")->set(unitFrame()));
        return node;
    }

    INode *checkerBump(INode *texform = nullptr)
    {
        INode *checker = m_scene.create("checker", "");
        if (texform) {
            EXPECT_TRUE(input(checker, "uvCoord")->connect(output(texform, "outUV")));
        }
        INode *node = m_scene.create("bumpMap", "");
        EXPECT_TRUE(input(node, "map")->connect(output(checker, "outAverage")));
        EXPECT_TRUE(input(node, "tangentFrame")->set(unitFrame()));
        EXPECT_TRUE(checker->nodePrep());
        EXPECT_TRUE(node->nodePrep());
        return node;
    }
};

TEST_F(BumpMapTest, TiltsAlongTheHeightDifferencesOfItsImage)
{
    INode *node = rampBump();
    // A pixel centre; one texel on, the height grows by 0.001 in u and 0.002 in v.
    const double u = 100.5 / 512, v = 50.5 / 256;
    struct Case {
        double strength;
        bool mirrored;
        Vec3d expected;
    };
    const Case cases[] = {
        {0.25, false, unit({-0.001 * Gain, -0.002 * Gain, 1})},
        {-0.25, false, unit({0.001 * Gain, 0.002 * Gain, 1})},
        {0.25, true, unit({-0.001 * Gain, 0.002 * Gain, 1})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.strength << (c.mirrored ? " mirrored" : ""));
        EXPECT_TRUE(input(node, "strength")->set(c.strength));
        ASSERT_TRUE(node->nodePrep());
        NormalCtx ctx(u, v);
        if (c.mirrored)
            ctx.m_transform.m[0] = -1;
        EXPECT_VEC3_NEAR(normalAt(node, ctx), c.expected, 1e-6);
        EXPECT_EQ(ctx.m_uvs, ctx.m_sets) << "the context's UV sets are handed back";
    }
    // The other outputs are the file texture's.
    const Vec2d res = eval<Vec2d>(node, "outRes");
    EXPECT_EQ(res.x, 512.0);
    EXPECT_EQ(res.y, 256.0);
}

TEST_F(BumpMapTest, LeavesTheNormalAloneWhenItCannotBump)
{
    INode *node = rampBump();
    EXPECT_TRUE(input(node, "tangentFrame")->set(frame({1, 0, 0}, {0, 1, 0}, {0, 0, 2})));
    // Unconnected, the normal input plays no part.
    EXPECT_TRUE(input(node, "normal")->set(Vec3d{1, 0, 0}));
    ASSERT_TRUE(node->nodePrep());
    for (uint64_t count : {15u, 17u}) {
        SCOPED_TRACE(testing::Message() << count << " UV sets");
        NormalCtx ctx(0.2, 0.2, count);
        EXPECT_VEC3_NEAR(normalAt(node, ctx), Vec3d({0, 0, 2}), 0);
    }
    EXPECT_TRUE(input(node, "strength")->set(1e-13));
    ASSERT_TRUE(node->nodePrep());
    NormalCtx ctx(0.2, 0.2);
    EXPECT_VEC3_NEAR(normalAt(node, ctx), Vec3d({0, 0, 2}), 0);
}

TEST_F(BumpMapTest, ConstantHeightGivesTheNormalisedBaseNormal)
{
    INode *height = m_scene.create("color", "");
    INode *base = m_scene.create("scalarToVector", "");
    EXPECT_TRUE(input(base, "x")->set(0.0));
    EXPECT_TRUE(input(base, "y")->set(3.0));
    EXPECT_TRUE(input(base, "z")->set(0.0));
    INode *node = m_scene.create("bumpMap", "");
    EXPECT_TRUE(input(node, "map")->connect(output(height, "outAverage")));
    EXPECT_TRUE(input(node, "normal")->connect(output(base, "outVec3")));
    EXPECT_TRUE(input(node, "tangentFrame")->set(unitFrame()));
    for (INode *prepared : {height, base, node})
        ASSERT_TRUE(prepared->nodePrep());
    NormalCtx ctx;
    EXPECT_VEC3_NEAR(normalAt(node, ctx), Vec3d({0, 1, 0}), 1e-12);
}

TEST_F(BumpMapTest, StepsOneTexelOfTheImageUpstreamOr2048)
{
    // With no image anywhere the step is 1/2048: a point 1.5 steps before the checker's edge
    // at u = 0.5 sees no difference, one half a step before it does.
    INode *node = checkerBump();
    NormalCtx before(0.5 - 1.5 / 2048, 0.25);
    EXPECT_VEC3_NEAR(normalAt(node, before), Vec3d({0, 0, 1}), 0);
    NormalCtx across(0.5 - 0.5 / 2048, 0.25);
    EXPECT_VEC3_NEAR(normalAt(node, across), unit({-0.6 * Gain, 0, 1}), 1e-6);
}

TEST_F(BumpMapTest, UpstreamRepeatAndCoverageScaleTheDifferences)
{
    struct Case {
        const char *type;
        Vec2d repeat;
        Vec2d coverage; // mayaTexform only
        double scale;
    };
    const Case cases[] = {{"texform", {2, 2}, {1, 1}, 2},
                          {"mayaTexform", {1, 1}, {2, 2}, 0.5},
                          {"mayaTexform", {2, 2}, {2, 2}, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.type << " repeat " << c.repeat.x << " coverage " << c.coverage.x);
        INode *texform = m_scene.create(c.type, "");
        EXPECT_TRUE(input(texform, "repeat")->set(c.repeat));
        if (std::string(c.type) == "mayaTexform") {
            EXPECT_TRUE(input(texform, "coverage")->set(c.coverage));
        }
        ASSERT_TRUE(texform->nodePrep());
        INode *node = checkerBump(texform);
        INode *checker = input(node, "map")->output()->node();
        // A point whose u step crosses an edge of the transformed checker.
        bool found = false;
        for (int i = 0; i < 2048 && !found; ++i) {
            const double u = (i + 0.5) / 2048;
            TextureCtx here(u, 0.3), there(u + 1.0 / 2048, 0.3), above(u, 0.3 + 1.0 / 2048);
            const double h0 = evalAt<double>(checker, "outAverage", here);
            const double hu = evalAt<double>(checker, "outAverage", there);
            const double hv = evalAt<double>(checker, "outAverage", above);
            if (h0 == hu)
                continue;
            found = true;
            NormalCtx ctx(u, 0.3);
            EXPECT_VEC3_NEAR(normalAt(node, ctx),
                             unit({(h0 - hu) * Gain / c.scale, (h0 - hv) * Gain / c.scale, 1}),
                             1e-6);
        }
        EXPECT_TRUE(found) << "no edge found";
    }
}

TEST_F(BumpMapTest, DegenerateFramesGiveNoNaN)
{
    INode *node = rampBump();
    EXPECT_TRUE(input(node, "tangentFrame")->set(Mat3d{}));
    ASSERT_TRUE(node->nodePrep());
    NormalCtx ctx(100.5 / 512, 50.5 / 256);
    const Vec3d n = normalAt(node, ctx);
    EXPECT_FALSE(std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.z));
    // Nothing is written through a null result.
    TestCtx direct(output(node, "outNormal"), node->data());
    EXPECT_FALSE(bumpMapEval(&direct, nullptr));
}

} // namespace
} // namespace qx::nodes::test

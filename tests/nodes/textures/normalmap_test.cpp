#include "nodes/textures/normalmap.h"

#include "nodes/textures/imagefiles.h"
#include "nodes/textures/normalctx.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::nodes::test {
namespace {

// A tangent-space colour and the settings that decode it.
struct Decoding {
    Vec3d color{0.5, 0.5, 1};
    double strength = 1;
    bool flipRed = false;
    bool flipGreen = false;
    bool fullRangeBlue = false;
};

// The upstream UV transform and instance that the decoding is corrected for.
struct Chain {
    const char *type = nullptr; // none
    bool flipU = false;
    bool flipV = false;
    Vec2d repeat{1, 1};
    double rotate = 0;
    double rotateFrame = 0;
    const char *mode = "standard";
    bool mirrored = false;
};

class NormalMapTest : public ImageFileTest {
protected:
    // A normal map whose colour comes through its map input from an RGB transform, whose
    // uvCoord the chain's UV transform feeds.
    Vec3d mapped(const Decoding &d, const Chain &chain = Chain(),
                 const Mat3d &tangentFrame = unitFrame())
    {
        INode *source = m_scene.create("rgbXform", "");
        EXPECT_TRUE(input(source, "map")->set(Rgbad{d.color.x, d.color.y, d.color.z, 1}));
        if (chain.type) {
            INode *texform = m_scene.create(chain.type, "");
            EXPECT_TRUE(input(texform, "flipU")->set(chain.flipU));
            EXPECT_TRUE(input(texform, "flipV")->set(chain.flipV));
            EXPECT_TRUE(input(texform, "repeat")->set(chain.repeat));
            EXPECT_TRUE(input(texform, "rotate")->set(chain.rotate));
            if (std::string(chain.type) == "mayaTexform") {
                EXPECT_TRUE(input(texform, "rotateFrame")->set(chain.rotateFrame));
            } else {
                EXPECT_TRUE(input(texform, "mode")->set(chain.mode));
            }
            EXPECT_TRUE(input(source, "uvCoord")->connect(output(texform, "outUV")));
        }
        INode *node = m_scene.create("normalMap", "");
        EXPECT_TRUE(input(node, "map")->connect(output(source, "outVector")));
        EXPECT_TRUE(input(node, "tangentFrame")->set(tangentFrame));
        EXPECT_TRUE(input(node, "strength")->set(d.strength));
        EXPECT_TRUE(input(node, "flipRed")->set(d.flipRed));
        EXPECT_TRUE(input(node, "flipGreen")->set(d.flipGreen));
        EXPECT_TRUE(input(node, "fullRangeBlue")->set(d.fullRangeBlue));
        EXPECT_TRUE(source->nodePrep());
        EXPECT_TRUE(node->nodePrep());
        NormalCtx ctx;
        if (chain.mirrored)
            ctx.m_transform.m[5] = -1;
        return normalAt(node, ctx);
    }
};

TEST_F(NormalMapTest, DecodesTheTangentSpaceColour)
{
    const Vec3d tilted = unit({0.25, 0, 0.5});
    struct Case {
        const char *what;
        Decoding d;
        Vec3d expected;
    };
    const Case cases[] = {
        {"flat", {}, {0, 0, 1}},
        {"no blue", {{0.5, 0.5, 0.5}}, {0, 0, 1}},
        {"blue raised to 0.01", {{0.75, 0.5, 0.5}}, unit({0.25, 0, 0.01})},
        {"full-range blue", {{0.75, 0.5, 0.5}, 1, false, false, true}, unit({0.25, 0, 0.25})},
        {"green decodes downwards", {{0.5, 1, 1}}, unit({0, -0.5, 0.5})},
        {"flipped green", {{0.5, 1, 1}, 1, false, true}, unit({0, 0.5, 0.5})},
        {"flipped red", {{0.75, 0.5, 1}, 1, true}, unit({-0.25, 0, 0.5})},
        {"half strength", {{0.75, 0.5, 1}, 0.5}, unit({0.5 * tilted.x, 0, 0.5 + 0.5 * tilted.z})},
        {"negative strength", {{0.75, 0.5, 1}, -1}, unit({-tilted.x, 0, 2 - tilted.z})},
        {"strength beyond 1", {{0.75, 0.5, 1}, 3}, tilted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_VEC3_NEAR(mapped(c.d), c.expected, 1e-9);
    }
}

TEST_F(NormalMapTest, NoColourOrNoStrengthKeepsTheNormalAsRead)
{
    const Mat3d scaled = frame({1, 0, 0}, {0, 1, 0}, {0, 0, 2});
    Decoding black;
    black.color = Vec3d{0, 0, 0};
    EXPECT_VEC3_NEAR(mapped(black, Chain(), scaled), Vec3d({0, 0, 2}), 0);
    Decoding weak;
    weak.color = Vec3d{1, 1, 1};
    weak.strength = 0;
    EXPECT_VEC3_NEAR(mapped(weak, Chain(), scaled), Vec3d({0, 0, 2}), 0);
}

TEST_F(NormalMapTest, FollowsTheUVTransformsUpstream)
{
    Decoding d;
    d.color = Vec3d{0.75, 0.5, 1};
    const double x = unit({0.25, 0, 0.5}).x, z = unit({0.25, 0, 0.5}).z;
    struct Case {
        const char *what;
        Chain chain;
        Vec3d expected;
    };
    Chain flipU{"texform"};
    flipU.flipU = true;
    Chain negativeRepeat{"texform"};
    negativeRepeat.repeat = Vec2d{-1, 1};
    Chain both = flipU;
    both.repeat = Vec2d{-1, 1};
    Chain rotated{"texform"};
    rotated.rotate = 90;
    Chain rotatedFlipV = rotated;
    rotatedFlipV.flipV = true;
    Chain frameRotated{"mayaTexform"};
    frameRotated.rotateFrame = 90;
    Chain standard = rotated;
    standard.repeat = Vec2d{1, -1};
    Chain decal = standard;
    decal.mode = "decal";
    Chain capitals = standard;
    capitals.mode = "DECAL";
    const Case cases[] = {
        {"none", Chain{"texform"}, {x, 0, z}},
        {"flipU", flipU, {-x, 0, z}},
        {"repeat (-1, 1)", negativeRepeat, {-x, 0, z}},
        {"flipU and repeat (-1, 1)", both, {x, 0, z}},
        // Turned by -90 degrees about the normal, the tangent points along -B.
        {"rotate 90", rotated, {0, -x, z}},
        {"rotate 90, mirrored in v", rotatedFlipV, {0, x, z}},
        {"rotate frame 90", frameRotated, {0, -x, z}},
        {"standard, repeat (1, -1)", standard, {0, x, z}},
        {"decal, repeat (1, -1)", decal, {0, -x, z}},
        {"DECAL is not decal here", capitals, {0, x, z}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_VEC3_NEAR(mapped(d, c.chain), c.expected, 1e-9);
    }
}

TEST_F(NormalMapTest, MirroredInstancesTurnGreenAround)
{
    Decoding d;
    d.color = Vec3d{0.5, 1, 1};
    Chain mirrored;
    mirrored.mirrored = true;
    EXPECT_VEC3_NEAR(mapped(d, mirrored), unit({0, 0.5, 0.5}), 1e-9);
}

TEST_F(NormalMapTest, ReadsItsOwnImage)
{
    ImageFile image = solidImage({0.75f, 0.5f, 1.0f});
    image.format = OIIO::TypeDesc::UINT8;
    INode *node = texture("normalMap", "normals.png", &image);
    EXPECT_TRUE(input(node, "tangentFrame")->set(unitFrame()));
    ASSERT_TRUE(node->nodePrep());
    NormalCtx ctx;
    // An sRGB file is decoded as stored: normals are never colour managed.
    EXPECT_VEC3_NEAR(normalAt(node, ctx), unit({191.0 / 255 - 0.5, 0.5 - 128.0 / 255, 0.5}), 1e-6);
}

TEST_F(NormalMapTest, DegenerateFramesGiveNoNaN)
{
    Decoding d;
    d.color = Vec3d{0.75, 0.5, 1};
    Chain rotated{"texform"};
    rotated.rotate = 30;
    for (const Mat3d &m : {Mat3d{}, frame({1, 0, 0}, {0, 1, 0}, {0, 0, 0})}) {
        const Vec3d n = mapped(d, rotated, m);
        EXPECT_FALSE(std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.z));
    }
}

} // namespace
} // namespace qx::nodes::test

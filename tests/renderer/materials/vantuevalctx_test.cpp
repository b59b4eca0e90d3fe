/*
 * Checks what a shading node can read through a VantuEvalCtx: the connected output and its data,
 * the placing transform, the instance hash, the UV sets, the mode flags and the tangent frame. The
 * tests build nodes in a scene, wrap an instance around the shared material and construct contexts
 * from an input, that instance and the UVs. The last test goes through the static read functions
 * instead, so that real nodes consume the context and their results show which values reached
 * them.
 */
#include "renderer/materials/vantuevalctx.h"

#include "materialscene.h"
#include "nodes/utility/hitdata.h"
#include "renderer/scene/instance.h"

#include <gtest/gtest.h>

using namespace qx::vantu;
using namespace qx::vantu::test;

namespace {

// The matrix is a flat array of nine, so the diagonal sits at indices 0, 4 and 8, the multiples of
// 4.
void expectIdentity(const qx::vantu_sdk::Mat3d &m)
{
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(m.m[i], i % 4 == 0 ? 1.0 : 0.0) << i;
}

// Used for an empty context and for one built from an instance and UVs: in both, the barycentrics,
// sample position and primitive and vertex indices read as zero.
void expectNoHitData(const VantuEvalCtx &context)
{
    EXPECT_EQ(context.barycentricCoord().x, 0.0);
    EXPECT_EQ(context.barycentricCoord().y, 0.0);
    EXPECT_EQ(context.sampleWorldPos().x + context.sampleWorldPos().y +
                  context.sampleWorldPos().z,
              0.0);
    EXPECT_EQ(context.primIdx() + context.vtx0Idx() + context.vtx1Idx() + context.vtx2Idx(), 0u);
}

// GoogleTest builds a new fixture for each test, so nodes, connections and UV edits do not carry
// over. The UVs live here because a context keeps a pointer to the array it is given, which must
// therefore outlive it.
class VantuEvalCtxTest : public ::testing::Test {
protected:
    MaterialScene scene;
    MaterialLambert anchor;
    HitUVs uvs;
};

TEST_F(VantuEvalCtxTest, EmptyContextIsNeutral)
{
    const VantuEvalCtx context;
    EXPECT_FALSE(context.hasOutput());
    EXPECT_FALSE(context.hasData());
    EXPECT_EQ(context.data(), nullptr);
    EXPECT_FALSE(context.hasXform());
    EXPECT_EQ(context.xform(), nullptr);
    EXPECT_EQ(context.hash(), 0u);
    EXPECT_EQ(context.numUVs(), 0u);
    EXPECT_EQ(context.uvs(), nullptr);
    EXPECT_FALSE(context.isForScalar() || context.isForNormal());
    const qx::vantu_sdk::Mat4d path = context.pathTransform();
    // In a flat 4 x 4 array the diagonal falls on the multiples of 5.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(path.m[i], i % 5 == 0 ? 1.0 : 0.0) << i;
    expectIdentity(context.tangentFrame());
    expectNoHitData(context);
}

TEST_F(VantuEvalCtxTest, HitContextDescribesTheInstanceAndItsUvSets)
{
    INode *xform = scene.create("xform", "placement");
    Matrix4d transform = Matrix4d::translation(1, 2, 3) * Matrix4d::scale(2, 3, 4);
    // An extra off-diagonal term makes the matrix less regular, so that swapped rows and columns
    // show up in the comparison below.
    transform(1, 0) = 0.5;
    // The hash needs 40 bits, so cutting it to 32 on the way to the context would fail the test.
    const PlacedInstance placed(anchor, 0xABCDEF0123ull, qx::vantu_sdk::Node(xform), transform);
    INode *node = scene.create("lambert", "lambert");
    const qx::vantu_sdk::Input unconnected(MaterialScene::input(node, "reflectance"));

    VantuEvalCtx context(unconnected, &placed.instance, uvs.values, EvalMode::Colour);
    EXPECT_FALSE(context.hasOutput());
    EXPECT_FALSE(context.hasData());
    EXPECT_EQ(context.data(), nullptr);
    EXPECT_TRUE(context.hasXform());
    EXPECT_EQ(context.xform(), xform);
    EXPECT_EQ(context.hash(), 0xABCDEF0123ull);
    EXPECT_EQ(context.numUVs(), 16u);
    EXPECT_EQ(static_cast<const void *>(context.uvs()), static_cast<const void *>(uvs.values));
    const qx::vantu_sdk::Mat4d path = context.pathTransform();
    // The path matrix is the transpose of the instance's when read row by row: the 0.5 stored at
    // transform(1, 0) appears at path.m[1].
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(path.m[4 * r + c], placed.instance.transform(c, r)) << r << c;
    expectNoHitData(context);

    HitUVs other;
    // Replacing the UVs swaps the pointer and leaves the count at 16. The cast relies on the
    // test's UV array having the same layout as the SDK type.
    context.setUVs(reinterpret_cast<const qx::vantu_sdk::UV *>(other.values));
    EXPECT_EQ(static_cast<const void *>(context.uvs()), static_cast<const void *>(other.values));
    EXPECT_EQ(context.numUVs(), 16u);

    // A connected input names the output it reads and hands over that node's data record.
    INode *checker = scene.create("checker", "checker");
    MaterialScene::connect(checker, "outColor", node, "reflectance");
    // The handle called unconnected is reused on purpose: it refers to the input itself, so a
    // context built after the connection sees the checker.
    const VantuEvalCtx connected(unconnected, &placed.instance, uvs.values, EvalMode::Colour);
    EXPECT_TRUE(connected.hasOutput());
    EXPECT_EQ(connected.output(), MaterialScene::output(checker, "outColor"));
    EXPECT_TRUE(connected.hasData());
    // The record comes from the checker, the node being evaluated, not from the lambert node that
    // owns the input.
    EXPECT_EQ(connected.data(), checker->data());
}

TEST_F(VantuEvalCtxTest, ModeDecidesTheFlagsAndTheTangentFrame)
{
    TangentFrame frame;
    // The three axes are orthonormal and tilted, so the expected matrix differs from the identity
    // and a wrong row order is noticed.
    frame.normal = {0, 0.6f, 0.8f};
    frame.tangent = {1, 0, 0};
    frame.bitangent = {0, 0.8f, -0.6f};
    const PlacedInstance placed(anchor, 1);
    const qx::vantu_sdk::Input none;
    struct Case {
        EvalMode mode;
        bool scalar, normal;
    };
    const Case cases[] = {{EvalMode::Colour, false, false},
                          {EvalMode::Scalar, true, false},
                          {EvalMode::Normal, false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.mode));
        // The frame is passed in each mode, which shows that the mode, not the presence of a
        // frame, decides whether tangentFrame() returns it or the identity.
        const VantuEvalCtx context(none, &placed.instance, uvs.values, c.mode, &frame);
        EXPECT_EQ(context.isForScalar(), c.scalar);
        EXPECT_EQ(context.isForNormal(), c.normal);
        const qx::vantu_sdk::Mat3d m = context.tangentFrame();
        if (!c.normal) {
            expectIdentity(m);
            continue;
        }
        // Rows run tangent, bitangent, normal, so the normal fills m[6] to m[8]. Exact comparison
        // works because widening a float to double loses nothing.
        const float3 rows[3] = {frame.tangent, frame.bitangent, frame.normal};
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(m.m[3 * r + 0], double(rows[r].x));
            EXPECT_EQ(m.m[3 * r + 1], double(rows[r].y));
            EXPECT_EQ(m.m[3 * r + 2], double(rows[r].z));
        }
    }
}

TEST_F(VantuEvalCtxTest, NodeProceduresReadTheHitThroughIt)
{
    // A checker whose UVs come from the channel a named-UV node assigns to the placing
    // transform: set 3 for this transform.
    INode *xform = scene.create("xform", "placement");
    INode *named = scene.create("namedUV", "named");
    INode *checker = scene.create("checker", "checker");
    INode *node = scene.create("lambert", "lambert");
    MaterialScene::setRgba(checker, "color1", 1, 1, 1);
    MaterialScene::setRgba(checker, "color2", 0, 0, 0);
    MaterialScene::connect(named, "uv", checker, "uvCoord");
    MaterialScene::connect(checker, "outColor", node, "reflectance");
    qx::nodes::NamedUVChannels *channels = qx::nodes::namedUVChannels(named->data());
    // A fatal check, since the pointer is dereferenced next.
    ASSERT_NE(channels, nullptr);
    channels->set(xform, 3);
    const qx::vantu_sdk::Input reflectance(MaterialScene::input(node, "reflectance"));

    // The instance must carry the same transform node that was registered for channel 3, as that
    // node is the key of the lookup.
    const PlacedInstance placed(anchor, 1, qx::vantu_sdk::Node(xform));
    // Sets 3 and 0 hold points in squares of opposite colour, so reading set 0 by mistake would
    // turn the expected white into black. The second read swaps them and expects the reverse.
    uvs[3] = {0.25f, 0.25f};
    uvs[0] = {0.75f, 0.25f};
    EXPECT_EQ(VantuEvalCtx::readColour(reflectance, &placed.instance, uvs.values).g, 1.0f);
    uvs[3] = {0.75f, 0.25f};
    uvs[0] = {0.25f, 0.25f};
    EXPECT_EQ(VantuEvalCtx::readColour(reflectance, &placed.instance, uvs.values).g, 0.0f);

    // A random colour follows the instance hash.
    INode *random = scene.create("randomColor", "random");
    // The same input now reads the random colour instead of the checker, so the existing handle
    // can be used again.
    MaterialScene::connect(random, "outColor", node, "reflectance");
    // Two separate instances share the hash 17, which shows that the colour depends on the hash
    // and not on the identity of the instance.
    const PlacedInstance first(anchor, 17), same(anchor, 17), other(anchor, 99);
    const Rgb a = VantuEvalCtx::readColour(reflectance, &first.instance, uvs.values);
    const Rgb b = VantuEvalCtx::readColour(reflectance, &same.instance, uvs.values);
    const Rgb c = VantuEvalCtx::readColour(reflectance, &other.instance, uvs.values);
    EXPECT_EQ(a.r, b.r);
    EXPECT_EQ(a.g, b.g);
    // The weights 1, 2 and 4 fold three channels into one comparison, so a single channel may
    // coincide without failing the test.
    EXPECT_NE(a.r + 2 * a.g + 4 * a.b, c.r + 2 * c.g + 4 * c.b);

    // Reads that fail give their defaults.
    const qx::vantu_sdk::Input missing;
    EXPECT_EQ(VantuEvalCtx::readReal(missing, &first.instance, uvs.values), 0.0);
    // A failed normal read yields the zero vector, which has no direction and cannot be
    // normalised.
    const double3 n = VantuEvalCtx::readNormal(missing, &first.instance, uvs.values, TangentFrame());
    EXPECT_EQ(n.x + n.y + n.z, 0.0);
}

} // namespace

#include "vantu_sdk/evalctx.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qx::vantu_sdk::test {
namespace {

bool sameBytes(const Mat4d &a, const Mat4d &b)
{
    return std::memcmp(a.m, b.m, sizeof(a.m)) == 0;
}

// A context that holds data but refuses to hand it out.
class Withholding : public EvalCtx {
public:
    Withholding() { m_data = this; }
    bool hasData() const override { return false; }
};

// Supplies coordinates, as the texture preview does.
class WithUVs : public EvalCtx {
public:
    const UV *uvs() const override { return &m_uv; }

private:
    UV m_uv{0.25f, 0.75f};
};

TEST(EvalCtxTest, BaseContextAnswersNeutralValues)
{
    EvalCtx ctx;
    EXPECT_FALSE(ctx.hasXform());
    EXPECT_EQ(ctx.xform(), nullptr);
    EXPECT_TRUE(sameBytes(ctx.pathTransform(), Mat4d::identity));
    EXPECT_FALSE(ctx.hasOutput());
    EXPECT_EQ(ctx.output(), nullptr);
    EXPECT_EQ(ctx.hash(), 0u);
    EXPECT_FALSE(ctx.hasData());
    EXPECT_EQ(ctx.data(), nullptr);
    EXPECT_FALSE(ctx.isForScalar());
    EXPECT_FALSE(ctx.isForNormal());
    EXPECT_EQ(ctx.numUVs(), 0u);
    const UV uv{1.0f, 2.0f};
    ctx.setUVs(&uv);
    EXPECT_EQ(ctx.uvs(), nullptr);
    const Mat3d frame = ctx.tangentFrame();
    EXPECT_EQ(std::memcmp(frame.m, Mat3d::identity.m, sizeof(frame.m)), 0);
    EXPECT_EQ(ctx.barycentricCoord().x, 0.0);
    EXPECT_EQ(ctx.barycentricCoord().y, 0.0);
    const Pos3d world = ctx.sampleWorldPos();
    EXPECT_EQ(world.x + world.y + world.z, 0.0);
    EXPECT_EQ(ctx.primIdx() + ctx.vtx0Idx() + ctx.vtx1Idx() + ctx.vtx2Idx(), 0u);
}

TEST(EvalCtxTest, DerivedContextsDecideWhatTheyHandOut)
{
    Withholding withholding;
    EXPECT_EQ(withholding.data(), nullptr);

    WithUVs withUVs;
    const EvalCtx &base = withUVs;
    ASSERT_NE(base.uvs(), nullptr);
    EXPECT_EQ(base.uvs()->y, 0.75f);
}

} // namespace
} // namespace qx::vantu_sdk::test

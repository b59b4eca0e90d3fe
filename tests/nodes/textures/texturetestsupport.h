#pragma once

#include "nodes/nodetestsupport.h"

#include <gtest/gtest.h>

namespace qx::nodes::test {

// The part of the renderer's evaluation context that textures read: one UV pair and the
// instance hash. Evaluating through an output sets the output and the data record.
class TextureCtx : public EvalCtx {
public:
    explicit TextureCtx(double u = 0.0, double v = 0.0) : m_uv{float(u), float(v)} {}

    uint64_t hash() const override { return m_hash; }
    uint64_t numUVs() const override { return m_withUVs ? 1 : 0; }
    const vantu_sdk::UV *uvs() const override { return m_withUVs ? &m_uv : nullptr; }
    // The evaluation of m_failing finds no record, as if its node had been freed.
    bool hasData() const override
    {
        return m_data != nullptr && (!m_failing || m_output != m_failing);
    }

    // Makes the procedure of the node answer the named output next, as the output's eval does.
    TextureCtx &ask(INode *node, const char *name)
    {
        m_output = test::output(node, name);
        m_data = node->data();
        return *this;
    }

    // Set directly to hand a procedure another node's record, or none.
    using EvalCtx::m_data;
    vantu_sdk::UV m_uv;
    uint64_t m_hash = 0;
    bool m_withUVs = true;
    IOutput *m_failing = nullptr;
};

// The value of the output evaluated through the scene at the context's point.
template <class T> T evalAt(INode *node, const char *name, TextureCtx &ctx)
{
    T value{};
    EXPECT_TRUE(output(node, name)->eval(value, &ctx)) << name;
    return value;
}

// Connects the node's uvCoord to a prepared UV transform that neither wraps nor scales, so
// that coordinates of 1 and beyond, which the context's own UVs never give, reach the node.
inline void feedUnwrappedUVs(NodeScene &scene, INode *node)
{
    INode *texform = scene.create("texform", "");
    EXPECT_TRUE(input(texform, "wrapU")->set(false));
    EXPECT_TRUE(input(texform, "wrapV")->set(false));
    EXPECT_TRUE(texform->nodePrep());
    EXPECT_TRUE(input(node, "uvCoord")->connect(output(texform, "outUV")));
}

inline void setRgba(INode *node, const char *name, double r, double g, double b, double a = 1)
{
    EXPECT_TRUE(input(node, name)->set(Rgbad{r, g, b, a})) << name;
}

inline void setVec2(INode *node, const char *name, double x, double y)
{
    EXPECT_TRUE(input(node, name)->set(Vec2d{x, y})) << name;
}

} // namespace qx::nodes::test

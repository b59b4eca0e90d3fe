#pragma once

#include "nodes/textures/texturetestsupport.h"

#include <cmath>

namespace qx::nodes::test {

using vantu_sdk::Mat3d;
using vantu_sdk::Mat4d;
using vantu_sdk::Vec3d;

// What a material hands a normal evaluation: 16 UV sets (kept by pointer, as the renderer's
// context keeps them), the shading frame and the instance transform.
class NormalCtx : public EvalCtx {
public:
    explicit NormalCtx(double u = 0.5, double v = 0.5, uint64_t count = 16) : m_count(count)
    {
        for (vantu_sdk::UV &uv : m_sets)
            uv = vantu_sdk::UV{float(u), float(v)};
        m_uvs = m_sets;
    }

    uint64_t numUVs() const override { return m_count; }
    const vantu_sdk::UV *uvs() const override { return m_uvs; }
    void setUVs(const vantu_sdk::UV *uvs) override { m_uvs = uvs; }
    bool isForNormal() const override { return true; }
    Mat4d pathTransform() const override { return m_transform; }

    vantu_sdk::UV m_sets[17];
    const vantu_sdk::UV *m_uvs = nullptr;
    uint64_t m_count = 16;
    Mat4d m_transform = Mat4d::identity;
};

// Rows tangent, bitangent, normal.
inline Mat3d frame(Vec3d t, Vec3d b, Vec3d n)
{
    Mat3d m;
    const Vec3d rows[3] = {t, b, n};
    for (int i = 0; i < 3; ++i) {
        m.m[i * 3] = rows[i].x;
        m.m[i * 3 + 1] = rows[i].y;
        m.m[i * 3 + 2] = rows[i].z;
    }
    return m;
}

inline const Mat3d &unitFrame()
{
    static const Mat3d s_frame = frame({1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    return s_frame;
}

inline Vec3d normalAt(INode *node, NormalCtx &ctx)
{
    Vec3d value{};
    EXPECT_TRUE(output(node, "outNormal")->eval(value, &ctx));
    return value;
}

inline Vec3d unit(const Vec3d &v)
{
    const double size = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return Vec3d{v.x / size, v.y / size, v.z / size};
}

#define EXPECT_VEC3_NEAR(actual, expected, tolerance)                                              \
    do {                                                                                           \
        const Vec3d a_ = (actual);                                                                 \
        const Vec3d e_ = (expected);                                                               \
        EXPECT_NEAR(a_.x, e_.x, tolerance);                                                        \
        EXPECT_NEAR(a_.y, e_.y, tolerance);                                                        \
        EXPECT_NEAR(a_.z, e_.z, tolerance);                                                        \
    } while (false)

} // namespace qx::nodes::test

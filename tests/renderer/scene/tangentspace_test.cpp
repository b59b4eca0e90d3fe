#include "renderer/scene/tangentspace.h"

#include "renderer/scene/tangentframe.h"
#include "uvsphere.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

using namespace qx::vantu;

namespace {

// Faces of three or four corners given corner by corner, with the generator's output per
// corner; a soup of triangles when every face has three.
struct Soup {
    struct CornerData {
        float p[3], n[3], uv[2];
    };
    std::vector<CornerData> corners;
    std::vector<int> start{0};
    std::vector<float4> out;
    std::vector<int> written;

    int faces() const { return int(start.size()) - 1; }

    void add(std::initializer_list<CornerData> face)
    {
        corners.insert(corners.end(), face);
        start.push_back(int(corners.size()));
    }
    void addTriangle(const CornerData &a, const CornerData &b, const CornerData &c)
    {
        add({a, b, c});
    }

    bool run()
    {
        static const TangentSpaceInterface api = {
            [](const TangentSpaceContext *c) { return self(c).faces(); },
            [](const TangentSpaceContext *c, int f) {
                return self(c).start[size_t(f) + 1] - self(c).start[size_t(f)];
            },
            [](const TangentSpaceContext *c, float o[3], int f, int k) {
                std::copy_n(self(c).at(f, k).p, 3, o);
            },
            [](const TangentSpaceContext *c, float o[3], int f, int k) {
                std::copy_n(self(c).at(f, k).n, 3, o);
            },
            [](const TangentSpaceContext *c, float o[2], int f, int k) {
                std::copy_n(self(c).at(f, k).uv, 2, o);
            },
            [](const TangentSpaceContext *c, const float t[3], float sign, int f, int k) {
                Soup &s = self(c);
                const size_t i = size_t(s.start[size_t(f)] + k);
                s.out[i] = {t[0], t[1], t[2], sign};
                ++s.written[i];
            },
        };
        out.assign(corners.size(), float4{});
        written.assign(corners.size(), 0);
        TangentSpaceContext context;
        context.interface = &api;
        context.userData = this;
        return generateTangentSpace(context);
    }

    const CornerData &at(int f, int k) const { return corners[size_t(start[size_t(f)] + k)]; }
    static Soup &self(const TangentSpaceContext *c) { return *static_cast<Soup *>(c->userData); }
};

// The reference, by brute force over every corner of every face: the corner-angle-weighted
// sum of the dP/du of the faces whose corners share this corner's position, normal and UV and
// whose UV orientation matches, projected into the normal's plane.
float4 bruteForce(const Soup &soup, size_t corner)
{
    const auto &me = soup.corners[corner];
    auto same = [](const Soup::CornerData &a, const Soup::CornerData &b) {
        return std::equal(a.p, a.p + 3, b.p) && std::equal(a.n, a.n + 3, b.n) &&
               std::equal(a.uv, a.uv + 2, b.uv);
    };
    struct FaceTangent {
        double dpdu[3];
        int sign;
        bool valid;
    };
    auto faceTangent = [&](int f) {
        const auto &a = soup.corners[size_t(3 * f)], &b = soup.corners[size_t(3 * f + 1)],
                   &c = soup.corners[size_t(3 * f + 2)];
        FaceTangent r{};
        double e1[3], e2[3];
        for (int i = 0; i < 3; ++i) {
            e1[i] = double(b.p[i]) - a.p[i];
            e2[i] = double(c.p[i]) - a.p[i];
        }
        const double du1 = double(b.uv[0]) - a.uv[0], dv1 = double(b.uv[1]) - a.uv[1];
        const double du2 = double(c.uv[0]) - a.uv[0], dv2 = double(c.uv[1]) - a.uv[1];
        const double det = du1 * dv2 - du2 * dv1;
        if (det == 0.0)
            return r;
        double dpdv[3], ns[3];
        for (int i = 0; i < 3; ++i) {
            r.dpdu[i] = (e1[i] * dv2 - e2[i] * dv1) / det;
            dpdv[i] = (e2[i] * du1 - e1[i] * du2) / det;
            ns[i] = double(a.n[i]) + b.n[i] + c.n[i];
        }
        const double x[3] = {ns[1] * r.dpdu[2] - ns[2] * r.dpdu[1],
                             ns[2] * r.dpdu[0] - ns[0] * r.dpdu[2],
                             ns[0] * r.dpdu[1] - ns[1] * r.dpdu[0]};
        r.sign = x[0] * dpdv[0] + x[1] * dpdv[1] + x[2] * dpdv[2] >= 0 ? 1 : -1;
        r.valid = true;
        return r;
    };
    const FaceTangent mine = faceTangent(int(corner / 3));
    double sum[3] = {0, 0, 0};
    for (size_t k = 0; k < soup.corners.size(); ++k) {
        if (!same(soup.corners[k], me))
            continue;
        const int f = int(k / 3);
        const FaceTangent ft = faceTangent(f);
        if (!ft.valid || ft.sign != mine.sign)
            continue;
        const auto &p = soup.corners[k], &q = soup.corners[size_t(3 * f) + (k + 1) % 3],
                   &r = soup.corners[size_t(3 * f) + (k + 2) % 3];
        double a[3], b[3];
        for (int i = 0; i < 3; ++i) {
            a[i] = double(q.p[i]) - p.p[i];
            b[i] = double(r.p[i]) - p.p[i];
        }
        const double angle =
            std::acos(std::clamp((a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) /
                                     std::sqrt((a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) *
                                               (b[0] * b[0] + b[1] * b[1] + b[2] * b[2])),
                                 -1.0, 1.0));
        const double nl = std::sqrt(double(me.n[0]) * me.n[0] + double(me.n[1]) * me.n[1] +
                                    double(me.n[2]) * me.n[2]);
        const double n[3] = {me.n[0] / nl, me.n[1] / nl, me.n[2] / nl};
        const double along = ft.dpdu[0] * n[0] + ft.dpdu[1] * n[1] + ft.dpdu[2] * n[2];
        double t[3];
        for (int i = 0; i < 3; ++i)
            t[i] = ft.dpdu[i] - along * n[i];
        const double tl = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
        for (int i = 0; i < 3; ++i)
            sum[i] += angle * t[i] / tl;
    }
    const double l = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    return {float(sum[0] / l), float(sum[1] / l), float(sum[2] / l), float(mine.sign)};
}

void expectTangent(float4 actual, float4 expected, float tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
    EXPECT_EQ(actual.w, expected.w);
}

TEST(TangentSpaceTest, AgreesWithBruteForceOnSmallMeshes)
{
    // A bent strip of quads over a wavy surface: shared interior vertices, a UV seam (same
    // position, other UV), a crease (same position, other normal) and a mirrored part.
    Soup soup;
    auto corner = [](float x, float y, float u, float v, float nz) {
        const float z = 0.3f * std::sin(2.0f * x) + 0.1f * y * y;
        const float nl = std::sqrt(0.04f + 0.01f + nz * nz);
        return Soup::CornerData{{x, y, z}, {0.2f / nl, -0.1f / nl, nz / nl}, {u, v}};
    };
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 3; ++j) {
            const float x0 = float(i) * 0.5f, x1 = x0 + 0.5f, y0 = float(j) * 0.4f, y1 = y0 + 0.4f;
            // Columns 0-1 map u forwards, 2-3 mirrored; the seam at x = 1 has both.
            auto u = [&](float x) { return i < 2 ? x : 2.0f - x; };
            const float nz = j == 2 ? 0.5f : 1.0f; // a crease between rows 1 and 2
            const auto a = corner(x0, y0, u(x0), y0 * 1.5f, nz),
                       b = corner(x1, y0, u(x1), y0 * 1.5f, nz),
                       c = corner(x1, y1, u(x1), y1 * 1.5f, nz),
                       d = corner(x0, y1, u(x0), y1 * 1.5f, nz);
            soup.addTriangle(a, b, c);
            soup.addTriangle(a, c, d);
        }
    }
    ASSERT_TRUE(soup.run());
    for (size_t k = 0; k < soup.corners.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(soup.written[k], 1);
        expectTangent(soup.out[k], bruteForce(soup, k), 1e-5f);
    }
    // The mirrored columns have the other handedness.
    EXPECT_EQ(soup.out[0].w, 1.0f);
    EXPECT_EQ(soup.out[soup.corners.size() - 1].w, -1.0f);

    // The result does not depend on the order of the faces or of their corners.
    Soup shuffled;
    for (int f = soup.faces() - 1; f >= 0; --f) {
        const auto *c = &soup.corners[size_t(3 * f)];
        shuffled.addTriangle(c[1], c[2], c[0]);
    }
    ASSERT_TRUE(shuffled.run());
    for (int f = 0; f < soup.faces(); ++f) {
        const int g = soup.faces() - 1 - f;
        for (int k = 0; k < 3; ++k)
            expectTangent(shuffled.out[size_t(3 * g + (k + 2) % 3)], soup.out[size_t(3 * f + k)],
                          1e-6f);
    }
}

TEST(TangentSpaceTest, FramesOnAUvSphereAreOrthonormalAndRightHanded)
{
    const test::UvSphere sphere(12, 24);
    Soup soup;
    for (size_t i = 0; i < sphere.triangles.size(); i += 3) {
        Soup::CornerData c[3];
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = sphere.triangles[i + size_t(k)];
            std::copy_n(&sphere.points[3 * v], 3, c[k].p);
            std::copy_n(&sphere.normals[3 * v], 3, c[k].n);
            std::copy_n(&sphere.uvs[2 * v], 2, c[k].uv);
        }
        soup.addTriangle(c[0], c[1], c[2]);
    }
    ASSERT_TRUE(soup.run());
    for (size_t k = 0; k < soup.corners.size(); ++k) {
        const auto &c = soup.corners[k];
        const float3 n{c.n[0], c.n[1], c.n[2]};
        const float4 t = soup.out[k];
        const TangentFrame frame(n, t);
        auto dot = [](float3 a, float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
        EXPECT_NEAR(t.x * t.x + t.y * t.y + t.z * t.z, 1.0f, 1e-5f);
        EXPECT_NEAR(t.x * n.x + t.y * n.y + t.z * n.z, 0.0f, 1e-5f);
        EXPECT_NEAR(dot(frame.tangent, frame.bitangent), 0.0f, 1e-5f);
        EXPECT_NEAR(dot(frame.bitangent, n), 0.0f, 1e-5f);
        // u runs east and v north: (tangent, normal x tangent, normal) is right-handed.
        EXPECT_EQ(t.w, 1.0f);
        // Away from the poles the tangent is the direction of increasing longitude.
        if (std::fabs(n.z) < 0.9f) {
            const float l = std::sqrt(n.x * n.x + n.y * n.y);
            EXPECT_GT(t.x * (-n.y / l) + t.y * (n.x / l), 0.99f) << k;
        }
    }
}

TEST(TangentSpaceTest, SameBitsOnAnyNumberOfThreads)
{
    // A wavy grid of quads and triangle pairs whose vertex normals are shared, so that corners
    // weld across faces, with a UV seam, a mirrored part, quads with a repeated corner (a
    // vertex with two corners in one face) and flat faces.
    Soup mesh;
    const int side = 70;
    auto vertex = [&](int i, int j, bool otherSide) {
        const float x = float(i) / side, y = float(j) / side;
        const float z = 0.2f * std::sin(6.0f * x) * std::cos(4.0f * y);
        const float dx = 1.2f * std::cos(6.0f * x) * std::cos(4.0f * y);
        const float dy = -0.8f * std::sin(6.0f * x) * std::sin(4.0f * y);
        const float l = std::sqrt(dx * dx + dy * dy + 1.0f);
        // Column side / 2 is a seam: its vertices have two UVs, one for each side.
        const float u = i < side / 2 || (i == side / 2 && !otherSide) ? x : 1.5f - x;
        return Soup::CornerData{
            {x, y, j % 17 == 0 ? 0.0f : z}, {-dx / l, -dy / l, 1 / l}, {u, j > side - 10 ? -y : y}};
    };
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            const bool right = i >= side / 2;
            const auto a = vertex(i, j, right), b = vertex(i + 1, j, right),
                       c = vertex(i + 1, j + 1, right), d = vertex(i, j + 1, right);
            if ((i * 7 + j) % 29 == 0)
                mesh.add({a, b, c, c});
            else if ((i + j) % 3 == 0)
                mesh.add({a, b, c}), mesh.add({a, c, d});
            else if ((i * 3 + j) % 41 == 0)
                mesh.add({a, a, a});
            else
                mesh.add({a, b, c, d});
        }
    }
    const auto run = [&mesh](int threads) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
        tbb::task_arena arena(threads);
        bool ok = false;
        arena.execute([&] { ok = mesh.run(); });
        EXPECT_TRUE(ok);
        EXPECT_EQ(std::count(mesh.written.begin(), mesh.written.end(), 1),
                  std::ptrdiff_t(mesh.corners.size()));
        return mesh.out;
    };
    const std::vector<float4> one = run(1);
    for (int threads : {2, 8}) {
        SCOPED_TRACE(threads);
        const std::vector<float4> many = run(threads);
        ASSERT_EQ(many.size(), one.size());
        EXPECT_EQ(std::memcmp(many.data(), one.data(), one.size() * sizeof(float4)), 0);
    }
    // Both orientations occur: the mirrored part turns the handedness.
    const auto turned = std::count_if(one.begin(), one.end(), [](float4 t) { return t.w < 0; });
    EXPECT_GT(turned, 0);
    EXPECT_LT(size_t(turned), one.size());
}

TEST(TangentSpaceTest, DegenerateFacesAndBadInput)
{
    const Soup::CornerData a{{0, 0, 0}, {0, 0, 1}, {0, 0}}, b{{1, 0, 0}, {0, 0, 1}, {1, 0}},
        c{{0, 1, 0}, {0, 0, 1}, {0, 1}};
    struct Case {
        const char *name;
        Soup::CornerData corners[3];
    };
    const Case degenerate[] = {
        {"all UVs equal", {a, {{1, 0, 0}, {0, 0, 1}, {0, 0}}, {{0, 1, 0}, {0, 0, 1}, {0, 0}}}},
        {"zero area", {a, a, a}},
        {"zero normal", {{{0, 0, 0}, {0, 0, 0}, {0, 0}}, b, c}},
    };
    for (const Case &d : degenerate) {
        SCOPED_TRACE(d.name);
        Soup soup;
        soup.addTriangle(d.corners[0], d.corners[1], d.corners[2]);
        ASSERT_TRUE(soup.run());
        for (size_t k = 0; k < 3; ++k) {
            const float4 t = soup.out[k];
            EXPECT_TRUE(std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.z));
            EXPECT_NEAR(t.x * t.x + t.y * t.y + t.z * t.z, 1.0f, 1e-5f);
            EXPECT_TRUE(t.w == 1.0f || t.w == -1.0f);
        }
    }
    // A degenerate face beside a good one takes the tangent its vertex has there.
    Soup shared;
    shared.addTriangle(a, b, c);
    shared.addTriangle(a, a, b);
    ASSERT_TRUE(shared.run());
    expectTangent(shared.out[3], {1, 0, 0, 1}, 1e-6f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case refused[] = {
        {"NaN position", {{{nan, 0, 0}, {0, 0, 1}, {0, 0}}, b, c}},
        {"infinite UV", {a, b, {{0, 1, 0}, {0, 0, 1}, {0, INFINITY}}}},
        {"NaN normal", {a, {{1, 0, 0}, {0, nan, 1}, {1, 0}}, c}},
    };
    for (const Case &r : refused) {
        SCOPED_TRACE(r.name);
        Soup soup;
        soup.addTriangle(r.corners[0], r.corners[1], r.corners[2]);
        EXPECT_FALSE(soup.run());
        EXPECT_EQ(std::count(soup.written.begin(), soup.written.end(), 0), 3);
    }
    Soup empty;
    EXPECT_FALSE(empty.run());
}

} // namespace

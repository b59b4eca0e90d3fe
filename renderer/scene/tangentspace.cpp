#include "renderer/scene/tangentspace.h"

#include "renderer/core/basictypes.h"
#include "renderer/scene/tangentframe.h"
#include "renderer/scene/vectormath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qx::vantu {

using namespace vecmath;

namespace {

// One corner of a face, kept small: meshes have millions of them.
struct Corner {
    // The exact bits of position, normal and UV (-0 taken as +0), which weld corners; once
    // welded, the normal is replaced by the unit normal the corner uses.
    uint32_t bits[8];
    uint32_t weld = 0;
    int32_t face = 0;
    int8_t corner = 0;
    // Orientation of the first triangle that holds the corner: +1, -1, or 0 when that
    // triangle gave no tangent.
    int8_t sign = 0;

    double value(int i) const
    {
        float f;
        std::memcpy(&f, &bits[i], sizeof(f));
        return f;
    }
    double3 position() const { return {value(0), value(1), value(2)}; }
    double3 normal() const { return {value(3), value(4), value(5)}; }
    double2 uv() const { return {value(6), value(7)}; }
    void setNormal(const double3 &n)
    {
        const float f[3] = {float(n.x), float(n.y), float(n.z)};
        std::memcpy(&bits[3], f, sizeof(f));
    }
};

uint32_t floatBits(float value)
{
    if (value == 0.0f)
        value = 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

bool finite3(const float v[3])
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Angle between the edges a - p and b - p; 0 for a degenerate edge.
double cornerAngle(const double3 &p, const double3 &a, const double3 &b)
{
    const double3 u = normalize(sub(a, p));
    const double3 v = normalize(sub(b, p));
    if (dot(u, u) == 0.0 || dot(v, v) == 0.0)
        return 0.0;
    const double c = dot(u, v);
    return std::acos(c < -1.0 ? -1.0 : (c > 1.0 ? 1.0 : c));
}

double3 projectOut(const double3 &v, const double3 &n)
{
    return sub(v, mul(n, dot(n, v)));
}

} // namespace

bool generateTangentSpace(const TangentSpaceContext &context)
{
    const TangentSpaceInterface *api = context.interface;
    if (!api || !api->getNumFaces || !api->getNumVerticesOfFace || !api->getPosition ||
        !api->getNormal || !api->getTexCoord || !api->setTSpaceBasic)
        return false;
    const int faceCount = api->getNumFaces(&context);
    if (faceCount < 1)
        return false;

    std::vector<Corner> corners;
    corners.reserve(3 * size_t(faceCount));
    std::vector<size_t> faceStart(size_t(faceCount) + 1, 0);
    for (int face = 0; face < faceCount; ++face) {
        const int count = api->getNumVerticesOfFace(&context, face);
        if (count != 3 && count != 4)
            return false;
        faceStart[size_t(face)] = corners.size();
        for (int corner = 0; corner < count; ++corner) {
            float position[3], normal[3], uv[2];
            api->getPosition(&context, position, face, corner);
            api->getNormal(&context, normal, face, corner);
            api->getTexCoord(&context, uv, face, corner);
            if (!finite3(position) || !finite3(normal) || !std::isfinite(uv[0]) ||
                !std::isfinite(uv[1]))
                return false;
            const float values[8] = {position[0], position[1], position[2], normal[0],
                                     normal[1],   normal[2],   uv[0],       uv[1]};
            Corner c;
            for (int i = 0; i < 8; ++i)
                c.bits[i] = floatBits(values[i]);
            c.face = face;
            c.corner = int8_t(corner);
            corners.push_back(c);
        }
    }
    faceStart[size_t(faceCount)] = corners.size();

    // Corners with equal keys share a vertex: sorting groups them (a hash map of millions of
    // corners is far slower and larger).
    std::vector<uint32_t> order(corners.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = uint32_t(i);
    auto compare = [&](uint32_t a, uint32_t b) {
        return std::memcmp(corners[a].bits, corners[b].bits, sizeof(Corner::bits));
    };
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; });
    uint32_t weldCount = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && compare(order[i], order[i - 1]) != 0)
            ++weldCount;
        corners[order[i]].weld = weldCount;
    }
    if (!order.empty())
        ++weldCount;
    order = std::vector<uint32_t>();

    // Corners without a usable normal take their face's geometric normal, else +z.
    for (int face = 0; face < faceCount; ++face) {
        const size_t start = faceStart[size_t(face)];
        const double3 p0 = corners[start].position();
        const double3 faceNormal = normalize(
            cross(sub(corners[start + 1].position(), p0), sub(corners[start + 2].position(), p0)));
        for (size_t i = start; i < faceStart[size_t(face) + 1]; ++i) {
            const double3 n = normalize(corners[i].normal());
            if (dot(n, n) > 0.0)
                corners[i].setNormal(n);
            else
                corners[i].setNormal(dot(faceNormal, faceNormal) > 0.0 ? faceNormal
                                                                       : double3{0.0, 0.0, 1.0});
        }
    }

    // Sums per welded vertex and orientation: index 2 * weld + (sign > 0).
    std::vector<double3> sums(2 * size_t(weldCount));
    for (int face = 0; face < faceCount; ++face) {
        const size_t start = faceStart[size_t(face)];
        const size_t count = faceStart[size_t(face) + 1] - start;
        const size_t triangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (size_t t = 0; t + 2 < count; ++t) {
            Corner *c[3] = {&corners[start + triangles[t][0]], &corners[start + triangles[t][1]],
                            &corners[start + triangles[t][2]]};
            const double3 p[3] = {c[0]->position(), c[1]->position(), c[2]->position()};
            const double3 n[3] = {c[0]->normal(), c[1]->normal(), c[2]->normal()};
            const double2 t0 = c[0]->uv(), t1 = c[1]->uv(), t2 = c[2]->uv();
            const double3 e1 = sub(p[1], p[0]);
            const double3 e2 = sub(p[2], p[0]);
            const double du1 = t1.x - t0.x, dv1 = t1.y - t0.y;
            const double du2 = t2.x - t0.x, dv2 = t2.y - t0.y;
            const double det = du1 * dv2 - du2 * dv1;
            if (det == 0.0 || !std::isfinite(1.0 / det))
                continue;
            // dP/du and dP/dv of the triangle's linear UV map.
            const double3 dpdu = mul(sub(mul(e1, dv2), mul(e2, dv1)), 1.0 / det);
            const double3 dpdv = mul(sub(mul(e2, du1), mul(e1, du2)), 1.0 / det);
            if (!std::isfinite(dot(dpdu, dpdu)) || dot(dpdu, dpdu) == 0.0)
                continue;
            const double3 normalSum = add(add(n[0], n[1]), n[2]);
            const int sign = dot(cross(normalSum, dpdu), dpdv) >= 0.0 ? 1 : -1;
            for (int k = 0; k < 3; ++k) {
                if (c[k]->sign == 0)
                    c[k]->sign = int8_t(sign);
                const double angle = cornerAngle(p[k], p[(k + 1) % 3], p[(k + 2) % 3]);
                const double3 tangent = normalize(projectOut(dpdu, n[k]));
                double3 &sum = sums[2 * c[k]->weld + (sign > 0 ? 1 : 0)];
                sum = add(sum, mul(tangent, angle));
            }
        }
    }

    for (const Corner &corner : corners) {
        int sign = corner.sign;
        double3 sum;
        if (sign != 0) {
            sum = sums[2 * corner.weld + (sign > 0 ? 1 : 0)];
        } else {
            // A corner of a degenerate face borrows the tangent its vertex has elsewhere.
            sign = 1;
            sum = sums[2 * corner.weld + 1];
            if (dot(sum, sum) == 0.0) {
                sign = -1;
                sum = sums[2 * corner.weld];
            }
        }
        double3 tangent = normalize(projectOut(sum, corner.normal()));
        if (!(dot(tangent, tangent) > 0.5)) {
            const TangentFrame frame = TangentFrame::fromNormal(toFloat(corner.normal()));
            tangent = toDouble(frame.tangent);
            if (sign == 0)
                sign = 1;
        }
        const float out[3] = {float(tangent.x), float(tangent.y), float(tangent.z)};
        api->setTSpaceBasic(&context, out, float(sign), corner.face, corner.corner);
    }
    return true;
}

} // namespace qx::vantu

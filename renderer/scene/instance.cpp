#include "renderer/scene/instance.h"

#include "foundation/logging.h"
#include "renderer/scene/bevelbox.h"
#include "renderer/scene/intersector.h"
#include "renderer/scene/surfacecommon.h"
#include "renderer/scene/vectormath.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace qx::vantu {

namespace {

// Two axis scales are one scale when they differ by at most 1e-3 of their mean. Scene text
// writes rotations to a few decimals (0.7071 for half a right angle gives axes of 0.99999),
// which a tolerance of a few float steps refused as a non-uniform scale; an absolute bound
// below a mean of 1 took a tiny scale and its double for one.
bool scalesEqual(double a, double b)
{
    constexpr double smallestNormal = 2.2250738585072014e-308;
    if (a <= smallestNormal && b <= smallestNormal)
        return true;
    return std::fabs(a - b) <= (a + b) * 0.5e-3;
}

double minor3(const Matrix4d &m, int skipRow, int skipColumn)
{
    int rows[3], columns[3];
    for (int i = 0, r = 0; i < 4; ++i)
        if (i != skipRow)
            rows[r++] = i;
    for (int i = 0, c = 0; i < 4; ++i)
        if (i != skipColumn)
            columns[c++] = i;
    auto e = [&](int r, int c) { return m(rows[r], columns[c]); };
    return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
           e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
           e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

} // namespace

Matrix4d invertMatrix(const Matrix4d &m)
{
    double cofactor[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            cofactor[4 * r + c] = ((r + c) % 2 ? -1.0 : 1.0) * minor3(m, r, c);
    double det = 0.0;
    for (int c = 0; c < 4; ++c)
        det += m(0, c) * cofactor[c];
    const double k = std::fabs(det) >= 1e-12 ? 1.0 / det : 1e12;
    Matrix4d inverse;
    // The adjugate is the transposed cofactor matrix.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            inverse(r, c) = cofactor[4 * c + r] * k;
    return inverse;
}

Instance::Instance(Index index, const vantu_sdk::Node &node, uint64_t key, Intersector &intersector,
                   const Matrix4d &transform, const Material &material,
                   const FaceMaterials &faceMaterials, uint32_t flags)
    : node(node), nodeInterface(node.get()), key(key), intersector(&intersector), index(index)
{
    update(transform, material, faceMaterials, flags);
}

void Instance::rebind(const vantu_sdk::Node &newNode, uint64_t newKey, Intersector &shape,
                      Index newIndex)
{
    node = newNode;
    nodeInterface = newNode.get();
    key = newKey;
    intersector = &shape;
    index = newIndex;
}

void Instance::update(const Matrix4d &newTransform, const Material &newMaterial,
                      const FaceMaterials &faceMaterials, uint32_t flags)
{
    changed = true;
    emitterIndex = 0xffffffffu;
    material = &newMaterial;
    renderFlags = flags;
    elementMaterials.free();

    // Indices are compared as signed 32-bit values; one of 2^31 or more counts as negative and
    // is never written into the table.
    int32_t largest = -1;
    faceMaterials.forEach([&](const Material *const &, const BufRefT<unsigned int> &indices) {
        for (uint64_t i = 0; i < indices.count; ++i)
            largest = std::max(largest, int32_t(indices[i]));
    });
    if (largest >= 0) {
        if (!elementMaterials.create(uint64_t(largest) + 1)) {
            logError("Out of memory for the per-element materials of an instance.");
        } else {
            faceMaterials.forEach(
                [&](const Material *const &faceMaterial, const BufRefT<unsigned int> &indices) {
                    for (uint64_t i = 0; i < indices.count; ++i) {
                        const int32_t element = int32_t(indices[i]);
                        if (element >= 0)
                            elementMaterials[uint64_t(element)] = faceMaterial;
                    }
                });
            for (const Material *&entry : elementMaterials)
                if (!entry)
                    entry = &newMaterial;
        }
    }
    updateMatrixes(newTransform, true);
}

void Instance::updateMatrixes(const Matrix4d &t, bool alsoGiven)
{
    if (alsoGiven)
        givenTransform = t;
    transform = t;
    for (int d = 0; d < 3; ++d) {
        const double value = transform(d, d);
        if (!(std::fabs(value) >= 1e-9))
            transform(d, d) = 1e-9;
    }
    const Matrix4d &m = transform;
    double s[3];
    for (int r = 0; r < 3; ++r) {
        const double sign = m(r, 0) * m(r, 1) * m(r, 2) * m(r, 3) < 0.0 ? -1.0 : 1.0;
        s[r] =
            sign * m(3, 3) * std::sqrt(m(r, 0) * m(r, 0) + m(r, 1) * m(r, 1) + m(r, 2) * m(r, 2));
    }
    const double a0 = std::fabs(s[0]), a1 = std::fabs(s[1]), a2 = std::fabs(s[2]);
    if (scalesEqual(a0, a1) && scalesEqual(a0, a2) && scalesEqual(a1, a2))
        uniformScale = float((a0 + a1 + a2) / 3.0);
    else
        uniformScale = -std::fabs(float(std::max(s[0], std::max(s[1], s[2]))));
    axisScales = {float(std::sqrt(m(0, 0) * m(0, 0) + m(1, 0) * m(1, 0) + m(2, 0) * m(2, 0))),
                  float(std::sqrt(m(0, 1) * m(0, 1) + m(1, 1) * m(1, 1) + m(2, 1) * m(2, 1))),
                  float(std::sqrt(m(0, 2) * m(0, 2) + m(1, 2) * m(1, 2) + m(2, 2) * m(2, 2)))};
    inverseTransform = invertMatrix(transform);
    planeFrame = TangentFrame::fromNormal(surfacecommon::planeNormal(inverseTransform));
    axisTangent = tangentOfTransform(transform);
    const float3 n = vecmath::normalizeFloat(planeFrame.normal);
    planeShading[0] = TangentFrame(n, axisTangent);
    planeShading[1] = TangentFrame({-n.x, -n.y, -n.z}, axisTangent);
    // A face's normal and tangent are constants of the transform, so are the frames of its
    // hits: made here once instead of at every hit.
    if (intersector && intersector->bevelBoxShape)
        BevelBoxSurface::setFaceShading(*this);
    else
        boxFaceShading.free();
}

float4 tangentOfTransform(const Matrix4d &t)
{
    const double x = t(0, 0), y = t(1, 0), z = t(2, 0);
    const double lengthSquared = x * x + y * y + z * z;
    if (lengthSquared < 1e-16)
        return {1.0f, 0.0f, 0.0f, 1.0f};
    const double len = std::sqrt(lengthSquared);
    return {float(x / len), float(y / len), float(z / len), 1.0f};
}

} // namespace qx::vantu

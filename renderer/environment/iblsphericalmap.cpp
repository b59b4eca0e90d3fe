/*
 * Converts between world directions and cells of a latitude-longitude image, and draws directions
 * in proportion to a cumulative table over those cells. Sampling runs searchCell, then sampleCell,
 * then fillSample; a ray leaving the scene goes the opposite way through
 * onGenerateImpactWithAtmosphere, so both must apply the rotation and the 2-D transform as
 * inverses of each other. The density queries recompute from the cell index what the samplers
 * stored. Table, row weights, area scale, radius and transforms have to be set before sampling;
 * without a table the samplers return false.
 */
#include "renderer/environment/iblsphericalmap.h"

#include "renderer/scene/instance.h"
#include "renderer/scene/tangentframe.h"

#include <algorithm>
#include <cmath>

namespace qx::vantu {

namespace {

constexpr double pi = 3.141592653589793;
// The largest float below 1: image coordinates stay inside [0, 1).
constexpr float belowOne = 0.99999994f;

double3 multiply(const double *m, const double3 &d)
{
    return {m[0] * d.x + m[1] * d.y + m[2] * d.z, m[3] * d.x + m[4] * d.y + m[5] * d.z,
            m[6] * d.x + m[7] * d.y + m[8] * d.z};
}

float wrap(float value) { return value - std::floor(value); }

void fillSample(SurfaceSample &sample, const double3 &position, const double3 &d, float2 uv,
                uint32_t cell, double pdf)
{
    sample.position = position;
    // The dome is seen from inside, so its normal points against the outward direction d.
    const float3 normal{float(-d.x), float(-d.y), float(-d.z)};
    const TangentFrame frame = TangentFrame::fromNormal(normal);
    sample.normal = frame.normal;
    sample.tangent = frame.tangent;
    sample.bitangent = frame.bitangent;
    sample.pdf = pdf;
    sample.uv = uv;
    // The element carries the cell index, from which the density queries find the same density
    // again.
    sample.element = cell;
}

} // namespace

IblSphericalMap::~IblSphericalMap() = default;

void IblSphericalMap::onPrecomputeAreas(Instance &instance) const
{
    instance.elementAreas = Vector<float>();
    instance.totalArea = 0.0f;
}

float2 IblSphericalMap::sampleCell(double3 &direction, uint32_t cell, double2 offset) const
{
    const uint32_t row = cell / columns;
    const uint32_t column = cell % columns;
    const float u = float((double(column) + offset.x) / columns);
    const float v = float((double(row) + offset.y) / rows);
    float su = u, sv = v;
    if (uvTransform) {
        su = wrap((u - uvOffset.x) * uvScaleInverse.x);
        sv = wrap((v - uvOffset.y) * uvScaleInverse.y);
    }
    const double z = std::sin(pi / 2.0 - pi * double(sv));
    const double r = std::sqrt(1.0 - z * z);
    // A quarter turn, kept within one revolution: su = 0 gives a = 0.25, the -y direction, and su
    // = 0.9 gives 0.15.
    const double a = double(su) + 0.25 < 1.0 ? double(su) + 0.25 : double(su) - 0.75;
    const double x = std::cos(2.0 * pi * a) * r;
    // Rounding can push this slightly below zero near y = 0, where the root would be NaN.
    const double radicand = 1.0 - x * x - z * z;
    double y = radicand > 0.0 ? std::sqrt(radicand) : 0.0;
    // The root loses the sign of y; the first half turn is the negative side, matching the d.y
    // test in onGenerateImpactWithAtmosphere.
    if (a < 0.5)
        y = -y;
    direction = {x, y, z};
    if (hasXform)
        direction = multiply(xformInverse, direction);
    // These are the coordinates before the inverse transform, so they still lie in the drawn cell
    // of the image.
    return {u * belowOne, v * belowOne};
}

void IblSphericalMap::onGenerateImpactWithAtmosphere(Impact &impact, double3 d,
                                                     Index instanceIndex) const
{
    impact.t = sceneRadius;
    impact.instance = instanceIndex;
    if (hasXform)
        d = multiply(xform, d);
    float u = 0.0f, v = 0.0f;
    // At the poles the longitude is undefined and u stays 0; this also keeps a z rounded past 1
    // away from asin and the root.
    if (std::fabs(d.z) >= 1.0) {
        v = d.z >= 0.0 ? 0.0f : belowOne;
    } else {
        v = float(0.5 - std::asin(d.z) / pi);
        const double r = std::sqrt(1.0 - d.z * d.z);
        double a;
        if (std::fabs(d.x) >= r)
            a = d.x >= 0.0 ? 0.0 : 0.5;
        else
            a = std::acos(d.x / r) / (2.0 * pi);
        if (d.y > 0.0)
            a = 1.0 - a;
        u = float(a - 0.25 >= 0.0 ? a - 0.25 : a + 0.75);
        u *= belowOne;
        v *= belowOne;
    }
    if (uvTransform) {
        // A tiny negative value wraps to exactly 1 in float, so the factor is needed again to keep
        // the cell index in range.
        u = wrap(u * uvScale.x + uvOffset.x) * belowOne;
        v = wrap(v * uvScale.y + uvOffset.y) * belowOne;
    }
    impact.uv = {u, v};
    impact.element = uint32_t(v * float(rows)) * columns + uint32_t(u * float(columns));
}

bool IblSphericalMap::searchCell(uint32_t &cell, double &probability, double xi) const
{
    const uint64_t n = cdf.cdf.count;
    if (n == 0)
        return false;
    const float *values = cdf.cdf.data;
    const float target = float(xi * double(cdf.belowTotal));
    // Coarse passes of eight steps, each narrowing the range to one step, while the range
    // before the pass was longer than 127 entries.
    uint64_t start = 0, span = n;
    for (;;) {
        const uint64_t before = span;
        // With 2,097,152 entries the steps are 262144, 32768, 4096, 512, 64 and 8, which leaves
        // eight entries for the linear scan.
        const uint64_t step = span / 8;
        if (step == 0)
            break;
        uint64_t index = start + step - 1;
        for (uint32_t k = 1; k < 8 && !(std::fabs(values[index]) > target); ++k)
            index += step;
        start = index - step + 1;
        span = step;
        if (before <= 127)
            break;
    }
    const uint64_t end = std::min(start + span, n);
    uint64_t found = end - 1;
    // The strict comparison skips cells of zero probability: for values 0.2, 0.2, 0.5 and target
    // 0.2 the third is found, with probability 0.3. If no value exceeds the target, the last entry
    // of the range stands.
    for (uint64_t i = start; i < end; ++i)
        if (values[i] > target) {
            found = i;
            break;
        }
    cell = uint32_t(found);
    probability = found == 0 ? double(values[0]) : double(values[found]) - double(values[found - 1]);
    return true;
}

double IblSphericalMap::cellAreaDensity(uint32_t cell) const
{
    if (cell >= cdf.cdf.count)
        return 0.0;
    const double probability =
        cell == 0 ? double(cdf.cdf[0]) : double(cdf.cdf[cell]) - double(cdf.cdf[cell - 1]);
    // When the table has one entry per cell, the count and cellCount cancel, leaving the
    // probability over cellAreaScale times the row's weight.
    return double(cdf.cdf.count) * probability /
           (cellAreaScale * double(cellCount) * double(rowWeights[cell / columns]));
}

bool IblSphericalMap::drawDirection(double3 &d, float2 &uv, uint32_t &cell, double u,
                                    double2 u12) const
{
    double probability = 0.0;
    if (!searchCell(cell, probability, u12.x))
        return false;
    uv = sampleCell(d, cell, {u, u12.y});
    return true;
}

bool IblSphericalMap::onGenerateAreaSample(SurfaceSample &sample, const Instance &, double u,
                                           double2 u12) const
{
    double3 d;
    float2 uv;
    uint32_t cell = 0;
    if (!drawDirection(d, uv, cell, u, u12))
        return false;
    // Without a receiving point the position is the unit direction itself, not scaled by
    // sceneRadius.
    fillSample(sample, d, d, uv, cell, cellAreaDensity(cell));
    return true;
}

double IblSphericalMap::onComputePdfAreaSample(Index element, const Instance &) const
{
    return cellAreaDensity(element);
}

bool IblSphericalMap::onGenerateAreaSampleDL(SurfaceSample &sample, const Instance &,
                                             const EmitterApertureDL *, double u, double2 u12,
                                             double, bool facing, bool anySide) const
{
    double3 d;
    float2 uv;
    uint32_t cell = 0;
    if (!drawDirection(d, uv, cell, u, u12))
        return false;
    // The receiving point and normal arrive in sample, so they must be read before fillSample
    // overwrites them.
    const double3 p = sample.position;
    const double c = double(sample.normal.x) * d.x + double(sample.normal.y) * d.y +
                     double(sample.normal.z) * d.z;
    // Written as a negated comparison so that a NaN cosine is rejected too.
    if (facing && !anySide && !(c >= 1e-6))
        return false;
    if (!facing && !(c <= -1e-6))
        return false;
    // The sphere is centred on the receiving point, so the direction to the sample is d wherever
    // that point lies.
    const double3 position{p.x + sceneRadius * d.x, p.y + sceneRadius * d.y,
                           p.z + sceneRadius * d.z};
    fillSample(sample, position, d, uv, cell, cellAreaDensity(cell));
    return true;
}

double IblSphericalMap::onComputePdfAreaSampleDL(const Instance &, const double3 &, float2,
                                                 unsigned element, const EmitterApertureDL *,
                                                 const double3 &, float3, bool, bool) const
{
    const double density = cellAreaDensity(element);
    return density == 0.0 ? -1.0 : density;
}

// A band's share of the sphere is half its difference in z. Sampling the start of row i + 1 gives
// the lower edge of row i, and the southern rows mirror the northern ones; z reaches 0 after row
// 511, so each half sums to about 0.5. The flags sampleCell reads are switched off meanwhile, so
// no lookup may run at the same time.
void IblSphericalMap::computeRowWeights()
{
    const bool keepTransform = uvTransform, keepXform = hasXform;
    uvTransform = false;
    hasXform = false;
    double zAbove = 1.0;
    for (uint32_t i = 0; i < rows / 2; ++i) {
        double3 d;
        sampleCell(d, (i + 1) * columns, {0.0, 0.0});
        const float weight = float((zAbove - d.z) / 2.0);
        rowWeights[i] = weight;
        rowWeights[rows - 1 - i] = weight;
        zAbove = d.z;
    }
    uvTransform = keepTransform;
    hasXform = keepXform;
}

} // namespace qx::vantu

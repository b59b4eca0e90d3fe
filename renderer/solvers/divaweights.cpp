/*
 * Holds the plain arithmetic behind path weights: how bounce limits fade a path, how smoothness is
 * counted, how a medium segment weighs its lanes and where a splat lands. Nothing is stored
 * between calls. countBounce and the medium flight functions instead advance values passed by
 * reference, so the order of their calls along a path matters.
 */
#include "renderer/solvers/divaweights.h"

#include <algorithm>
#include <cmath>

namespace qx::vantu::diva {

// The two excesses are added before squaring, so they compound: 0.5 over the rough limit alone
// gives 0.25, while 0.5 over both limits gives 1, which bounceFade drops entirely.
float bounceExcess(const ControlBounces &counters, float diffuseLimit, float specularLimit)
{
    float e = std::max(counters.rough - diffuseLimit, 0.0f);
    const float specular = counters.smooth - specularLimit;
    if (specular > 0.0f)
        e += specular;
    return e * e;
}

float bounceFade(float p)
{
    if (p <= 0.0f)
        return 1.0f;
    return p < 1.0f ? 1.0f - p : 0.0f;
}

float receptionFactor(float s, float diffuse, float specular)
{
    const float r = smoothProbability(s);
    return (1.0f - r) * diffuse + r * specular;
}

float causticRamp(float x)
{
    // The ramp stays at 0 up to about x = 0.55 and reaches 1 at about 0.85.
    return std::clamp(3.3333333f * x - 1.8333334f, 0.0f, 1.0f);
}

void countBounce(unsigned &n, float &sp, float s)
{
    if (s < 0.0f)
        return;
    ++n;
    // -1 marks an empty product, so the first counted smoothness replaces it; multiplying would
    // leave the product negative. Counting 0.5 and then 0.8 gives 0.4.
    if (sp == -1.0f)
        sp = s;
    else if (s != -1.0f)
        sp *= s;
}

SpecF mediumAlbedo(const SpecF &sigmaT, const SpecF &sigmaS)
{
    SpecF albedo;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        albedo[i] = sigmaT[i] > 1e-16f ? sigmaS[i] / sigmaT[i] : 0.0f;
    return albedo;
}

SpecF mediumTransmittance(const SpecF &sigmaT, double d)
{
    SpecF t;
    extinctionFactors(t, sigmaT, d);
    return t;
}

MediumSegment mediumSegment(SpecF &spectral, const SpecF &sigmaT, const SpecF &albedo, double t,
                            bool densityAtEnd)
{
    MediumSegment segment;
    segment.albedo = albedo;
    segment.transmittance = mediumTransmittance(sigmaT, t);
    segment.distanceFactor =
        mediumFlight(spectral, sigmaT, albedo, segment.transmittance, densityAtEnd);
    return segment;
}

double mediumFlight(SpecF &spectral, const SpecF &sigmaT, const SpecF &albedo,
                    const SpecF &transmittance, bool densityAtEnd)
{
    double a[tracedWavelengthCount];
    double sum = 0.0;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
        // The lane shares come from spectral before this segment dims it, so this loop must finish
        // before the next one writes spectral.
        a[i] = double(albedo[i]) * spectral[i];
        sum += a[i];
    }
    double factor = 0.0;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
        // With two lanes sharing equally, transmittances 0.8 and 0.4 give 0.6 for passing; with
        // sigmaT 1 and 2 and the density at the end they give 0.4 + 0.4 = 0.8.
        const double pi = (sum > 1e-16 ? a[i] / sum : 0.125) * transmittance[i];
        factor += densityAtEnd ? pi * sigmaT[i] : pi;
        spectral[i] *= transmittance[i];
    }
    return factor;
}

double mediumEffectiveLength(double d)
{
    // Below the threshold the power law shrinks more slowly than d: 0.00001 becomes about 0.00026.
    return d < 0.0015 ? 0.0146036 * std::pow(d, 0.35) : d;
}

float shadingNormalFactor(const double3 &ns, const double3 &ng, const double3 &wIn,
                          const double3 &wOut)
{
    auto dot = [](const double3 &a, const double3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    const double arrival = std::abs(dot(ng, wIn));
    const double departure = std::abs(dot(ns, wOut));
    // Unclamped: a light path's flux over the surface counts the geometric cosine, the camera
    // side's lobe the shading one, and no bound on their ratio leaves the estimate unbiased.
    // Clamped to 64, a light arriving within a degree of a mapped surface whose normal leans
    // towards it lost a third of its light.
    const float f =
        float(std::abs(dot(ns, wIn)) * std::abs(dot(ng, wOut)) / (arrival * departure));
    return std::isfinite(f) ? f : 0.0f;
}

float smoothShadingNormalFactor(const double3 &ng, const double3 &wIn, const double3 &wOut)
{
    const double arrival = std::abs(ng.x * wIn.x + ng.y * wIn.y + ng.z * wIn.z);
    if (!(arrival >= 1e-6))
        return 0.0f;
    return float(std::abs(ng.x * wOut.x + ng.y * wOut.y + ng.z * wOut.z) / arrival);
}

float powerHeuristic(const PdfAreaProduct &numerator, const PdfAreaProduct &others)
{
    PdfAreaProduct denominator = numerator;
    denominator += others;
    if (!(denominator.value > 0.0))
        return 0.0f;
    return PdfAreaProduct::ratio(numerator, denominator);
}

bool uniqueUnionAccepts(bool uniqueUnion, int cameraVertices, int lightVertices,
                        int depthImportance, int depthRadiance)
{
    return !uniqueUnion || (cameraVertices == depthImportance && lightVertices == depthRadiance);
}

SplatCells splatCells(float x, float y, uint32_t width)
{
    // The coordinates must not be negative, since they become unsigned cells. For (3.7, 2.2) and
    // width 10 the pixel cell is 2 * 11 + 3 = 25 and the sub-pixel cell, at (7, 4), is 4 * 21 + 7
    // = 91.
    const float ix = std::trunc(x), iy = std::trunc(y);
    const uint64_t sx = uint64_t(2.0f * ix + std::trunc(2.0f * (x - ix)));
    const uint64_t sy = uint64_t(2.0f * iy + std::trunc(2.0f * (y - iy)));
    return {uint64_t(iy) * (uint64_t(width) + 1) + uint64_t(ix),
            sy * (2 * uint64_t(width) + 1) + sx};
}

} // namespace qx::vantu::diva

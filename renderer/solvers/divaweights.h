#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/pdfareaproduct.h"
#include "renderer/core/spectrum.h"
#include "renderer/solvers/pathvertex.h"

#include <algorithm>
#include <cstdint>

// The arithmetic of the production solver's path evaluation and multiple-importance weights
// that does not depend on the vertex records: smoothness classes, bounce limits, continuation
// probabilities, the reverse densities of medium segments, and the splat cells.
namespace qx::vantu::diva {

// The excess p of the bounce counters over the limits, squared: 0 within the limits.
float bounceExcess(const ControlBounces &counters, float diffuseLimit, float specularLimit);
// The fade of an excess: 1 for p <= 0, 1 - p below 1, 0 (dropped) from 1.
float bounceFade(float p);

// What an emitter with "diffuse" and "specular" multipliers delivers to an event of
// smoothness s.
float receptionFactor(float s, float diffuse, float specular);

// clamp(3.3333333 x - 1.8333334, 0, 1): the caustic share of an event of smoothness x.
float causticRamp(float x);

// The probability that a subpath continues after n counted bounces with branch weight w and
// smoothness product sp: 1 for the first bounces (4 camera side, 3 light side) and nearly
// specular paths, then the largest lane of w blended towards 1 by sp, clamped to
// [floor, 0.99] (floor 0.35 camera side, 0.125 light side); 0 for a weight below 1e-9.
// Inline: every light sample weighs its lobes with it.
inline double continuationProbability(const SpecF &w, unsigned n, float sp, bool lightSide)
{
    const unsigned free = lightSide ? 3 : 4;
    const bool always = n < free || sp >= 0.93f;
    // The largest lane is never below the first (a NaN lane is passed over): where the
    // answer is 1 anyway, a first lane of at least 1e-9 settles it without the others.
    if (always && w[0] >= 1e-9f)
        return 1.0;
    float m = w[0];
    for (uint32_t i = 1; i < tracedWavelengthCount; ++i)
        m = std::max(m, w[i]);
    if (!(m >= 1e-9f))
        return 0.0;
    if (always)
        return 1.0;
    const double floor = lightSide ? 0.125 : 0.35;
    const double blended = n <= 15 ? (1.0 - double(sp)) * m + double(sp) : double(m);
    if (blended <= floor)
        return floor;
    return blended >= 0.99 ? 0.99 : blended;
}

// Counts a branch of smoothness s into the bounce count n and smoothness product sp (-1: no
// counted bounce yet); s < 0 changes neither.
void countBounce(unsigned &n, float &sp, float s);

// The state a walk enters the first vertex past its subpath's aperture or emitter with,
// before it counts that vertex's event: one vertex, no smoothness counted. The tracers count
// neither the aperture's nor the emitter's sample in a path's smoothness product (the first
// vertex's product is a pass-through), so a walk that starts here reads at every vertex the
// depth and product the tracer's roulette read there.
constexpr unsigned FirstVertexBounces = 1;
constexpr float FirstVertexSmoothness = PassThrough;

// The segment data of a reverse density through a participating medium: per-lane albedo and
// transmittance over length t, the lane probabilities of the spectral distance sampling and
// the distance factor (density at the end when a scattering distance was sampled there,
// else the probability of passing). spectral is advanced by the transmittance.
struct MediumSegment {
    SpecF albedo;
    SpecF transmittance;
    double distanceFactor = 0.0;
};
MediumSegment mediumSegment(SpecF &spectral, const SpecF &sigmaT, const SpecF &albedo,
                            double t, bool densityAtEnd);
// The distance factor of mediumSegment for a stretch whose transmittance is known; spectral
// is advanced by it.
double mediumFlight(SpecF &spectral, const SpecF &sigmaT, const SpecF &albedo,
                    const SpecF &transmittance, bool densityAtEnd);
// sigmaS / sigmaT per lane, 0 where sigmaT <= 1e-16.
SpecF mediumAlbedo(const SpecF &sigmaT, const SpecF &sigmaS);
// exp(-sigmaT d) per lane, 0 where the exponent is below -708.4.
SpecF mediumTransmittance(const SpecF &sigmaT, double d);
// Connections shorter than 0.0015 through a scattering medium use 0.0146036 d^0.35, which
// agrees with d at 0.0015.
double mediumEffectiveLength(double d);

// The adjoint shading-normal correction of a light vertex:
// (|ns.wIn| / |ng.wIn|) times |ng.wOut| / |ns.wOut|, unclamped; 0 where a cosine vanishes or
// the factor overflows a float (directions of no measure). |ns.wOut| cancels against the
// cosine in the lobe the factor scales (a normal the camera side turned towards itself is all
// but perpendicular to the camera direction), and a bound on the arrival's ratio, which grows
// without limit at grazing arrivals, only darkens: the light that reaches a mapped surface at
// grazing incidence where its normal leans towards the light is all in such arrivals.
float shadingNormalFactor(const double3 &shadingNormal, const double3 &geometricNormal,
                          const double3 &wIn, const double3 &wOut);

// The same correction for a smooth reflection about the shading normal (a delta lobe, not a
// refraction), which keeps |ns.w| from the arrival to the departure: |ng.wOut| / |ng.wIn|,
// unclamped, 0 when the arrival's cosine is below 1e-6. A delta lobe's weight carries no
// departure cosine for the general factor's to cancel against, so its clamps (and its 64
// where |ns.wOut| all but vanishes) would brighten or darken the reflection itself.
float smoothShadingNormalFactor(const double3 &geometricNormal, const double3 &wIn,
                                const double3 &wOut);

// The power heuristic: numerator / (numerator + others), 0 when the numerator's value is
// below 1e-256.
float powerHeuristic(const PdfAreaProduct &numerator, const PdfAreaProduct &others);

// "maxPathDepth" bounds the vertex count of every contribution, the camera's and the emitter's
// vertices included, whichever strategy made it. The limit is unsigned: "-1" leaves paths
// unbounded, which a signed comparison would read as no room for any path.
inline bool withinDepthLimit(int64_t vertices, uint32_t maxPathDepth)
{
    return vertices <= int64_t(maxPathDepth);
}

// "uniqueUnion": only the combination (camera vertices, light vertices) equal to the chosen
// one passes; everything passes without it.
bool uniqueUnionAccepts(bool uniqueUnion, int cameraVertices, int lightVertices,
                        int depthImportance, int depthRadiance);

// The cells a splat at raster position (x, y) adds to: the pixel's XYZ cell (row length
// width + 1) and the sub-pixel's luminance cell (row length 2 width + 1).
struct SplatCells {
    uint64_t xyz = 0;
    uint64_t subpixel = 0;
};
SplatCells splatCells(float x, float y, uint32_t width);

} // namespace qx::vantu::diva

/*
 * Evaluates an analytic sky and its sun at the eight traced wavelengths. The node's inputs are
 * read first, then the sun is prepared, and a change of wavelengths builds a model state per lane
 * from the sun's elevation, the turbidity and the albedo. The sky and sun evaluators are both
 * loaded from those states, so a changed sun or input shows fully only after the wavelengths are
 * updated again. Sky and sun queries share one sky evaluation, which also hands back the sun
 * angle's cosine so that the sun query can reuse it.
 */
#include "renderer/environment/hoseksky3.h"

#include "renderer/cameras/nodevalues.h"
#include "renderer/core/colorconversion.h"
#include "renderer/environment/packedmath.h"
#include "vantu_sdk/valuetypes.h"

#include <algorithm>
#include <cmath>

namespace qx::vantu {

using namespace nodevalues;

namespace {

constexpr double nearZenith = 0.999999999999;
// 0.025 rounded to float: below it the "extend" lower dome takes over.
constexpr double horizonBand = double(0.025f);

} // namespace

void HosekSky3::initialize(const vantu_sdk::Node &skyNode)
{
    node = skyNode;
    // A missing or unreadable turbidity reads 0 and so becomes the clearest sky.
    turbidity = std::clamp(float(readReal(input(skyNode, "turbidity"))), 1.0f, 10.0f);
    const vantu_sdk::Rgbad albedo = read(input(skyNode, "groundAlbedo"), vantu_sdk::Rgbad{});
    // Only the upper end is limited here; a negative channel is caught by the clamp on the summed
    // spectrum below.
    const float r = std::min(float(albedo.r), 1.0f);
    const float g = std::min(float(albedo.g), 1.0f);
    const float b = std::min(float(albedo.b), 1.0f);
    const float *red = SpectrumTools::pWeightRedReflectanceSpectrumSRGB();
    const float *green = SpectrumTools::pWeightGreenReflectanceSpectrumSRGB();
    const float *blue = SpectrumTools::pWeightBlueReflectanceSpectrumSRGB();
    // The three basis spectra are read with this grid's index, so their samples must lie on the
    // same grid.
    groundAlbedoSpectrum.create(spectralGridSize, 380.0, 725.0);
    for (uint64_t j = 0; j < groundAlbedoSpectrum.values.count; ++j)
        groundAlbedoSpectrum.values[j] =
            std::clamp(red[j] * r + green[j] * g + blue[j] * b, 0.0f, 1.0f);
    const String mode = readString(input(skyNode, "lowerDome"));
    // Any other text gives the black dome, not the member's default of extend.
    lowerDome = mode == String("extend")    ? LowerDomeExtend
                : mode == String("reflect") ? LowerDomeReflect
                                            : LowerDomeBlack;
}

void HosekSky3::onPrepare(const Scene &) { prepareSun(); }

void HosekSky3::onUpdateWavelengths(const ColorConversion &newConversion)
{
    conversion = &newConversion;
    // This is the arcsine of the sine: 0.5 gives 1.5708 - 1.0472 = 0.5236, or 30 degrees.
    const double elevation = float(1.5707963267948966 - std::acos(sunSinElevation));
    // Must run before the loop, which reads the albedo of its lane.
    SpectrumTools::UniformSpectrumToSpec(groundAlbedo, groundAlbedoSpectrum,
                                         newConversion.wavelengths);
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
        arhosek::skymodelstate_alloc_init(skyStates[i], elevation, turbidity, groundAlbedo[i],
                                          sunSizeScale);
        const Rgb &row = newConversion.emissionRows[i];
        // The emission of RGB (1, 1, 1) in this lane, kept for the grey of the extended lower
        // dome.
        whiteSpectrum[i] = std::max(0.0f, row.r + row.g + row.b);
    }
    skyLanes.prepare(skyStates, newConversion.wavelengths.values);
    sunLanes.prepare(skyStates, newConversion.wavelengths.values);
}

void HosekSky3::onComputeImpactRadiance(SpecF &radiance, const double3 &d, const Impact &,
                                        float2, EnumTypeIllumination) const
{
    skyRadiance(radiance, d);
}

double HosekSky3::skyRadiance(SpecF &radiance, const double3 &d) const
{
    if (!conversion) {
        radiance = SpecF();
        return -1.0;
    }
    double k = sunMultiplier;
    double z = d.z;
    bool ownDirection = true;
    if (z < horizonBand && lowerDome == LowerDomeExtend) {
        // At d.z = -0.475 the distance is 0.5, so k falls to a quarter. The cap of 0.99 keeps a
        // ten-thousandth of it straight down.
        const double fade = 1.0 - std::min(horizonBand - z, 0.99);
        k *= fade * fade;
        z = horizonBand;
        ownDirection = false;
    } else if (z < 0.0) {
        if (lowerDome != LowerDomeReflect) {
            radiance = SpecF();
            return -1.0;
        }
        z = -z;
        ownDirection = false;
    }
    // The model reads the zenith angle only through its cosine.
    const double cosTheta = z > nearZenith ? 1.0 : z;
    // The upper bound keeps the arccosine defined after rounding or a raised z. The lower bound
    // keeps the returned cosine positive, so it cannot be taken for the -1 marker.
    const double cosGamma =
        std::clamp(d.x * sunDirection.x + d.y * sunDirection.y + z * sunDirection.z, 1e-9, 1.0);
    const double gamma = acosWithinAnUlp(cosGamma);
    if (sunDirection.z < 0.0) {
        // (1 + z)^32: the sky darkens steeply after sunset.
        double darkening = 1.0 + sunDirection.z;
        // Five squarings make the 32nd power: a sun at z = -0.1 leaves 0.9^32, about 0.034.
        for (int i = 0; i < 5; ++i)
            darkening *= darkening;
        k *= darkening;
    }
    static_assert(tracedWavelengthCount == 8, "the sky model evaluates eight lanes");
    double lanes[8];
    skyLanes.radiance(cosTheta, gamma, cosGamma, lanes);
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        radiance[i] = float(lanes[i] * k);

    // Tests d.z because z has already been raised to the band.
    if (lowerDome == LowerDomeExtend && d.z < horizonBand) {
        // Below the horizon band the sky fades towards a grey of its own luminance.
        const float3 rgb = xyzToLinearSrgb(conversion->specToXyz(radiance));
        const float luminance = 0.2126f * rgb.x + 0.7152f * rgb.y + 0.0722f * rgb.z;
        // At d.z = -0.475 this is 0.5^4 = 0.0625, so the result is almost all grey. Straight down
        // the base is about -0.025, which pow accepts because the exponent is a whole number.
        const float c = std::pow(float(d.z - horizonBand) + 1.0f, 4.0f);
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
            radiance[i] = whiteSpectrum[i] * (1.0f - c) * luminance + radiance[i] * c;
    }
    return ownDirection ? cosGamma : -1.0;
}

void HosekSky3::onComputeSunRadiance(SpecF &radiance, const double3 &d, float scale) const
{
    double3 direction = d;
    if (d.z < 0.0) {
        if (lowerDome == LowerDomeExtend) {
            // Flattened to the horizon, the direction still lies below the band, so the sky
            // applies its fade for z = 0 and returns -1.
            direction.z = 0.0;
        } else if (lowerDome == LowerDomeReflect) {
            // Mirroring here gives the sky an upper direction, so its cosine can be reused below.
            direction.z = -d.z;
        } else {
            radiance = SpecF();
            return;
        }
    }
    SpecF sky;
    double cosGamma = skyRadiance(sky, direction);
    if (!conversion) {
        radiance = sky;
        return;
    }
    const double z = direction.z;
    // The sky read the same angle unless it moved the direction (the horizon band, the mirror).
    if (cosGamma < 0.0)
        cosGamma = std::clamp(direction.x * sunDirection.x + direction.y * sunDirection.y +
                                  z * sunDirection.z,
                              1e-9, 1.0);
    SpecF direct;
    sunLanes.radiance(z > nearZenith ? 1.0 : z, cosGamma, direct.values);
    // The sky already holds the sun's multiplier and the darkening after sunset; the direct part
    // gets no factor but scale.
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        radiance[i] = sky[i] + scale * direct[i];
}

} // namespace qx::vantu

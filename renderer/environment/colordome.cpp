#include "renderer/environment/colordome.h"

#include "renderer/cameras/nodevalues.h"
#include "renderer/core/colorconversion.h"
#include "vantu_sdk/valuetypes.h"

#include <algorithm>
#include <cmath>

namespace qx::vantu {

using namespace nodevalues;

void ColorDome::initialize(const vantu_sdk::Node &domeNode)
{
    node = domeNode;
    const double luminance = readReal(input(domeNode, "luminance"));
    const double multiplier = readReal(input(domeNode, "multiplier"));
    const vantu_sdk::Rgbad horizon = read(input(domeNode, "horizon"), vantu_sdk::Rgbad{});
    const vantu_sdk::Rgbad zenith = read(input(domeNode, "zenith"), vantu_sdk::Rgbad{});
    const double altitude = readReal(input(domeNode, "altitude"));
    const bool hemisphericalValue = readBool(input(domeNode, "hemispherical"));

    // Derived node types do not count: only a colour dome itself has colours.
    if (!domeNode || !(domeNode->type() == String("colorDome"))) {
        std::fill_n(horizonColor, 3, 0.0f);
        std::fill_n(zenithColor, 3, 0.0f);
        altitudeFraction = 0.5f;
        hemispherical = false;
        luminanceScale = 0.0f;
    } else {
        const float horizonValues[3] = {float(horizon.r), float(horizon.g), float(horizon.b)};
        const float zenithValues[3] = {float(zenith.r), float(zenith.g), float(zenith.b)};
        for (int c = 0; c < 3; ++c) {
            horizonColor[c] = std::min(horizonValues[c], 1.0f);
            zenithColor[c] = std::min(zenithValues[c], 1.0f);
        }
        altitudeFraction = std::clamp(float(altitude) * 0.011111111f, 1e-5f, 0.99999f);
        hemispherical = hemisphericalValue;
        luminanceScale = float(multiplier * luminance);
    }
    whiteLuminance = float(Emitter::whiteLuminousIntegral());
}

void ColorDome::onPrepare(const Scene &) { prepareSun(); }

void ColorDome::onUpdateWavelengths(const ColorConversion &newConversion)
{
    conversion = &newConversion;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
        const Rgb &row = newConversion.emissionRows[i];
        horizonRadiance[i] = std::max(
            0.0f, row.r * horizonColor[0] + row.g * horizonColor[1] + row.b * horizonColor[2]);
        zenithRadiance[i] = std::max(
            0.0f, row.r * zenithColor[0] + row.g * zenithColor[1] + row.b * zenithColor[2]);
    }
    if (whiteLuminance > 1e-16f) {
        const float scale = luminanceScale / whiteLuminance;
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
            horizonRadiance[i] *= scale;
            zenithRadiance[i] *= scale;
        }
    }
    updateSunStates();
}

void ColorDome::onComputeImpactRadiance(SpecF &radiance, const double3 &d, const Impact &, float2,
                                        EnumTypeIllumination) const
{
    if (hemispherical && !(d.z >= 0.0)) {
        radiance = SpecF();
        return;
    }
    // The lower hemisphere mirrors the upper one.
    const float angle = std::acos(float(std::min(std::fabs(d.z), 1.0)));
    // These constants are not the floats nearest pi/2 and 2/pi; the angle is limited to one
    // radian before the scaling.
    const float elevation = std::min(std::max(1.5707962513f - angle, 0.0f), 1.0f) * 0.6366198063f;
    const float power = float(-0.6931471805599453 / double(std::log(altitudeFraction)));
    const float g = std::clamp(std::pow(elevation, power), 0.0f, 1.0f);
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        radiance[i] = (1.0f - g) * horizonRadiance[i] + g * zenithRadiance[i];
}

void ColorDome::onComputeSunRadiance(SpecF &radiance, const double3 &d, float scale) const
{
    computeModelSunRadiance(radiance, d, scale);
}

} // namespace qx::vantu

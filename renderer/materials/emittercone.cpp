/*
 * Emits light into a cone about the surface normal, with full strength inside an inner angle and a
 * soft edge out to an outer one. initialize turns aperture and penumbra into the two cosines the
 * other methods share, and onUpdateWavelengths, which must follow it, caches the radiance. Light
 * samples in onTraceRadiance apply the soft edge and project a texture across the cone. onTrace
 * and onTracePdf use a uniform density over the outer cone and leave the edge to the radiance.
 */
#include "renderer/materials/emittercone.h"

#include "renderer/cameras/nodevalues.h"
#include "renderer/materials/vantuevalctx.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/vectormath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qx::vantu {

using namespace vecmath;

namespace {

constexpr double pi = std::numbers::pi;

} // namespace

EmitterCone::EmitterCone(const vantu_sdk::Node &node) : LightEmitter(node)
{
    // Lets canEmit accept a whole-light unit on an instance without area, which onTraceRadiance
    // handles as a point.
    wholeLightAtAPoint = true;
}

EmitterCone::~EmitterCone()
{
    derivedSpectrum.bind(vantu_sdk::Input());
    colorInput = vantu_sdk::Input();
}

bool EmitterCone::initialize(const vantu_sdk::Node &source)
{
    using namespace nodevalues;
    initializeCommonNodeAttributes(source);

    const double aperture = std::clamp(readReal(input(source, "aperture")), 0.01, 179.99);
    const double penumbra = readReal(input(source, "penumbra"));
    // Limits the penumbra to the range from -aperture to 179.99; a NaN fails the comparison and
    // becomes -aperture.
    const double soft = penumbra > -aperture ? std::min(penumbra, 179.99) : -aperture;
    // A negative penumbra softens inwards and a positive one outwards. For an aperture of 40, a
    // penumbra of -5 gives outer 40 and inner 30, while 5 gives outer 50 and inner 40.
    double outer = aperture, inner = aperture + 2.0 * soft;
    if (soft > 0.0) {
        outer = aperture + 2.0 * soft;
        inner = aperture;
    }
    // The sums can leave the valid range: aperture 40 with penumbra -30 gives inner -20, raised to
    // 0.01. Keeping outer below 180 keeps cosOuter positive.
    outer = std::clamp(outer, 0.01, 179.99);
    inner = std::clamp(inner, 0.01, 179.99);

    colorInput = input(source, "color");
    color = readColour(colorInput);
    bindColour(colorInput);

    // Stays 0 for a node without a "multiplier" input, which then counts as having no power.
    // Otherwise an intensity of 100 with a multiplier of 2 gives 800.
    energy = 0.0f;
    if (source.hasInput(String("multiplier"), vantu_sdk::AttrType::Null))
        energy = float(readReal(input(source, "intensity")) * 4.0 *
                       readReal(input(source, "multiplier")));

    // Replaces the unit set by the common attributes. Unit and flag change together, because the
    // flag decides whether the radiance is divided by the area.
    if (readString(input(source, "output")).compareNoCase(String("scaleByArea")) == 0) {
        units = EmitterUnits::Lux;
        emitterFlags &= uint16_t(~EmitterFlag::WholeLightUnit);
    } else {
        units = EmitterUnits::Lumen;
        emitterFlags |= EmitterFlag::WholeLightUnit;
    }
    cosOuter = std::cos(outer * 0.008726646259971648);
    cosInner = std::cos(inner * 0.008726646259971648);

    componentCount = 0;
    contextSize = sizeof(MaterialContext);

    const bool connected = colorInput && colorInput.connected();
    // The negated test also catches a NaN energy.
    m_noPower = !(energy > 0.0f && std::isfinite(energy)) ||
                (!connected && color.r <= 0.0f && color.g <= 0.0f && color.b <= 0.0f);
    return true;
}

void EmitterCone::onPrepare()
{
    prepared = true;
}

void EmitterCone::onUpdateWavelengths(const ColorConversion &newConversion)
{
    conversion = &newConversion;
    // Without a usable white spectrum there is nothing to normalise the energy by, so the light is
    // black.
    if (radiantIntegral <= 1e-9) {
        radiance = SpecF();
        return;
    }
    radiance = emissionSpectrum(color, float(energy / (luminousIntegral * pi)));
}

bool EmitterCone::insideCone(const float3 &normal, const double3 &direction) const
{
    return dot(toDouble(normal), direction) >= cosOuter &&
           1.0 / (2.0 * pi - 2.0 * pi * cosOuter) >= 1e-6;
}

// Expects a c that passed insideCone; below cosOuter the square would rise again. Between the
// cosines it grows quadratically: with cosOuter 0.5, cosInner 0.9 and c 0.7, s is 0.5 and the
// result 0.25. Equal cosines mean a hard edge and skip the division.
float EmitterCone::falloff(double c) const
{
    if (!(cosOuter < cosInner) || c >= cosInner)
        return 1.0f;
    const double s = (c - cosOuter) / (cosInner - cosOuter);
    return float(s * s);
}

void EmitterCone::onImpactRadiance(SpecF &out, const MaterialContext &context,
                                   const double3 &direction, const Impact &, float area, float2,
                                   EnumTypeIllumination) const
{
    if (!insideCone(context.frame.normal, direction)) {
        out = SpecF();
        return;
    }
    float scale = 1.0f;
    if (emitterFlags & EmitterFlag::WholeLightUnit)
        // A disk without area has no radiance to spread the light's power over.
        scale = area > 0.0f ? 1.0f / area : 0.0f;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        out[i] = scale == 1.0f ? radiance[i] : radiance[i] * scale;
}

void EmitterCone::onTraceRadiance(SpecF &out, const EmitterSample &sample,
                                  const double3 &direction, const float2 *) const
{
    TangentFrame frame;
    frame.normal = sample.surface.normal;
    frame.tangent = sample.surface.tangent;
    frame.bitangent = sample.surface.bitangent;
    if (!insideCone(frame.normal, direction)) {
        out = SpecF();
        return;
    }
    float f = falloff(dot(toDouble(frame.normal), direction));

    SpecF spectrum = radiance;
    if (texturedColour()) {
        // The texture spans the outer cone: its unit square maps onto the cone's cross-section.
        const double sinOuter = std::sqrt(1.0 - cosOuter * cosOuter);
        constexpr double limit = 0.9999999999999999;
        // Dividing by sinOuter maps the cone's rim to 1. With a half angle of 30 degrees the sine
        // is 0.5, so a tangent component of 0.25 gives x = 0.5 and the texture coordinate 0.75.
        const double x =
            std::clamp(dot(direction, toDouble(frame.tangent)) / sinOuter, -limit, limit);
        const double y =
            std::clamp(dot(direction, toDouble(frame.bitangent)) / sinOuter, -limit, limit);
        // Every UV set gets the projected coordinates, so the lookup finds them whichever set it
        // reads; the surface's own UVs play no part.
        float2 uvs[16];
        std::fill(std::begin(uvs), std::end(uvs), float2{float(0.5 * x + 0.5),
                                                         float(0.5 * y + 0.5)});
        // Black unless the white spectrum is usable, the same condition as in onUpdateWavelengths.
        spectrum = SpecF();
        if (radiantIntegral > 1e-9)
            spectrum = colorSpectrum(VantuEvalCtx::readColour(colorInput, sample.instance, uvs),
                                     float(energy / (luminousIntegral * pi)));
    }
    // A spot of radius 0 is a point: the light's whole power leaves it, as from a point light,
    // and an emission per unit of area gives none.
    const float area = sample.instance ? sample.instance->totalArea : 0.0f;
    if (emitterFlags & EmitterFlag::WholeLightUnit)
        f = area > 0.0f ? f / area : f;
    else if (!(area > 0.0f))
        f = 0.0f;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        out[i] = spectrum[i] * f;
}

double EmitterCone::onTrace(SpecF &weight, double3 &origin, const double3 &point,
                            double3 &direction, const TangentFrame &frame, double2 u) const
{
    // Uniform in solid angle over the outer cone: u.x = 0 gives the axis and u.x = 1 the rim.
    const double cosTheta = u.x * cosOuter + (1.0 - u.x);
    const double q = 1.0 / (2.0 * pi - 2.0 * pi * cosOuter);
    if (cosTheta < 1e-6 || q < 1e-6)
        return 0.0;
    direction = emittersampling::coneDirection(frame, cosTheta, 2.0 * pi * u.y);
    origin = point;
    // The weight holds only cosine over density; the soft edge comes in with the radiance.
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        weight[i] = float(cosTheta / q);
    return q;
}

// Point and frame are unused, since the density depends only on the angle to the normal.
double EmitterCone::onTracePdf(const double3 &local, const double3 &, const TangentFrame &) const
{
    if (local.z < cosOuter)
        return 0.0;
    const double q = 1.0 / (2.0 * pi - 2.0 * pi * cosOuter);
    return q < 1e-6 ? 0.0 : q;
}

bool EmitterCone::onIsVisibleByAperture(EmitterDataDL &data, const double3 &point,
                                        const Instance &instance) const
{
    // Reset first, so that the return without an intersector leaves no valid footprint behind.
    data.valid = 0;
    if (!instance.intersector)
        return true;
    // The outer cosine is passed because light still arrives from the soft edge.
    return instance.intersector->onIsVisibleByConeAperture(data, point, cosOuter, instance);
}

} // namespace qx::vantu

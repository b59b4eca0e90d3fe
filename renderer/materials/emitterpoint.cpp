/*
 * Emits equal radiance in all directions from a point that rays cannot hit. Unlike a light whose
 * power is settled in onPrepare, initialize already computes energy and m_noPower, so a changed
 * node takes effect only through another initialize. onUpdateWavelengths then derives the radiance
 * that onTraceRadiance hands out.
 */
#include "renderer/materials/emitterpoint.h"

#include "renderer/cameras/nodevalues.h"
#include "renderer/scene/vectormath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qx::vantu {

using namespace vecmath;

// The node's light values are not read here: until initialize runs, energy stays 0.
EmitterPoint::EmitterPoint(const vantu_sdk::Node &node) : LightEmitter(node) {}

EmitterPoint::~EmitterPoint()
{
    derivedSpectrum.bind(vantu_sdk::Input());
    colorInput = vantu_sdk::Input();
}

bool EmitterPoint::initialize(const vantu_sdk::Node &source)
{
    using namespace nodevalues;
    initializeCommonNodeAttributes(source);
    colorInput = input(source, "color");
    color = readColour(colorInput);
    bindColour(colorInput);
    energy = 0.0f;
    // A node without a "multiplier" input keeps energy 0 and so counts as having no power.
    // Intensity 100 with multiplier 2 gives 1.2.
    if (source.hasInput(String("multiplier"), vantu_sdk::AttrType::Null))
        energy = float(readReal(input(source, "intensity")) * 0.006 *
                       readReal(input(source, "multiplier")));
    componentCount = 0;
    contextSize = sizeof(MaterialContext);
    // The negated comparison also catches NaN. A connected colour counts as lit, because its value
    // is not known from the constant.
    m_noPower = !(energy > 0.0f && std::isfinite(energy)) ||
                (!colorInput.connected() && color.r <= 0.0f && color.g <= 0.0f &&
                 color.b <= 0.0f);
    return true;
}

void EmitterPoint::onPrepare()
{
    prepared = true;
}

void EmitterPoint::onUpdateWavelengths(const ColorConversion &newConversion)
{
    conversion = &newConversion;
    if (radiantIntegral <= 1e-9)
        return;
    radiance = emissionSpectrum(color, float(energy / radiantIntegral));
}

bool EmitterPoint::onImpact(MaterialContext &, RandomManager &, const double3 &, float3,
                            const float2 *, const SpecF &, const SpecF *, bool) const
{
    return false;
}

void EmitterPoint::onImpactRadiance(SpecF &, const MaterialContext &, const double3 &,
                                    const Impact &, float, float2, EnumTypeIllumination) const
{
}

void EmitterPoint::onTraceRadiance(SpecF &out, const EmitterSample &, const double3 &,
                                   const float2 *) const
{
    out = radiance;
}

double EmitterPoint::onTrace(SpecF &weight, double3 &origin, const double3 &point,
                             double3 &direction, const TangentFrame &frame, double2) const
{
    // The frame's normal already is the drawn direction, so the random numbers go unused.
    direction = toDouble(frame.normal);
    origin = point;
    // The inverse of the density returned below, 1 / (4 pi); no cosine applies to a point.
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        weight[i] = float(4.0 * std::numbers::pi);
    return 0.07957747154594767;
}

double EmitterPoint::onTracePdf(const double3 &, const double3 &, const TangentFrame &) const
{
    // Must stay equal to the density that onTrace returns.
    return 0.07957747154594767;
}

} // namespace qx::vantu

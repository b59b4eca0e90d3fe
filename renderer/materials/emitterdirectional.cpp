/*
 * Emits light from a far disk whose angular size follows the node, with its brightness corrected
 * for that size. The constructor runs initialize, which picks the node and colour and clears
 * environment, so an environment has to be set after it and before onPrepare. onPrepare turns the
 * node's values into energy and decides m_noPower; onUpdateWavelengths then turns energy and
 * colour into radiance for the current wavelengths. Both radiance callbacks go through emitted,
 * while onTrace and onTracePdf aim rays at the scene's bounding sphere.
 */
#include "renderer/materials/emitterdirectional.h"

#include "renderer/cameras/nodevalues.h"
#include "renderer/environment/atmosphere.h"
#include "renderer/scene/vectormath.h"

#include <algorithm>
#include <cmath>

namespace qx::vantu {

using namespace vecmath;

namespace {

// The sun's angular diameter in degrees, and the tangent of half of it.
constexpr double sunDiameterDegrees = 0.5327458007923315;
constexpr double tanHalfSunDiameter = 0.004649117645365521;
constexpr double radiansPerDegree = 0.017453292519943295;

} // namespace

EmitterDirectional::EmitterDirectional(const vantu_sdk::Node &source) : LightEmitter(source)
{
    colorInput = vantu_sdk::Input();
    color = Rgb{1.0f, 1.0f, 1.0f};
    isSun = false;
    initialize(source);
}

EmitterDirectional::~EmitterDirectional()
{
    derivedSpectrum.bind(vantu_sdk::Input());
    colorInput = vantu_sdk::Input();
}

// Node, environment and colour are reset first, so nothing from an earlier node survives a second
// call. A node of neither type leaves the member node empty, and onPrepare then computes no new
// energy.
bool EmitterDirectional::initialize(const vantu_sdk::Node &source)
{
    using namespace nodevalues;
    initializeCommonNodeAttributes(source);
    node = vantu_sdk::Node();
    isSun = false;
    if (source.isTypeOf(String("solarContext"))) {
        node = source;
        isSun = true;
    } else if (source.isTypeOf(String("directionalLight"))) {
        node = source;
    }
    environment = nullptr;
    colorInput = vantu_sdk::Input();
    color = {1.0f, 1.0f, 1.0f};
    // Only a directional light has its colour read; a sun that is not one stays white with an
    // empty colour input.
    if (node.isTypeOf(String("directionalLight"))) {
        colorInput = input(node, "color");
        color = readColour(colorInput);
    }
    bindColour(colorInput);
    componentCount = 0;
    contextSize = sizeof(MaterialContext);
    return true;
}

double EmitterDirectional::computeAngularSizeLight() const
{
    if (node.isTypeOf(String("directionalLight"))) {
        const double size = nodevalues::readReal(nodevalues::input(node, "size"));
        // The floor, 0.0001 degrees in radians, also catches zero and negative sizes and keeps the
        // tangents that onPrepare divides by above zero. The cap of 120 degrees keeps the half
        // angle at 60, well short of 90, where the tangent diverges.
        if (size <= 0.0001)
            return 1.7453292519943296e-06;
        return std::min(size, 120.0) * radiansPerDegree;
    }
    return sunDiameterDegrees * radiansPerDegree;
}

void EmitterDirectional::onPrepare()
{
    using namespace nodevalues;
    const double distance = std::max(sceneRadius * 100000.0, sceneDiagonal * 100000.0);
    const double sunRadius = distance * tanHalfSunDiameter;
    const double lightRadius = std::tan(computeAngularSizeLight() * 0.5) * distance;
    // Keeps the irradiance of a real sun's disk when the light's disk is larger or smaller. A
    // scene without extent puts the disk at distance 0: the ratio of the tangents instead.
    const double tanHalfLight = std::tan(computeAngularSizeLight() * 0.5);
    // The ratio of the sun's disk area to the light's. A light of 1.0655 degrees, twice the sun's
    // diameter, gets about 0.25; the smallest size, 0.0001 degrees, gets about 2.8e7.
    const double k = distance > 0.0 ? (sunRadius * sunRadius) / (lightRadius * lightRadius)
                                    : (tanHalfSunDiameter * tanHalfSunDiameter) /
                                          (tanHalfLight * tanHalfLight);
    if (isSun) {
        multiplier = 1.0f;
        if (node.isTypeOf(String("directionalLight")))
            multiplier = float(readReal(input(node, "multiplier")));
        energy = float(multiplier * k);
        // A sky whose sun casts no shadows, or whose flag can't be read, gets a tiny fixed energy
        // instead of zero, so the energy test for m_noPower below still passes.
        if (node.isTypeOf(String("skyDome"))) {
            bool shadows = false;
            const vantu_sdk::Input input = nodevalues::input(node, "sunShadows");
            if (!input || !input->get(shadows, false, nullptr))
                shadows = false;
            if (!shadows)
                energy = 0.01f;
        }
    } else if (node) {
        multiplier = float(readReal(input(node, "multiplier")));
        double value = multiplier;
        value = value * readReal(input(node, "intensity")) * 1000000.0;
        String output;
        // Only "absolute" output is corrected for the disk's size. With multiplier 1 and intensity
        // 1 the value is 1e6, and a light twice the sun's diameter drops to about 250000; other
        // outputs keep 1e6 at any size.
        const vantu_sdk::Input outputInput = input(node, "output");
        if (outputInput && outputInput->get(output, false, nullptr) &&
            output == String("absolute"))
            value *= k;
        energy = float(value);
    }
    // Suns whose size makes k overflow, and lights without power, light nothing.
    m_noPower = !(energy > 0.0f && std::isfinite(energy)) ||
                (!environment && !colorInput.connected() && color.r <= 0.0f &&
                 color.g <= 0.0f && color.b <= 0.0f);
    prepared = true;
}

void EmitterDirectional::onUpdateWavelengths(const ColorConversion &newConversion)
{
    conversion = &newConversion;
    // Guards the division below; radiance keeps its previous value when the integral is
    // practically zero.
    if (radiantIntegral <= 1e-9)
        return;
    radiance = emissionSpectrum(color, float(energy / radiantIntegral));
}

void EmitterDirectional::emitted(SpecF &out, const double3 &direction) const
{
    // The direction leaves the light, so it is reversed to point back at the sun for the
    // environment. The environment scales by energy itself, which is why radiance is not used
    // here.
    if (environment)
        environment->onComputeSunRadiance(out, mul(direction, -1.0), energy);
    else
        out = radiance;
}

void EmitterDirectional::onImpactRadiance(SpecF &out, const MaterialContext &,
                                          const double3 &direction, const Impact &, float, float2,
                                          EnumTypeIllumination) const
{
    emitted(out, direction);
}

void EmitterDirectional::onTraceRadiance(SpecF &out, const EmitterSample &,
                                         const double3 &direction, const float2 *) const
{
    emitted(out, direction);
}

// Picks a direction from the disk's point towards the scene's bounding sphere and returns its
// density q, or 0 when the sample is unusable. On 0, weight and origin are left unset, but
// direction has already been overwritten.
double EmitterDirectional::onTrace(SpecF &weight, double3 &origin, const double3 &point,
                                   double3 &direction, const TangentFrame &frame, double2 u) const
{
    double3 target;
    const double q = emittersampling::sampleDiskTowards(direction, target, point, sceneCenter,
                                                        sceneRadius, u);
    const double c = dot(toDouble(frame.normal), direction);
    // Rejects directions grazing or behind the disk, and densities too small to divide by.
    if (c < 1e-6 || q < 1e-6)
        return 0.0;
    // The disk is far from the scene: start the ray just outside the scene's sphere.
    origin = sub(target, mul(direction, 1.01 * sceneRadius));
    // Cosine over density, the same for each wavelength: c = 1 and q = 0.5 give 2.
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        weight[i] = float(c / q);
    return q;
}

double EmitterDirectional::onTracePdf(const double3 &local, const double3 &point,
                                      const TangentFrame &frame) const
{
    // The local z is the cosine to the normal, so this is the same cutoff that onTrace applies to
    // c.
    if (local.z < 1e-6)
        return 0.0;
    return emittersampling::pdfDiskTowards(emittersampling::toWorld(frame, local), point,
                                           sceneCenter, sceneRadius);
}

bool EmitterDirectional::onIsSun() const
{
    return isSun;
}

} // namespace qx::vantu

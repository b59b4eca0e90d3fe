/*
 * Turns a light's energy, unit and colour into the radiance of an emitting surface, and samples
 * directions for paths that start on it. initialize reads the node, and onUpdateWavelengths then
 * stores the colour conversion and caches the radiance of an untextured colour; both must run
 * before radiance is asked for. Hits and light samples multiply that radiance, or a texture's, by
 * the projector factor and, for whole-light units, by one over the area. onTrace and onTracePdf
 * choose between cone, cosine lobe and aimed disk from the projector and the scene sphere, so a
 * change to one has to be mirrored in the other.
 */
#include "renderer/materials/emitterarea.h"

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
// A projector wider than this cosine of its half aperture (about 85 degrees) lights a point
// from all of the light: no footprint is kept for it.
constexpr double FootprintCosine = 0.087156;

SpecF scaled(const SpecF &spectrum, float factor)
{
    SpecF out;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        out[i] = spectrum[i] * factor;
    return out;
}

} // namespace

EmitterArea::EmitterArea(const vantu_sdk::Node &node) : LightEmitter(node) {}

EmitterArea::~EmitterArea()
{
    // Both are emptied here, while the base class that owns derivedSpectrum still exists.
    derivedSpectrum.bind(vantu_sdk::Input());
    colorInput = vantu_sdk::Input();
}

bool EmitterArea::initialize(const vantu_sdk::Node &source)
{
    using namespace nodevalues;
    // Comes first because unitScale below works from the unit and integrals held by the base
    // class.
    initializeCommonNodeAttributes(source);
    const vantu_sdk::Node projector = readNode(input(source, "projector"));

    colorInput = input(source, "color");
    color = readColour(colorInput);
    energy = float(readReal(input(source, "energy")));

    // Without a projector, mode 0 and cosine 0 stand for the whole front side; focusEnergy is then
    // not read.
    projectorMode = 0;
    cosHalfAperture = 0.0;
    if (projector && projector->type() == String("emitterProjector")) {
        projectorMode = 1;
        // The upper clamp keeps the half angle below 90 degrees, so the cosine stays positive; the
        // lower one keeps the cone from being empty.
        const double aperture = std::clamp(readReal(input(projector, "aperture")), 0.1, 179.9999);
        // The factor is pi / 360: it halves the aperture and converts it to radians. An aperture
        // of 60 gives cos(30 degrees) = 0.866.
        cosHalfAperture = std::cos(aperture * 0.008726646259971648);
        focusEnergy = readString(input(projector, "energy")).compareNoCase(String("focus")) == 0;
    }

    noApertureTest = cosHalfAperture < FootprintCosine;

    bindColour(colorInput);
    const bool connected = colorInput && colorInput.connected();

    componentCount = 0;
    // onImpact and onImpactRadiance cast the context to EmitterAreaContext, so the size must cover
    // its extra spectrum.
    contextSize = sizeof(EmitterAreaContext);

    const double scale = unitScale(energy);
    // Written as a negation so that a NaN scale also counts as no power. A black colour counts
    // only when nothing is connected, since a connected colour is not known from this one value.
    m_noPower = !(scale > 0.0 && std::isfinite(scale)) ||
                (!connected && color.r <= 0.0f && color.g <= 0.0f && color.b <= 0.0f);
    return true;
}

void EmitterArea::onPrepare()
{
    prepared = true;
}

void EmitterArea::onUpdateWavelengths(const ColorConversion &newConversion)
{
    // Must precede emissionSpectrum, which needs the conversion. Only the address is kept, so the
    // object has to outlive its use here.
    conversion = &newConversion;
    radiance = emissionSpectrum(color, float(unitScale(energy)));
}

bool EmitterArea::onImpact(MaterialContext &context, RandomManager &random,
                           const double3 &outgoing, float3 geometricNormal, const float2 *uvs,
                           const SpecF &iorIncident, const SpecF *iorOther,
                           bool radiancePath) const
{
    if (!Emitter::onImpact(context, random, outgoing, geometricNormal, uvs, iorIncident, iorOther,
                           radiancePath))
        return false;
    // The texture is evaluated now because onImpactRadiance gets no UVs; it reads the result back
    // from the context.
    if (texturedColour())
        static_cast<EmitterAreaContext &>(context).textureRadiance =
            textureSpectrum(context.instance, uvs);
    return true;
}

SpecF EmitterArea::textureSpectrum(const Instance *instance, const float2 *uvs) const
{
    const Rgb rgb = VantuEvalCtx::readColour(colorInput, instance, uvs);
    return colorSpectrum(rgb, float(unitScale(energy)));
}

// With focusEnergy the factor is 2 pi q = 1 / (1 - cosHalfAperture), so a narrower cone is
// brighter: an aperture of 60 degrees gives 1 / (1 - 0.866), about 7.46. Without it the cone only
// cuts the light off and the factor inside is 1.
float EmitterArea::projectorFactor(const float3 &normal, const double3 &direction) const
{
    if (projectorMode == 0)
        return 1.0f;
    if (dot(toDouble(normal), direction) < cosHalfAperture)
        return 0.0f;
    const double q = 1.0 / (2.0 * pi - 2.0 * pi * cosHalfAperture);
    if (q < 1e-6)
        return 0.0f;
    return focusEnergy ? float(2.0 * pi * q) : 1.0f;
}

void EmitterArea::onImpactRadiance(SpecF &out, const MaterialContext &context,
                                   const double3 &direction, const Impact &, float area, float2,
                                   EnumTypeIllumination) const
{
    float p = projectorFactor(context.frame.normal, direction);
    if (emitterFlags & EmitterFlag::WholeLightUnit)
        // An instance without area has no radiance to spread its power over.
        p = area > 0.0f ? p / area : 0.0f;
    out = scaled(texturedColour() ? static_cast<const EmitterAreaContext &>(context).textureRadiance
                                  : radiance,
                 p);
}

void EmitterArea::onTraceRadiance(SpecF &out, const EmitterSample &sample,
                                  const double3 &direction, const float2 *uvs) const
{
    float p = projectorFactor(sample.surface.normal, direction);
    // Outside the projector's cone the result is black whatever the colour, so the texture lookup
    // is spared.
    const SpecF spectrum =
        texturedColour() && p != 0.0f ? textureSpectrum(sample.instance, uvs) : radiance;
    if (emitterFlags & EmitterFlag::WholeLightUnit) {
        const float area = sample.instance ? sample.instance->totalArea : 0.0f;
        p = area > 0.0f ? p / area : 0.0f;
    }
    out = scaled(spectrum, p);
}

double EmitterArea::onTrace(SpecF &weight, double3 &origin, const double3 &point,
                            double3 &direction, const TangentFrame &frame, double2 u) const
{
    const auto setWeight = [&weight](double value) {
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
            weight[i] = float(value);
    };
    if (projectorMode != 0) {
        const double c = cosHalfAperture;
        // A cosine uniform between 1 and c gives directions uniform in solid angle. For c = 0.5
        // and u.x = 0.5, cosTheta is 0.75, q is 1 / pi and the weight is 0.75 pi.
        const double cosTheta = u.x * c + (1.0 - u.x);
        const double q = 1.0 / (2.0 * pi - 2.0 * pi * c);
        if (cosTheta < 1e-6 || q < 1e-6)
            return 0.0;
        direction = emittersampling::coneDirection(frame, cosTheta, 2.0 * pi * u.y);
        origin = point;
        setWeight(cosTheta / q);
        return q;
    }

    const double3 towards = sub(sceneCenter, point);
    const double d2 = dot(towards, towards);
    const double r = sceneRadius;
    // The 1 percent margin on the squared distance keeps r * r / d2 clearly below 1 in the disk
    // radius further down, whose square root would otherwise reach zero.
    if (d2 < 1.01 * r * r) {
        origin = point;
        const double cosTheta = std::sqrt(1.0 - u.x);
        direction = emittersampling::coneDirection(frame, cosTheta, 2.0 * pi * u.y);
        // The cosine cancels: cosTheta / (cosTheta / pi) = pi for every direction.
        setWeight(pi);
        return cosTheta * (1.0 / pi);
    }

    // Outside the scene sphere only the directions towards it matter: aim at the disk through
    // the sphere's centre that fills the cone of those directions.
    const double discRadius = double(float(r) / std::sqrt(1.0f - float(r * r / d2)));
    double3 target;
    // For a sphere of radius 3 whose centre is 5 away, the disk radius is 3 / sqrt(1 - 9 / 25) =
    // 3.75, wider than the sphere because the tangent cone is still opening at its centre.
    const double q = emittersampling::sampleDiskTowards(direction, target, point, sceneCenter,
                                                        discRadius, u);
    // The disk may lie partly or wholly behind the emitter; such directions give no sample.
    const double cosTheta = dot(toDouble(frame.normal), direction);
    if (cosTheta < 1e-6 || q < 1e-6)
        return 0.0;
    // The ray starts near the scene instead of at the distant emitter. For a target at the
    // sphere's centre, the start is just outside the sphere.
    origin = sub(target, mul(direction, r * 1.000499963760376));
    setWeight(cosTheta / q);
    return q;
}

double EmitterArea::onTracePdf(const double3 &local, const double3 &point,
                               const TangentFrame &frame) const
{
    if (projectorMode != 0) {
        // In local coordinates z is the cosine to the normal, so it compares directly with the
        // cone's edge.
        if (local.z < cosHalfAperture)
            return 0.0;
        const double q = 1.0 / (2.0 * pi - 2.0 * pi * cosHalfAperture);
        return q < 1e-6 ? 0.0 : q;
    }
    const double3 offset = sub(point, sceneCenter);
    const double d2 = dot(offset, offset);
    const double r = sceneRadius;
    if (d2 <= 1.01 * r * r) {
        const float z = float(local.z);
        return z > 0.0f ? double(z) * (1.0 / pi) : 0.0;
    }
    // The density onTrace samples with: a uniform point on the disk that fills the cone
    // towards the sphere, seen from point, in front of the emitter.
    if (local.z < 1e-6)
        return 0.0;
    // Has to be the same expression as in onTrace, or the density would describe another disk.
    const double discRadius = double(float(r) / std::sqrt(1.0f - float(r * r / d2)));
    return emittersampling::pdfDiskTowards(emittersampling::toWorld(frame, local), point,
                                           sceneCenter, discRadius);
}

float EmitterArea::onSmoothness() const
{
    // 0 without a projector, which means diffuse. The cap applies to narrow cones: an aperture of
    // 10 degrees has cosine 0.9962 and reports 0.994.
    return float(std::min(cosHalfAperture, 0.9940000047683716));
}

bool EmitterArea::onIsVisibleByAperture(EmitterDataDL &data, const double3 &point,
                                        const Instance &instance) const
{
    // Cleared before the early return, so that an answer of true without a footprint leaves no
    // earlier record marked valid.
    data.valid = 0;
    if (cosHalfAperture < FootprintCosine || !(instance.renderFlags & RenderFlag::Planar) ||
        !instance.intersector)
        return true;
    return instance.intersector->onIsVisibleByConeAperture(data, point, cosHalfAperture,
                                                           instance);
}

} // namespace qx::vantu

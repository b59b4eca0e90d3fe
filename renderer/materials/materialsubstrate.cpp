/*
 * Runs one scattering model per material, picked from three member BSDFs by the node's type: a
 * microfacet interface, a random walk or a diffuse surface. initialize() reads the node,
 * onPrepare() points activeBsdf at the chosen member, and onUpdateWavelengths() then reaches that
 * member. At a hit, onImpact() fills the MaterialContext, which sampling, evaluation and albedo
 * read after casting it to the active BSDF's own context type, so a context must come from the
 * same material. Local directions are in the shading frame with z along its normal, while
 * onEvaluate() receives world directions and converts them.
 */
#include "renderer/materials/materialsubstrate.h"

#include "renderer/cameras/nodevalues.h"
#include "renderer/core/array.h"
#include "renderer/core/colorconversion.h"
#include "renderer/core/numeric.h"
#include "renderer/core/randommanager.h"
#include "renderer/materials/materialimpact.h"
#include "renderer/materials/reflectance.h"
#include "renderer/scene/vectormath.h"
#include "renderer/solvers/pathvertex.h"
#include "vantu_sdk/interfaces/iinput.h"

#include <algorithm>
#include <cmath>

namespace qx::vantu {

using namespace vecmath;

namespace {

// Smallest cosine that counts as off the surface plane, and also the smallest density an evaluated
// BSDF entry may have and still be kept.
constexpr double Epsilon = 1e-6;
constexpr double FourPi = 12.566370614359172;
constexpr uint32_t MicrofacetAttempts = 8;

bool isType(const vantu_sdk::Node &node, const char *type)
{
    return node.isTypeOf(String(type));
}

// v turned about z by theta, with the sine and cosine formed from those of theta / 2.
double3 rotated(const double3 &v, float theta)
{
    if (theta == 0.0f)
        return v;
    // For theta = pi / 2 both s and c are 0.7071, so sine is 1 and cosine 0, and (1, 0, 0) turns
    // into (0, 1, 0).
    const double s = std::sin(theta * 0.5f), c = std::cos(theta * 0.5f);
    const double sine = 2.0 * s * c, cosine = 1.0 - 2.0 * s * s;
    return {v.x * cosine - v.y * sine, v.y * cosine + v.x * sine, v.z};
}

// Draws a visible normal m for v, up to eight pairs, the first one given: accepted when the
// mirror direction of v about m lies above the surface. Returns v.m, or 0 when all fail.
double generateNormal(double3 &m, const MicrofacetGGX &microfacet, const double3 &v,
                      const float2 &roughness, double2 u, RandomManager &random)
{
    for (uint32_t attempt = 0; attempt < MicrofacetAttempts; ++attempt) {
        // Only retries draw from random, so a given pair that succeeds uses up no further numbers.
        if (attempt > 0)
            u = random.uniformDouble2();
        if (!microfacet.onGenerateM(m, v, roughness, u))
            continue;
        const double c = dot(v, m);
        // The mirror direction's z is 2 (v.m) m.z - v.z. With v = (0, 0, 1) and m = (0.8, 0, 0.6),
        // c is 0.6 and the height is 0.72 - 1 = -0.28, so m is rejected. The test applies to
        // normals that go on to refract as well, since that choice comes later.
        if (m.z >= Epsilon && c >= Epsilon && 2.0 * c * m.z - v.z >= Epsilon)
            return c;
    }
    return 0.0;
}

// The tests every evaluated pair passes: the outgoing direction usable (above the surface on
// emitter paths), the side of the new direction allowed by the scattering kinds, and the
// shading and geometric surfaces agreeing on that side. Writes the direction in the shading
// frame.
bool pairAllowed(double3 &local, const double3 &direction, const double3 &geometricNormal,
                 const MaterialContext &context, uint8_t kinds, bool radiancePath)
{
    const double c = context.outgoingLocal.z;
    // With radiancePath set the outgoing direction must be above the surface; otherwise either
    // side will do as long as it is not grazing. The negated comparisons also turn away NaN.
    if (radiancePath ? !(c >= Epsilon) : !(std::fabs(c) >= Epsilon))
        return false;
    // Written before the side tests, so local may hold a direction although the function returns
    // false; callers use it only on true.
    local = normalize(toLocal(direction, context.frame));
    const double t = local.z;
    // Cosines between -Epsilon and Epsilon belong to neither side and fail whatever the kinds are.
    if (t >= Epsilon) {
        if (!(kinds & ScatteringKind::Reflection))
            return false;
    } else if (!(kinds & ScatteringKind::Transmission) || !(t < -Epsilon)) {
        return false;
    }
    // The product is negative when the two normals disagree on the side: t = 0.2 with a geometric
    // cosine of -0.1 gives -0.02 and is refused. Without this, light would leak through surfaces
    // whose shading normal is bent away from the geometry.
    return dot(direction, geometricNormal) * t >= 0.0;
}

// Copies a spectrum into the eight-lane array in which the Fresnel routine takes its wavelengths.
Array<float, 8> lanes(const SpecF &spectrum)
{
    Array<float, 8> out;
    for (uint32_t i = 0; i < 8; ++i)
        out[i] = spectrum[i];
    return out;
}

void fill(SpecF &out, float value)
{
    for (float &lane : out.values)
        lane = value;
}

} // namespace

MaterialSubstrate::MaterialSubstrate(const vantu_sdk::Node &substrateNode)
    : Material(substrateNode)
{
}

// activeBsdf points at a member of this object, so it is dropped, not deleted.
MaterialSubstrate::~MaterialSubstrate()
{
    activeBsdf = nullptr;
}

// Must succeed before onPrepare(), which treats every type it does not name as the interface. A
// false return comes before any member is assigned here.
bool MaterialSubstrate::initialize()
{
    const bool conductor = isType(node, "conductor");
    const bool subsurface = isType(node, "subsurface");
    const bool diffuse = isType(node, "orenNayar");
    const bool refracting = isType(node, "dielectric") || isType(node, "complexMaterial");
    if (!conductor && !subsurface && !diffuse && !refracting)
        return false;

    initializeCommon(node);
    if (subsurface) {
        randomWalk.create(node);
        lowestSmoothness = highestSmoothness = 0.0f;
        // Transmission alone makes pairAllowed() refuse directions above the surface: light enters
        // or leaves the walk only by crossing.
        scatteringKinds = ScatteringKind::Transmission;
    } else if (diffuse) {
        orenNayar.initialize(node);
        lowestSmoothness = highestSmoothness = 0.0f;
        scatteringKinds = ScatteringKind::Reflection;
    } else {
        // Conductors, dielectrics and complex materials share this BSDF; what separates them here
        // is the set of kinds below and whether shadow rays have to ask for transparency.
        interfaceBsdf.create(node, Bsdf::Substrate);
        lowestSmoothness = interfaceBsdf.lowestSmoothness;
        highestSmoothness = interfaceBsdf.highestSmoothness;
        // A conductor has no transmission flag, so evaluations of directions below its surface end
        // in pairAllowed().
        scatteringKinds = conductor ? ScatteringKind::Reflection
                                    : uint8_t(ScatteringKind::Reflection |
                                              ScatteringKind::Transmission |
                                              ScatteringKind::Refraction);
        // Shadow rays must ask: light crosses a boundary between equal indices straight, as
        // the paths sampled through it do.
        if (refracting)
            maybeTransparent = true;
    }
    priority = int32_t(nodevalues::read<long long>(nodevalues::input(node, "priority"), 0));
    componentCount = 1;
    return true;
}

// Selects the member and takes contextSize from it. The size has to follow the selection, because
// the other methods cast the context to the selected BSDF's type and read its fields.
void MaterialSubstrate::onPrepare()
{
    if (isType(node, "subsurface"))
        activeBsdf = &randomWalk;
    else if (isType(node, "orenNayar"))
        activeBsdf = &orenNayar;
    else
        activeBsdf = &interfaceBsdf;
    contextSize = activeBsdf->onPrepare();
    // A frame built about the normal alone has an arbitrary tangent, which is acceptable only if
    // the BSDF is isotropic and no connected normal input supplies the normal.
    frameAboutNormal = !(normalInput && normalInput->connected()) && activeBsdf->onIsotropic();
    // Its BSDFs' records read no direction, except the random walk's.
    cameraSideFrames = activeBsdf != &randomWalk;
    prepared = true;
}

// Before onPrepare() there is no active BSDF, and the answer is that no tables are needed.
uint32_t MaterialSubstrate::onEnergyTables() const
{
    return activeBsdf ? activeBsdf->onEnergyTables() : uint32_t(NoEnergyTables);
}

// Keeps the conversion's address for onAlbedo(), so the object must outlive its use here. A call
// made before onPrepare() stores the conversion but passes no wavelengths to a BSDF.
void MaterialSubstrate::onUpdateWavelengths(const ColorConversion &newConversion)
{
    conversion = &newConversion;
    if (activeBsdf)
        activeBsdf->onUpdateWavelengths(newConversion);
}

bool MaterialSubstrate::onImpact(MaterialContext &context, RandomManager &random,
                                 const double3 &outgoing, float3 geometricNormal,
                                 const float2 *uvs, const SpecF &iorIncident,
                                 const SpecF *iorOther, bool radiancePath) const
{
    if (!activeBsdf || !context.instance)
        return false;
    // The shared part of the context comes first, and a failure there leaves the BSDF's part
    // unfilled, so a context may be used only after true.
    if (!impactCommon(context, outgoing, geometricNormal, uvs, iorIncident, iorOther, radiancePath))
        return false;
    activeBsdf->onImpact(context, *context.instance, uvs, &iorIncident, iorOther);
    return true;
}

// Reserves one entry, lets the active BSDF fill it in place and withdraws it if no direction comes
// out, so callers never see a half-filled sample.
void MaterialSubstrate::onSample(MaterialSamples &samples, const MaterialContext &context) const
{
    if ((samples.radiancePath && context.outgoingLocal.z < Epsilon) || samples.restricted ||
        !activeBsdf)
        return;
    MaterialSample *entry = samples.add();
    if (!entry)
        return;

    bool sampled = false;
    if (activeBsdf == &interfaceBsdf) {
        const auto &msa = static_cast<const BsdfMSA::Context &>(context);
        // The outgoing direction is turned by the hit's rotation before the normal is drawn, so
        // that b and m share one frame when both go to sampleWithM().
        const double3 b = rotated(context.outgoingLocal, msa.rotation);
        double3 m;
        if (generateNormal(m, interfaceBsdf.microfacet, b, msa.roughness, samples.pair,
                           *samples.random) > 0.0) {
            // Drawn after the normal, and only when one was found, so the count of random numbers
            // used here varies from call to call.
            const double u = samples.random->uniformDouble();
            SpecF fresnel;
            sampled = interfaceBsdf.sampleWithM(*entry, fresnel, b, m, u, msa,
                                                samples.radiancePath, samples.nearSpecularPath);
        }
    } else if (activeBsdf == &randomWalk) {
        const double u1 = samples.pair.x, u2 = samples.pair.y;
        // With u1 = 0.36, z is 0.8 and r is 0.6, which makes a unit vector since r * r + z * z =
        // 1. The density is then 0.8 / pi, about 0.255. A z under Epsilon leaves sampled false and
        // the entry is removed.
        const double z = std::sqrt(1.0 - u1);
        if (z >= Epsilon) {
            // A cosine-distributed direction across the surface, into the walk or out of it,
            // on light paths as on camera paths: the crossing is a diffuse transmission of
            // weight 1 either way, so that each side samples the other's direction with the
            // same density that evaluations give it (a light path that could not cross left
            // the walk's light to no strategy in light tracing, and to too few in
            // bidirectional rendering, which weighted strategies it never made).
            const double r = std::sqrt(u1);
            double sine, cosine;
            sinCosTwoPi(u2, sine, cosine);
            entry->direction = {-r * sine, -r * cosine, -z};
            entry->pdf = z * InvPi;
            // The reverse density is that of sampling the outgoing direction from the other side;
            // the clamp gives 0 when the outgoing direction lies below the surface.
            entry->pdfReverse = std::max(context.outgoingLocal.z, 0.0) * InvPi;
            // Weights hold value times cosine over density: a diffuse 1 / pi times z, divided by z
            // / pi, is 1 in every lane.
            fill(entry->weight, 1.0f);
            fill(entry->weightReverse, 1.0f);
            entry->transmittedIor = context.iorOther;
            entry->smoothness = 0.0f;
            entry->indexWavelength = 255;
            entry->marked = 0;
            sampled = true;
        }
    } else {
        sampled = orenNayar.sample(*entry, static_cast<const BsdfOrenNayar::Context &>(context),
                                   context.outgoingLocal, samples.pair);
    }
    // add() has already counted the entry, so a failed sample must be taken off again.
    if (!sampled) {
        samples.removeLast();
        return;
    }
    // The sample keeps a pointer to the context, which therefore has to live as long as the sample
    // is used.
    entry->context = &context;
}

// Adds at most one entry, for the active BSDF, giving densities for both directions of travel.
// Pairs that pairAllowed() refuses add nothing, and callers read that as no scattering.
void MaterialSubstrate::onEvaluate(MaterialEvaluate &evaluation, const double3 &direction,
                                   const double3 &geometricNormal,
                                   const MaterialContext &context) const
{
    double3 a;
    if (!activeBsdf || !pairAllowed(a, direction, geometricNormal, context, scatteringKinds,
                                    evaluation.radiancePath))
        return;
    const double c = context.outgoingLocal.z;
    const double t = a.z;

    if (activeBsdf == &interfaceBsdf) {
        BsdfContribution *entry = evaluation.add();
        if (!entry)
            return;
        const auto &msa = static_cast<const BsdfMSA::Context &>(context);
        interfaceBsdf.evaluate(*entry, a, context.outgoingLocal, msa, evaluation.radiancePath,
                               evaluation.nearSpecularPath, -1.0f);
        // Lowering the count withdraws the entry just added, which is the last one. The negated
        // test drops a NaN density too.
        if (!(entry->pdf >= Epsilon)) {
            --evaluation.count;
            return;
        }
        // The rougher axis decides: roughness 0.2 by 0.5 gives a smoothness of 0.5.
        entry->smoothness = 1.0f - std::max(msa.roughness.x, msa.roughness.y);
        entry->context = &context;
    } else if (activeBsdf == &orenNayar) {
        BsdfContribution *entry = evaluation.add();
        if (!entry)
            return;
        orenNayar.evaluate(*entry, a, context.outgoingLocal,
                           static_cast<const BsdfOrenNayar::Context &>(context));
        if (!(entry->pdf >= Epsilon)) {
            --evaluation.count;
            return;
        }
        entry->smoothness = 0.0f;
        // The random walk. The density is the one onSample() draws with, |t| / pi, so that
        // weighting between strategies stays consistent; the two must change together.
        entry->context = &context;
    } else if (t < -Epsilon) {
        BsdfContribution *entry = evaluation.add();
        if (!entry)
            return;
        entry->pdf = std::fabs(t) * InvPi;
        entry->pdfReverse = c * InvPi;
        fill(entry->weight, 1.0f);
        fill(entry->weightReverse, 1.0f);
        entry->smoothness = 0.0f;
        entry->context = &context;
    }
}

// Goes through the same side tests as onEvaluate(), then keeps only transmission. The density is
// the constant 1, so the weight carries the whole phase value and does not depend on the active
// BSDF.
void MaterialSubstrate::onEvaluateBtdfBackwardsVolumetric(MaterialEvaluate &evaluation,
                                                          const NodeBranch &branch,
                                                          const double3 &direction,
                                                          const double3 &other,
                                                          const double3 &geometricNormal,
                                                          const MaterialContext &context) const
{
    const float g = branch.phaseG;
    double3 a;
    if (!pairAllowed(a, direction, geometricNormal, context, scatteringKinds,
                     evaluation.radiancePath) ||
        !(a.z <= -Epsilon))
        return;
    BsdfContribution *entry = evaluation.add();
    if (!entry)
        return;

    // Henyey-Greenstein with the anisotropy mapped as for a random-walk medium.
    const double k0 = 0.9381 * double(g);
    // Since 0.515955 is 0.55 * 0.9381, this equals k0 * (1.55 - 0.55 * k0 * k0). For g = 0.5, k0
    // is 0.469 and k about 0.670.
    const double k = k0 * (1.55 - 0.515955 * double(g) * k0);
    // Forward and backward scattering are stretched by different curves: k = 0.670 becomes about
    // 0.891, k = -0.670 about -0.868, and 0 stays 0. The limits keep the size below 1, so the
    // denominator below cannot reach zero for unit directions.
    const double asymmetry =
        k >= 0.0 ? std::min(1.0 - (1.0 - k) * (1.0 - k), 0.999999)
                 : std::max((0.95 * k + 1.0) * (0.95 * k + 1.0) - 1.0, -0.95);
    const double mu = dot(direction, other);
    const double denominator = 1.0 - asymmetry * mu;
    // The squared denominator is Schlick's rational form of the phase function, which avoids the
    // 3/2 power and still integrates to 1 over the sphere. With asymmetry 0 it is 1 / FourPi,
    // about 0.0796, in every direction.
    const float phase = float((1.0 - asymmetry * asymmetry) /
                              (FourPi * denominator * denominator));
    entry->pdf = 1.0;
    entry->pdfReverse = 1.0;
    fill(entry->weight, phase);
    fill(entry->weightReverse, phase);
    entry->smoothness = std::fabs(g);
    entry->context = &context;
}

void MaterialSubstrate::onComputeFresnel(SpecF &out, RandomManager &random,
                                         const MaterialContext &context,
                                         const double3 &direction, bool) const
{
    // Zero is the answer for each early return below: no light comes back across.
    out = SpecF{};
    // Only the interface lets light back across with a Fresnel weight: the random walk has no
    // interface and the diffuse surface transmits nothing.
    if (activeBsdf != &interfaceBsdf || !context.iorIncident || !context.iorOther)
        return;
    const auto &msa = static_cast<const BsdfMSA::Context &>(context);
    double3 m;
    const double c = generateNormal(m, interfaceBsdf.microfacet, direction, msa.roughness,
                                    random.uniformDouble2(), random);
    if (!(c > 0.0))
        return;
    // Seen from the far side: the two indices exchange their roles.
    const SpecF &incident = *context.iorOther;
    const SpecF &other = *context.iorIncident;
    const uint32_t hero = MaterialContext::heroLane();
    // Ratio of the index on the arriving side to that on the far side, taken at the hero
    // wavelength alone.
    const double eta = double(incident[hero]) / double(other[hero]);
    // The left side is the squared cosine of the refracted direction, negative under total
    // internal reflection. From 1.5 into 1.0 with c = 0.6 it is 2.25 * -0.64 + 1 = -0.44, so
    // nothing passes; with c = 0.8 it is 0.19 and the Fresnel term is computed.
    if (!(eta * eta * (c * c - 1.0) + 1.0 >= 0.0))
        return;
    SpecF reflected;
    Reflectance::ComputeFresnel(reflected, c, incident, other, nullptr,
                                lanes(interfaceBsdf.microfacet.wavelengths), msa.filmThickness,
                                msa.filmIor, interfaceBsdf.microfacet.hasReflectanceColour);
    // Transmittance is what reflection leaves over. Lanes past the traced count keep the zero set
    // at the start.
    for (uint32_t lane = 0; lane < tracedWavelengthCount; ++lane)
        out[lane] = 1.0f - reflected[lane];
}

// Returns a reflectance estimate that needs no incoming direction; false means that no BSDF is
// active yet.
bool MaterialSubstrate::onAlbedo(SpecF &out, const MaterialContext &context) const
{
    if (activeBsdf == &interfaceBsdf) {
        const auto &msa = static_cast<const BsdfMSA::Context &>(context);
        // A rough interface between two known indices reports its Fresnel reflectance at normal
        // incidence (cosine 1). A near-mirror, or one with an index missing, reports 1.
        if (std::max(msa.roughness.x, msa.roughness.y) > 0.005f && context.iorIncident &&
            context.iorOther) {
            Reflectance::ComputeFresnel(out, 1.0, *context.iorIncident, *context.iorOther,
                                        nullptr, lanes(interfaceBsdf.microfacet.wavelengths),
                                        msa.filmThickness, msa.filmIor,
                                        interfaceBsdf.microfacet.hasReflectanceColour);
        } else {
            fill(out, 1.0f);
        }
        return true;
    }
    if (activeBsdf == &randomWalk) {
        const vantu_sdk::Input &colour = randomWalk.medium.scatteringColorInput;
        if (colour && colour->connected()) {
            // The slot where Medium::readTexturedAt() leaves the colour found at the hit.
            out = context.mediumSpectra[2];
            return true;
        }
        // An unconnected colour is the same at every hit, so it is read from the node itself;
        // channels above 1 are cut to 1.
        const vantu_sdk::Rgbad value =
            nodevalues::read<vantu_sdk::Rgbad>(colour, vantu_sdk::Rgbad{0.0, 0.0, 0.0, 1.0});
        // Stays black if no conversion has been set yet.
        out = SpecF{};
        if (conversion)
            conversion->reflectanceToSpec(out, Rgb{float(std::min(value.r, 1.0)),
                                                   float(std::min(value.g, 1.0)),
                                                   float(std::min(value.b, 1.0))});
        return true;
    }
    if (activeBsdf == &orenNayar) {
        out = static_cast<const BsdfOrenNayar::Context &>(context).reflectance;
        return true;
    }
    return false;
}

bool MaterialSubstrate::onInterior(const SpecF *&ior, const SpecF *&attenuation) const
{
    return activeBsdf && interiorOf(*activeBsdf, ior, attenuation);
}

// Writes ior and attenuation only when it returns true, so callers keep their own values
// otherwise. The pointers lead to the BSDF's data and are not owned by the caller.
bool MaterialSubstrate::interiorOf(const Bsdf &bsdf, const SpecF *&ior, const SpecF *&attenuation)
{
    if (!bsdf.onHasBtdf() || !bsdf.onRefractive())
        return false;
    const SpecF *index = bsdf.onPointerIor();
    // A negative first lane marks a dielectric without an index of its own.
    if (!index || (*index)[0] < 0.0f)
        return false;
    ior = index;
    attenuation = bsdf.onPointerAttenuation();
    return true;
}

const SpecF *MaterialSubstrate::onInteriorScattering() const
{
    return activeBsdf ? activeBsdf->onPointerScattering() : nullptr;
}

// Fills the context's medium fields for a path already inside. On false the context is unchanged.
bool MaterialSubstrate::onInteriorAt(MaterialContext &context, const Instance &instance,
                                     const float2 *uvs) const
{
    const SpecF *ior = nullptr, *attenuation = nullptr;
    if (!onInterior(ior, attenuation))
        return false;
    context.iorOther = ior;
    if (activeBsdf == &interfaceBsdf) {
        // The tint of a tinting interface belongs to its surface, which the path crossed
        // without scattering: no tint here.
        interfaceBsdf.impactMedium(context, instance, uvs, false);
    } else {
        // Attenuation is all this medium has; the other fields are reset so that no values from an
        // earlier medium remain in the context.
        context.mediumAttenuation = attenuation;
        context.mediumScattering = nullptr;
        context.mediumMode = 0;
        context.mediumValue = 0.0f;
    }
    return true;
}

// Returns the index of the medium the ray continues in when the boundary does not bend light, with
// full transparency; all other cases go to the base class.
const SpecF *MaterialSubstrate::onImpactTransparency(
    SpecF &transparency, const SpecF *&attenuationOut, const Instance &instance,
    const double3 &outgoing, const Impact &impact, const TangentFrame &frame, const HitUVs &uvs,
    const SpecF &iorIncident, const SpecF *iorOther, const SpecF *attenuationOther,
    float callerOpacity) const
{
    if (activeBsdf && activeBsdf->onHasBtdf() && activeBsdf->onRefractive()) {
        const SpecF *index = activeBsdf->onPointerIor();
        const uint32_t hero = MaterialContext::heroLane();
        // A shadow ray passes where the indices on both sides match. The far side is the
        // medium the ray goes on in when the caller knows it (leaving glass into air must
        // still block), else this material's inside.
        const SpecF *far = iorOther ? iorOther : index;
        // Only the hero lane is compared. Leaving an index of 1.5 into 1.0 differs by 0.5 and
        // falls through, while 1.5 against 1.5 passes unbent.
        if (far && std::fabs(iorIncident[hero] - (*far)[hero]) <= 1e-6f) {
            fill(transparency, 1.0f);
            if (iorOther) {
                // The attenuation must belong to the same far side as the returned index, so the
                // caller's comes first and this material's own serves only when none was given.
                attenuationOut =
                    attenuationOther ? attenuationOther : activeBsdf->onPointerAttenuation();
                return iorOther;
            }
            attenuationOut = activeBsdf->onPointerAttenuation();
            return index;
        }
    }
    // callerOpacity matters only on this route; the matched case above returns without reading it.
    return Material::onImpactTransparency(transparency, attenuationOut, instance, outgoing, impact,
                                          frame, uvs, iorIncident, iorOther, attenuationOther,
                                          callerOpacity);
}

} // namespace qx::vantu

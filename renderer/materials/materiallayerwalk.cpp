// The stochastic walk through the layer that every impact stores (extended impact), and the
// single steps that sampling and evaluation take beyond it.
#include "renderer/materials/materiallayer.h"

#include "renderer/core/colorconversion.h"
#include "renderer/core/numeric.h"
#include "renderer/core/randommanager.h"
#include "renderer/materials/materiallayerlanes.h"
#include "renderer/materials/reflectance.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qx::vantu {

using namespace layerlanes;

namespace {

// Advances the random source by exactly eight pairs, so pairs must point at room for eight. The
// number and order of draws decide what later draws receive, so moving a call changes the numbers
// of everything after it.
void drawPairs(double2 *pairs, RandomManager &random)
{
    for (int i = 0; i < 8; ++i)
        pairs[i] = random.uniformDouble2();
}

// Marks the impact as failed: sampling and evaluation then produce nothing.
void invalidate(MaterialContext &context)
{
    // The null instance is the failure signal that onExtendedImpact also tests on entry. Fields
    // already written stay as they are, so nothing else in the context may be read as valid
    // afterwards.
    context.instance = nullptr;
}

// The path length and crossing probability of the way back up after a reflection at the far
// interface; none (probability 1) without a reflection.
void returnCrossing(const MaterialLayer::Context::Medium &medium, const BsdfSample &reflection,
                    double &distance, float &probability, bool scatters)
{
    // A NaN density fails this comparison as well and takes the branch without a reflection.
    if (reflection.pdf >= 1e-6) {
        distance = MaterialLayer::pathLength(medium, reflection.direction.z);
        probability = MaterialLayer::crossingProbability(medium, distance, scatters);
    } else {
        distance = 0.0;
        probability = 1.0f;
    }
}

// The way down through the medium for a path entering at cosine: the numbers that decide
// crossing against scattering, the crossing probability and the transmittance; a medium that
// does not absorb is crossed whole.
void walkDown(MaterialLayer::Context::Medium &medium, RandomManager &random, bool absorbs,
              bool scatters, double cosine)
{
    // No random number is drawn on this branch, so a layer without an active medium uses two draws
    // fewer than one with it.
    if (!absorbs) {
        medium.passProbability = 1.0f;
        medium.eventRandom = 0.0;
        fill(medium.entryTransmittance, 1.0f);
        return;
    }
    medium.eventRandom = random.uniformDouble();
    medium.eventRandom2 = random.uniformDouble();
    // With a crossing probability of zero the entry transmittance is not written and keeps its
    // earlier content, because no path gets through unscattered.
    const double d = MaterialLayer::pathLength(medium, cosine);
    medium.passProbability = MaterialLayer::crossingProbability(medium, d, scatters);
    if (medium.passProbability > 0.0f)
        MaterialLayer::transmittanceOver(medium.entryTransmittance, medium.attenuation, d);
}

} // namespace

// Beer-Lambert per lane, exp(-attenuation * d): an attenuation of 2 over a distance of 0.5 gives
// exp(-1), about 0.37. The product is formed in double and then narrowed to float.
void MaterialLayer::transmittanceOver(SpecF &out, const SpecF &attenuationLanes, double d)
{
    // Over a vanishing distance each lane passes whole, whatever its attenuation; an infinite
    // attenuation times zero would otherwise give NaN.
    if (std::fabs(d) < 1e-12) {
        fill(out, 1.0f);
        return;
    }
    for (uint32_t i = 0; i < SpecF::size(); ++i) {
        const float exponent = float(-double(attenuationLanes[i]) * d);
        out[i] = exponent < -708.4f ? 0.0f : std::exp(exponent);
    }
}

// The probability that a path crosses distance d without a scattering event, used as a density as
// well as a threshold. With albedo a and T = exp(-meanAttenuation * d) it is (1 - a)(T a + 1 - a):
// for a = 0.5 and T = 0.5 that is 0.5 * 0.75 = 0.375. An albedo of 0 gives 1, and one of 1 or more
// gives 0.
float MaterialLayer::crossingProbability(const Context::Medium &medium, double d, bool scatters)
{
    if (!scatters)
        return 1.0f;
    const double a = medium.scatteringAlbedo;
    if (a >= 1.0)
        return 0.0f;
    // The general formula with T = 1 gives the same 1 - a, so the shortcut causes no jump and only
    // saves the exponential.
    if (medium.meanAttenuation == 0.0f)
        return float(1.0 - a);
    return float((1.0 - a) * (std::exp(-double(medium.meanAttenuation) * d) * a + (1.0 - a)));
}

// The slanted distance through a slab: thickness 1 at cosine 0.5 gives 2. Near grazing the
// quotient grows without bound, so maxPathLength caps it. The cosine is expected to be positive,
// since a negative one would yield a negative distance that the cap does not catch.
double MaterialLayer::pathLength(const Context::Medium &medium, double cosine)
{
    return std::min(double(medium.thickness) / cosine, double(medium.maxPathLength));
}

// One minus an effective roughness, taken from the rougher of the two axes and judged on the hero
// lane only. An interface without both indices, or with equal ones, does not bend light and counts
// as perfectly smooth.
float MaterialLayer::interfaceSmoothness(const BsdfMSA::Context &context)
{
    const uint32_t lane = MaterialContext::heroLane();
    if (!context.iorIncident || !context.iorOther)
        return 1.0f;
    const float incident = (*context.iorIncident)[lane];
    const float other = (*context.iorOther)[lane];
    if (std::fabs(double(incident) - double(other)) <= 1e-6)
        return 1.0f;
    // The ratio is inverted if needed so that it is at least 1, which makes the result independent
    // of the side the path comes from.
    float eta = incident / other;
    if (eta < 1.0f)
        eta = 1.0f / eta;
    // The scale runs from 0 at eta 1 to 0.1 at 1.1 and then to 1 at 1.5; both pieces meet at 0.1,
    // so there is no step. For eta 1.3 the factor is 2.925 - 2.375 = 0.55, and a roughness of 0.4
    // becomes 0.22, a smoothness of 0.78.
    float alpha = std::max(context.roughness.x, context.roughness.y);
    // A low index contrast hides the roughness of the interface.
    if (eta < 1.5f)
        alpha *= eta >= 1.1f ? 2.25f * eta - 2.3750002f : eta - 1.0f;
    return 1.0f - alpha;
}

// Rotates about the z axis by an angle in radians, counterclockwise: a quarter turn takes (1, 0,
// z) to (0, 1, z). The z component is untouched, so cosine tests and path lengths may use the
// vector from before or after the turn.
double3 MaterialLayer::turn(const double3 &v, float angle)
{
    if (angle == 0.0f)
        return v;
    const float half = angle * 0.5f;
    // Sine and cosine of the full angle come from the half angle through the double-angle
    // identities.
    const double s = std::sin(half);
    const double c = std::cos(half);
    const double sine = 2.0 * s * c;
    const double cosine = 1.0 - 2.0 * s * s;
    return {cosine * v.x - sine * v.y, cosine * v.y + sine * v.x, v.z};
}

// Decides which interface the path meets first. With IorOtherMissing set the top is the entry and
// the base the far side, otherwise the reverse. extendedImpactTransmitting derives entersTop from
// the same flag, so the two have to stay in agreement.
MaterialLayer::Sides MaterialLayer::sidesOf(const Context &context) const
{
    if (context.flags & MaterialFlag::IorOtherMissing)
        return {top, context.topContext, baseMSA, context.baseContext.msa};
    return {baseMSA, context.baseContext.msa, top, context.topContext};
}

// With the top skipped, the medium still acts if its opacity is anything other than Inherit.
// scatters() applies the same condition, so wherever absorbs() holds, hasScattering alone gives
// the same answer as scatters().
bool MaterialLayer::absorbs(const Context &context) const
{
    return hasMedium && (!context.topSkipped || mediumOpacity != MediumOpacity::Inherit);
}

bool MaterialLayer::scatters(const Context &context) const
{
    return hasScattering && (!context.topSkipped || mediumOpacity != MediumOpacity::Inherit);
}

// The fourth power of a forward anisotropy, so only strongly forward scattering counts as smooth:
// 0.5 gives 0.0625 and 0.9 about 0.66. Backward scattering counts as fully rough.
float MaterialLayer::scatteringSmoothness(const Context &context) const
{
    const float g = context.medium.scatteringAnisotropy;
    return g >= 0.0f ? g * g * g * g : 0.0f;
}

// Chooses one of three walks by the kind of base. A subsurface base takes precedence, a substrate
// that is not dielectric is opaque, and everything else, including a layer without a substrate,
// lets light through. The context must really be a MaterialLayer::Context, because the cast is not
// checked.
void MaterialLayer::onExtendedImpact(MaterialSamples &samples,
                                     MaterialContext &materialContext) const
{
    if (!layerNode || !base || !samples.random)
        return;
    Context &context = static_cast<Context &>(materialContext);
    if (!context.instance)
        return;
    if (baseIsSubsurface)
        extendedImpactSubsurface(samples, context);
    else if (hasSubstrate && !baseIsDielectric)
        extendedImpactOpaque(samples, context);
    else
        extendedImpactTransmitting(samples, context);
}

// Stores only the first step, since the base is not sampled here. A path from inside gets a
// finished transmission into the subsurface; a path from outside gets a facet of the top, its
// Fresnel term and the choice between reflecting and entering.
void MaterialLayer::extendedImpactSubsurface(MaterialSamples &samples, Context &context) const
{
    RandomManager &random = *samples.random;
    const BsdfMSA::Context &t = context.topContext;
    Context::Layer &layer = context.layer;
    if (!(context.flags & MaterialFlag::IorOtherMissing)) {
        // Arriving from inside: a cosine-distributed direction into the subsurface.
        layer.direction = context.outgoingLocal;
        // Cosine-weighted hemisphere sampling: z = sqrt(1 - u) and r = sqrt(u) form a unit vector
        // whose density is z / pi. For u = 0.36, z is 0.8, r is 0.6 and the density about 0.255.
        const double2 uv = random.uniformDouble2();
        const double z = std::sqrt(1.0 - uv.x);
        // Written as a negated comparison so that NaN is rejected too. Radiance paths from inside
        // fail here, after the pair has been drawn.
        if (samples.radiancePath || !(z >= 1e-6)) {
            invalidate(context);
            return;
        }
        const double r = std::sqrt(uv.x);
        double sine, cosine;
        sinCosTwoPi(uv.y, sine, cosine);
        BsdfSample &transmission = layer.transmission;
        transmission = BsdfSample();
        // The transmission points down, while far.direction below is its exact opposite,
        // additionally turned into the frame of the top.
        transmission.direction = {-r * sine, -r * cosine, -z};
        fill(transmission.weight, 1.0f);
        fill(transmission.weightReverse, 1.0f);
        transmission.pdf = z * InvPi;
        transmission.pdfReverse = 0.0;
        transmission.transmittedIor = context.baseContext.randomWalk.iorOther;
        transmission.smoothness = 0.0f;
        transmission.indexWavelength = 255;
        transmission.marked = 0;
        context.far.direction = turn({r * sine, r * cosine, z}, t.rotation);
        return;
    }

    layer.direction = turn(context.outgoingLocal, t.rotation);
    drawPairs(layer.pairs, random);
    unsigned tries = 0;
    const double c = top.generateM(layer.normal, tries, layer.direction, t, layer.pairs);
    // The value from generateM serves as the cosine for the Fresnel term, so a facet at or below
    // grazing fails the whole impact before that term is computed.
    if (!(c >= 1e-6)) {
        invalidate(context);
        return;
    }
    // A skipped top reflects nothing and can never be chosen. The choice then draws no number, so
    // the random sequence is one draw shorter on that branch.
    if (!context.topSkipped) {
        top.computeFresnel(layer.fresnel, c, t, true);
        const double u = random.uniformDouble();
        layer.topProbability = topSelectionProbability(layer.fresnel);
        layer.chooseReflection = u < layer.topProbability;
    } else {
        fill(layer.fresnel, 0.0f);
        layer.topProbability = 0.0f;
        layer.chooseReflection = false;
    }
    context.far.direction = context.outgoingLocal;
    if (hasScattering)
        drawPairs(layer.exit.pairs, random);
}

// Walks entry interface, medium and far interface in that order, each step starting from the
// direction the previous one produced. Both lobes of an interface are stored together with the
// random choice between them, so later code can use either. With scattering, the far interface is
// sampled a second time for the direction deflected in the medium.
void MaterialLayer::extendedImpactTransmitting(MaterialSamples &samples, Context &context) const
{
    RandomManager &random = *samples.random;
    const bool entersTop = (context.flags & MaterialFlag::IorOtherMissing) != 0;
    const bool sheet = !baseIsDielectric;
    const Sides sides = sidesOf(context);
    const BsdfMSA &entry = sides.entry;
    const BsdfMSA::Context &entryContext = sides.entryContext;
    const BsdfMSA &farInterface = sides.far;
    const BsdfMSA::Context &farContext = sides.farContext;
    Context::Layer &layer = context.layer;
    Context::Medium &medium = context.medium;

    context.entrySmoothness = interfaceSmoothness(entryContext);
    context.farSmoothness = interfaceSmoothness(farContext);
    context.entryRougher = context.entrySmoothness < context.farSmoothness;

    layer.direction = turn(context.outgoingLocal, entryContext.rotation);
    drawPairs(layer.pairs, random);
    unsigned tries = 0;
    const double c =
        entry.generateM(layer.normal, tries, layer.direction, entryContext, layer.pairs);
    if (!(c >= 1e-6)) {
        invalidate(context);
        return;
    }
    // With the top skipped, a sheet has no Fresnel reflection at its entry on either side; over a
    // dielectric base only entry through the top loses it, and entry through the base still
    // reflects.
    if (context.topSkipped && (sheet || entersTop))
        fill(layer.fresnel, 0.0f);
    else
        entry.computeFresnel(layer.fresnel, c, entryContext, true);
    layer.dualResult =
        entry.dualSampleWithFM(layer.reflection, layer.transmission, layer.fresnel, layer.direction,
                               layer.normal, entryContext, samples.radiancePath);
    {
        const double u = random.uniformDouble();
        layer.topProbability = topSelectionProbability(layer.fresnel);
        layer.chooseReflection = u < layer.topProbability;
    }

    // Without a usable transmission the walk ends here, but the impact stays valid with its
    // reflection at the entry. The far events and the medium are not filled in, so later code has
    // to look at transmission.pdf first.
    if (!(layer.transmission.pdf >= 1e-6))
        return;
    // A transmission that does not name the medium it enters cannot be continued, so its density
    // is cleared to make it look absent to later tests.
    if (!layer.transmission.transmittedIor) {
        layer.transmission.pdf = 0.0;
        return;
    }

    // The transmitted direction points away from the entry; negated, it is the arriving direction
    // as the far interface sees it, with positive z. That z is also the cosine for the way through
    // the medium below.
    const double3 inside = turn(negate(layer.transmission.direction), farContext.rotation);
    if (!(inside.z >= 1e-6)) {
        invalidate(context);
        return;
    }
    context.far.direction = inside;
    // A sheet draws a pair of its own, while a dielectric base uses the pair supplied with the
    // samples as its first one. The scattered event further down reuses the same eight pairs.
    context.farRandom[0] = sheet ? random.uniformDouble2() : samples.pair;
    for (int i = 1; i < 8; ++i)
        context.farRandom[i] = random.uniformDouble2();
    drawPairs(layer.exit.pairs, random);

    Context::Event &far = context.far;
    const double farCosine =
        farInterface.generateM(far.normal, tries, far.direction, farContext, context.farRandom);
    if (!(farCosine >= 1e-6)) {
        invalidate(context);
        return;
    }
    if (sheet && context.topSkipped)
        fill(far.fresnel, 0.0f);
    else
        farInterface.computeFresnel(far.fresnel, farCosine, farContext, true);
    far.dualResult =
        farInterface.dualSampleWithFM(far.reflection, far.transmission, far.fresnel, far.direction,
                                      far.normal, farContext, samples.radiancePath);
    {
        const double u = random.uniformDouble();
        far.topProbability = topSelectionProbability(far.fresnel);
        far.chooseReflection = u < far.topProbability;
    }

    // Passing hasScattering instead of scatters() is enough, because walkDown looks at it only
    // when absorbs() holds, and then the two are equal.
    walkDown(medium, random, absorbs(context), hasScattering, inside.z);
    if (!absorbs(context) || !scatters(context))
        return;
    // Drawn before the phase function's pair but used last, for the choice of lobe of the
    // scattered event.
    const double u = random.uniformDouble();
    const double2 pair = random.uniformDouble2();
    Scattering::SampleSchlickDual(medium.dual, inside, medium.scatteringAnisotropy, pair);
    // The two factors of 1 - split cancel, leaving pdfUpper * (1 - passProbability), the density
    // sampleMedium gives its forward event. With pdfUpper 0.5 and a crossing probability of 0.6
    // that is 0.2.
    if (medium.dual.pdfUpper >= 1e-6) {
        VolumetricEvent &event = medium.forwardEvent;
        event.scattered = true;
        event.pdf = (medium.dual.pdfUpper / (1.0 - medium.dual.split)) *
                    (1.0 - medium.passProbability) * (1.0 - medium.dual.split);
        event.direction = medium.dual.upper;
        Scattering::FirstOrderForwardScattering(event.weight, medium.attenuation,
                                                medium.scatteringColor, inside.z,
                                                medium.dual.upper.z, 0.0);
    }
    if (!(medium.dual.upper.z >= 1e-6)) {
        invalidate(context);
        return;
    }

    Context::Event &scattered = context.farScattered;
    scattered.direction = turn(medium.dual.upper, farContext.rotation);
    const double scatteredCosine = farInterface.generateM(
        scattered.normal, tries, scattered.direction, farContext, context.farRandom);
    // Unlike the unscattered event, a failed facet here does not fail the impact. Both lobes get
    // density zero, which returnCrossing later turns into distance 0 and probability 1.
    if (!(scatteredCosine >= 1e-6)) {
        scattered.reflection.pdf = 0.0;
        scattered.transmission.pdf = 0.0;
        if (sheet) {
            scattered.topProbability = 1.0f;
            scattered.chooseReflection = true;
        }
    } else {
        // The indices in the order the sample refracts through, as for the unscattered event:
        // exchanged for a path from inside, the Fresnel term missed total internal reflection
        // at the top, and the light that it sent nowhere was lost.
        if (sheet && context.topSkipped)
            fill(scattered.fresnel, 0.0f);
        else
            farInterface.computeFresnel(scattered.fresnel, scatteredCosine, farContext, true);
        scattered.dualResult = farInterface.dualSampleWithFM(
            scattered.reflection, scattered.transmission, scattered.fresnel, scattered.direction,
            scattered.normal, farContext, samples.radiancePath);
        scattered.topProbability = topSelectionProbability(scattered.fresnel);
        scattered.chooseReflection = u < scattered.topProbability;
    }

    // The way back up is measured separately for the two events, as their reflections leave at
    // different angles and so cross different lengths of medium.
    returnCrossing(medium, far.reflection, medium.returnDistance, medium.returnPassProbability,
                   hasScattering);
    returnCrossing(medium, scattered.reflection, medium.returnDistanceScattered,
                   medium.returnPassProbabilityScattered, hasScattering);
}

namespace {

// The split of an opaque base without scattering: the share of the top in the light the
// layer returns, F / (F + (1 - F) R) per lane.
SpecF topShare(const SpecF &fresnel, const SpecF &reflectance)
{
    // With F = 0.04 and R = 0.5 the share is 0.04 / (0.04 + 0.48), about 0.077. A lane where
    // neither the top nor the base reflects gets 0 instead of a division by zero.
    SpecF share;
    for (uint32_t i = 0; i < SpecF::size(); ++i) {
        const float f = fresnel[i];
        const float denominator = f + (1.0f - f) * reflectance[i];
        share[i] = denominator > 0.0f ? f / denominator : 0.0f;
    }
    return share;
}

} // namespace

// Depends only on the direction and the context, with no facet or random number involved, so
// sampling and evaluation get the same value for the same direction. A skipped top or a direction
// at or below the horizon gives 0. With scattering the Fresnel term decides alone, otherwise its
// share against the base's reflectance does.
float MaterialLayer::opaqueTopProbability(const Context &context, const double3 &direction) const
{
    if (context.topSkipped || !(direction.z >= 1e-6))
        return 0.0f;
    SpecF fresnel;
    // The clamp guards against a z that rounding has pushed slightly above 1.
    top.computeFresnel(fresnel, std::min(direction.z, 1.0), context.topContext, true);
    if (scatters(context))
        return topSelectionProbability(fresnel);
    SpecF reflectance;
    if (base == &baseMSA)
        baseMSA.computeFresnel(reflectance, std::min(direction.z, 1.0), context.baseContext.msa,
                               true);
    else
        reflectance = context.baseContext.orenNayar.reflectance;
    return topSelectionProbability(topShare(fresnel, reflectance));
}

// Samples the top's facet, then the base, then the medium, and with scattering the base again for
// the deflected direction. The base is reached along the unrefracted outgoing direction. The
// choice between top and base is stored last, on each path that succeeds.
void MaterialLayer::extendedImpactOpaque(MaterialSamples &samples, Context &context) const
{
    RandomManager &random = *samples.random;
    const BsdfMSA::Context &topContext = context.topContext;
    Context::Layer &layer = context.layer;
    Context::Medium &medium = context.medium;
    Context::Event &far = context.far;
    const bool conductor = base == &baseMSA;

    layer.direction = turn(context.outgoingLocal, topContext.rotation);
    drawPairs(layer.pairs, random);
    unsigned tries = 0;
    const double c = top.generateM(layer.normal, tries, layer.direction, topContext, layer.pairs);
    if (!(c >= 1e-6)) {
        invalidate(context);
        return;
    }
    if (context.topSkipped)
        fill(layer.fresnel, 0.0f);
    else
        top.computeFresnel(layer.fresnel, c, topContext, true);
    // Drawn here to hold its place in the random sequence; splitWithBase uses it at the end of the
    // walk.
    const double uTop = random.uniformRandomDouble();

    // A conductor can be anisotropic, so its arriving direction is turned into its own frame; the
    // Oren-Nayar base takes the direction as it is.
    far.direction = conductor ? turn(context.outgoingLocal, context.baseContext.msa.rotation)
                              : context.outgoingLocal;
    if (!(far.direction.z >= 1e-6)) {
        invalidate(context);
        return;
    }
    const bool scattering = scatters(context);
    // With scattering the supplied pair is left alone and a fresh one is drawn.
    context.farRandom[0] = scattering ? random.uniformDouble2() : samples.pair;

    // The base's reflection of an arriving direction into event.
    const auto sampleBase = [&](Context::Event &event, const double2 *pairs) -> bool {
        // Reads event.direction, which must be set first, and fills in the rest. The conductor
        // needs all eight pairs, the Oren-Nayar base only the first, which is why a pointer to a
        // single pair is enough for it below.
        if (conductor) {
            const BsdfMSA::Context &b = context.baseContext.msa;
            unsigned baseTries = 0;
            const double cosine =
                baseMSA.generateM(event.normal, baseTries, event.direction, b, pairs);
            if (!(cosine >= 1e-6))
                return false;
            baseMSA.computeFresnel(event.fresnel, cosine, b, true);
            return baseMSA.sampleBrdfWithFM(event.reflection, event.fresnel, event.direction,
                                            event.normal, b, samples.radiancePath,
                                            samples.nearSpecularPath);
        }
        const BsdfOrenNayar::Context &b = context.baseContext.orenNayar;
        event.fresnel = b.reflectance;
        return baseOrenNayar.sample(event.reflection, b, event.direction, pairs[0]);
    };

    bool sampled;
    // The order of draws differs between the bases: the conductor draws its seven remaining pairs
    // before the exit's, the other base draws the exit's first and then one pair for its
    // unscattered event. Its scattered event later takes farRandom[0].
    if (conductor) {
        for (int i = 1; i < 8; ++i)
            context.farRandom[i] = random.uniformDouble2();
        drawPairs(layer.exit.pairs, random);
        sampled = sampleBase(far, context.farRandom);
    } else {
        drawPairs(layer.exit.pairs, random);
        const double2 pair = random.uniformDouble2();
        sampled = sampleBase(far, &pair);
    }
    if (!sampled) {
        invalidate(context);
        return;
    }

    // The split between the top and the base is the densities' choice of lobe: drawn from the
    // walk's own facets (the top's about the fixed direction, the base's), it made the density
    // of a pair one value for the camera's walk and another for the light's, and the two sides
    // of a bidirectional path weighed it with different densities, whose weights then did not
    // add up to one (bpt read a box of coated spheres 0.12 % dark against path tracing, its
    // lower half 0.16 %). The facets stay the value's.
    const auto splitWithBase = [&] {
        layer.topProbability = opaqueTopProbability(context, context.outgoingLocal);
        layer.chooseReflection = uTop < layer.topProbability;
    };
    walkDown(medium, random, absorbs(context), hasScattering, context.outgoingLocal.z);
    if (!absorbs(context) || !scattering) {
        splitWithBase();
        return;
    }

    // Only advances the random source, so that the draws line up with the other bases.
    (void)random.uniformDouble();
    const double2 pair = random.uniformDouble2();
    Scattering::SampleSchlickDual(medium.dual, context.outgoingLocal, medium.scatteringAnisotropy,
                                  pair);
    // Stricter than the transmitting walk: a missing forward density, a deflected direction that
    // does not point upward or a failed second sample of the base each fail the whole impact.
    if (!(medium.dual.pdfUpper >= 1e-6) || !(medium.dual.upper.z >= 1e-6)) {
        invalidate(context);
        return;
    }
    Scattering::FirstOrderForwardScattering(medium.forwardWeight, medium.attenuation,
                                            medium.scatteringColor, context.outgoingLocal.z,
                                            medium.dual.upper.z, 0.0);
    Context::Event &scattered = context.farScattered;
    scattered.direction =
        conductor ? turn(medium.dual.upper, context.baseContext.msa.rotation) : medium.dual.upper;
    if (!sampleBase(scattered, context.farRandom)) {
        invalidate(context);
        return;
    }

    returnCrossing(medium, far.reflection, medium.returnDistance, medium.returnPassProbability,
                   hasScattering);
    returnCrossing(medium, scattered.reflection, medium.returnDistanceScattered,
                   medium.returnPassProbabilityScattered, hasScattering);

    splitWithBase();
}

// Returns true only if the path goes on into the layer; the sample then moves to entered and the
// list is back at its earlier length. False has two meanings: nothing could be sampled and the
// list is unchanged, or the path reflected off the top and its finished sample stays in the list.
// Needs the facet and Fresnel term stored by the extended impact.
bool MaterialLayer::sampleEnterTopNR(MaterialSamples &samples, BsdfSample &entered,
                                     const MaterialContext &materialContext,
                                     const BsdfMSA::Context &topContext,
                                     const BsdfMSA &topInterface) const
{
    const Context &context = static_cast<const Context &>(materialContext);
    const Context::Layer &layer = context.layer;
    const double u = samples.random->uniformDouble();
    MaterialSample *entry = samples.add();
    if (!entry)
        return false;
    if (!topInterface.sampleMicrofacetWithFM(*entry, layer.fresnel, layer.direction, layer.normal,
                                             topContext, u, samples.radiancePath, false,
                                             layer.topProbability)) {
        samples.removeLast();
        return false;
    }
    float2 factors;
    // Compensates for energy lost to multiple scattering between facets. An interface that
    // transmits is adjusted by its two indices, a conductor by its reflectance at normal
    // incidence. The returned factors scale the forward and reverse densities.
    if (topInterface.onHasBtdf()) {
        const uint32_t lane = MaterialContext::heroLane();
        factors = BsdfMSA::WhiteFurnace::AdjustDielectric(
            entry->weight, entry->weightReverse, entry->direction, layer.direction,
            topContext.roughness, (*topContext.iorIncident)[lane], (*topContext.iorOther)[lane],
            topInterface.nonRefractiveIor, 1.0f, samples.radiancePath,
            topInterface.multiScattering);
    } else {
        SpecF f0;
        Reflectance::FresnelConductorPerpendicularOnVacuum(f0, topContext.ior,
                                                           topContext.extinction);
        factors = BsdfMSA::WhiteFurnace::AdjustConductor(
            entry->weight, entry->weightReverse, f0, entry->direction, layer.direction,
            topContext.roughness, samples.radiancePath, samples.nearSpecularPath, entry->pdf,
            entry->pdfReverse);
    }
    entry->pdf *= factors.x;
    entry->pdfReverse *= factors.y;
    // Without a medium to enter the sample is a reflection, which ends here and is handed out
    // under this material's context.
    if (!entry->transmittedIor) {
        entry->context = &materialContext;
        return false;
    }
    if (samples.radiancePath && entry->smoothness == -1.0f) {
        // A light path passing into the layer over an opaque base: the layer's value for a
        // pair takes the top's transmittance on the camera side only (the exit factor of the
        // light path's sample), which is what both sides evaluate; passing the light side's
        // transmittance here too took it twice, and a light path on a coated diffuse base
        // carried 4 % (at the normal) to 16 % (grazing) less than its evaluation.
        for (uint32_t i = 0; i < SpecF::size(); ++i) {
            // Divides the top's transmittance out per lane: with a Fresnel value of 0.04, a weight
            // of 0.96 becomes 1. A lane that reflects totally is set to 0, as there is nothing to
            // divide by.
            const float through = 1.0f - layer.fresnel[i];
            entry->weight[i] = through > 0.0f ? entry->weight[i] / through : 0.0f;
            entry->weightReverse[i] = through > 0.0f ? entry->weightReverse[i] / through : 0.0f;
        }
    }
    // The copy would overwrite the context that entered already carries, so it is saved and put
    // back. The copy has to come before removeLast, because entry still refers to the list's slot.
    const MaterialContext *keep = entered.context;
    entered = *entry;
    entered.context = keep;
    samples.removeLast();
    return true;
}

bool MaterialLayer::sampleExit0(MaterialSamples &samples, BsdfSample &exit, SpecF &fresnel,
                                const double3 &insideDirection,
                                const MaterialContext &materialContext,
                                const BsdfMSA::Context &exitContext,
                                const BsdfMSA &exitInterface) const
{
    const Context &context = static_cast<const Context &>(materialContext);
    // This branch draws no random number and leaves fresnel unwritten, so a caller cannot rely on
    // that output when the top is skipped.
    if (context.topSkipped) {
        // No interface: the path leaves straight.
        exit.pdf = 1.0;
        exit.pdfReverse = 1.0;
        fill(exit.weight, 1.0f);
        fill(exit.weightReverse, 1.0f);
        exit.direction = negate(insideDirection);
        exit.transmittedIor = exitContext.iorIncident;
        exit.smoothness = 1.0f;
        exit.indexWavelength = 255;
        exit.marked = 0;
        return true;
    }
    const double u = samples.random->uniformDouble();
    // The interface seen from inside: the two sides exchanged, on a copy that points at the
    // same spectra.
    BsdfMSA::Context fromInside = exitContext;
    std::swap(fromInside.iorIncident, fromInside.iorOther);
    const double3 d = turn(insideDirection, fromInside.rotation);
    double3 m;
    unsigned tries = 0;
    // Takes the pairs stored during the extended impact instead of drawing new ones, so that step
    // must have filled them; over a subsurface base it does so only with hasScattering.
    const double c = exitInterface.generateM(m, tries, d, fromInside, context.layer.exit.pairs);
    if (!(c >= 1e-6))
        return false;
    return exitInterface.sampleWithM(exit, fresnel, d, m, u, fromInside, samples.radiancePath,
                                     samples.nearSpecularPath);
}

// Decides between crossing and scattering with the single number u, expected in [0, 1). Without
// scattering the crossing probability is 1, so the path always crosses with its direction
// unchanged and the phase pair goes unused.
bool MaterialLayer::sampleMedium(MaterialSamples &, VolumetricEvent &event,
                                 const Context::Medium &medium, const double3 &direction, double u,
                                 const double2 &phasePair, bool scattersHere) const
{
    const double c = direction.z;
    const double d = pathLength(medium, c);
    const double p = crossingProbability(medium, d, scattersHere);
    if (u < p) {
        event.pdf = p;
        transmittanceOver(event.weight, medium.attenuation, d);
        event.direction = direction;
        event.scattered = false;
        return true;
    }
    Scattering::DualSample dual;
    Scattering::SampleSchlickDual(dual, direction, medium.scatteringAnisotropy, phasePair);
    if (!(dual.pdfUpper >= 1e-6))
        return false;
    // Stretches the part of u above p back to [0, 1) to choose the lobe without another draw: p =
    // 0.6 and u = 0.8 give 0.5. Reaching this line means u is at least p, so p is below 1 and the
    // divisor is not zero.
    const double v = (u - p) / (1.0 - p);
    // From split upward the path goes on forward, below it the path turns back. The lobe densities
    // are multiplied only by the probability of scattering, with no further factor for split.
    if (v >= dual.split) {
        event.direction = dual.upper;
        event.pdf = (1.0 - p) * dual.pdfUpper;
        Scattering::FirstOrderForwardScattering(event.weight, medium.attenuation,
                                                medium.scatteringColor, c, dual.upper.z, 0.0);
    } else {
        event.direction = dual.lower;
        event.pdf = (1.0 - p) * dual.pdfLower;
        Scattering::FirstOrderBackwardScattering(event.weight, medium.attenuation,
                                                 medium.scatteringColor, c, std::fabs(dual.lower.z),
                                                 0.0);
    }
    event.scattered = true;
    return true;
}

// Samples only the transmission out through the interface and reports it as a contribution.
// insideDirection has the opposite sign to the one sampleExit0 takes, hence the negation here and
// again on the result. Both indices must be present, since they are dereferenced without a test.
bool MaterialLayer::sampleExitBtdf1asLowestRough(BsdfContribution &contribution, SpecF &fresnel,
                                                 double3 &exitDirection,
                                                 const double3 &insideDirection,
                                                 const BsdfMSA::Context &context,
                                                 const BsdfMSA &interface,
                                                 const Context::Layer::Exit &exit, bool flag) const
{
    const double3 d = turn(negate(insideDirection), context.rotation);
    double3 m;
    unsigned tries = 0;
    const double c = interface.generateM(m, tries, d, context, exit.pairs);
    if (!(c >= 1e-6))
        return false;
    // The exchange of indices is made on a copy, so the stored context keeps its orientation for
    // other callers.
    BsdfMSA::Context fromInside = context;
    std::swap(fromInside.iorIncident, fromInside.iorOther);
    static const Array<float, 8> noWavelengths{};
    Reflectance::ComputeFresnel(fresnel, c, *fromInside.iorIncident, *fromInside.iorOther, nullptr,
                                conversion ? conversion->wavelengths : noWavelengths,
                                fromInside.filmThickness, fromInside.filmIor,
                                interface.microfacet.hasReflectanceColour);
    BsdfSample sample;
    if (!interface.sampleBtdfWithFM(sample, fresnel, d, m, fromInside, !flag))
        return false;
    exitDirection = negate(sample.direction);
    contribution.pdf = sample.pdf;
    contribution.pdfReverse = sample.pdfReverse;
    contribution.weight = sample.weight;
    contribution.weightReverse = sample.weightReverse;
    // The contribution is already filled in when this returns false for too small a density, so
    // callers must go by the return value.
    return contribution.pdf >= 1e-6;
}

} // namespace qx::vantu

// Evaluation of the layered material: one contribution per kind of path through the layer that
// ends in the new direction, each with the density sampling gives it, from the stored walk.
#include "renderer/materials/materiallayer.h"

#include "renderer/core/colorconversion.h"
#include "renderer/materials/materiallayerlanes.h"
#include "renderer/materials/reflectance.h"
#include "renderer/scene/vectormath.h"

#include <algorithm>
#include <cmath>

namespace qx::vantu {

using namespace layerlanes;

namespace {

// Takes the wider of the two roughness axes, so a lobe that is stretched along one axis is judged
// by its broad side. The smoothness stored with an interface's contribution is 1 minus this value.
float maxRoughness(const BsdfMSA::Context &context)
{
    return std::max(context.roughness.x, context.roughness.y);
}

// Callers leave out the lobe of an interface that fails this test, because a nearly mirror-like
// lobe has no useful finite density to evaluate. With roughness (0.004, 0.02) the larger axis
// decides and the lobe counts; with (0.004, 0.005) it does not, since the comparison is strict.
bool glossy(const BsdfMSA::Context &context)
{
    return maxRoughness(context) > 0.005f;
}

// Appends an entry that is complete already; nothing when either density is below 1e-6.
void append(MaterialEvaluate &evaluation, const MaterialContext &context, double pdf,
            double pdfReverse, const SpecF &weight, const SpecF &weightReverse, float smoothness)
{
    // The comparisons are negated so that a NaN density is rejected along with the small ones.
    // Callers rely on this test and pass products of probabilities that may be zero without
    // checking them first.
    if (!(pdf >= 1e-6) || !(pdfReverse >= 1e-6))
        return;
    BsdfContribution *entry = evaluation.add();
    if (!entry)
        return;
    entry->pdf = pdf;
    entry->pdfReverse = pdfReverse;
    entry->weight = weight;
    entry->weightReverse = weightReverse;
    entry->smoothness = smoothness;
    entry->context = &context;
}

// Takes back the entry most recently added, for callers that reserve a slot before they know
// whether the lobe has a value. It must run before anything else is appended, and the pointer to
// that entry must not be used afterwards.
void giveBack(MaterialEvaluate &evaluation)
{
    if (evaluation.count > 0)
        --evaluation.count;
}

// The phase density between two directions.
double phase(float anisotropy, const double3 &u, const double3 &v)
{
    // The result depends on the two directions only through their dot product, so negating both
    // changes nothing. Callers pass directions of travel: for light arriving from a and leaving
    // along o the pair is (-a, o), and a path that carries straight on has cosine 1.
    return Scattering::SchlickPdf(Scattering::SchlickK(anisotropy), vecmath::dot(u, v));
}

// Here a and b are cosines to the layer normal, not directions. Callers pass them as positive
// numbers, negating z or taking its absolute value for directions that point down.
SpecF forwardScattering(const MaterialLayer::Context::Medium &medium, double a, double b)
{
    SpecF out;
    Scattering::FirstOrderForwardScattering(out, medium.attenuation, medium.scatteringColor, a, b,
                                            0.0);
    return out;
}

// The counterpart for a path that turns round in the medium and leaves through the side it came
// from. As above, both arguments are positive cosines.
SpecF backwardScattering(const MaterialLayer::Context::Medium &medium, double a, double b)
{
    SpecF out;
    Scattering::FirstOrderBackwardScattering(out, medium.attenuation, medium.scatteringColor, a, b,
                                             0.0);
    return out;
}

// Appends the reflection of interface for the new direction a and the fixed direction o.
void appendInterfaceReflection(MaterialEvaluate &evaluation, const MaterialContext &owner,
                               const BsdfMSA &interface, const BsdfMSA::Context &context,
                               const double3 &a, const double3 &o)
{
    // The lobe is described in the interface's own rotated frame, so both directions are turned by
    // the same angle before the half vector is built. The cosine c is unaffected by the turn, but
    // the evaluation of an anisotropic lobe is not.
    const double3 turnedA = MaterialLayer::turn(a, context.rotation);
    const double3 turnedO = MaterialLayer::turn(o, context.rotation);
    const double3 h =
        vecmath::normalize({turnedA.x + turnedO.x, turnedA.y + turnedO.y, turnedA.z + turnedO.z});
    const double c = vecmath::dot(h, turnedO);
    if (!(c >= 1e-6))
        return;
    BsdfContribution *entry = evaluation.add();
    if (!entry)
        return;
    SpecF fresnel;
    interface.computeFresnel(fresnel, c, context, true);
    if (!interface.evaluateBrdfWithFM(*entry, fresnel, turnedA, turnedO, h, context,
                                      evaluation.radiancePath, evaluation.nearSpecularPath)) {
        // The slot was reserved before the lobe was evaluated, so a failure has to release it;
        // otherwise a partly filled entry would stay in the list.
        giveBack(evaluation);
        return;
    }
    entry->smoothness = 1.0f - maxRoughness(context);
    entry->context = &owner;
}

// 1 - F of an interface for a path crossing it along direction (in its turned frame), at a
// normal drawn from the stored exit pairs; false when no normal can be drawn.
bool crossingTransmittance(SpecF &out, const BsdfMSA &interface, const BsdfMSA::Context &context,
                           const double3 &direction, const double2 *pairs, bool inside)
{
    double3 m;
    unsigned tries = 0;
    // The pairs come from the stored walk instead of fresh random numbers, so evaluating the same
    // direction against the same context finds the same normal. The returned cosine is the one
    // between that normal and the direction, and a value below 1e-6 means that none was found.
    const double c = interface.generateM(m, tries, direction, context, pairs);
    if (!(c >= 1e-6))
        return false;
    SpecF fresnel;
    interface.computeFresnel(fresnel, c, context, inside);
    out = oneMinus(fresnel);
    return true;
}

} // namespace

// Brings the world-space direction into the local shading frame, rejects directions that cannot
// contribute, and passes the rest to evaluate. Without a layer the whole call goes to the embedded
// substrate, which receives the direction still in world space.
void MaterialLayer::onEvaluate(MaterialEvaluate &evaluation, const double3 &direction,
                               const double3 &geometricNormal, const MaterialContext &context) const
{
    if (!layerNode || !base) {
        substrate.MaterialSubstrate::onEvaluate(evaluation, direction, geometricNormal, context);
        return;
    }
    const double z0 = context.outgoingLocal.z;
    // A radiance path needs the fixed direction above the surface. Other paths may have it on
    // either side, and only grazing directions are refused, since later steps divide by its
    // cosine.
    if (evaluation.radiancePath ? !(z0 >= 1e-6) : !(std::fabs(z0) >= 1e-6))
        return;
    using vecmath::toDouble;
    const TangentFrame &frame = context.frame;
    const double3 local{vecmath::dot(direction, toDouble(frame.tangent)),
                        vecmath::dot(direction, toDouble(frame.bitangent)),
                        vecmath::dot(direction, toDouble(frame.normal))};
    const double3 a = vecmath::normalize(local);
    // The sign of a.z selects reflection or transmission, and the material must allow that kind. A
    // direction within about 1e-6 of the tangent plane belongs to neither and is dropped; a.z = 0,
    // for example, fails both tests.
    if (a.z >= 1e-6) {
        if (!(scatteringKinds & ScatteringKind::Reflection))
            return;
    } else if (!(scatteringKinds & ScatteringKind::Transmission) || !(a.z < -1e-6)) {
        return;
    }
    // The direction must lie on the same side of the geometric normal as of the shading normal.
    // With a geometric dot product of -0.1 and a.z = 0.2 the product is -0.02 and nothing is
    // added, which keeps light from leaking through where the shading normal is tilted.
    if (vecmath::dot(direction, geometricNormal) * a.z < 0.0)
        return;
    evaluate(evaluation, a, context);
}

// Picks the evaluation by base type first and by side second. The order of the tests matters: a
// subsurface base must be caught before the opaque test, and once both have failed the base is
// either a refractive dielectric or the second face of a sheet. The context must be the one this
// material filled at the impact, as it is cast without a check.
void MaterialLayer::evaluate(MaterialEvaluate &evaluation, const double3 &a,
                             const MaterialContext &materialContext) const
{
    if (failed || !base)
        return;
    const Context &context = static_cast<const Context &>(materialContext);
    if (baseIsSubsurface) {
        evaluateSubsurface(evaluation, a, context);
    } else if (hasSubstrate && !baseIsDielectric) {
        evaluateOpaque(evaluation, a, context);
    } else if (a.z >= 1e-6) {
        evaluateTransmittingAbove(evaluation, a, context);
    } else if (baseIsDielectric) {
        evaluateDielectricBelow(evaluation, a, context);
    } else if (a.z <= -1e-6) {
        evaluateSheetBelow(evaluation, a, context);
    }
}

// Handles the two sides of the boundary separately. A path entering through the top gets only the
// top's rough reflection here. A path arriving from inside gets a cosine lobe of weight one on the
// far side, so a.z = -0.5 has density 0.5/π, about 0.159.
void MaterialLayer::evaluateSubsurface(MaterialEvaluate &evaluation, const double3 &a,
                                       const Context &context) const
{
    const bool entersTop = (context.flags & MaterialFlag::IorOtherMissing) != 0;
    const double3 &o = context.outgoingLocal;
    if (a.z < 1e-6) {
        if (a.z < -1e-6 && !entersTop) {
            SpecF one;
            fill(one, 1.0f);
            append(evaluation, context, std::fabs(a.z) * InvPi, o.z * InvPi, one, one, 0.0f);
        }
        return;
    }
    if (entersTop && !context.topSkipped && glossy(context.topContext))
        appendInterfaceReflection(evaluation, context, top, context.topContext, a, o);
}

// Adds the top's own reflection first and the paths that reach the base second. The two groups
// share the walk's single choice at the top: the first takes topProbability, the second its
// complement.
void MaterialLayer::evaluateOpaque(MaterialEvaluate &evaluation, const double3 &a,
                                   const Context &context) const
{
    if (a.z < 1e-6 || !context.instance)
        return;
    const BsdfMSA::Context &topContext = context.topContext;
    const Context::Layer &layer = context.layer;
    const double3 &o = context.outgoingLocal;
    const bool radiance = evaluation.radiancePath;

    // The light's crossing of the top.
    SpecF lightSide;
    SpecF h;
    // One of the two factors carries the top's 1 - F and the other is set to 1. On a radiance path
    // it is drawn for the new direction from the exit pairs; otherwise it comes from the Fresnel
    // value stored at the entry event. If no normal can be drawn for the new direction, nothing is
    // added, not even the top's reflection.
    if (radiance) {
        if (!crossingTransmittance(lightSide, top, topContext, turn(a, topContext.rotation),
                                   layer.exit.pairs, false))
            return;
        fill(h, 1.0f);
    } else {
        fill(lightSide, 1.0f);
        for (uint32_t i = 0; i < SpecF::size(); ++i)
            h[i] = 1.0f - layer.fresnel[i];
    }

    if (glossy(topContext) && !context.topSkipped) {
        BsdfContribution *entry = evaluation.add();
        if (entry) {
            // The coat's value takes, as its reflection probability, the reflectance at the
            // pair's own facet normal (the one a sample of this direction reflects about). The
            // walk's facet, drawn about the fixed direction alone, belongs to another pair; the
            // lobe's multiple-scattering energy keeps the probability it is given, so with the
            // walk's the value changed from walk to walk and from one side of a path to the
            // other. The densities keep the walk's choice, which the base's densities below
            // complete to one, and the weights carry the value over to them.
            top.evaluate(*entry, a, o, topContext, radiance, evaluation.nearSpecularPath, -1.0f);
            BsdfContribution walked;
            top.evaluate(walked, a, o, topContext, radiance, evaluation.nearSpecularPath,
                         layer.topProbability);
            // These tests also protect the divisions by walked.pdf and walked.pdfReverse below.
            if (!(entry->pdf >= 1e-6) || !(walked.pdf >= 1e-6) || !(walked.pdfReverse >= 1e-6)) {
                giveBack(evaluation);
            } else {
                // The reverse density takes the lobe choice of a walk fixed at the new
                // direction, the one a path arriving from there draws.
                const double share =
                    double(opaqueTopProbability(context, a)) / double(layer.topProbability);
                // This has to come before the ratios are formed, because both the reverse ratio
                // and the stored reverse density read walked.pdfReverse after the adjustment.
                shareReverse(walked, share);
                // Exchanging the density while scaling the weight by the inverse ratio keeps their
                // product. With entry->pdf 0.6, walked.pdf 0.3 and weight 1.5, the factor is 2,
                // the weight becomes 3, and 3 × 0.3 equals 1.5 × 0.6.
                const float forward = float(entry->pdf / walked.pdf);
                const float reverse = float(entry->pdfReverse / walked.pdfReverse);
                for (uint32_t i = 0; i < SpecF::size(); ++i) {
                    entry->weight[i] *= forward;
                    entry->weightReverse[i] *= reverse;
                }
                entry->pdf = walked.pdf;
                entry->pdfReverse = walked.pdfReverse;
                entry->smoothness = 1.0f - maxRoughness(topContext);
                entry->context = &context;
            }
        }
    }

    // When the walk practically always reflects at the top, the base has no share. Leaving here
    // also keeps the divisions by the pass probability, below and in evaluateUnderTop, away from
    // zero.
    if (!(1.0f - layer.topProbability >= 1e-6f))
        return;
    // Marks where the base's entries start, so that the loop below leaves out the top's entry,
    // which has already had its own share applied.
    const uint32_t first = evaluation.count;
    evaluateUnderTop(evaluation, a, context, lightSide, h);
    // The base's reverse densities take the lobe choice of a walk fixed at the new direction.
    const double share = (1.0 - double(opaqueTopProbability(context, a))) /
                         (1.0 - double(layer.topProbability));
    for (uint32_t i = first; i < evaluation.count; ++i)
        shareReverse(evaluation.contributions[i], share);
}

// Appends one entry per route through the medium to the base and back. Each density multiplies the
// probabilities of the choices the walk made along that route, read from the stored medium record
// so that they agree with sampling. The caller must have made sure that the pass probability is at
// least 1e-6.
void MaterialLayer::evaluateUnderTop(MaterialEvaluate &evaluation, const double3 &a,
                                     const Context &context, const SpecF &lightSide,
                                     const SpecF &h) const
{
    const Context::Layer &layer = context.layer;
    const Context::Medium &medium = context.medium;
    const double3 &o = context.outgoingLocal;
    const bool radiance = evaluation.radiancePath;
    const float penter = 1.0f - layer.topProbability;
    const SpecF scaledH = product(1.0f / penter, h);
    const bool absorbing = absorbs(context);
    SpecF transmittanceOut;
    SpecF transmittanceIn;
    fill(transmittanceOut, 1.0f);
    fill(transmittanceIn, 1.0f);
    if (absorbing) {
        // The slanted path is thickness over cosine: a layer 0.01 thick crossed at cosine 0.5
        // attenuates over 0.02. The first value is for the crossing along the fixed direction, the
        // second for the one along the new direction.
        transmittanceOver(transmittanceOut, medium.attenuation, double(medium.thickness) / o.z);
        transmittanceOver(transmittanceIn, medium.attenuation, double(medium.thickness) / a.z);
    }
    // The cosine goes into one weight and not the other. A radiance path puts a.z in the forward
    // weight and leaves the reverse at 1; other paths leave the forward at 1 and put o.z in the
    // reverse.
    const float cw = radiance ? float(a.z) : 1.0f;
    const float cr = radiance ? 1.0f : float(o.z);
    // Scattered paths are scaled by the surface opacity only in Inherit mode. In the other modes
    // the medium counts in full, whatever the opacity at this impact.
    const float ws = mediumOpacity != MediumOpacity::Inherit ? 1.0f : context.surfaceOpacity;
    const float s = scatteringSmoothness(context);
    // The base contexts share the storage of a union, so this flag decides which of the two
    // references below may be read. Forming both is harmless as long as the inactive one is left
    // alone.
    const bool conductor = base == &baseMSA;
    const BsdfMSA::Context &baseContext = context.baseContext.msa;
    const BsdfOrenNayar::Context &diffuseContext = context.baseContext.orenNayar;

    // The base's value between the new direction and a fixed direction above the base; pdf 0
    // for none.
    const auto baseValue = [&](BsdfContribution &b, const double3 &fixed, float &smoothness) {
        // Set first, so that an early return or an evaluation that finds nothing reads as no value
        // to the callers, which test the density before they use the weights.
        b.pdf = 0.0;
        if (conductor) {
            baseMSA.evaluate(b, a, fixed, baseContext, radiance, evaluation.nearSpecularPath,
                             -1.0f);
            smoothness = b.pdf >= 1e-6 ? 1.0f - maxRoughness(baseContext) : 0.0f;
            return;
        }
        if (a.z < 1e-6)
            return;
        // A diffuse base is cosine-distributed, so a.z = 0.5 gives 0.5/π, about 0.159. The fixed
        // direction's cosine is capped at 1 because rounding can push it slightly above.
        b.pdf = a.z * InvPi;
        b.pdfReverse = std::min(std::fabs(fixed.z), 1.0) * InvPi;
        float scale = 1.0f;
        // Below this threshold the surface is treated as purely Lambertian, and the scale stays at
        // 1 without computing the azimuth term.
        if (diffuseContext.roughnessTerm >= 1e-6f)
            scale = float(BsdfOrenNayar::factor(a.z, fixed.z, BsdfOrenNayar::cosAzimuth(a, fixed),
                                                double(diffuseContext.roughnessTerm)));
        b.weight = product(scale, diffuseContext.reflectance);
        b.weightReverse = b.weight;
        smoothness = 0.0f;
    };

    // Without scattering both crossings are certain, so these stay at 1 and drop out of the
    // densities. With scattering they become the probabilities that the way up and the way down
    // pass without an event.
    double crossed = 1.0;  // t of the base reflection
    double crossing = 1.0; // m of the base reflection
    bool baseReflection = true;
    if (scatters(context)) {
        const double p = medium.passProbability;
        const double q = medium.returnPassProbability;
        const double qScattered = medium.returnPassProbabilityScattered;
        const double split = medium.dual.split;
        if (1.0 - p > 1e-6) {
            // Scattered back up on the way down.
            {
                // The phase function supplies the directional density, and the remaining factors
                // are the probabilities of passing the top and of having an event on the way down.
                // The same number serves as forward and reverse density.
                const double density =
                    phase(medium.scatteringAnisotropy, negate(a), o) * (1.0 - p) * ws * penter;
                const SpecF back = backwardScattering(medium, o.z, std::fabs(a.z));
                // The cosine ratio grows without limit as the divisor nears grazing, so it is
                // capped: a.z = 0.8 over o.z = 0.01 would be 80 and becomes 16. The weight that
                // does not need the ratio stays at 1.
                const float r1 = radiance ? std::min(float(a.z / o.z), 16.0f) : 1.0f;
                const float r2 = radiance ? 1.0f : std::min(float(o.z / a.z), 16.0f);
                append(evaluation, context, density, density, product(r1, scaledH, lightSide, back),
                       product(r2, scaledH, lightSide, back), s);
            }
            // Scattered forward, reflected by the base, crossing up.
            if (qScattered > 1e-6) {
                BsdfContribution b;
                float smoothness = 0.0f;
                baseValue(b, medium.dual.upper, smoothness);
                if (b.pdf >= 1e-6) {
                    // For example, a base density of 0.3, a return crossing of 0.5, an event
                    // probability of 0.4, full opacity, a pass probability of 0.8 and 1 - split of
                    // 0.5 give 0.3 × 0.5 × 0.4 × 0.8 × 0.5 = 0.024.
                    const double density =
                        b.pdf * qScattered * (1.0 - p) * ws * penter * (1.0 - split);
                    append(evaluation, context, density, density,
                           product(cw, transmittanceIn, lightSide, medium.forwardWeight, scaledH,
                                   b.weight),
                           product(cr, transmittanceIn, lightSide, medium.forwardWeight, scaledH,
                                   b.weightReverse),
                           std::min(smoothness, s));
                }
            }
            // Scattered forward, reflected by the base, scattered up again.
            const BsdfSample &reflected = context.farScattered.reflection;
            if (1.0 - qScattered > 1e-6) {
                // The base's reflection here is the one the walk already sampled, so its weight is
                // reused as stored and its density does not appear. The new direction enters
                // through the phase function alone.
                const double density = (1.0 - p) * ws * penter * (1.0 - qScattered) *
                                       (1.0 - split) *
                                       phase(medium.scatteringAnisotropy, a, reflected.direction);
                const SpecF forward = forwardScattering(medium, reflected.direction.z, a.z);
                append(evaluation, context, density, density,
                       product(cw, lightSide, medium.forwardWeight, scaledH, forward,
                               reflected.weight),
                       product(cr, lightSide, medium.forwardWeight, scaledH, forward,
                               reflected.weightReverse),
                       std::min(reflected.smoothness, s));
            }
        }
        if (p > 1e-6) {
            // Crossed down, reflected by the base, scattered on the way up.
            const BsdfSample &reflected = context.far.reflection;
            // Not guarded by a test on 1 - q: when the way back is certain to pass without an
            // event the density is zero, and append drops the entry.
            const double density = double(float(ws * penter * p * (1.0 - q))) *
                                   phase(medium.scatteringAnisotropy, a, reflected.direction);
            const SpecF forward = forwardScattering(medium, reflected.direction.z, a.z);
            append(
                evaluation, context, density, density,
                product(cw, lightSide, transmittanceOut, scaledH, forward, reflected.weight),
                product(cr, lightSide, transmittanceOut, scaledH, forward, reflected.weightReverse),
                std::min(s, reflected.smoothness));
        }
        crossed = q;
        crossing = p;
        baseReflection = p > 1e-6;
    }
    if (!baseReflection)
        return;

    // Crossed down and up, reflected by the base.
    const double3 fixed =
        conductor ? turn(context.far.direction, -baseContext.rotation) : context.far.direction;
    BsdfContribution b;
    float smoothness = 0.0f;
    baseValue(b, fixed, smoothness);
    if (!(b.pdf >= 1e-6))
        return;
    SpecF through = lightSide;
    if (absorbing)
        through = product(1.0f, transmittanceIn, lightSide, transmittanceOut);
    // Both densities take the probability of passing the top, so both weights take its
    // inverse: without it the reverse weight read the value low by that probability, in the
    // roulette and weights the other side's walks read from it.
    const double pdf = b.pdf * crossed * penter * crossing;
    const double pdfReverse = crossed * penter * crossing * b.pdfReverse;
    append(evaluation, context, pdf, pdfReverse, product(1.0f, scaledH, through, b.weight),
           product(1.0f, scaledH, through, b.weightReverse), smoothness);
}

// Evaluates light leaving through the far interface of a refractive base. A route crosses two
// interfaces, and a given direction fixes only its outer end, so at most one crossing can be
// evaluated exactly; the other is taken from a stored or repeatable sample. Which is which depends
// on scattering and on which interface is rougher.
void MaterialLayer::evaluateDielectricBelow(MaterialEvaluate &evaluation, const double3 &a,
                                            const Context &context) const
{
    const Context::Layer &layer = context.layer;
    const Context::Medium &medium = context.medium;
    if (a.z > -1e-6 || !baseMSA.onHasBtdf() || baseMSA.nonRefractiveIor != 0.0f ||
        !context.instance || !(layer.transmission.pdf >= 1e-6))
        return;
    // Entry and exit are resolved by the side the path arrived from, so the code below serves both
    // directions through the layer.
    const Sides sides = sidesOf(context);
    const BsdfMSA &exitInterface = sides.far;
    const BsdfMSA::Context &exitContext = sides.farContext;
    const BsdfMSA &entryInterface = sides.entry;
    const BsdfMSA::Context &entryContext = sides.entryContext;
    const SpecF &w = layer.transmission.weight;
    const SpecF &wReverse = layer.transmission.weightReverse;
    // Negated so that its z can serve as the positive cosine of the stretch from the entry into
    // the medium.
    const double3 t = negate(layer.transmission.direction);
    const float penter = 1.0f - layer.topProbability;
    const bool radiance = evaluation.radiancePath;
    const float ws = mediumOpacity != MediumOpacity::Inherit ? 1.0f : context.surfaceOpacity;
    const float s = scatteringSmoothness(context);

    if (scatters(context)) {
        BsdfContribution c;
        SpecF fresnel;
        double3 e;
        // Traces the new direction backwards through the exit to get e, the matching direction
        // inside the layer. Only the weights of c are used for the scattered paths; their
        // densities come from the phase function.
        if (!sampleExitBtdf1asLowestRough(c, fresnel, e, a, exitContext, exitInterface, layer.exit,
                                          radiance))
            return;
        const double p = crossingProbability(medium, pathLength(medium, t.z), hasScattering);
        const SpecF forward = forwardScattering(medium, t.z, e.z);
        // A scattering smoothness above 0.995 corresponds to an anisotropy above roughly 0.9987.
        // Such a phase lobe is so narrow that it is left out of evaluation, as mirror-like
        // interfaces are.
        if (s <= 0.995f && 1.0 - p > 1e-6) {
            const double density =
                (1.0 - p) * ws * penter * phase(medium.scatteringAnisotropy, t, e);
            const float r = float(std::fabs(a.z) / (radiance ? t.z : e.z));
            append(evaluation, context, density, density, product(r, forward, w, c.weight),
                   product(1.0f, forward, wReverse, c.weightReverse), s);
        }
        const Context::Event &scattered = context.farScattered;
        // Scattered on the way in, reflected by the far interface, then scattered back down and
        // out through it. The stored event supplies the reflection, with its probability of being
        // chosen there.
        if (s <= 0.995f && scattered.reflection.pdf >= 1e-6) {
            const double density =
                phase(medium.scatteringAnisotropy, negate(e), scattered.reflection.direction) * ws *
                scattered.topProbability * (1.0 - medium.dual.split) * penter;
            const SpecF back = backwardScattering(medium, t.z, std::fabs(e.z));
            const float cosine = radiance ? float(std::fabs(a.z) / t.z) : 1.0f;
            append(evaluation, context, density, density,
                   product(cosine, medium.forwardEvent.weight, back, c.weight,
                           scattered.reflection.weight, w),
                   product(cosine, medium.forwardEvent.weight, back, c.weightReverse,
                           scattered.reflection.weightReverse, wReverse),
                   s);
        }
        return;
    }

    // The interface with the narrower lobe is the one fixed by a sample, since an exact evaluation
    // of it would rarely find a matching normal. The rougher one carries the density of the new
    // direction.
    if (!context.entryRougher) {
        // The exit is the rougher interface: evaluated exactly.
        BsdfContribution c;
        exitInterface.evaluate(c, a, t, exitContext, radiance, evaluation.nearSpecularPath, -1.0f);
        if (!(c.pdf >= 1e-6) || !(c.pdfReverse >= 1e-6))
            return;
        append(evaluation, context, c.pdf, c.pdfReverse,
               product(penter, medium.entryTransmittance, w, c.weight),
               product(penter, medium.entryTransmittance, wReverse, c.weightReverse),
               1.0f - maxRoughness(exitContext));
        return;
    }

    // The entry is the rougher interface: the exit is sampled, the entry evaluated exactly.
    BsdfContribution c;
    SpecF exitFresnel;
    double3 e;
    if (!sampleExitBtdf1asLowestRough(c, exitFresnel, e, a, exitContext, exitInterface, layer.exit,
                                      radiance))
        return;
    // The entry now has to be evaluated for a given pair of directions, which needs a lobe of some
    // width, and the inner direction must face the entry to connect with it at all.
    if (!glossy(entryContext) || e.z <= 0.0)
        return;
    // layer.direction is stored in the entry interface's frame already.
    const double3 v = turn(negate(e), entryContext.rotation);
    const double3 &d = layer.direction;
    // The refraction geometry needs one pair of indices, so the half vector is built from the hero
    // wavelength and shared. The Fresnel term below is still computed per wavelength.
    const uint32_t lane = MaterialContext::heroLane();
    const double etaI = (*entryContext.iorIncident)[lane];
    const double etaO = (*entryContext.iorOther)[lane];
    // With matching indices light passes straight on, the two directions are opposite, and the
    // weighted sum below would vanish and leave no half vector.
    if (std::fabs(etaI - etaO) <= 1e-6)
        return;
    double3 h = vecmath::normalize(
        {etaO * v.x + etaI * d.x, etaO * v.y + etaI * d.y, etaO * v.z + etaI * d.z});
    // Brings the normal to the side of d. At normal incidence from index 1 into 1.5, with d.z = 1
    // and v.z = -1, the sum is 1.5 × -1 + 1 = -0.5, so it must be flipped. From 1.5 into 1 it is
    // -1 + 1.5 = 0.5, which already points the right way.
    if (etaI < etaO)
        h = negate(h);
    const double cosine = vecmath::dot(h, d);
    if (!(cosine >= 1e-6))
        return;
    if (!entryInterface.onHasBtdf() || entryInterface.nonRefractiveIor != 0.0f || !conversion)
        return;
    SpecF fresnel;
    Reflectance::ComputeFresnel(fresnel, cosine, *entryContext.iorIncident, *entryContext.iorOther,
                                entryContext.extinctionOther, conversion->wavelengths,
                                entryContext.filmThickness, entryContext.filmIor,
                                entryInterface.microfacet.hasReflectanceColour);
    // The refraction lobe takes the transmitted direction first and the arriving one second.
    BsdfContribution entry;
    if (!entryInterface.evaluateMicrofacetBtdfWithFM(entry, fresnel, *entryContext.iorIncident,
                                                     *entryContext.iorOther, v, d, h,
                                                     entryContext.roughness, radiance))
        return;
    // The choice between reflecting and crossing is recomputed at the normal that joins this pair
    // of directions. The stored topProbability belongs to the normal the walk drew.
    const float probability = topSelectionProbability(fresnel);
    if (1.0f - probability < 1e-6f)
        return;
    const float2 factors = BsdfMSA::WhiteFurnace::AdjustDielectric(
        entry.weight, entry.weightReverse, v, d, entryContext.roughness, float(etaI), float(etaO),
        entryInterface.nonRefractiveIor, 1.0f / (1.0f - probability), radiance,
        entryInterface.multiScattering);
    // With a selection probability of 0.2, a factor of 0.9 and a lobe density of 0.5 the result is
    // 0.8 × 0.9 × 0.5 = 0.36. The reverse density uses its own factor and lobe density in the same
    // way.
    const double pdf = (1.0 - probability) * factors.x * entry.pdf;
    const double pdfReverse = (1.0 - probability) * factors.y * entry.pdfReverse;
    const float r = float(std::fabs(a.z) / e.z);
    append(evaluation, context, pdf, pdfReverse,
           product(r, medium.entryTransmittance, c.weight, entry.weight),
           product(r, medium.entryTransmittance, c.weightReverse, entry.weightReverse),
           1.0f - maxRoughness(entryContext));
}

// Evaluates directions on the upper side for a sheet or a refractive base. It appends the entry's
// reflection, then brings the new direction into the layer once, as ta with its crossing weight,
// and reuses that for every route that goes through the medium.
void MaterialLayer::evaluateTransmittingAbove(MaterialEvaluate &evaluation, const double3 &a,
                                              const Context &context) const
{
    if (!context.instance)
        return;
    const bool sheet = !baseIsDielectric;
    const bool entersTop = (context.flags & MaterialFlag::IorOtherMissing) != 0;
    const Sides sides = sidesOf(context);
    const BsdfMSA &entryInterface = sides.entry;
    const BsdfMSA::Context &entryContext = sides.entryContext;
    const BsdfMSA &farInterface = sides.far;
    const BsdfMSA::Context &farContext = sides.farContext;
    const Context::Layer &layer = context.layer;
    const Context::Medium &medium = context.medium;
    const double3 &o = context.outgoingLocal;
    const bool radiance = evaluation.radiancePath;
    const bool entryGlossy = glossy(entryContext);

    // A skipped top gives no reflection of its own. When a path reaches a refractive base from
    // inside, though, the entry is the base's interface, so a skipped top does not suppress it.
    if (entryGlossy && !(context.topSkipped && (sheet || entersTop)))
        appendInterfaceReflection(evaluation, context, entryInterface, entryContext, a, o);
    if (!(layer.transmission.pdf >= 1e-6))
        return;

    const SpecF &w = layer.transmission.weight;
    const SpecF &wReverse = layer.transmission.weightReverse;
    const double3 t = negate(layer.transmission.direction);
    const float penter = 1.0f - layer.topProbability;
    const float ws = mediumOpacity != MediumOpacity::Inherit ? 1.0f : context.surfaceOpacity;
    const float s = scatteringSmoothness(context);

    // The light's side of the entry: its crossing into the layer.
    double3 ta = a;
    SpecF lightSide;
    SpecF lightSideReverse;
    fill(lightSide, 1.0f);
    fill(lightSideReverse, 1.0f);
    bool refracted = false;
    // A sheet does not bend the path, so ta stays equal to a and only the Fresnel loss is taken,
    // on radiance paths. A refractive base with a rough entry refracts a at a normal from the exit
    // pairs, which also changes the cosine used for path lengths.
    if (sheet) {
        if (radiance) {
            if (!crossingTransmittance(lightSide, entryInterface, entryContext,
                                       turn(a, entryContext.rotation), layer.exit.pairs, true))
                return;
            lightSideReverse = lightSide;
        }
    } else if (entryGlossy) {
        const double3 turned = turn(a, entryContext.rotation);
        double3 m;
        unsigned tries = 0;
        const double c = entryInterface.generateM(m, tries, turned, entryContext, layer.exit.pairs);
        if (!(c >= 1e-6))
            return;
        SpecF fresnel;
        entryInterface.computeFresnel(fresnel, c, entryContext, true);
        BsdfSample crossing;
        // This crossing is sampled starting from the new direction, the opposite end from the
        // walk, so the transport flag is inverted.
        if (!entryInterface.sampleBtdfWithFM(crossing, fresnel, turned, m, entryContext,
                                             !radiance) ||
            !(crossing.pdf >= 1e-6))
            return;
        ta = negate(crossing.direction);
        lightSide = crossing.weight;
        lightSideReverse = crossing.weightReverse;
        refracted = true;
    }

    // u is the probability of passing the medium without an event on the way in, v on the way out.
    // The attenuation of the way in is already in the stored entryTransmittance, so only the way
    // out is computed here.
    double u = 1.0;
    double v = 1.0;
    SpecF transmittanceIn;
    fill(transmittanceIn, 1.0f);
    const bool scattering = scatters(context);
    if (scattering) {
        u = crossingProbability(medium, pathLength(medium, o.z), hasScattering);
        const double length = pathLength(medium, ta.z);
        v = crossingProbability(medium, length, hasScattering);
        transmittanceOver(transmittanceIn, medium.attenuation, length);
    } else if (absorbs(context)) {
        const double length = pathLength(medium, ta.z);
        v = crossingProbability(medium, length, hasScattering);
        transmittanceOver(transmittanceIn, medium.attenuation, length);
    }
    const bool scatteredPaths = scattering && u < 0.999999999;

    // Crossed down, reflected by the far interface, crossed up.
    if (u > 0.0 && v > 0.0 && glossy(farContext) && !(sheet && context.topSkipped)) {
        const double3 &fixed = context.far.direction;
        const double3 h = vecmath::normalize({ta.x + fixed.x, ta.y + fixed.y, ta.z + fixed.z});
        const double c = vecmath::dot(h, fixed);
        if (c >= 1e-6) {
            SpecF fresnel;
            // From inside, the far interface is the top. When it is skipped it reflects nothing,
            // so its Fresnel term is forced to zero.
            if (!entersTop && context.topSkipped)
                fill(fresnel, 0.0f);
            else
                farInterface.computeFresnel(fresnel, c, farContext, true);
            BsdfContribution b;
            if (farInterface.evaluateBrdfWithFM(b, fresnel, ta, fixed, h, farContext, radiance,
                                                evaluation.nearSpecularPath) &&
                b.pdf >= 1e-6) {
                // Refraction changes the cosine between the two sides of the entry, and the ratio
                // corrects for it. With a pass probability of 0.9, a.z = 0.6 and ta.z = 0.8 the
                // factor is 0.675.
                const float k = refracted ? float(penter * (a.z / ta.z)) : penter;
                append(
                    evaluation, context, b.pdf * u * v, u * v * b.pdfReverse,
                    product(k, medium.entryTransmittance, transmittanceIn, lightSide, w, b.weight),
                    product(k, medium.entryTransmittance, transmittanceIn, lightSideReverse,
                            wReverse, b.weightReverse),
                    1.0f - maxRoughness(farContext));
            }
        }
    }

    if (!scatteredPaths || s > 0.995f)
        return;
    // Scattered back on the way down.
    if (1.0 - u > 1e-6) {
        // Light travels along -ta, has one event and continues along t towards the entry, so the
        // phase function is taken between those two directions.
        const double density =
            (1.0 - u) * penter * ws * phase(medium.scatteringAnisotropy, negate(ta), t);
        const SpecF back = backwardScattering(medium, t.z, std::fabs(ta.z));
        float r1;
        float r2;
        if (radiance) {
            r1 = float(a.z / t.z);
            r2 = 1.0f;
        } else {
            r1 = float(a.z / ta.z);
            r2 = float(o.z / std::fabs(ta.z));
        }
        append(evaluation, context, density, density, product(r1, back, lightSide, w),
               product(r2, back, lightSideReverse, wReverse), s);
    }
    // Scattered forward, reflected by the far interface, scattered up again.
    const Context::Event &scattered = context.farScattered;
    if (1.0 - v > 1e-6 && scattered.reflection.pdf >= 1e-6) {
        const double3 &reflected = scattered.reflection.direction;
        // The reflection at the far interface is the stored one, so the new direction enters only
        // through the phase function. 1 - split is the share of this branch of the two-way sample,
        // and topProbability the chance of reflecting at that event.
        const double density = phase(medium.scatteringAnisotropy, ta, reflected) * (1.0 - v) * ws *
                               scattered.topProbability * (1.0 - medium.dual.split) * penter;
        const SpecF forward = forwardScattering(medium, reflected.z, ta.z);
        const float c = radiance ? float(a.z) : float(a.z / ta.z);
        append(evaluation, context, density, density,
               product(c, lightSide, medium.forwardEvent.weight, forward,
                       scattered.reflection.weight, w),
               product(c, lightSideReverse, medium.forwardEvent.weight, forward,
                       scattered.reflection.weightReverse, wReverse),
               s);
    }
}

// Appends only routes with a scattering event, so a sheet whose medium merely absorbs gets nothing
// here. The exit does not bend the path: a is used as the direction inside the layer too, reduced
// by the exit's 1 - F.
void MaterialLayer::evaluateSheetBelow(MaterialEvaluate &evaluation, const double3 &a,
                                       const Context &context) const
{
    const Context::Layer &layer = context.layer;
    const Context::Medium &medium = context.medium;
    if (!context.instance || !(layer.transmission.pdf >= 1e-6) || !scatters(context))
        return;
    const Sides sides = sidesOf(context);
    const BsdfMSA &exitInterface = sides.far;
    const BsdfMSA::Context &exitContext = sides.farContext;
    const bool radiance = evaluation.radiancePath;

    SpecF leaving;
    // The direction points down and is negated after the turn, so that the normal is drawn for an
    // upward direction.
    if (!crossingTransmittance(leaving, exitInterface, exitContext,
                               negate(turn(a, exitContext.rotation)), layer.exit.pairs, true))
        return;

    const SpecF &w = layer.transmission.weight;
    const SpecF &wReverse = layer.transmission.weightReverse;
    const double3 t = negate(layer.transmission.direction);
    const float penter = 1.0f - layer.topProbability;
    const float ws = mediumOpacity != MediumOpacity::Inherit ? 1.0f : context.surfaceOpacity;
    const float s = scatteringSmoothness(context);
    if (s > 0.995f)
        return;
    const double p = crossingProbability(medium, pathLength(medium, t.z), hasScattering);
    // a.z is negative here, so it is negated to give the positive cosine that the scattering term
    // takes.
    const SpecF forward = forwardScattering(medium, t.z, -a.z);
    const float cosine = radiance ? float(std::fabs(a.z) / t.z) : 1.0f;
    if (1.0 - p > 1e-6) {
        const double density =
            (1.0 - p) * ws * penter * phase(medium.scatteringAnisotropy, t, negate(a));
        append(evaluation, context, density, density, product(cosine, forward, leaving, w),
               product(1.0f, forward, leaving, wReverse), s);
    }
    const Context::Event &scattered = context.farScattered;
    if (scattered.reflection.pdf >= 1e-6) {
        // The route scatters on the way in, reflects at the far interface and scatters back down.
        // Its last event turns the stored upward reflection into the new direction, hence the
        // backward term and the negated a.
        const double density =
            phase(medium.scatteringAnisotropy, negate(a), scattered.reflection.direction) * ws *
            scattered.topProbability * (1.0 - medium.dual.split) * penter;
        const SpecF back = backwardScattering(medium, t.z, std::fabs(a.z));
        append(evaluation, context, density, density,
               product(cosine, medium.forwardEvent.weight, back, leaving,
                       scattered.reflection.weight, w),
               product(cosine, medium.forwardEvent.weight, back, leaving,
                       scattered.reflection.weightReverse, wReverse),
               s);
    }
}

} // namespace qx::vantu

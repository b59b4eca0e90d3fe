// Sampling of the layered material: finishes the walk stored by the extended impact.
#include "renderer/materials/materiallayer.h"

#include "renderer/core/numeric.h"
#include "renderer/core/randommanager.h"
#include "renderer/materials/materiallayerlanes.h"

#include <algorithm>
#include <cmath>

namespace qx::vantu {

using namespace layerlanes;

namespace {

// The leading 1.0f only starts the fold in product, so the result is the plain per-lane product of
// a and b.
SpecF times(const SpecF &a, const SpecF &b)
{
    return product(1.0f, a, b);
}

SpecF times(const SpecF &a, float s)
{
    return product(s, a);
}

// Fills an entry the layer appends: the named fields, and no crossing, every lane.
MaterialSample *append(MaterialSamples &samples, const MaterialContext &context, double pdf,
                       double pdfReverse, const SpecF &weight, const SpecF &weightReverse,
                       const double3 &direction, float smoothness)
{
    // A null result from add means there is no slot for the entry, and the sample is then dropped.
    // Callers that go on to set fields on the returned entry must test the pointer first.
    MaterialSample *entry = samples.add();
    if (!entry)
        return nullptr;
    entry->pdf = pdf;
    entry->pdfReverse = pdfReverse;
    entry->weight = weight;
    entry->weightReverse = weightReverse;
    entry->direction = direction;
    // A null transmittedIor marks a sample that did not cross to the other side. Callers whose
    // path does cross overwrite this after the append, so it has to be set here for the ones that
    // don't.
    entry->transmittedIor = nullptr;
    entry->smoothness = smoothness;
    entry->indexWavelength = 255;
    entry->marked = 0;
    // The entry keeps the address of the context and not a copy, so the context must live as long
    // as the entry is read.
    entry->context = &context;
    return entry;
}

void appendUnchanged(MaterialSamples &samples, const MaterialContext &context,
                     const BsdfSample &sample)
{
    MaterialSample *entry = samples.add();
    if (!entry)
        return;
    *entry = sample;
    // The context is set after the assignment because the copied BsdfSample is the stored lobe,
    // while the entry has to point at the layer's own context.
    entry->context = &context;
}

} // namespace

// Computes the per-lane share of light that leaves through the top along direction, as one minus
// the Fresnel term at a freshly drawn microfacet normal. It is one in every lane when the top is
// skipped or the path is not a radiance path. On false, out is left unwritten and the callers drop
// the sample without appending anything.
bool MaterialLayer::exitFactor(SpecF &out, const MaterialSamples &samples, const Context &context,
                               const double3 &direction) const
{
    if (context.topSkipped || !samples.radiancePath) {
        fill(out, 1.0f);
        return true;
    }
    // The normal that evaluating the direction draws, so that a light path's sample carries
    // the value its evaluation gives.
    const BsdfMSA::Context &t = context.topContext;
    double3 m;
    unsigned tries = 0;
    const double c = top.generateM(m, tries, turn(direction, t.rotation), t,
                                   context.layer.exit.pairs);
    // Written as a negated comparison so that a NaN cosine is refused along with zero, negative
    // and grazing ones. The other guards of the form !(x >= limit) in these methods work the same
    // way.
    if (!(c >= 1e-6))
        return false;
    SpecF fresnel;
    top.computeFresnel(fresnel, c, t, false);
    out = oneMinus(fresnel);
    return true;
}

// Chooses one of three walks by the kind of base. The order of the tests matters: a subsurface
// base takes its own walk even when hasSubstrate is set, and the transmitting walk takes whatever
// is left, both dielectric bases and layers without a substrate.
void MaterialLayer::onSample(MaterialSamples &samples, const MaterialContext &materialContext) const
{
    // Without a layer node or a base there is no walk to finish, so the substrate is sampled
    // directly. The qualified name bypasses virtual dispatch. This test must come before the cast
    // below, which assumes the layer's own context type.
    if (!layerNode || !base) {
        substrate.MaterialSubstrate::onSample(samples, materialContext);
        return;
    }
    const Context &context = static_cast<const Context &>(materialContext);
    if (!context.instance || !samples.random)
        return;
    if (baseIsSubsurface)
        sampleSubsurface(samples, context);
    else if (hasSubstrate && !baseIsDielectric)
        sampleOpaque(samples, context);
    else
        sampleTransmitting(samples, context);
}

// Samples a layer over a subsurface base. Unless IorOtherMissing is set, the stored transmission
// is handed on as it is. Otherwise the path enters the top, may scatter back out of the medium,
// and if it gets through ends in a cosine-distributed direction below the surface.
void MaterialLayer::sampleSubsurface(MaterialSamples &samples, const Context &context) const
{
    if (!(context.flags & MaterialFlag::IorOtherMissing)) {
        appendUnchanged(samples, context, context.layer.transmission);
        return;
    }
    BsdfSample entered;
    // False means that no path continues below the top, so there is nothing more to add here. On
    // true, entered holds the weights of the crossing, which multiply every entry appended further
    // down.
    if (!sampleEnterTopNR(samples, entered, context, context.topContext, top))
        return;
    const float penter = 1.0f - context.layer.topProbability;
    const Context::Medium &medium = context.medium;
    const double c = context.outgoingLocal.z;
    const double d = pathLength(medium, c);
    SpecF passing;
    fill(passing, 1.0f);
    // The medium is left out, and passing stays one, only when the top is skipped and the opacity
    // is also Inherit.
    if (!context.topSkipped || mediumOpacity != MediumOpacity::Inherit) {
        if (!scatters(context)) {
            if (absorbs(context))
                transmittanceOver(passing, medium.attenuation, d);
        } else {
            RandomManager &random = *samples.random;
            const double u = random.uniformDouble();
            // Both random draws are made before the choice between crossing and scattering, so
            // either outcome consumes the same amount of the random sequence.
            const double2 pair = random.uniformDouble2();
            const double p = crossingProbability(medium, d, hasScattering);
            if (u < p) {
                transmittanceOver(passing, medium.attenuation, d);
            } else {
                double3 omega;
                const double density = Scattering::SampleSchlick(omega, context.outgoingLocal,
                                                                 medium.scatteringAnisotropy, pair);
                // The phase function is sampled around the outgoing direction, so omega points
                // against the travel of the path: positive z continues towards the base and
                // negative z turns back. With omega.z = -0.5 the path leaves along the negated
                // vector, at z = 0.5.
                if (omega.z < 0.0) {
                    // Directions this close to the horizon are dropped, since the backward
                    // scattering term would be evaluated at a cosine near zero.
                    if (omega.z > -1e-6)
                        return;
                    SpecF back;
                    Scattering::FirstOrderBackwardScattering(back, medium.attenuation,
                                                             medium.scatteringColor, c,
                                                             std::fabs(omega.z), 0.0);
                    SpecF leaving;
                    if (!exitFactor(leaving, samples, context, negate(omega)))
                        return;
                    const SpecF factor = times(back, leaving);
                    // The density is the chance of entering times the chance of scattering times
                    // the phase density. With penter 0.75, p 0.6 and density 0.2 it is 0.75 * 0.4
                    // * 0.2 = 0.06. The same value serves as the reverse density.
                    const double pdf = density * (1.0 - p) * penter;
                    append(samples, context, pdf, pdf, times(entered.weight, factor),
                           times(entered.weightReverse, factor), negate(omega),
                           scatteringSmoothness(context));
                    return;
                }
                // Forward scattering only changes the weight. The scattered direction is not
                // carried on, because the direction below is drawn afresh from the cosine
                // distribution.
                Scattering::FirstOrderForwardScattering(passing, medium.attenuation,
                                                        medium.scatteringColor, c, omega.z, 0.0);
            }
        }
    }
    // On a radiance path a walk that reaches the base adds no entry, so past this point only the
    // other kind of path is served.
    if (samples.radiancePath)
        return;
    const double x = samples.pair.x;
    const double y = samples.pair.y;
    // Maps the random pair to a cosine-distributed direction: x = 0.36 gives z = 0.8 and r = 0.6,
    // a unit vector with density z / pi. A z near zero is refused because the density vanishes
    // there.
    const double z = std::sqrt(1.0 - x);
    if (!(z >= 1e-6))
        return;
    const double r = std::sqrt(x);
    double sine, cosine;
    sinCosTwoPi(y, sine, cosine);
    // The direction is negated to point below the surface, and the density carries the chance of
    // entering. The reverse density is zero, so no reverse sampling is claimed for this entry.
    MaterialSample *entry = append(samples, context, penter * z * InvPi, 0.0,
                                   times(entered.weight, passing),
                                   times(entered.weightReverse, passing),
                                   {-r * sine, -r * cosine, -z}, 0.0f);
    if (entry)
        entry->transmittedIor = context.baseContext.randomWalk.iorOther;
}

// Samples a layer over an opaque base, then corrects the reverse densities of what was added. The
// count is taken before anything is sampled so that the correction touches only entries from this
// call and not ones already in the list.
void MaterialLayer::sampleOpaque(MaterialSamples &samples, const Context &context) const
{
    const uint32_t first = samples.count;
    BsdfSample entered;
    const bool underTop = sampleEnterTopNR(samples, entered, context, context.topContext, top);
    if (underTop)
        sampleUnderTop(samples, context, entered);
    // The reverse densities take the lobe choice of a walk fixed at the sample's direction, the
    // one a path arriving from there draws, as the evaluation's do.
    const double p = double(context.layer.topProbability);
    for (uint32_t i = first; i < samples.count; ++i) {
        MaterialSample &sample = samples.samples[i];
        const double back = double(opaqueTopProbability(context, sample.direction));
        // Swaps the lobe chance of this walk for the one at the sample's direction. With p = 0.4
        // and back = 0.1, a path under the top gets 0.9 / 0.6 = 1.5 and a top reflection gets 0.1
        // / 0.4 = 0.25. If the divisor is zero, the infinite or NaN share fails the range test in
        // shareReverse and the entry is left as it was.
        shareReverse(sample, underTop ? (1.0 - back) / (1.0 - p) : back / p);
    }
}

// Follows one path down through the medium, off the base and back up, and appends at most one
// entry. The way down replays the choice stored in the medium, so that it agrees with the base
// event that was stored for it. Only the way back up draws new random numbers.
void MaterialLayer::sampleUnderTop(MaterialSamples &samples, const Context &context,
                                   const BsdfSample &entered) const
{
    const Context::Medium &medium = context.medium;
    const float penter = 1.0f - context.layer.topProbability;
    const float s = scatteringSmoothness(context);

    SpecF passing;
    fill(passing, 1.0f);
    double q = 1.0;
    const Context::Event *baseEvent = &context.far;
    bool scatteredDown = false;
    if (absorbs(context)) {
        const double p = medium.passProbability;
        const double eventRandom = medium.eventRandom;
        // One random number makes two choices. Above p it is stretched back to [0, 1): with p =
        // 0.6, a value of 0.7 becomes 0.25, which is then compared with the split between backward
        // and forward scattering. Testing against p first keeps a p of one from reaching the
        // division.
        if (eventRandom >= p && (eventRandom - p) / (1.0 - p) < medium.dual.split) {
            const double3 &lower = medium.dual.lower;
            if (lower.z > -1e-6)
                return;
            SpecF back;
            Scattering::FirstOrderBackwardScattering(
                back, medium.attenuation, medium.scatteringColor, context.outgoingLocal.z,
                std::fabs(lower.z), 0.0);
            SpecF leaving;
            if (!exitFactor(leaving, samples, context, negate(lower)))
                return;
            const SpecF factor = times(back, leaving);
            // This path turned back before the base, so no base reflection enters its density or
            // weight. The density is symmetric and is used for both directions.
            const double pdf = penter * (1.0 - p) * medium.dual.pdfLower;
            append(samples, context, pdf, pdf, times(entered.weight, factor),
                   times(entered.weightReverse, factor), negate(lower), s);
            return;
        }
        if (eventRandom >= p) {
            if (!(medium.dual.upper.z >= 1e-6))
                return;
            passing = medium.forwardWeight;
            // The chance of having scattered forward: with split 0.4 and p 0.5 it is 0.6 * 0.5 =
            // 0.3. The base event has to switch to farScattered at the same time, because the base
            // was then reached from the scattered direction.
            q = (1.0 - medium.dual.split) * (1.0 - p);
            baseEvent = &context.farScattered;
            scatteredDown = true;
        } else {
            passing = medium.entryTransmittance;
        }
    }

    const BsdfSample &reflected = baseEvent->reflection;
    double3 direction = reflected.direction;
    float smoothness = reflected.smoothness;
    bool scatteredUp = false;
    double qUp = 0.0;
    if (scatters(context)) {
        // The return probability and distance belong to the base event picked above. Mixing the
        // scattered and unscattered pair would weigh the way up for a different reflected
        // direction.
        const double r =
            scatteredDown ? medium.returnPassProbabilityScattered : medium.returnPassProbability;
        const double distance =
            scatteredDown ? medium.returnDistanceScattered : medium.returnDistance;
        RandomManager &random = *samples.random;
        const double u = random.uniformDouble();
        if (u >= r) {
            const double2 pair = random.uniformDouble2();
            Scattering::DualSample up;
            Scattering::SampleSchlickDual(up, reflected.direction, medium.scatteringAnisotropy,
                                          pair);
            // Only the upward half of the dual sample is of use here. A direction near the horizon
            // or a vanishing density ends the path without an entry.
            if (!(up.upper.z >= 1e-6) || !(up.pdfUpper >= 1e-6))
                return;
            qUp = (1.0 - r) * up.pdfUpper;
            SpecF forward;
            Scattering::FirstOrderForwardScattering(forward, medium.attenuation,
                                                    medium.scatteringColor, reflected.direction.z,
                                                    up.upper.z, 0.0);
            // passing already holds the way down, so the way up is multiplied in and must not
            // replace it.
            passing = times(passing, forward);
            direction = up.upper;
            smoothness = combineSmoothness(reflected.smoothness, s);
            scatteredUp = true;
        } else {
            SpecF crossing;
            transmittanceOver(crossing, medium.attenuation, distance);
            passing = times(passing, crossing);
        }
    } else if (absorbs(context)) {
        SpecF crossing;
        transmittanceOver(crossing, medium.attenuation, pathLength(medium, reflected.direction.z));
        passing = times(passing, crossing);
    }

    SpecF leaving;
    if (!exitFactor(leaving, samples, context, direction))
        return;
    const SpecF factor = times(passing, leaving);
    double pdf;
    double pdfReverse;
    if (scatteredUp) {
        // After scattering upwards the final direction comes from the phase function, so its
        // density replaces that of the base reflection. The weight below still includes the base
        // reflection, because the path did bounce there.
        pdf = pdfReverse = qUp * q * penter;
    } else {
        pdf = q * penter * reflected.pdf;
        pdfReverse = q * penter * reflected.pdfReverse;
    }
    append(samples, context, pdf, pdfReverse,
           times(times(entered.weight, factor), reflected.weight),
           times(times(entered.weightReverse, factor), reflected.weightReverse), direction,
           smoothness);
}

// Appends a cosine-distributed entry for a path trapped inside the layer. form tells which trapped
// path it is, and with that which probabilities divide the weight and on which side the entry
// leaves. exitHoldsIor matters only for form 1, and farFresnel and farProbability only for forms 1
// and 2.
void MaterialLayer::appendDiffuseEscape(MaterialSamples &samples, const Context &context, int form,
                                        const SpecF &weightFactor, const SpecF &exitFresnel,
                                        const SpecF &farFresnel, float farProbability,
                                        bool exitHoldsIor) const
{
    const Context::Layer &layer = context.layer;
    const double penter = 1.0 - double(layer.topProbability);
    // An entry interface between matched indices has no reflection lobe, only its pass-through;
    // the trapped path still leaves through it, and requiring a reflection there lost the light
    // (all of it that total internal reflection at the top keeps in the layer).
    const bool passes = layer.transmission.pdf >= 1e-6 && layer.transmission.smoothness == -1.0f;
    if (!(layer.reflection.pdf >= 1e-6 || passes) || !(penter >= 1e-6))
        return;
    const double2 pair = samples.random->uniformDouble2();
    const double z = std::sqrt(1.0 - pair.x);
    if (!(z >= 1e-6))
        return;
    const double r = std::sqrt(pair.x);
    double sine, cosine;
    sinCosTwoPi(pair.y, sine, cosine);
    const SpecF entering = oneMinus(layer.fresnel);
    const double exitProbability = topSelectionProbability(exitFresnel);
    // Clamping each lane to one keeps the medium's weight from making the escaping light brighter
    // than what entered.
    const SpecF limited = clampedToOne(weightFactor);

    double divisor = 0.0;
    SpecF weight;
    double3 direction{r * sine, r * cosine, z};
    if (form == 0) {
        // A path that scattered back on its way down and cannot leave.
        divisor = exitProbability * penter;
        weight = times(times(entering, exitFresnel), limited);
    } else if (form == 1) {
        // A path that cannot leave through the far interface after scattering on the way up.
        if (exitHoldsIor) {
            divisor = double(farProbability) * penter;
            weight = times(times(entering, limited), farFresnel);
        } else {
            divisor = double(farProbability) * penter * exitProbability;
            weight = times(times(times(entering, limited), farFresnel), exitFresnel);
        }
        if (!(double(farProbability) >= 1e-6) || (!exitHoldsIor && !(exitProbability >= 1e-6)))
            return;
    } else {
        // A two-bounce path that stayed inside: it leaves through the base.
        direction = negate(direction);
        divisor = double(farProbability) * penter * exitProbability;
        // The factor 1 - pair.x equals z squared, so steep directions are favoured: pair.x = 0.36
        // gives 0.64.
        weight = product(float(1.0 - pair.x), entering, limited, farFresnel, exitFresnel);
        if (!(double(farProbability) >= 1e-6))
            return;
    }
    // Form 1 is exempt because it has already tested the probabilities it divides by.
    if (!(exitProbability >= 1e-6) && form != 1)
        return;
    if (!(divisor > 0.0))
        return;
    weight = times(weight, float(1.0 / divisor));
    // The density is the plain cosine density z / pi. The chances of the choices along the path
    // went into the weight through the divisor, so they must not be multiplied into the density as
    // well.
    MaterialSample *entry = append(samples, context, z * InvPi, layer.direction.z * InvPi, weight,
                                   entering, direction, 0.0f);
    if (entry && form == 2)
        entry->transmittedIor = context.iorOther;
}

// Follows a path through a layer that light can cross: in through the entry interface, through the
// medium, then either out at the far interface or off it and back up. It reuses the stored lobe
// and medium choices and draws new numbers only for what was not stored. The method appends at
// most one entry, and every refused step ends the path.
void MaterialLayer::sampleTransmitting(MaterialSamples &samples, const Context &context) const
{
    const Context::Layer &layer = context.layer;
    const Context::Medium &medium = context.medium;
    // A sheet has the same surroundings on both sides, so paths through it report iorIncident as
    // their index, and its trapped paths are dropped instead of going to appendDiffuseEscape.
    const bool sheet = !baseIsDielectric;
    const Sides sides = sidesOf(context);
    const BsdfMSA &entryInterface = sides.entry;
    const BsdfMSA::Context &entryContext = sides.entryContext;
    const BsdfMSA &farInterface = sides.far;
    const BsdfMSA::Context &farContext = sides.farContext;
    const float penter = 1.0f - layer.topProbability;
    const float s = scatteringSmoothness(context);
    RandomManager &random = *samples.random;

    const BsdfSample &entered = layer.chooseReflection ? layer.reflection : layer.transmission;
    if (!(entered.pdf >= 1e-6))
        return;
    // No index here means that the path was reflected at the entry interface. The stored sample is
    // then complete and never sees the medium.
    if (!entered.transmittedIor) {
        appendUnchanged(samples, context, entered);
        return;
    }
    const double3 &t = entered.direction;

    // The ratio of cosines that moves a density between the two sides of the layer.
    const auto correct = [&](SpecF &weight, SpecF &weightReverse, double insideZ, double exitZ) {
        // Just one of the two weights is changed, depending on the path kind. On a radiance path
        // with exitZ = 0.8 and t.z = -0.4 the weight doubles; on the other kind only the reverse
        // weight is scaled.
        if (!samples.radiancePath)
            weightReverse =
                times(weightReverse, float(std::fabs(layer.direction.z) / std::fabs(insideZ)));
        else
            weight = times(weight, float(std::fabs(exitZ) / std::fabs(t.z)));
    };

    SpecF passing;
    fill(passing, 1.0f);
    double q = 1.0;
    const Context::Event *farEvent = &context.far;
    bool scatteredDown = false;
    if (absorbs(context)) {
        const double p = medium.passProbability;
        const double eventRandom = medium.eventRandom;
        if (eventRandom < p) {
            passing = medium.entryTransmittance;
            q = p;
        } else if ((eventRandom - p) / (1.0 - p) < medium.dual.split) {
            const double3 &lower = medium.dual.lower;
            SpecF back;
            Scattering::FirstOrderBackwardScattering(
                back, medium.attenuation, medium.scatteringColor, -t.z, std::fabs(lower.z), 0.0);
            if (lower.z > -1e-6)
                return;
            BsdfSample exit;
            SpecF exitFresnel;
            // lower points down against the travel of the path, so it is negated to approach the
            // entry interface from inside. A false result ends the path, while a true result
            // without an index means it was reflected back in, which is handled below as a trapped
            // path.
            if (!sampleExit0(samples, exit, exitFresnel, negate(lower), context, entryContext,
                             entryInterface))
                return;
            if (exit.transmittedIor) {
                const double pdf = (1.0 - p) * penter * medium.dual.pdfLower;
                SpecF weight = times(times(exit.weight, entered.weight), back);
                SpecF weightReverse = times(times(exit.weightReverse, entered.weightReverse), back);
                correct(weight, weightReverse, lower.z, exit.direction.z);
                append(samples, context, pdf, pdf, weight, weightReverse, negate(exit.direction),
                       s);
            } else if (!sheet) {
                appendDiffuseEscape(samples, context, 0, back, exitFresnel, SpecF{}, 0.0f, false);
            }
            return;
        } else {
            if (!(medium.forwardEvent.direction.z >= 1e-6))
                return;
            // The weight and density come from the stored forward event, and the far event must
            // then be the one stored for the scattered direction.
            passing = medium.forwardEvent.weight;
            q = medium.forwardEvent.pdf;
            farEvent = &context.farScattered;
            scatteredDown = true;
        }
    }
    const Context::Event &far = *farEvent;

    if (!far.chooseReflection) {
        const BsdfSample &leaving = far.transmission;
        if (!(leaving.pdf >= 1e-6))
            return;
        SpecF weight = times(times(leaving.weight, passing), entered.weight);
        SpecF weightReverse = times(times(leaving.weightReverse, passing), entered.weightReverse);
        double pdf;
        double pdfReverse;
        float smoothness;
        if (!scatteredDown) {
            // Without scattering the two interfaces together give one direction, and the density
            // of the rougher one stands for the pair. The weights of both are still multiplied.
            pdf = context.entryRougher ? entered.pdf : leaving.pdf;
            pdfReverse = context.entryRougher ? entered.pdfReverse : leaving.pdfReverse;
            smoothness = combineSmoothness(leaving.smoothness, entered.smoothness);
        } else {
            pdf = pdfReverse = q * penter;
            // Scattering changed the cosine between entry and exit. With t.z = -0.4 and forwardZ =
            // 0.8 a radiance weight is doubled, and otherwise the reverse weight is halved.
            // forwardZ was checked against 1e-6 when the event was taken, so the division is
            // bounded.
            const double forwardZ = medium.forwardEvent.direction.z;
            if (!samples.radiancePath)
                weightReverse = times(weightReverse, float(std::fabs(t.z) / forwardZ));
            else
                weight = times(weight, float(forwardZ / std::fabs(t.z)));
            smoothness = combineSmoothness(s, entered.smoothness);
        }
        MaterialSample *entry = append(samples, context, pdf, pdfReverse, weight, weightReverse,
                                       leaving.direction, smoothness);
        if (entry) {
            // append writes 255 for every lane, so the interface's own wavelength index has to be
            // put back afterwards.
            entry->indexWavelength = leaving.indexWavelength;
            entry->transmittedIor = sheet ? context.iorIncident : leaving.transmittedIor;
        }
        return;
    }

    const BsdfSample &reflected = far.reflection;
    if (!(reflected.pdf >= 1e-6))
        return;
    float smoothness = combineSmoothness(entered.smoothness, reflected.smoothness);
    double3 inside = reflected.direction;
    VolumetricEvent event;
    bool scatteredUp = false;
    if (absorbs(context)) {
        const double2 pair = random.uniformDouble2();
        // The choice on the way up uses the second stored random number, so it is independent of
        // the one that decided the way down.
        if (!sampleMedium(samples, event, medium, inside, medium.eventRandom2, pair, hasScattering))
            return;
        if (event.scattered) {
            smoothness = combineSmoothness(smoothness, s);
            if (event.direction.z < 0.0) {
                // Scattered back down: the path leaves through the far interface.
                BsdfSample exit;
                SpecF exitFresnel{};
                bool sampled = false;
                if (!context.topSkipped) {
                    const double3 d = turn(negate(event.direction), farContext.rotation);
                    double2 u = random.uniformDouble2();
                    double3 m;
                    bool accepted = false;
                    // Looks for a usable microfacet normal in at most eight tries. The first uses
                    // the pair drawn above and later ones draw again. A failed onGenerateM also
                    // counts as a try, so the loop always ends.
                    for (int attempt = 0; attempt < 8; ++attempt) {
                        if (attempt > 0)
                            u = random.uniformDouble2();
                        if (!farInterface.microfacet.onGenerateM(m, d, farContext.roughness, u))
                            continue;
                        const double c = d.x * m.x + d.y * m.y + d.z * m.z;
                        // The last test asks that the mirror direction stay on the upper side, its
                        // z being 2 * c * m.z minus the z of d. With event.direction.z = -0.6 and
                        // m.z = 0.9, c = 0.5 gives 0.3 and passes, while c = 0.3 gives -0.06 and
                        // is refused.
                        if (m.z >= 1e-6 && c >= 1e-6 && 2.0 * c * m.z + event.direction.z >= 1e-6) {
                            accepted = true;
                            break;
                        }
                    }
                    if (accepted) {
                        const double uExit = random.uniformDouble();
                        sampled = farInterface.sampleWithM(exit, exitFresnel, d, m, uExit,
                                                           farContext, samples.radiancePath,
                                                           samples.nearSpecularPath);
                    }
                } else {
                    // With the top skipped there is no interface to sample, so the path goes
                    // straight on with unit weights and densities. The smoothness of -1 marks an
                    // unscattered pass-through.
                    exit.pdf = 1.0;
                    fill(exit.weight, 1.0f);
                    fill(exit.weightReverse, 1.0f);
                    exit.transmittedIor = farContext.iorIncident;
                    exit.direction = event.direction;
                    exit.pdfReverse = 1.0;
                    exit.smoothness = -1.0f;
                    exit.indexWavelength = 255;
                    exit.marked = 0;
                    sampled = true;
                }
                if (!sampled || !exit.transmittedIor) {
                    // Reached both when no exit could be sampled and when the sampled exit stayed
                    // inside. The last argument lets the escape leave out the exit Fresnel term if
                    // the exit holds an index.
                    if (!sheet)
                        appendDiffuseEscape(samples, context, 1, passing, exitFresnel, far.fresnel,
                                            far.topProbability, exit.transmittedIor != nullptr);
                    return;
                }
                // Multiplies the chances of reflecting at the far side, entering and scattering by
                // the phase density. For 0.5, 0.8, 0.75 and 0.2 that is 0.06, used in both
                // directions.
                const double pdf =
                    double(far.topProbability) * penter * (1.0 - medium.dual.split) * event.pdf;
                const SpecF chain =
                    times(times(times(reflected.weight, entered.weight), passing), event.weight);
                const SpecF chainReverse =
                    times(times(times(reflected.weightReverse, entered.weightReverse), passing),
                          event.weight);
                MaterialSample *entry =
                    append(samples, context, pdf, pdf, times(chain, exit.weight),
                           times(chainReverse, exit.weightReverse), exit.direction, smoothness);
                if (entry) {
                    entry->indexWavelength = exit.indexWavelength;
                    entry->transmittedIor = sheet ? context.iorIncident : exit.transmittedIor;
                }
                return;
            }
            if (!(event.direction.z >= 1e-6))
                return;
            passing = times(passing, event.weight);
            // The exit below must start from the scattered direction, no longer from the far
            // reflection.
            inside = event.direction;
            scatteredUp = true;
        }
    }

    BsdfSample exit;
    SpecF exitFresnel{};
    if (!sampleExit0(samples, exit, exitFresnel, inside, context, entryContext, entryInterface))
        return;
    // The path bounced off the far side and was then kept in by the entry interface. For a
    // dielectric base this is the two-bounce case, form 2, which leaves through the base.
    if (!exit.transmittedIor) {
        if (!sheet)
            appendDiffuseEscape(samples, context, 2, passing, exitFresnel, far.fresnel,
                                far.topProbability, false);
        return;
    }
    double probability = double(penter) * double(far.topProbability);
    if (sheet && scatteredDown)
        probability *= 1.0 - medium.dual.split;
    SpecF weight = times(times(times(exit.weight, reflected.weight), entered.weight), passing);
    SpecF weightReverse = times(
        times(times(exit.weightReverse, reflected.weightReverse), entered.weightReverse), passing);
    double pdf;
    double pdfReverse;
    // Without scattering the density follows the far reflection and may differ between directions.
    // After scattering it follows the phase function, is symmetric, and needs the cosine
    // correction.
    if (!scatteredUp) {
        pdf = probability * reflected.pdf;
        pdfReverse = probability * reflected.pdfReverse;
    } else {
        if (!sheet)
            probability *= 1.0 - medium.dual.split;
        pdf = pdfReverse = probability * event.pdf;
        correct(weight, weightReverse, inside.z, exit.direction.z);
    }
    const uint32_t lane = MaterialContext::heroLane();
    // Equal indices on the hero lane mean that the entry interface does not bend light, so it
    // counts as a pass-through with smoothness -1. If either index pointer is null, the interface
    // is treated as unmatched.
    const bool matched = entryContext.iorIncident && entryContext.iorOther &&
                         std::fabs(double((*entryContext.iorIncident)[lane]) -
                                   double((*entryContext.iorOther)[lane])) <= 1e-6;
    const float entrySmoothness = matched ? -1.0f : interfaceSmoothness(entryContext);
    // The exit direction is negated so that the entry points away from the surface on the side the
    // path came in. transmittedIor stays null, since the path ends on that same side.
    append(samples, context, pdf, pdfReverse, weight, weightReverse, negate(exit.direction),
           combineSmoothness(entrySmoothness, smoothness));
}

} // namespace qx::vantu

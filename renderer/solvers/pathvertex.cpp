#include "renderer/solvers/pathvertex.h"

#include "renderer/core/randommanager.h"
#include "renderer/materials/emitter.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/scene.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

namespace qx::vantu {

void ControlBounces::update(float s)
{
    if (s < 0.0f)
        return;
    if (s <= 0.55f) {
        rough += 1.0f;
    } else if (s >= 0.75f) {
        smooth += 1.0f;
    } else {
        smooth += 5.0000005f * s - 2.7500002f;
        rough += 3.7500002f - 5.0000005f * s;
    }
}

float smoothProbability(float s)
{
    if (s <= 0.55f)
        return 0.0f;
    if (s >= 0.75f)
        return 1.0f;
    const float ramp = 5.0000005f * s - 2.7500002f;
    return ramp * ramp;
}

uint32_t CausticState::update(float s, double distance)
{
    const float ramp = std::clamp(3.3333333f * s - 1.8333334f, 0.0f, 1.0f);
    switch (code) {
    case Start:
        if (s > 0.55f) {
            code = SmoothChain;
            factor = ramp;
            total += distance;
        } else {
            code = NotCaustic;
        }
        break;
    case SmoothChain:
        total += distance;
        if (s < 0.85f) {
            factor *= 1.0f - ramp;
            product = -1.0f;
            code = AfterSmooth;
        }
        break;
    case AfterSmooth:
        if (s >= 0.0f)
            product *= s;
        break;
    default: break;
    }
    return code;
}

NodeBranch::NodeBranch(const NodeTree &from, const ControlBounces &bounces_,
                       const NestedBranch *nested_, const MaterialSample &sample, double cosine_,
                       float a, RandomManager *rm)
    : direction(sample.direction), cosine(cosine_), parent(const_cast<NodeTree *>(&from)),
      nested(nested_), bounces(bounces_), smoothness(sample.smoothness),
      weightReverse(sample.weightReverse)
{
    caustic.total = 0.0;
    caustic.code = CausticState::Start;
    const float inverseA = 1.0f / a;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        weight[i] = sample.weight[i] * inverseA;

    if (nested) {
        static_cast<NestedBranch &>(*this) = *nested;
    } else {
        material = from.material;
        ior = sample.transmittedIor;
        if (const MaterialContext *context = sample.context) {
            sigmaT = context->mediumAttenuation;
            sigmaS = context->mediumScattering;
            phaseG = context->mediumValue;
            mediumKind = context->mediumMode;
        }
    }
    // A scattering medium always attenuates.
    if (sigmaS && !sigmaT)
        sigmaS = nullptr;

    const float s = smoothness;
    if (std::fabs(s) > DeltaSmoothness) {
        pdfForward = a;
        pdfReverse = 1.0;
    } else {
        pdfForward = double(a) * sample.pdf;
        pdfReverse = sample.pdfReverse;
    }

    const bool reflection = sample.transmittedIor == nullptr;
    if (reflection)
        flags |= BranchFlag::Reflection;
    if (sample.marked)
        flags |= BranchFlag::Marked;
    const uint16_t inherited = from.incoming.flags;
    if (inherited & BranchFlag::HeroWavelength) {
        flags |= BranchFlag::HeroWavelength;
    } else if (sample.indexWavelength != 255) {
        // Dispersion: the direction holds for the hero lane only, which now stands for all
        // eight.
        flags |= BranchFlag::HeroWavelength;
        const uint32_t hero = MaterialContext::heroLane();
        const float kept = weight[hero] * 8.0f;
        weight = SpecF();
        weight[hero] = kept;
    }
    if ((inherited & BranchFlag::InMedium) || sigmaS)
        flags |= BranchFlag::InMedium;

    uint16_t type = inherited & BranchFlag::IlluminationMask;
    if (s == PassThrough) {
        chainOrigin = from.incoming.chainOrigin ? from.incoming.chainOrigin : &from.incoming;
    } else {
        chainOrigin = nullptr;
        if (rm && type != uint16_t(EnumTypeIllumination::Illumination)) {
            const double u = rm->uniformDouble();
            if (!(double(smoothProbability(s)) > u))
                type = uint16_t(EnumTypeIllumination::Illumination);
            else if (type == uint16_t(EnumTypeIllumination::Background))
                type = uint16_t(reflection ? EnumTypeIllumination::Reflection
                                           : EnumTypeIllumination::Refraction);
        }
    }
    flags |= type;
}

bool updateOnImpact(NestedDielectrics &stack, NestedDielectricsUpdate &u, uint32_t instanceIndex,
                    const Instance &instance)
{
    if (int64_t(instanceIndex) == int64_t(stack.currentMedium)) {
        // Leaving the active medium: the innermost remaining dielectric of highest precedence
        // takes over, else the outside.
        uint32_t best = InvalidId;
        int32_t bestPriority = INT_MAX;
        for (uint32_t i = 0; i < stack.count; ++i) {
            // A record of the outside (no instance) holds the material the path started from,
            // an emitter on light paths, which is no dielectric to come back into.
            const Material *m = stack[i].instanceIndex == InvalidId ? nullptr : stack[i].material;
            if (m && m->priority < bestPriority) {
                best = i;
                bestPriority = m->priority;
            }
        }
        if (best != InvalidId) {
            u.material = stack[best].material;
            u.entryIndex = best;
            // The far side is the medium the path left for the active one.
            if (const NestedBranch *medium = stack[best].medium) {
                u.ior = medium->ior;
                u.sigmaT = medium->sigmaT;
            }
        } else {
            u.ior = u.iorOutside;
            u.sigmaT = u.sigmaTOutside;
        }
        return true;
    }
    if (!u.material || u.material->priority <= u.currentPriority)
        return true;
    for (uint32_t i = 0; i < stack.count; ++i) {
        if (stack[i].instance == &instance && stack[i].material == u.material) {
            stack[i] = stack[stack.count - 1];
            --stack.count;
            return false;
        }
    }
    if (NestedDeferred *entry = stack.add())
        *entry = {&instance, u.material, instanceIndex, u.interior};
    return false;
}

void leaveForEntry(NestedDielectrics &stack, uint32_t index)
{
    if (index >= stack.count)
        return;
    stack.currentMedium = int32_t(stack[index].instanceIndex);
    stack[index] = stack[stack.count - 1];
    --stack.count;
}

const NestedBranch *returnMedium(const NestedDielectrics &stack, const NodeTree &v)
{
    if (v.isMedium() || v.nestedIndex >= stack.count ||
        int64_t(v.instanceIndex) != int64_t(stack.currentMedium))
        return nullptr;
    return stack[v.nestedIndex].medium;
}

void copyStack(NestedDielectrics &to, const NestedDielectrics &from)
{
    const uint32_t count = std::min(from.count, to.capacity());
    for (uint32_t i = 0; i < count; ++i)
        to[i] = from[i];
    to.count = count;
    to.currentMedium = from.currentMedium;
}

const NestedBranch *InteriorMedia::of(const Material *material)
{
    if (!material)
        return nullptr;
    for (uint32_t i = 0; i < m_count; ++i)
        if (m_records[i].material == material)
            return &m_records[i];
    const SpecF *ior = nullptr, *attenuation = nullptr;
    if (m_count == s_room || !material->onInterior(ior, attenuation))
        return nullptr;
    m_records[m_count] = {material, ior, attenuation, nullptr, 0.0f, 0};
    return &m_records[m_count++];
}

void replayArrival(NestedDielectrics &stack, const NodeTree &v, InteriorMedia &interiors)
{
    // Each skipped surface toggled its dielectric, as the lower-precedence rule of
    // updateOnImpact did while tracing.
    for (const NodeTree *d = v.deferredNext; d; d = d->deferredNext) {
        uint32_t found = InvalidId;
        for (uint32_t i = 0; i < stack.count && found == InvalidId; ++i)
            if (stack[i].instance == d->instance && stack[i].material == d->material)
                found = i;
        if (found != InvalidId) {
            stack[found] = stack[stack.count - 1];
            --stack.count;
        } else if (NestedDeferred *entry = stack.add()) {
            *entry = {d->instance, d->material, d->instanceIndex, interiors.of(d->material)};
        }
    }
    if (v.isMedium() || !v.instance || !v.material)
        return;
    NestedDielectricsUpdate update;
    update.material = v.material;
    const Material *medium = v.incoming.medium().material;
    update.currentPriority = medium ? medium->priority : INT_MAX;
    updateOnImpact(stack, update, v.instanceIndex, *v.instance);
}

void replayCrossing(NestedDielectrics &stack, const NodeTree &v, const NodeTree &c,
                    const Scene &scene)
{
    // The continuation crossed v's surface only when its sample had a transmission index.
    if (v.isMedium() || (c.incoming.flags & BranchFlag::Reflection))
        return;
    if (v.nestedIndex != InvalidId) {
        // Back into the dielectric of that entry.
        leaveForEntry(stack, v.nestedIndex);
        return;
    }
    if (int64_t(v.instanceIndex) == int64_t(stack.currentMedium)) {
        stack.currentMedium = -1;
        return;
    }
    // Into v's object when the continuation took a new index from the sample; the medium left
    // behind is kept to return into.
    const NestedBranch &record = v.incoming.medium();
    if (!entersObject(c.incoming.ior, c.incoming.sigmaT, record))
        return;
    const int32_t active = stack.currentMedium;
    if (NestedDeferred *entry = stack.add())
        *entry = {active >= 0 ? scene.instanceAt(uint64_t(active)) : nullptr, record.material,
                  uint32_t(active), &record};
    stack.currentMedium = int32_t(v.instanceIndex);
}

const SpecF &unitSpectrum()
{
    static const SpecF unit = [] {
        SpecF s;
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
            s[i] = 1.0f;
        return s;
    }();
    return unit;
}

bool sameIor(const SpecF *a, const SpecF *b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    return std::memcmp(a->values, b->values, sizeof(a->values)) == 0;
}

bool entersObject(const SpecF *ior, const SpecF *sigmaT, const NestedBranch &record)
{
    return !sameIor(ior, record.ior) || (sigmaT && sigmaT != record.sigmaT);
}

float extinctionFactor(double exponent)
{
    return exponent < -708.4 ? 0.0f : float(std::exp(exponent));
}

ImportanceTree::ImportanceTree()
{
    apertureMaterial.initialize();
    unit = unitSpectrum();
    apertureSample.pdf = 1.0;
    apertureSample.pdfReverse = 1.0;
    apertureSample.weight = SpecF();
    apertureSample.weightReverse = SpecF();
    apertureSample.transmittedIor = &unit;
    apertureSample.smoothness = 0.0f;
    apertureSample.indexWavelength = 255;
    apertureSample.marked = 0;
    apertureSample.context = &apertureContext;
    apertureContext.iorIncident = &unit;
    apertureContext.iorOther = &unit;
}

} // namespace qx::vantu

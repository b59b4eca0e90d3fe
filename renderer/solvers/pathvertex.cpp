#include "renderer/solvers/pathvertex.h"

#include "renderer/core/randommanager.h"
#include "renderer/materials/emitter.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/scene.h"
#include "renderer/solvers/divaweights.h"
#include "renderer/solvers/pathhelpers.h"
#include "renderer/solvers/vertexsampling.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

namespace qx::vantu {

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

bool readOnReturn(ReturnedMedium &returned, const NestedDeferred &entry, const float2 *uvs)
{
    MaterialContext &values = returned.values;
    if (!entry.material->onInteriorAt(values, *entry.instance, uvs))
        return false;
    NestedBranch &record = returned.record;
    record.material = entry.material;
    record.ior = values.iorOther;
    record.sigmaT = values.mediumAttenuation;
    // A scattering medium always attenuates, as on a branch.
    record.sigmaS = record.sigmaT ? values.mediumScattering : nullptr;
    record.phaseG = values.mediumValue;
    record.mediumKind = tracedMediumKind(values.mediumMode, record.sigmaT);
    return true;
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
            *entry = {d->instance, d->material, d->instanceIndex, interiors.of(d->material), true};
        }
    }
    if (v.isMedium() || !v.instance || !v.material)
        return;
    NestedDielectricsUpdate update;
    update.material = v.material;
    const Material *medium = v.incoming.medium().material;
    update.currentPriority = medium ? medium->priority : INT_MAX;
    updateOnImpact(stack, update, v.instanceIndex, *v.instance);
    if (v.reentered && v.nestedIndex < stack.count)
        stack[v.nestedIndex].medium = v.reentered;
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
    // A crossing that keeps the arriving side's index (a sheet, an opacity cut-out) has no
    // inside to enter, as tracing decided.
    const bool sheet = v.context && c.incoming.ior == v.context->iorIncident;
    if (!entersObject(c.incoming.ior, c.incoming.sigmaT, record, sheet ? nullptr : v.material))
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

bool entersObject(const SpecF *ior, const SpecF *sigmaT, const NestedBranch &record,
                  const Material *material)
{
    if (!sameIor(ior, record.ior) || (sigmaT && sigmaT != record.sigmaT))
        return true;
    const SpecF *index = nullptr, *attenuation = nullptr;
    return material && material->onInterior(index, attenuation);
}

float extinctionFactor(double exponent)
{
    return exponent < -708.4 ? 0.0f : float(std::exp(exponent));
}

namespace {

// A light path's continuation w of vertex v whose lobes were shaded for it, summed into weight
// (the same both ways) with the reverse densities pdfReverse.
void setShadedContinuation(MaterialSample &s, const NodeTree &v, const double3 &w, double pdf,
                           double pdfReverse, const SpecF &weight, float smoothness)
{
    s.direction = w;
    s.pdf = pdf;
    s.pdfReverse = pdfReverse;
    s.weight = weight;
    s.weightReverse = weight;
    s.transmittedIor = nullptr;
    s.smoothness = smoothness;
    s.indexWavelength = 255;
    s.marked = 0;
    s.context = v.context;
}

// Samples v's material into ms from the outgoing direction local in the context's current
// frame, with a pair of its own; the context's outgoing direction and ms's pair are put back.
// Returns the index of the first sample appended.
uint32_t sampleFrom(const NodeTree &v, MaterialSamples &ms, const double3 &local)
{
    MaterialContext &context = *v.context;
    const uint32_t first = ms.count;
    const double3 kept = context.outgoingLocal;
    const double2 pair = ms.pair;
    if (ms.random)
        ms.pair = double2{ms.random->uniformDouble(), ms.random->uniformDouble()};
    context.outgoingLocal = local;
    v.material->onSample(ms, context);
    context.outgoingLocal = kept;
    ms.pair = pair;
    return first;
}

// A continuation of v's material sampled away from the light's own arrival, sent towards
// direction with its weights scaled by factor; dropped when it carries nothing.
void redirect(MaterialSample &s, const double3 &direction, float factor)
{
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
        s.weight[i] *= factor;
        s.weightReverse[i] *= factor;
    }
    s.direction = direction;
    s.marked = 0;
    if (!carriesWeight(s.weight) || !carriesWeight(s.weightReverse))
        s.pdf = 0.0;
}

} // namespace

bool turnedNormalContinuation(const NodeTree &v, const double3 &w, double pdf, MaterialSample &s)
{
    using namespace vecmath;
    if (!(pdf >= 1e-6) || !v.context || !v.material)
        return false;
    const CameraSideFrame side(v.material, v.context, w, v.facingNormal, v.incoming.direction);
    MaterialEvaluate lobes;
    lobes.radiancePath = true;
    v.material->onEvaluate(lobes, w, toDouble(v.facingNormal), *v.context);
    SpecF weight;
    double pdfReverse = 0.0;
    float smoothness = 0.0f;
    for (uint32_t i = 0; i < lobes.count; ++i) {
        const BsdfContribution &lobe = lobes.contributions[i];
        if (!(lobe.pdf >= 1e-6) || !lobe.context)
            continue;
        const float factor =
            diva::shadingNormalFactor(toDouble(lobe.context->frame.normal),
                                      toDouble(v.geometricNormal), v.incoming.direction, w);
        addScaled(weight, lobe.weight, float(lobe.pdf / pdf) * factor);
        pdfReverse += lobe.pdfReverse;
        smoothness = std::max(smoothness, lobe.smoothness);
    }
    if (!(pdfReverse >= 1e-6))
        return false;
    setShadedContinuation(s, v, w, pdf, pdfReverse, weight, smoothness);
    // Through the surface the path enters the far side's medium.
    if (!(dot(w, toDouble(v.facingNormal)) >= 1e-6))
        s.transmittedIor = v.context->iorOther;
    return carriesWeight(weight);
}

bool mirroredArrival(const NodeTree &v, double3 &below, double3 &local)
{
    using namespace vecmath;
    if (!v.context || !v.material || v.isMedium() || !v.material->cameraSideFrames ||
        !(v.material->highestSmoothness >= 0.55f))
        return false;
    const TangentFrame &frame = v.context->frame;
    const double3 facing = toDouble(v.facingNormal);
    const double3 ns = toDouble(frame.normal);
    const double3 from = mul(v.incoming.direction, -1.0);
    const double c = dot(from, facing);
    // The camera side mirrors into a direction above its shading surface.
    if (!(c >= 1e-6) || !(dot(from, ns) >= 1e-6) || !(dot(facing, ns) >= 1e-6))
        return false;
    below = sub(from, mul(facing, 2.0 * c));
    local = {dot(below, toDouble(frame.tangent)), dot(below, toDouble(frame.bitangent)),
             dot(below, ns)};
    // A camera sample about this frame never leaves below its shading surface.
    return local.z >= 1e-6;
}

uint32_t appendMirroredLobes(MaterialEvaluate &evaluation, const NodeTree &v, const double3 &w)
{
    using namespace vecmath;
    const uint32_t first = evaluation.count;
    if (!v.context || !v.material || v.isMedium() || !(v.material->highestSmoothness >= 0.55f))
        return first;
    const double3 facing = toDouble(v.facingNormal);
    const double3 ns = toDouble(v.context->frame.normal);
    const double c = dot(w, facing);
    // The sampler's own tests of a mirrored sample, and its sample about the shading normal.
    if (!(c >= 1e-6) || !(dot(w, ns) >= 1e-6) || !(dot(facing, ns) >= 1e-6))
        return first;
    const double3 below = sub(w, mul(facing, 2.0 * c));
    if (!(dot(below, ns) >= 1e-6))
        return first;
    // The sampler draws the direction about the shading normal alone: its density and value
    // there are the reflection's about that normal, which an evaluation refuses on the far side
    // of the side normal it is given.
    v.material->onEvaluate(evaluation, below, ns, *v.context);
    for (uint32_t k = first; k < evaluation.count; ++k) {
        BsdfContribution &lobe = evaluation.contributions[k];
        const float s = lobe.smoothness;
        // Only glossy samples are mirrored; rougher ones below the surface are dropped.
        if (!(lobe.pdf >= 1e-6) || !(s >= 0.55f)) {
            lobe.pdf = 0.0;
            continue;
        }
        const float scale = 1.0f - s > 0.15f ? s * 3.3333335f - 1.8333335f : 1.0f;
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
            lobe.weight[i] *= scale;
            lobe.weightReverse[i] *= scale;
        }
        if (!carriesWeight(lobe.weight) || !carriesWeight(lobe.weightReverse))
            lobe.pdf = 0.0;
    }
    return first;
}

void mirroredContinuations(const NodeTree &v, MaterialSamples &ms)
{
    using namespace vecmath;
    double3 below, local;
    if (!mirroredArrival(v, below, local))
        return;
    const TangentFrame frame = v.context->frame;
    const double3 facing = toDouble(v.facingNormal);
    const double3 ns = toDouble(frame.normal);
    const uint32_t first = sampleFrom(v, ms, local);
    const double3 arrival = mul(below, -1.0);
    const double3 ng = toDouble(v.geometricNormal);
    for (uint32_t k = first; k < ms.count; ++k) {
        MaterialSample &s = ms.samples[k];
        if (!(s.pdf >= 1e-6))
            continue;
        // Only glossy reflections are mirrored; rougher samples below the surface are dropped.
        if (s.smoothness == PassThrough || s.transmittedIor || !(s.smoothness >= 0.55f)) {
            s.pdf = 0.0;
            continue;
        }
        const double3 world = emittersampling::toWorld(frame, s.direction);
        // Where the mapped normal faces away from the new direction, the camera side arriving
        // from it shades another frame.
        if (!(dot(world, facing) >= 1e-6) || !(dot(world, ns) >= 1e-6)) {
            s.pdf = 0.0;
            continue;
        }
        const float scale =
            1.0f - s.smoothness > 0.15f ? s.smoothness * 3.3333335f - 1.8333335f : 1.0f;
        const float factor = scale * (s.smoothness > DeltaSmoothness
                                          ? diva::smoothShadingNormalFactor(ng, arrival, world)
                                          : diva::shadingNormalFactor(ns, ng, arrival, world));
        redirect(s, world, factor);
    }
}

void turnedMirroredContinuations(const NodeTree &v, MaterialSamples &ms)
{
    using namespace vecmath;
    MaterialContext &context = *v.context;
    const double3 facing = toDouble(v.facingNormal);
    const double3 from = mul(v.incoming.direction, -1.0);
    if (!(dot(from, facing) >= 1e-6))
        return;
    // The material drawn about the facing normal, from the light's arrival.
    const TangentFrame kept = context.frame;
    const double3 keptOutgoing = context.outgoingLocal;
    const TangentFrame about = TangentFrame::fromNormal(v.facingNormal);
    const double3 local{dot(from, toDouble(about.tangent)), dot(from, toDouble(about.bitangent)),
                        dot(from, facing)};
    const uint32_t first = ms.count;
    const double2 pair = ms.pair;
    if (ms.random)
        ms.pair = double2{ms.random->uniformDouble(), ms.random->uniformDouble()};
    context.frame = about;
    context.outgoingLocal = local;
    v.material->onSample(ms, context);
    context.frame = kept;
    context.outgoingLocal = keptOutgoing;
    ms.pair = pair;
    for (uint32_t k = first; k < ms.count; ++k) {
        MaterialSample &s = ms.samples[k];
        if (!(s.pdf >= 1e-6))
            continue;
        const double pdf = s.pdf;
        s.pdf = 0.0;
        if (s.smoothness == PassThrough || s.transmittedIor || !(s.smoothness >= 0.55f))
            continue;
        const double3 w = emittersampling::toWorld(about, s.direction);
        if (!(dot(w, facing) >= 1e-6))
            continue;
        const CameraSideFrame side(v.material, v.context, w, v.facingNormal, v.incoming.direction);
        if (!side.turned())
            continue;
        SpecF weight;
        double pdfReverse = 0.0;
        float smoothness = 0.0f;
        forMirroredLobes(v, w, [&](const BsdfContribution &lobe, float mirror) {
            addScaled(weight, lobe.weight, float(lobe.pdf / pdf) * mirror);
            pdfReverse += lobe.pdfReverse;
            smoothness = std::max(smoothness, lobe.smoothness);
        });
        if (!(pdfReverse >= 1e-6) || !carriesWeight(weight))
            continue;
        setShadedContinuation(s, v, w, pdf, pdfReverse, weight, smoothness);
    }
}

namespace {

// The camera side's smooth reflection of a camera direction wo about the normal it turns the
// mapped normal n to for wo.
double3 turnedReflection(const double3 &n, const double3 &wo, const double3 &facing)
{
    using namespace vecmath;
    const double3 m = CameraSideFrame::turnedNormal(n, wo, facing);
    return sub(mul(m, 2.0 * dot(m, wo)), wo);
}

// The solid-angle Jacobian of turnedReflection at wo: the turned normal follows the camera
// direction, so the reflection about it does not keep solid angle as a fixed mirror does.
double turnedReflectionJacobian(const double3 &n, const double3 &wo, const double3 &facing)
{
    using namespace vecmath;
    const double3 axis = std::fabs(wo.x) < 0.6 ? double3{1, 0, 0} : double3{0, 1, 0};
    const double3 e1 = normalize(cross(wo, axis));
    const double3 e2 = cross(wo, e1);
    constexpr double h = 1e-5;
    const auto at = [&](const double3 &step) {
        return turnedReflection(n, normalize(add(wo, step)), facing);
    };
    const double3 d1 = mul(sub(at(mul(e1, h)), at(mul(e1, -h))), 0.5 / h);
    const double3 d2 = mul(sub(at(mul(e2, h)), at(mul(e2, -h))), 0.5 / h);
    return length(cross(d1, d2));
}

// The camera direction wo whose turned smooth reflection is wi (turnedReflection), near -wi:
// the turned normal is all but perpendicular to wo, so the reflection all but reverses it, and
// wo = 2 (m.wo) m - wi converges from -wi in a few steps. False where it does not settle or
// the camera keeps the mapped normal there.
bool turnedCameraDirection(const double3 &n, const double3 &wi, const double3 &facing,
                           double3 &wo)
{
    using namespace vecmath;
    double3 w = mul(wi, -1.0);
    for (int i = 0; i < 24; ++i) {
        const double3 m = CameraSideFrame::turnedNormal(n, w, facing);
        const double3 next = normalize(sub(mul(m, 2.0 * dot(m, w)), wi));
        const double3 step = sub(next, w);
        w = next;
        if (dot(step, step) < 1e-26)
            break;
    }
    if (!(dot(w, facing) >= 1e-6) || !(dot(w, n) < 1e-6))
        return false;
    const double3 miss = sub(turnedReflection(n, w, facing), wi);
    wo = w;
    return dot(miss, miss) < 1e-16;
}

} // namespace

void turnedSmoothContinuations(const NodeTree &v, MaterialSamples &ms)
{
    using namespace vecmath;
    MaterialContext &context = *v.context;
    // In double at unit length: the solve below reads the camera's map to 1e-8.
    const double3 facing = normalize(toDouble(v.facingNormal));
    const double3 n = normalize(toDouble(context.frame.normal));
    const double3 from = normalize(mul(v.incoming.direction, -1.0));
    const double c = dot(from, facing);
    if (!(c >= 1e-6))
        return;
    const double3 ng = toDouble(v.geometricNormal);
    const double arrivalCosine = std::fabs(dot(ng, from));
    if (!(arrivalCosine >= 1e-6))
        return;
    // The camera's sample reached from either below the surface, mirrored into the light's
    // direction, or straight from it (a grazing camera direction and arrival).
    for (const bool mirrored : {true, false}) {
        const double3 wi = mirrored ? normalize(sub(from, mul(facing, 2.0 * c))) : from;
        double3 wo;
        if (!turnedCameraDirection(n, wi, facing, wo))
            continue;
        const CameraSideFrame side(v.material, v.context, wo, v.facingNormal,
                                   v.incoming.direction);
        if (!side.turned())
            continue;
        const TangentFrame &frame = context.frame;
        const double3 ns = toDouble(frame.normal);
        // The camera's own tests of its sample wi: it keeps one above the surface, and
        // mirrors one below it where the mirror image lies above its turned normal.
        const double below = dot(wi, facing);
        if (mirrored ? !(below <= -1e-6) || !(dot(from, ns) >= 1e-6) || !(dot(facing, ns) >= 1e-6)
                     : !(below >= 1e-6))
            continue;
        const double3 local{dot(wi, toDouble(frame.tangent)), dot(wi, toDouble(frame.bitangent)),
                            dot(wi, ns)};
        if (!(local.z >= 1e-6))
            continue;
        const double jacobian = turnedReflectionJacobian(n, wo, facing);
        if (!(jacobian >= 1e-3))
            continue;
        // Reflections keep solid angle but this one's normal follows the camera direction:
        // the light leaves towards wo with the cosine ratio of the arrival and the departure
        // on the surface, over the Jacobian of the camera's map.
        const float factor = float(std::fabs(dot(ng, wo)) / (arrivalCosine * jacobian));
        // Sampled from wi, the smooth lobe reflects into wo, as from wo into wi.
        for (uint32_t k = sampleFrom(v, ms, local); k < ms.count; ++k) {
            MaterialSample &s = ms.samples[k];
            if (!(s.pdf >= 1e-6))
                continue;
            const double3 world = emittersampling::toWorld(frame, s.direction);
            // Only the smooth lobe is a map of directions; the others' light the turned
            // continuations evaluate.
            if (s.smoothness == PassThrough || s.transmittedIor ||
                !(s.smoothness > DeltaSmoothness) || !(dot(world, wo) >= 1.0 - 1e-5)) {
                s.pdf = 0.0;
                continue;
            }
            redirect(s, wo, factor);
        }
    }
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

#pragma once

// The continuations of a path vertex, inline for the tracers' recursions, which sample every
// vertex they make (ImportanceNode::sample and RadianceNode::sample are this, out of line).

#include "renderer/materials/emitter.h"
#include "renderer/scene/vectormath.h"
#include "renderer/solvers/divaweights.h"
#include "renderer/solvers/pathvertex.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace qx::vantu {

// Whether the lanes of w, summed in order from the first, reach 1e-6. Sums of lanes that are
// all at least 0 never fall below a lane, so one lane of 1e-6 or more settles it without the
// ordered sum; anything else (small, negative or NaN lanes) is summed as before.
[[gnu::always_inline]] inline bool carriesWeight(const SpecF &w)
{
    static_assert(tracedWavelengthCount == 8, "two groups of four lanes");
    const __m128 low = _mm_loadu_ps(&w.values[0]), high = _mm_loadu_ps(&w.values[4]);
    const __m128 zero = _mm_setzero_ps(), least = _mm_set1_ps(1e-6f);
    const int nonNegative =
        _mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(low, zero), _mm_cmpge_ps(high, zero)));
    const int reaching =
        _mm_movemask_ps(_mm_or_ps(_mm_cmpge_ps(low, least), _mm_cmpge_ps(high, least)));
    if (nonNegative == 0xf && reaching != 0)
        return true;
    float sum = 0.0f;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        sum += w[i];
    return sum >= 1e-6f;
}

// A light path's continuation w, below the vertex's mapped normal but above its surface (or,
// through a transmitting surface, above the mapped normal but below the surface), shaded in
// the frame the camera side turns that normal to for w (CameraSideFrame), with density pdf;
// false when it carries nothing. Camera paths arriving from w shade the vertex, and the light
// side must reach w too.
bool turnedNormalContinuation(const NodeTree &v, const double3 &w, double pdf, MaterialSample &s);

// Whether a camera path leaving surface vertex v by a glossy sample below the surface would
// mirror it into the direction v's light came from; below is that sample's direction, local
// the same in v's shading frame.
bool mirroredArrival(const NodeTree &v, double3 &below, double3 &local);

// The lobes of v's material towards w for the light that a camera path arriving from w takes
// by mirroring (mirroredArrival), in v's current frame: add(lobe, factor) for each glossy lobe,
// factor being the mirror's scale times the shading-normal factor of the mirrored arrival.
// The context's outgoing direction is turned for the evaluation and put back.
template <class Add> void forMirroredLobes(const NodeTree &v, const double3 &w, Add &&add)
{
    using namespace vecmath;
    double3 below, local;
    if (!mirroredArrival(v, below, local))
        return;
    MaterialContext &context = *v.context;
    MaterialEvaluate lobes;
    lobes.count = 0;
    lobes.radiancePath = true;
    lobes.restricted = false;
    lobes.nearSpecularPath = false;
    const double3 kept = context.outgoingLocal;
    context.outgoingLocal = local;
    v.material->onEvaluate(lobes, w, toDouble(v.facingNormal), context);
    context.outgoingLocal = kept;
    const double3 arrival = mul(below, -1.0);
    for (uint32_t i = 0; i < lobes.count; ++i) {
        const BsdfContribution &lobe = lobes.contributions[i];
        const float s = lobe.smoothness;
        // Only glossy samples are mirrored; rougher ones below the surface are dropped.
        if (!(lobe.pdf >= 1e-6) || !(s >= 0.55f) || !carriesWeight(lobe.weight) ||
            !carriesWeight(lobe.weightReverse))
            continue;
        const float scale = 1.0f - s > 0.15f ? s * 3.3333335f - 1.8333335f : 1.0f;
        const double3 normal = toDouble((lobe.context ? lobe.context : &context)->frame.normal);
        add(lobe,
            scale * diva::shadingNormalFactor(normal, toDouble(v.geometricNormal), arrival, w));
    }
}

// Appends to the camera-side lobes of surface vertex v towards w (a light sample's direction,
// above v's surface) the glossy reflections that v's camera path mirrors into w
// (sampleVertex): drawn towards w's mirror image about the facing normal, below the surface,
// and scaled as the mirror scales them, each with the density its sample had. A light sample
// weighed against the hits of those samples must carry their light as well. Returns the index
// of the first lobe appended (the record's count when there is none).
uint32_t appendMirroredLobes(MaterialEvaluate &evaluation, const NodeTree &v, const double3 &w);

// Light tracing's continuations of light vertex v (appended to ms) for the light that camera
// paths reach by mirroring: a camera path leaving v towards the light's predecessor by a
// glossy sample that fell below the surface (a shading normal tilted from the surface's) was
// mirrored about the facing normal into that direction, scaled. They are sampled about that
// sample's direction, and come to nothing where the camera side would not mirror.
void mirroredContinuations(const NodeTree &v, MaterialSamples &ms);

// The same light where the camera path first turns the mapped normal towards itself: a camera
// path arriving from below the mapped normal shades v in a frame all but grazing its
// direction, whose glossy samples fall below the surface and are mirrored. Their light leaves
// about the light's mirror image in the surface, where v's material is sampled in the frame of
// its facing normal; a continuation counts only where the camera side turns the normal.
void turnedMirroredContinuations(const NodeTree &v, MaterialSamples &ms);

// The same light where v's lobe is smooth (a delta): the camera path's reflection about the
// normal it turned, mirrored where it fell below the surface, maps each camera direction onto
// one arrival; the light continues towards every camera direction that maps onto its own,
// with the adjoint's cosine ratio and the map's Jacobian, as the camera side weighs it.
void turnedSmoothContinuations(const NodeTree &v, MaterialSamples &ms);

// A light vertex whose mapped normal faces away from the light, which its material does not
// sample: its continuations about the surface normal, kept below the mapped normal.
inline void turnedFromFacingAway(const NodeTree &v, MaterialSamples &ms)
{
    using namespace vecmath;
    const double u1 = ms.pair.x, u2 = ms.pair.y;
    const double z = std::sqrt(1.0 - u1);
    if (!(z >= 1e-6))
        return;
    const double r = std::sqrt(u1);
    const double3 w = emittersampling::toWorld(
        TangentFrame::fromNormal(v.facingNormal),
        double3{r * std::cos(6.283185307179586 * u2), r * std::sin(6.283185307179586 * u2), z});
    if (dot(w, toDouble(v.context->frame.normal)) >= 1e-6)
        return;
    MaterialSample *s = ms.add();
    if (!s)
        return;
    if (!turnedNormalContinuation(v, w, z * 0.3183098861837907, *s))
        --ms.count;
    // Through a transmitting surface the direction opposite lies above the mapped normal and
    // below the surface, where the camera side arriving from it turns the reversed normal,
    // with the same density.
    if (!(v.material->scatteringKinds & ScatteringKind::Transmission))
        return;
    MaterialSample *through = ms.add();
    if (through && !turnedNormalContinuation(v, mul(w, -1.0), z * 0.3183098861837907, *through))
        --ms.count;
}

// Continuations of a vertex, for either side: the adjoint side corrects for shading normals
// instead of mirroring samples that fall on the wrong side.
[[gnu::always_inline]] inline void sampleVertex(const NodeTree &v, MaterialSamples &ms,
                                                bool adjoint)
{
    using namespace vecmath;
    MaterialContext *context = v.context;
    if (!context || !v.material)
        return;
    const float opacity = context->opacity;
    if (opacity < 1.0f && ms.random && ms.random->uniformDouble() >= double(opacity)) {
        MaterialSample *pass = ms.add();
        if (!pass)
            return;
        *pass = MaterialSample();
        pass->pdf = pass->pdfReverse = 1.0 - double(opacity);
        pass->weight = unitSpectrum();
        pass->weightReverse = unitSpectrum();
        pass->direction = v.incoming.direction;
        pass->transmittedIor = context->iorIncident;
        pass->indexWavelength = 255;
        pass->smoothness = PassThrough;
        pass->marked = 0;
        pass->context = context;
        return;
    }
    v.material->onSample(ms, *context);
    const TangentFrame &frame = context->frame;
    // On a light path a mapped normal the camera side may turn towards itself.
    const bool turns = adjoint && ms.cameraSideFrames && v.material->shadesPerCameraDirection();
    const double3 facing = toDouble(v.facingNormal);
    // Only the adjoint factor and a mirrored sample read the shading normal.
    const auto shadingNormal = [&frame] { return toDouble(frame.normal); };
    const bool transmits = turns && (v.material->scatteringKinds & ScatteringKind::Transmission);
    // The material's own samples; the ones appended after them are finished where made.
    const uint32_t sampled = ms.count;
    for (uint32_t k = 0; k < sampled; ++k) {
        MaterialSample &s = ms.samples[k];
        if (!(s.pdf >= 1e-6))
            continue;
        if (s.smoothness == PassThrough) {
            s.direction = v.incoming.direction;
        } else {
            double3 world = emittersampling::toWorld(frame, s.direction);
            double c = dot(world, facing);
            if (s.transmittedIor)
                c = -c;
            if (c >= 1e-6) {
                if (adjoint) {
                    // Veach 1997, eq. 5.20: the adjoint BSDF with shading normals, as the
                    // connections apply it. The departure cosine cancels against the one in the
                    // sample's weight: bounded as a whole, the factor darkened departures all
                    // but perpendicular to the shading normal. A delta reflection's weight has
                    // no such cosine, and it keeps |ns.w|: its factor is the ratio of the
                    // surface cosines alone (a refraction changes |ns.w|, and keeps the general
                    // factor).
                    const float factor =
                        s.smoothness > DeltaSmoothness && !s.transmittedIor
                            ? diva::smoothShadingNormalFactor(toDouble(v.geometricNormal),
                                                              v.incoming.direction, world)
                            : diva::shadingNormalFactor(shadingNormal(),
                                                        toDouble(v.geometricNormal),
                                                        v.incoming.direction, world);
                    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
                        s.weight[i] *= factor;
                        s.weightReverse[i] *= factor;
                    }
                }
            } else if (adjoint && c <= -1e-6 && !s.transmittedIor && turns) {
                // Below the surface, above the mapped normal: the direction through the
                // vertex's opposite lies above the surface and below the mapped normal, with
                // the same density, and no other sample goes there. Through a transmitting
                // surface the direction itself is one too: a camera path arriving from it
                // turns the reversed normal, and its transmission reaches the light's arrival.
                // No other sample goes there either (the material's transmissions lie below
                // the mapped normal), so both continuations take this sample's density.
                if (transmits) {
                    MaterialSample *through = ms.add();
                    if (through && turnedNormalContinuation(v, world, s.pdf, *through)) {
                        through->pdf *= double(opacity);
                        through->pdfReverse *= double(opacity);
                    } else if (through) {
                        ms.removeLast();
                    }
                }
                world = mul(world, -1.0);
                if (!turnedNormalContinuation(v, world, s.pdf, s)) {
                    s.pdf = 0.0;
                    continue;
                }
            } else if (adjoint || std::fabs(c) < 1e-6 || s.smoothness < 0.55f) {
                s.pdf = 0.0;
                continue;
            } else {
                // A smooth lobe bent below the surface by the shading normal: mirror it back.
                const double3 mirrored = sub(world, mul(facing, 2.0 * dot(world, facing)));
                const double3 ns = shadingNormal();
                if (!(dot(mirrored, ns) >= 1e-6 && dot(facing, ns) >= 1e-6)) {
                    s.pdf = 0.0;
                    continue;
                }
                world = mirrored;
                const float scale =
                    1.0f - s.smoothness > 0.15f ? s.smoothness * 3.3333335f - 1.8333335f : 1.0f;
                for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
                    s.weight[i] *= scale;
                    s.weightReverse[i] *= scale;
                }
                s.marked = 1;
            }
            s.direction = world;
        }
        if (!carriesWeight(s.weight) || !carriesWeight(s.weightReverse)) {
            s.pdf = 0.0;
            continue;
        }
        s.pdf *= double(opacity);
        s.pdfReverse *= double(opacity);
    }
    if (turns && ms.count == 0 && !(context->outgoingLocal.z >= 1e-6)) {
        turnedFromFacingAway(v, ms);
        for (uint32_t k = 0; k < ms.count; ++k) {
            ms.samples[k].pdf *= double(opacity);
            ms.samples[k].pdfReverse *= double(opacity);
        }
    }
    // Light tracing alone: the bidirectional weights leave the mirrored paths to the camera
    // side.
    if (adjoint && ms.cameraSideFrames && v.material->cameraSideFrames &&
        v.material->highestSmoothness >= 0.55f) {
        const uint32_t first = ms.count;
        mirroredContinuations(v, ms);
        if (turns) {
            turnedMirroredContinuations(v, ms);
            if (v.material->highestSmoothness > DeltaSmoothness)
                turnedSmoothContinuations(v, ms);
        }
        for (uint32_t k = first; k < ms.count; ++k) {
            ms.samples[k].pdf *= double(opacity);
            ms.samples[k].pdfReverse *= double(opacity);
        }
    }
}

} // namespace qx::vantu

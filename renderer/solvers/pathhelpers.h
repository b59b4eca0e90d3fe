#pragma once

// Small helpers every path evaluation uses: per-lane arithmetic on the traced wavelengths and
// what a path vertex says about itself.

#include "renderer/core/spectrum.h"
#include "renderer/scene/instance.h"
#include "renderer/solvers/pathvertex.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace qx::vantu {

// ---- Lanes of the traced wavelengths --------------------------------------------------------

inline float largestLane(const SpecF &s)
{
    float m = s[0];
    for (uint32_t i = 1; i < tracedWavelengthCount; ++i)
        m = std::max(m, s[i]);
    return m;
}

inline float laneSum(const SpecF &s)
{
    float sum = 0.0f;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        sum += s[i];
    return sum;
}

// Every sample's sum is tested: a lane is finite exactly when its exponent bits are not all
// set, so the eight lanes are tested at once.
inline bool finite(const SpecF &s)
{
    static_assert(tracedWavelengthCount == 8, "two groups of four lanes");
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    const __m128i low =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(&s.values[0])), exponent);
    const __m128i high =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(&s.values[4])), exponent);
    const __m128i full =
        _mm_or_si128(_mm_cmpeq_epi32(low, exponent), _mm_cmpeq_epi32(high, exponent));
    return _mm_movemask_epi8(full) == 0;
}

inline void scale(SpecF &s, float f)
{
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        s[i] *= f;
}

inline void multiply(SpecF &s, const SpecF &f)
{
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        s[i] *= f[i];
}

// s += value * f.
inline void addScaled(SpecF &s, const SpecF &value, float f)
{
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        s[i] += value[i] * f;
}

// ---- Path vertices --------------------------------------------------------------------------

inline bool isAperture(const NodeTree *v)
{
    return v && v->kind == VertexKind::Aperture;
}

// The vertex the path came from.
inline const NodeTree *predecessor(const NodeTree &v)
{
    return v.incoming.origin().parent;
}

// Whether path tracing lights v by sampling an emitter: not at a point in a chromatic medium,
// whose lanes are chosen by the light carried. Paths that reach an emitter from such a point
// have no direct-lighting strategy to share their weight with.
inline bool litDirectly(const NodeTree &v)
{
    return !(v.isMedium() && v.incoming.mediumKind == 2);
}

// Whether a light sample taken at v carries the light of a hit on an emitter that v's event of
// smoothness s leads to: v samples emitters and the event is no delta event, whose lobe no
// light sample evaluates. Where none does, a hit through a scattering medium is the only
// strategy for that light.
inline bool lightSampleCovers(const NodeTree &v, float s)
{
    return litDirectly(v) && std::fabs(s) <= DeltaSmoothness;
}

// Whether a hit on an emitter that u's event of smoothness s leads to is the only strategy for
// its light: no light sample is taken for it at the camera, at a chromatic medium's points or
// by a delta event. Such a hit carries light reached through a scattering medium.
inline bool onlyHitCarries(const NodeTree *u, float s)
{
    return u && (isAperture(u) || !lightSampleCovers(*u, s));
}

// Whether the shadow ray of a point in a physical medium, which the path left for surface
// vertex v, passes v's surface: only where the indices on both sides match (at the lane a
// shadow ray's crossing compares), else the surface refracts and no straight ray crosses it.
// Only where it passes does that point's light sample carry the light v's own light sample
// and v's hits on emitters would: elsewhere they are the only strategies that find it.
inline bool mediumPointSeesThrough(const NodeTree &v)
{
    const MaterialContext *context = v.context;
    if (!context || !context->iorIncident || !context->iorOther)
        return true;
    const uint32_t hero = MaterialContext::heroLane();
    return std::fabs((*context->iorIncident)[hero] - (*context->iorOther)[hero]) <= 1e-6f;
}

// Whether surface vertex v, reached from from, leaves its light to the point of a physical
// medium it was reached from: the path arrived in that medium, and the point's shadow ray
// passes v's surface (mediumPointSeesThrough), so that the point's light sample takes what v's
// own light sample and its hits on emitters would, and on a light path the point's strategies
// take v's join to the camera. Direct lighting, the camera path's hits and the joins to the
// camera all ask this, and the uniform weights count none of those strategies where it holds.
inline bool leftToMediumPoint(const NodeTree &v, const NodeTree *from)
{
    return !v.isMedium() && from && from->isMedium() && v.incoming.mediumKind == 1 &&
           mediumPointSeesThrough(v);
}

inline const Emitter *emitterOf(const NodeTree &v)
{
    return v.material && v.material->isEmitter ? static_cast<const Emitter *>(v.material) : nullptr;
}

// The impact record of a vertex, as the emitters and the density of direct lighting read it.
inline Impact impactOf(const NodeTree &v)
{
    Impact impact;
    impact.t = v.distance;
    impact.geometricNormal = v.hitNormal;
    impact.uv = v.surfaceUv;
    impact.element = v.primitive;
    impact.instance = v.instanceIndex;
    return impact;
}

inline bool castsShadows(const NodeTree &v)
{
    return !v.instance || (v.instance->renderFlags & RenderFlag::CastShadows);
}

// The fewest camera vertices (aperture included) of a strategy that makes the camera path up to
// x as it stands: a strategy may end its camera side at a vertex whose continuations are marked,
// as x's light sample and its connections to light vertices do, but no sooner (that vertex would
// be a light path's); past a mirrored sample it must go on to the vertex the sample reached,
// since no connection evaluates the mirrored lobes. The uniform weights count the strategies from
// there on: counted from the aperture, the hits from a vertex whose mapped normal the camera side
// turned took 1/k while its light sample took 1/2, and no light path made the rest.
inline int32_t fewestCameraVertices(const NodeTree &x)
{
    for (const NodeTree *v = &x;;) {
        const NodeBranch &b = v->incoming.origin();
        const NodeTree *p = b.parent;
        if (!p)
            return 1;
        if (b.flags & BranchFlag::Mirrored)
            return p->depth + 1;
        if (b.flags & BranchFlag::Marked)
            return p->depth;
        v = p;
    }
}

// Whether the camera path marks every continuation out of surface vertex v (BranchFlag::Marked):
// no light path makes v as the camera side does, for v lies on the render scene's fixed first
// instance, which light paths never meet, or the camera side turned its mapped normal, which a
// light path, whose evaluations refuse the side below that normal, cannot; or v casts no
// shadows, whose light sample sees the light unshadowed and whose paths go on only to a light:
// bidirectional paths leave it to the camera side (lightPathUnshadowed).
inline bool marksContinuations(const NodeTree &v)
{
    return !v.isMedium() &&
           (v.instanceIndex == 0 || (v.context && (v.context->flags & MaterialFlag::NormalBent)) ||
            !castsShadows(v));
}

// Whether light subpath's vertex l or one before it casts no shadows: no strategy but the
// camera path's hit and light sample makes a path through such a vertex as path tracing does,
// and bidirectional rendering weighs its light vertices 0. (Joined to the camera and connected
// as well, they made the box with a sphere that casts no shadows 24 % bright.)
inline bool lightPathUnshadowed(const NodeTree &l)
{
    for (const NodeTree *v = &l; v && v->depth > 1; v = predecessor(*v))
        if (!v->isMedium() && !castsShadows(*v))
            return true;
    return false;
}

// fewestCameraVertices for a strategy whose camera side ends at x, leaving it by a connection.
inline int32_t fewestCameraVerticesEndingAt(const NodeTree &x)
{
    return marksContinuations(x) ? x.depth : fewestCameraVertices(x);
}

// Whether a connection can end at a vertex whose event there has smoothness s: no evaluation
// sees the lobe of a delta event (a mirror's, smooth glass's).
inline bool connectable(float s)
{
    return std::fabs(s) <= DeltaSmoothness;
}

// Whether the path reaches surface vertex m straight from from, a point of the physical medium
// m lies in, so that m's light sample and hits on emitters, on a camera path that comes from
// from, and its join to the camera, on a light path that comes from from, are left to from
// (leftToMediumPoint). From is the next vertex of m's subpath, or the other subpath's end of
// a connection to m where connected, which reaches m in the medium m's own subpath reached
// it in.
inline bool reachedStraightFromMediumPoint(const NodeTree &m, const NodeTree *from, bool connected)
{
    if (!from || !from->isMedium() || m.isMedium() || !mediumPointSeesThrough(m))
        return false;
    return connected ? from->incoming.mediumKind == 1 && m.incoming.mediumKind == 1
                     : from->incoming.parent == &m && from->incoming.mediumKind == 1;
}

// Whether the path goes on from surface vertex q, which lies in a physical medium whose points
// see through its surface (mediumPointSeesThrough), straight to a point of that medium
// (beyond) as its next vertex: a light path that leaves that point for q makes q a vertex
// just past it, which bidirectional rendering does not join to the camera
// (connectLightVertexToLens leaves it to the point's own strategies).
inline bool entersMediumPointAt(const NodeTree &q, const NodeTree *beyond)
{
    if (!beyond || !beyond->isMedium() || q.isMedium())
        return false;
    // The step that leaves q: pass-through vertices may lie between it and beyond.
    const NodeBranch *step = &beyond->incoming;
    while (step->parent && step->parent != &q)
        step = &step->parent->incoming;
    return step->parent == &q && step->mediumKind == 1 && mediumPointSeesThrough(q);
}

// How many strategies of the uniform weights split the camera path up to x (x's event of
// smoothness s) by a connection on it whose camera side keeps at least fewest vertices: an
// edge (p, q) at both of whose events a connection can end, and light tracing's join of q to
// the aperture, where the camera takes light paths, q is no point in a medium and the path
// does not go on from q to a point of the medium q lies in (entersMediumPointAt; for x, the
// vertex next the strategy joins it to, the light end of a connection). The
// multiple-importance walks give every other split no density: counted all the same, the
// strategies that cannot make a path through a mirror or smooth glass took their shares of
// it (bidirectional paths read a smooth glass sphere in the box 29 % dark), and the join of a
// surface inside a fog, which bidirectional rendering leaves to the fog's points, took its
// share of every path from there into the fog.
inline int32_t cameraSplits(const NodeTree &x, float s, int32_t fewest, bool joinsCamera,
                            const NodeTree *next = nullptr)
{
    int32_t n = 0;
    const NodeTree *q = &x;
    const NodeTree *beyond = nullptr;
    for (float sq = s;;) {
        const NodeBranch &b = q->incoming.origin();
        const NodeTree *p = b.parent;
        if (!p || p->depth < fewest)
            return n;
        if (isAperture(p))
            return n + (joinsCamera && connectable(sq) && !q->isMedium() &&
                                !(beyond ? entersMediumPointAt(*q, beyond)
                                         : reachedStraightFromMediumPoint(*q, next, true))
                            ? 1
                            : 0);
        if (connectable(sq) && connectable(b.smoothness))
            ++n;
        beyond = q;
        q = p;
        sq = b.smoothness;
    }
}

// How many of a vertex's sampled continuations a path follows: all of them, the tree's
// nested-dielectric stack saved first (saved) so that each starts from it, or only the first
// when no snapshot is left (a ninth branching vertex on one path), since the later ones would
// start from the stack the first one left.
template <class Tree> uint32_t continuations(Tree &tree, uint32_t sampleCount, bool &saved)
{
    saved = sampleCount >= 2 && tree.save();
    return sampleCount >= 2 && !saved ? 1 : sampleCount;
}

} // namespace qx::vantu

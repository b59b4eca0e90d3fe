#pragma once

// What the production tracer's units share about the vertices of its subpaths.

#include "renderer/materials/bsdf.h"
#include "renderer/solvers/divaweights.h"
#include "renderer/solvers/pathhelpers.h"
#include "renderer/solvers/pathvertex.h"
#include "renderer/solvers/subpathtracing.h"

namespace qx::vantu {

// The emitter vertex a light subpath starts at.
inline bool isLightStart(const NodeTree *v)
{
    return v && v->kind == VertexKind::Emitter && v->depth == 1;
}

inline bool hasArea(const NodeTree &y)
{
    return y.instance && y.instance->intersector && !y.instance->intersector->onIsAreaZero();
}

// How many strategies of the uniform weights split the light path up to l (l's event of
// smoothness s) on it, as the multiple-importance walk towards the emitter finds them: an
// edge at both of whose events a connection can end, the light sample from the first vertex
// where it evaluates that vertex's event, and the camera path's hit from there where the light
// has an area and no light sample carries what the segment scatters; neither where the camera
// side reaches that vertex, a surface in a fog, from a point of the fog, which takes its light
// (beyond: the camera end of the connection to l, null for light tracing's join). Counted
// there, they took their shares of the paths of a surface inside a fog ball that are made by
// connections alone.
inline int32_t lightSplits(const NodeTree &l, float s, const NodeTree *beyond)
{
    int32_t n = 0;
    const NodeTree *m = &l;
    const NodeTree *after = beyond;
    for (float sm = s;;) {
        const NodeBranch &arriving = m->incoming.origin();
        const NodeTree *y = arriving.parent;
        if (!y)
            return n;
        if (isLightStart(y)) {
            if (reachedStraightFromMediumPoint(*m, after, m == &l))
                return n;
            const bool sampled = lightSampleCovers(*m, sm);
            return n + (sampled ? 1 : 0) + (hasArea(*y) && (!arriving.sigmaS || !sampled) ? 1 : 0);
        }
        if (connectable(sm) && connectable(arriving.smoothness))
            ++n;
        after = m;
        m = y;
        sm = arriving.smoothness;
    }
}

// The uniform weights' counts of the strategies that make a path: each strategy that makes it
// counts the same ones, so that their shares sum to one.

// A camera path's hit on emitter point v: the hit, the light sample at its predecessor u where
// that evaluates u's event, and bidirectionally the splits of the camera path before u.
inline int32_t uniformHitStrategies(const NodeTree &v, bool bidirectional, bool joinsCamera)
{
    const NodeBranch &B = v.incoming.origin();
    const NodeTree &u = *B.parent;
    return 1 + (lightSampleCovers(u, B.smoothness) ? 1 : 0) +
           (bidirectional ? cameraSplits(u, B.smoothness, fewestCameraVertices(v), joinsCamera)
                          : 0);
}

// The light sample at camera vertex v by its lobe of smoothness s: the sample, the hit that
// continues by that lobe where one carries the light (hit), and the splits of the camera path.
inline int32_t uniformLightSampleStrategies(const NodeTree &v, float s, bool hit, bool joinsCamera)
{
    return 1 + (hit ? 1 : 0) + cameraSplits(v, s, fewestCameraVerticesEndingAt(v), joinsCamera);
}

// The connection of camera vertex c (its lobe's smoothness sc) with light vertex l (sl).
inline int32_t uniformConnectionStrategies(const NodeTree &c, float sc, const NodeTree &l, float sl,
                                           bool joinsCamera)
{
    return 1 + cameraSplits(c, sc, fewestCameraVerticesEndingAt(c), joinsCamera, &l) +
           lightSplits(l, sl, &c);
}

// Light tracing's join of light vertex l (its lobe towards the camera of smoothness s).
inline int32_t uniformLightTracingStrategies(const NodeTree &l, float s)
{
    return 1 + lightSplits(l, s, nullptr);
}

// Light vertex l with what its connections read of its path back to the emitter formed
// (NodeTree::backFormed).
const NodeTree &withLightBack(const NodeTree &l);

// The branch a lobe of a connection would have been: the reverse data and smoothness of the
// event at its vertex and the direction it leaves that vertex by towards the connection's
// other end, for the walks over the remaining strategies.
inline NodeBranch lobeBranch(const BsdfContribution &lobe, const double3 &direction = {})
{
    NodeBranch b;
    b.direction = direction;
    b.smoothness = lobe.smoothness;
    b.weightReverse = lobe.weightReverse;
    b.pdfReverse = lobe.pdfReverse;
    b.weight = lobe.weight;
    b.pdfForward = lobe.pdf;
    return b;
}

// The probability with which a subpath goes on from v by an event of weight w after n counted
// bounces with smoothness product sp, as the tracers sample it: a point in a medium by its
// medium's survival alone (always in a physical medium, whose phase sample's weight carries the
// albedo; by the largest albedo in a chromatic one), a surface by the roulette of its
// continuations.
inline double continuationAt(const NodeTree &v, const SpecF &w, unsigned n, float sp,
                             bool lightSide)
{
    return v.isMedium() ? double(mediumSurvival(v.incoming))
                        : diva::continuationProbability(w, n, sp, lightSide);
}

} // namespace qx::vantu

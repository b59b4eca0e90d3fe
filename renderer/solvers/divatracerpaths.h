#pragma once

// What the production tracer's units share about the vertices of its subpaths.

#include "renderer/materials/bsdf.h"
#include "renderer/solvers/divaweights.h"
#include "renderer/solvers/pathvertex.h"
#include "renderer/solvers/subpathtracing.h"

namespace qx::vantu {

// The emitter vertex a light subpath starts at.
inline bool isLightStart(const NodeTree *v)
{
    return v && v->kind == VertexKind::Emitter && v->depth == 1;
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

#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/pathstorage.h"
#include "renderer/core/spectrum.h"
#include "renderer/materials/material.h"
#include "renderer/scene/intersector.h"
#include "renderer/solvers/pathvertex.h"

#include <cstdint>

namespace qx::vantu {

class Camera;
struct EmitterSample;
struct TracingScene;

// The media a shadow ray crosses: one medium record per crossed surface (with the values of a
// dielectric's medium read at that crossing, which the record may point to), the nested stack
// of the walk and the transmittance found; startBranch is the medium outside every dielectric.
using ConnectionVisibility = VisibilityPath<ReturnedMedium, NestedDeferred, NestedBranch, SpecF>;

// A shadow ray with its bounds: no Ray, since most are answered without 1/direction.z (only a
// ground plane and a walk past surfaces read it, and form it then).
struct ShadowRay {
    // Where every connection starts its shadow ray: the smallest normal float.
    static constexpr double Start = 1.1754943508222875e-38;

    double3 origin;
    double3 direction;
    double tmin = 0.0;
    double tmax = 0.0;
    // A connection's media run from vertex to vertex, not between the points its ends were
    // moved to off their surfaces (some 15 micrometres, a mean free path of a thick fog): lead
    // is how far before the origin, along the ray, the first stretch starts at the near
    // vertex, and reach the distance to the far vertex, which the search stops short of (0: at
    // tmax). Cut at the moved points, connections from a surface in a thick fog left out a
    // layer at each end and came out bright.
    double lead = 0.0;
    double reach = 0.0;

    // Where the medium of the last stretch ends.
    double farEnd() const { return reach > tmax && tmax < 1e23 ? reach : tmax; }
};

// Multiplies shading by what the light subpath behind light vertex l carries as the camera
// path that reaches l with smoothness product sp past l's event shades it. A camera path is
// near-specular as long as its events are (a near-mirror seen first, then the next vertex),
// and shades every vertex it reaches so as one seen first, which the light subpath, sampling
// without knowing the camera's side, did not: a rough conductor's energy compensation reads
// another table there. The ratio of the two shadings of each such vertex's sampled event (its
// weight; both tables give the same densities) puts that right. Nothing changes behind an
// event that ends the near-specular stretch.
void shadeBehindAsSeenFirst(SpecF &shading, const NodeTree &l, float sp);

// A straight segment joining two path ends, with the material evaluations at them.
struct TreeConnection {
    enum Type : uint32_t { DirectLighting = 0, DirectToAperture = 1, Indirect = 2 };

    // The segment from pFrom to pTo and its shadow ray, 64 float steps short of a far end on a
    // surface (one short of a point in a medium, whose normal is zero);
    // the near end is moved off its surface only when offsetFrom > 0. With requireFacing the
    // far end must face the near one.
    bool connect(const double3 &pFrom, float3 nFrom, double offsetFrom, const double3 &pTo,
                 float3 nTo, bool requireFacing);
    // A camera vertex to a point sampled on an emitter.
    bool connectDL(const TracingScene &scene, const ImportanceNode &v, const EmitterSample &es);
    void evaluateDL();
    // generateEmitterSampleForDL, connectDL and evaluateDL in one call: false where the
    // sample or the connection fails.
    bool lightSampleDL(const TracingScene &scene, EmitterSample &es, double u, double2 uv,
                       const ImportanceNode &v, uint64_t emitterMask);
    // A light vertex to a point on the camera aperture.
    bool connectDA(const Camera &camera, const RadianceNode &v, const double3 &aperturePoint);
    // A camera vertex to a light vertex.
    bool connectIndirect(const ImportanceNode &a, const RadianceNode &b);
    void evaluateIndirect();
    // Walks the shadow ray through surfaces that let shadows pass and through media; false
    // when blocked. path.transmittance receives what passes.
    bool checkVisibility(ConnectionVisibility &path, const Scene &scene,
                         const ImportanceTree *tree) const;

    ShadowRay ray;
    double3 direction;
    double length = 0.0;
    double inverseLengthSquared = 0.0;
    double cosineFrom = 0.0;
    const ImportanceNode *from = nullptr;
    MaterialEvaluate fromEvaluation;
    // Whether a light sample's lobes include those by which the camera vertex mirrors a glossy
    // sample into its direction (appendMirroredLobes), set by the solver that weighs the hits
    // of such samples against light samples; the index of the first of them in fromEvaluation
    // (its capacity when there is none).
    bool mirroredLobes = false;
    uint32_t firstMirrored = MaterialEvaluate::Capacity;
    double cosineTo = 0.0;
    const RadianceNode *to = nullptr;
    const EmitterSample *emitterSample = nullptr;
    MaterialEvaluate toEvaluation;
    // The light vertex as the camera paths that reach it by a lobe of the camera vertex
    // that keeps them near-specular shade it: seen first (a first hit on a near-mirror
    // followed by a rough conductor), which reads the conductor's other table. Evaluated only
    // where some camera lobe keeps the path near-specular (towardsSeenFirst).
    MaterialEvaluate toSeenFirstEvaluation;
    bool towardsSeenFirst = false;
    // The light vertex's lobes for a camera lobe of fromEvaluation.
    const MaterialEvaluate &lightLobesFor(const BsdfContribution &cameraLobe) const
    {
        return towardsSeenFirst &&
                       nearSpecularProduct(combineSmoothness(from->smoothnessProduct,
                                                             cameraLobe.smoothness))
                   ? toSeenFirstEvaluation
                   : toEvaluation;
    }
    // The weight of light lobe lightLobe of toEvaluation with the light subpath behind the
    // light vertex l shaded as the camera path that joins it by a camera lobe of smoothness
    // cameraSmoothness, from a vertex of smoothness product cameraProduct, would shade it
    // (shadeBehindAsSeenFirst): the lobe's own weight unless that path stays near-specular past l.
    const SpecF &shadedBehind(const BsdfContribution &lightLobe, float cameraProduct,
                              float cameraSmoothness, const NodeTree &l)
    {
        if (!towardsSeenFirst)
            return lightLobe.weight;
        const float past = combineSmoothness(combineSmoothness(cameraProduct, cameraSmoothness),
                                             lightLobe.smoothness);
        if (!nearSpecularProduct(past))
            return lightLobe.weight;
        behindWeight = lightLobe.weight;
        shadeBehindAsSeenFirst(behindWeight, l, past);
        return behindWeight;
    }
    SpecF behindWeight;
    float2 rasterPosition;
    uint32_t type = DirectLighting;
};

// Adds the phase function of the medium that medium vertex v lies in, for the direction
// leaving it, to evaluation.
void evaluatePhase(MaterialEvaluate &evaluation, const NodeTree &v, const double3 &direction);

// Picks an emitter and a point on it for the direct lighting of v: with at most 16 emitters
// among those in emitterMask that can light v, else among all. False when none can (es then
// holds no usable sample).
bool generateEmitterSampleForDL(const TracingScene &scene, EmitterSample &es, double u, double2 uv,
                                const ImportanceNode &v, uint64_t emitterMask);
// The area density with which generateEmitterSampleForDL picks lightPoint on the hit emitter;
// backSide when v is lit from behind its facing normal.
double pdfEmitterAreaSampleDL(const TracingScene &scene, const NodeTree &v, const Impact &hit,
                              double3 lightPoint, bool backSide, uint64_t emitterMask);
// The backSide with which pdfEmitterAreaSampleDL gives the density of camera vertex u's light
// sample towards an emitter in direction: from behind where the emitter lies behind u's facing
// normal, except on a surface that only transmits (a random walk's boundary), whose light
// samples all come from behind and are asked from its facing side.
bool lightSampleBackSide(const NodeTree &u, const double3 &direction);

} // namespace qx::vantu

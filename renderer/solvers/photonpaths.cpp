// The photon-mapping solver's subpaths: light paths that store photons and splat onto the
// lens, camera paths evaluated by emitter hits, direct light, connections to the light path
// and merging with the previous step's photons, all weighted by vertex connection and merging
// (Georgiev et al. 2012) with the power heuristic, or with "disableMis" alike (misPower).
#include "renderer/solvers/photonmapping.h"

#include "renderer/cameras/camera.h"
#include "renderer/environment/atmosphere.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/vectormath.h"
#include "renderer/solvers/divaloop.h"
#include "renderer/solvers/divatracer.h"
#include "renderer/solvers/divaweights.h"
#include "renderer/solvers/lensconnection.h"
#include "renderer/solvers/pathhelpers.h"
#include "renderer/solvers/subpathtracing.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace qx::vantu::rudevova {

using namespace vecmath;

namespace {

float3 shadingNormal(const NodeTree &v)
{
    return v.context ? v.context->frame.normal : v.geometricNormal;
}

// The cosine that turns the density of the arriving direction into one over the surface's
// area: the geometric normal's, as every connection and light sample takes it; 1 in a medium,
// which has no surface. (A mapped normal's misstated it, and the techniques' weights no longer
// summed to one.)
double arrivalCosine(const NodeTree &v)
{
    return v.isMedium() ? 1.0 : dot(toDouble(v.geometricNormal), v.incoming.direction);
}

// The adjoint correction of a photon's arrival at a vertex shaded about ns: the photons'
// density over the surface counts their flux by the geometric cosine, the vertex's lobe
// scatters by the shading cosine. Unclamped, as a light vertex's arrival is
// (diva::shadingNormalFactor); 0 for a photon that arrives along the surface.
double photonArrivalRatio(double shadingCosine, double geometricCosine)
{
    const double ratio = geometricCosine > 0.0 ? shadingCosine / geometricCosine : 0.0;
    return std::isfinite(ratio) ? ratio : 0.0;
}

double3 toLocal(const TangentFrame &frame, const double3 &d)
{
    return {dot(toDouble(frame.tangent), d), dot(toDouble(frame.bitangent), d),
            dot(toDouble(frame.normal), d)};
}

// A surface that transmits and neither reflects nor refracts (a random walk's boundary): a
// light sample asks its context from which side light gets in.
bool onlyTransmits(const NodeTree &v)
{
    return !v.isMedium() && v.material &&
           !(v.material->scatteringKinds &
             (ScatteringKind::Reflection | ScatteringKind::Refraction));
}

bool hasArea(const Instance *instance)
{
    return instance && instance->intersector && !instance->intersector->onIsAreaZero();
}

// What an emitter with diffuse and specular multipliers delivers to an event of smoothness s.
float reception(const Emitter &emitter, float s)
{
    return diva::receptionFactor(s, emitter.diffuseFraction, emitter.specularFraction);
}

// Photon quantities are floats: huge ratios saturate instead of overflowing.
float saturated(double x)
{
    return float(std::min(x, double(FLT_MAX)));
}

// The index of a vertex in its tree's store; the store never moves while a sample is traced.
template <class Tree, class Node> uint32_t indexOf(const Tree &tree, const Node &v)
{
    return uint32_t(&v - &tree.at(0));
}

} // namespace

float Rudevova::bounceFadeOf(const ControlBounces &counters) const
{
    return diva::bounceFade(diva::bounceExcess(counters, float(parameters.bouncesDiffuse),
                                               float(parameters.bouncesSpecular)));
}

float Rudevova::joinedFadeOf(const ControlBounces &camera, float cameraEvent, float lightEvent,
                             const ControlBounces &light) const
{
    ControlBounces counters = camera;
    counters.update(cameraEvent);
    counters.update(lightEvent);
    counters.rough += light.rough;
    counters.smooth += light.smooth;
    return bounceFadeOf(counters);
}

double Rudevova::simpleLightWeight() const
{
    if (uniqueUnion && disableMis)
        return 1.0;
    if (pathMode != 4)
        return 0.0;
    return -1.0;
}

bool Rudevova::twoTechniques(const NodeTree &v) const
{
    if (v.isMedium())
        return true;
    if ((v.context && (v.context->flags & MaterialFlag::NormalBent)) || !castsShadows(v))
        return true;
    return v.instance && tracing.infinitelyDistant(v.instance->intersector);
}

bool Rudevova::lightVertexCounts(const RadianceNode &l) const
{
    return !l.isMedium() && castsShadows(l) && !(l.depth == 2 && twoTechniques(l));
}

bool Rudevova::cameraOnlyAllowed(int32_t depth) const
{
    return !uniqueUnion || (depth == depthImportanceContribution && depthRadianceContribution == 0);
}

bool Rudevova::directAllowed(int32_t depth) const
{
    return !uniqueUnion || (depth == depthImportanceContribution && depthRadianceContribution == 1);
}

bool Rudevova::connectionAllowed(int32_t cameraDepth, int32_t lightDepth) const
{
    return !uniqueUnion || (cameraDepth == depthImportanceContribution &&
                            lightDepth == depthRadianceContribution);
}

// ---------------------------------------------------------------------------------------------
// Light subpaths

void Rudevova::traceRadiance(RudevovaThread &t, RadianceNode &from, const MisTriple &leaving,
                             const double3 *origin) const
{
    RadianceTree &tree = t.radianceTree;
    RadianceNode *v =
        qx::vantu::traceRadiance(tracing, tree, from, t.pathRandom, t.nodeBranch, origin);
    if (!v || v->depth < 0)
        return;
    MisTriple m = leaving;
    misArrive(m, v->distance, arrivalCosine(*v), countsTechniques());
    const RadianceNode &root = tree.at(0);
    if (v->depth == 2 && tracing.emitterCount > 0) {
        // The density with which a camera path ending here would have picked the light point
        // by direct lighting.
        Impact hit;
        hit.t = v->distance;
        hit.geometricNormal = root.geometricNormal;
        hit.uv = root.surfaceUv;
        hit.element = root.primitive;
        hit.instance = root.instanceIndex;
        // That camera vertex lies on the light's side, except on a surface that only
        // transmits, which it reaches from the far side and sees the light behind it. (Taken
        // from the light's side there, the density was 0: merges, connections and the hits
        // after such a surface left direct light out of their weights, and a subsurface
        // sphere came out 70 % bright.)
        const double3 toLight = mul(v->incoming.direction, -1.0);
        const bool backSide = !v->isMedium() && ((dot(toDouble(v->facingNormal), toLight) < 0.0) !=
                                                 onlyTransmits(*v));
        const double q =
            pdfEmitterAreaSampleDL(tracing, *v, hit, root.position, backSide, ~0ull);
        m.dVCM *= power(q);
    }
    t.lightTriples[indexOf(tree, *v)] = m;
    if (!v->material || !v->context || !lightVertexCounts(*v))
        return;

    if (storePhotons && !(v->material->lowestSmoothness > photonSmoothnessLimit) &&
        !t.photonsLost) {
        Photon &photon = t.photonBuffer.add();
        if (t.photonBuffer.empty()) {
            t.photonsLost = true;
        } else {
            PhotonPayload &p = photon.payload;
            for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
                p.power[i] = v->throughput[i];
            const double3 &d = v->incoming.direction;
            p.direction[0] = float(-d.x);
            p.direction[1] = float(-d.y);
            p.direction[2] = float(-d.z);
            p.normal[0] = v->geometricNormal.x;
            p.normal[1] = v->geometricNormal.y;
            p.normal[2] = v->geometricNormal.z;
            p.dVCM = saturated(m.dVCM);
            p.dVC = saturated(m.dVC);
            p.dVM = saturated(m.dVM);
            p.bounces = v->incoming.bounces;
            p.depth = uint16_t(v->depth - 1);
            const Emitter *source = emitterOf(root);
            p.exposureFree = source && (source->emitterFlags & EmitterFlag::SourceColor);
            p.unused = 0;
            photon.position = toFloat(v->position);
        }
    }

    MaterialSamples ms;
    const double first = t.pathRandom.uniformDouble();
    ms.pair = {first, t.pathRandom.uniformDouble()};
    ms.random = &t.pathRandom;
    ms.radiancePath = true;
    ms.nearSpecularPath = false;
    v->material->onExtendedImpact(ms, *v->context);
    v->sample(ms);
    bool saved = false;
    const uint32_t count = continuations(tree, ms.count, saved);
    const Emitter *emitter = emitterOf(root);
    const bool multipliers = v->depth == 2 && emitter &&
                             (emitter->emitterFlags & EmitterFlag::DiffuseSpecularFilter);
    const NestedBranch *record = v->incoming.nested ? v->incoming.nested : &v->incoming;
    for (uint32_t k = 0; k < count; ++k) {
        MaterialSample &sample = ms.samples[k];
        const float s = sample.smoothness;
        if (!(sample.pdf >= 1e-6) || !(s == PassThrough || uint32_t(v->depth + 1) < maxPathDepth))
            continue;
        ControlBounces bounces = v->incoming.bounces;
        bounces.update(s);
        // Counts only grow along a path: past this, nothing the path makes is counted.
        if (bounceLimited() && !(bounceFadeOf(bounces) > 0.0f))
            continue;
        // Roulette at every light vertex, the first hit included: the weights take R as the
        // probability with which a light path follows any direction it could sample, so a
        // light path that followed some with certainty would be counted too often.
        const double b = double(continuationEstimate(sample.weight));
        if (t.pathRandom.uniformDouble() >= b)
            continue;
        const NestedBranch *nested =
            nestedBranchForSample(tree, *v, sample, record, *tracing.scene);
        if (multipliers && s != PassThrough) {
            const float h = smoothProbability(s);
            const float f = (1.0f - h) * emitter->diffuseFraction + h * emitter->specularFraction;
            for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
                sample.weight[i] *= f;
        }
        // A pass-through is no event: the vertex beyond it arrives from the last one that
        // scattered, over the whole distance from there, as if this surface were not there.
        MisTriple next = s == PassThrough ? leaving : m;
        if (s != PassThrough)
            misLeave(next, sample.pdf, sample.pdfReverse, 1.0, s,
                     dot(toDouble(v->geometricNormal), sample.direction), b, countsTechniques());
        t.nodeBranch = NodeBranch(*v, bounces, nested, sample,
                                  std::fabs(dot(toDouble(shadingNormal(*v)), sample.direction)),
                                  float(b), nullptr);
        traceRadiance(t, *v, next, nullptr);
        if (saved)
            tree.restore();
    }
    if (saved)
        tree.release();
}

void Rudevova::addContributionsRadianceTreeRecursive(RudevovaThread &t, const RadianceNode &v,
                                                     const double3 &cameraPosition) const
{
    addDirectContributionToAperture(t, v, cameraPosition);
    const RadianceTree &tree = t.radianceTree;
    for (uint32_t i = 0; i < v.childCount; ++i)
        addContributionsRadianceTreeRecursive(t, tree.at(v.children[i]), cameraPosition);
}

void Rudevova::addDirectContributionToAperture(RudevovaThread &t, const RadianceNode &l,
                                               const double3 &cameraPosition) const
{
    if (!lightVertexCounts(l) || !l.instance ||
        !(l.instance->renderFlags & RenderFlag::VisibleToCamera) ||
        (l.instance->renderFlags & RenderFlag::CaptureShadows))
        return;
    if (uniqueUnion && !(depthImportanceContribution == 1 && depthRadianceContribution == l.depth))
        return;
    const RadianceTree &tree = t.radianceTree;
    const Emitter *emitter = emitterOf(tree.at(0));
    if (!emitter)
        return;
    const Camera &cam = *camera;
    const TreeConnection &connection = t.connection;
    const MisTriple &m = t.lightTriples[indexOf(tree, l)];
    const bool multipliers =
        l.depth == 2 && (emitter->emitterFlags & EmitterFlag::DiffuseSpecularFilter);
    const bool limited = bounceLimited();
    auto lobeFactor = [&](const BsdfContribution &lobe) -> float {
        // The path's bounces are the light path's: the lens adds none.
        const float fade =
            limited ? joinedFadeOf({}, lobe.smoothness, PassThrough, l.incoming.bounces) : 1.0f;
        if (!(fade > 0.0f))
            return 0.0f;
        const float h = multipliers ? reception(*emitter, lobe.smoothness) : 1.0f;
        double g = simpleLightWeight();
        if (g < 0.0) {
            // The merge radius of the pixel the vertex projects to.
            const float2 raster = connection.rasterPosition;
            const uint2 pixel{uint32_t(std::max(raster.x, 0.0f)),
                              uint32_t(std::max(raster.y, 0.0f))};
            const uint2 origin = cam.sensor.regionStart;
            const float r = radiusAt({pixel.x - origin.x, pixel.y - origin.y});
            const double eta = double(lightPathCount()) * M_PI * double(r) * double(r);
            const double J =
                cam.onPdfExitingDirection(raster, cameraPosition, connection.direction) *
                std::fabs(connection.cosineTo) * connection.inverseLengthSquared;
            // The camera path that would continue from here follows every direction.
            const double G = lobe.pdfReverse;
            const double G2 = power(G), eta2 = etaPower(eta);
            g = 1.0 / (1.0 + power(J) * (eta2 + m.dVCM + G2 * (m.dVC + eta2 * m.dVM)));
        }
        if (!(g >= 1e-9))
            return 0.0f;
        return float(g) * h * fade;
    };
    LensConnectionInput input;
    input.camera = camera;
    input.scene = tracing.scene;
    input.lightTree = &tree;
    input.cameraTree = &t.importanceTree;
    input.aperturePoint = cameraPosition;
    input.responseWeight = &t.apertureWeight;
    SpecF value;
    if (!connectLightVertexToLens(value, t.connection, t.visibilityPath, t.droppedSamples, input,
                                  l, lobeFactor))
        return;
    // Light paths of every worker splat anywhere in the image at once.
    const float2 raster = t.connection.rasterPosition;
    diva::splat(const_cast<VsiBuffers &>(vsi.buffers).newProduction, cam.sensor.resolution.x,
                raster.x, raster.y, toXyz(value));
}

// ---------------------------------------------------------------------------------------------
// Camera subpaths

void Rudevova::traceImportance(RudevovaThread &t, ImportanceNode &from,
                               const MisTriple &leaving) const
{
    ImportanceTree &tree = t.importanceTree;
    ImportanceNode *v =
        qx::vantu::traceImportance(tracing, tree, from, t.pathRandom, t.nodeBranch);
    if (!v || v->depth < 0)
        return;
    MisTriple m = leaving;
    misArrive(m, v->distance, arrivalCosine(*v), countsTechniques());
    // A camera path turns a mapped normal that faces away from it towards itself; a light
    // path, which cannot know where it will be seen from, shades the vertex about the mapped
    // normal and sends nothing towards this side. No technique whose light subpath reaches
    // the vertex makes the path the camera side makes, so the weights here and beyond leave
    // them out, as past a medium point. (They kept them: a bump-mapped sphere came out up to
    // a third dark.)
    if (v->context && (v->context->flags & MaterialFlag::NormalBent))
        m = MisTriple();
    t.cameraTriples[indexOf(tree, *v)] = m;
    if (v->flags & VertexFlag::Escaped)
        return;
    const double u1 = t.pathSampler.uniformDouble();
    v->dlRandom[1] = u1;
    v->dlRandom[2] = t.pathSampler.uniformDouble();
    if (!v->material || v->material->isEmitter || !v->context)
        return;
    const NestedBranch *record = v->incoming.nested ? v->incoming.nested : &v->incoming;

    if (v->isMedium()) {
        if (uint32_t(v->depth) >= maxPathDepth)
            return;
        const double first = t.pathSampler.uniformDouble();
        const double2 pair{first, t.pathSampler.uniformDouble()};
        NodeBranch next;
        if (!scatterInMediumBranch(next, *v, record, pair, t.pathRandom))
            return;
        // Light paths end at medium points, so no technique whose light subpath reaches this
        // point or goes beyond it towards the camera competes with the ones that follow.
        MisTriple scattered;
        scattered.dVCM = power(1.0 / next.pdfForward);
        t.nodeBranch = next;
        traceImportance(t, *v, scattered);
        return;
    }

    MaterialSamples ms;
    const double first = t.pathSampler.uniformDouble();
    ms.pair = {first, t.pathSampler.uniformDouble()};
    ms.random = &t.pathRandom;
    ms.radiancePath = false;
    ms.nearSpecularPath = std::fabs(v->smoothnessProduct) >= 0.93f;
    v->material->onExtendedImpact(ms, *v->context);
    v->sample(ms);
    bool saved = false;
    const uint32_t count = continuations(tree, ms.count, saved);
    for (uint32_t k = 0; k < count; ++k) {
        MaterialSample &sample = ms.samples[k];
        const float s = sample.smoothness;
        if (!(sample.pdf >= 1e-6) || !(s == PassThrough || uint32_t(v->depth) < maxPathDepth))
            continue;
        ControlBounces bounces = v->incoming.bounces;
        bounces.update(s);
        // As on light paths, a path whose counts leave no room for light ends.
        if (bounceLimited() && !(bounceFadeOf(bounces) > 0.0f))
            continue;
        const NestedBranch *nested =
            nestedBranchForSample(tree, *v, sample, record, *tracing.scene);
        // As on light paths: past a pass-through the triple arrives from the last event.
        MisTriple next = s == PassThrough ? leaving : m;
        if (s != PassThrough)
            misLeave(next, sample.pdf, sample.pdfReverse,
                     double(continuationEstimate(sample.weightReverse)), s,
                     dot(toDouble(v->geometricNormal), sample.direction), 1.0, countsTechniques());
        // A glossy sample that the shading normal bent below the surface, mirrored back above
        // it, goes where the lobe's own density does not: neither the vertex's direct light nor
        // any technique whose light subpath reaches the vertex makes what it carries. (A
        // normal-mapped rough conductor came out 4 to 7 % dark where camera paths turn the
        // normal, and most of its samples are mirrored.)
        if (sample.marked)
            next = MisTriple();
        t.nodeBranch = NodeBranch(*v, bounces, nested, sample,
                                  std::fabs(dot(toDouble(shadingNormal(*v)), sample.direction)),
                                  1.0f, &t.pathRandom);
        traceImportance(t, *v, next);
        if (saved)
            tree.restore();
    }
    if (saved)
        tree.release();
}

void Rudevova::evaluateImportanceAndIndirectsRecursive(SpecF &result, RudevovaThread &t,
                                                       const ImportanceNode &vertex) const
{
    // The tree's stack follows the walk: direct-light shadow rays start in the media the path
    // is in at each vertex, not outside every dielectric.
    walkWithNestedState(t.importanceTree, vertex, *tracing.scene, [&](const ImportanceNode &v) {
        if (v.kind != VertexKind::Emitter && pathMode == 4 && t.hasLightPath) {
            const RadianceTree &light = t.radianceTree;
            const RadianceNode &root = light.at(0);
            if (root.childCount == 1)
                evaluateIndirectsConnectingWithRadianceTreeRecursive(
                    result, t, v, light.at(root.children[0]));
        }
        SpecF local;
        if (evaluateImportanceNode(local, t, v))
            addScaled(result, local, 1.0f);
    });
}

bool Rudevova::evaluateImportanceNode(SpecF &result, RudevovaThread &t,
                                      const ImportanceNode &v) const
{
    result = SpecF();
    if (v.kind == VertexKind::Subordinate || v.kind == VertexKind::Invisible ||
        v.kind == VertexKind::Ended)
        return false;
    const int32_t n = v.depth;
    const bool environment =
        (v.flags & VertexFlag::LocalEnvironment) ||
        ((v.flags & VertexFlag::Escaped) && v.kind == VertexKind::Emitter && !emitterOf(v));
    if (environment) {
        if (!cameraOnlyAllowed(n))
            return false;
        const uint32_t type = v.incoming.illumination();
        if (const Atmosphere *atmosphere = lights.atmospheres[type]) {
            const uint2 resolution = camera->sensor.resolution;
            const float2 film{t.filmPosition.x / float(std::max(resolution.x, 1u)),
                              t.filmPosition.y / float(std::max(resolution.y, 1u))};
            atmosphere->onComputeImpactRadiance(result, v.incoming.direction, impactOf(v), film,
                                                EnumTypeIllumination(type));
        }
        multiply(result, v.throughput);
        return true;
    }
    if (v.kind == VertexKind::Emitter)
        return emitterHit(result, t, v);
    if (!diva::withinDepthLimit(int64_t(n) + 1, maxPathDepth) || !directAllowed(n))
        return false;
    const MisTriple &m = t.cameraTriples[indexOf(t.importanceTree, v)];
    directLight(result, t, v, m);
    mergePhotons(result, t, v, m);
    return true;
}

bool Rudevova::emitterHit(SpecF &result, RudevovaThread &t, const ImportanceNode &v) const
{
    const Emitter *emitter = emitterOf(v);
    const NodeTree *u = predecessor(v);
    if (!emitter || !u || !v.context || !cameraOnlyAllowed(v.depth))
        return false;
    // Faded as every other technique that makes the path fades it, by the camera path's counts.
    const float fade = bounceLimited() ? bounceFadeOf(v.incoming.bounces) : 1.0f;
    if (!(fade > 0.0f))
        return false;
    const double3 arrival = v.incoming.direction;
    // Emitters send light from the front of their surface; the shading frame of an impact is
    // turned towards the arrival and cannot tell.
    if (!(-dot(arrival, toDouble(v.geometricNormal)) >= 1e-6))
        return false;
    const float area = v.instance ? v.instance->totalArea : 0.0f;
    const uint2 resolution = camera->sensor.resolution;
    const float2 film{t.filmPosition.x / float(std::max(resolution.x, 1u)),
                      t.filmPosition.y / float(std::max(resolution.y, 1u))};
    emitter->onImpactRadiance(result, *v.context, mul(arrival, -1.0), impactOf(v), area, film,
                              EnumTypeIllumination(v.incoming.illumination()));
    if (emitter->emitterFlags & EmitterFlag::SourceColor)
        multiply(result, t.apertureWeight);

    double w = 1.0;
    const NodeBranch &B = v.incoming.origin();
    if ((uniqueUnion && disableMis) || isAperture(u) || tracing.emitterCount == 0) {
        w = 1.0;
    } else {
        // As the light sample picks it.
        const double q = pdfEmitterAreaSampleDL(tracing, *u, impactOf(v), v.position,
                                                lightSampleBackSide(*u, B.direction), ~0ull);
        const MisTriple &m = t.cameraTriples[indexOf(t.importanceTree, v)];
        if (q < 1e-64) {
            w = q < 0.0 ? 1.0 : 0.0;
        } else if (twoTechniques(*u)) {
            // Against direct light at u alone; dVCM is 0 after a specular event at u.
            w = 1.0 / (1.0 + power(q) * m.dVCM);
        } else {
            const TangentFrame frame = TangentFrame::fromNormal(v.geometricNormal);
            double e = emitter->onTracePdf(toLocal(frame, mul(B.direction, -1.0)), v.position,
                                           frame);
            if (e < 1e-6 || !v.instance || !v.instance->intersector) {
                w = 0.0;
            } else {
                e *= v.instance->intersector->onComputePdfAreaSample(v.primitive, *v.instance) /
                     double(tracing.emitterCount);
                w = 1.0 / (1.0 + power(q) * m.dVCM + power(e) * (m.dVC + etaPower(t.eta) * m.dVM));
            }
        }
    }
    if (!(w >= 1e-9)) {
        result = SpecF();
        return false;
    }
    if ((emitter->emitterFlags & EmitterFlag::DiffuseSpecularFilter) && !isAperture(u))
        w *= reception(*emitter, B.smoothness);
    w *= double(fade);
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        result[i] *= float(w) * v.throughput[i];
    return true;
}

void Rudevova::directLight(SpecF &result, RudevovaThread &t, const ImportanceNode &v,
                           const MisTriple &m) const
{
    const double u = t.pathSampler.uniformDouble();
    if (!v.isMedium() && (!v.material || !v.context))
        return;
    EmitterSample es;
    if (!generateEmitterSampleForDL(tracing, es, u, {v.dlRandom[1], v.dlRandom[2]}, v, ~0ull))
        return;
    TreeConnection &connection = t.connection;
    if (!connection.connectDL(tracing, v, es))
        return;
    connection.evaluateDL();
    if (v.isMedium())
        evaluatePhase(connection.fromEvaluation, v, connection.direction);
    const MaterialEvaluate &lobes = connection.fromEvaluation;
    bool any = false;
    for (uint32_t i = 0; i < lobes.count; ++i)
        any = any || lobes.contributions[i].pdf >= 1e-6;
    if (!any || !es.emitter)
        return;
    const bool testShadow = v.isMedium() || castsShadows(v);
    const bool twoOnly = twoTechniques(v);
    // A camera path scattered in a chromatic medium goes on with its largest albedo.
    const double survival = v.isMedium() ? double(mediumSurvival(v.incoming)) : 1.0;
    const Emitter &emitter = *es.emitter;
    float2 uvs[16];
    if (emitter.onRadianceRequireChannelsUV() && es.instance && es.instance->intersector)
        es.instance->intersector->onComputeUVs(uvs, es.surface.normal, es.surface.uv,
                                               es.surface.element);
    SpecF Le;
    emitter.onTraceRadiance(Le, es, mul(connection.direction, -1.0), uvs);

    const double g = connection.inverseLengthSquared;
    const double cosLight = std::fabs(connection.cosineTo);
    const double cosVertex = std::fabs(connection.cosineFrom);
    const double emitterDensity = es.surface.pdf;
    double eL = 0.0, pA = 0.0;
    if (!(uniqueUnion && disableMis) && !twoOnly && tracing.emitterCount > 0) {
        const TangentFrame frame = TangentFrame::fromNormal(es.surface.normal);
        eL = emitter.onTracePdf(toLocal(frame, mul(connection.direction, -1.0)),
                                es.surface.position, frame);
        pA = es.instance && es.instance->intersector
                 ? es.instance->intersector->onComputePdfAreaSample(es.surface.element,
                                                                    *es.instance) /
                       double(tracing.emitterCount)
                 : 0.0;
    }
    const bool area = hasArea(es.instance);
    const double eta2 = etaPower(t.eta);
    const bool limited = bounceLimited();
    // Leaving v through its surface into its object's medium (rough glass that absorbs or holds
    // a fog, the light inside it), the shadow ray starts outside that medium and passes it
    // unattenuated: what the medium absorbs up to the first surface the ray crosses is counted
    // by each lobe, whose interface gives the medium, as bidirectional light samples count it.
    // The ray is walked first for those crossings. (Taken as air, a light in absorbing rough
    // glass came out 9-10 % bright.)
    const bool backSide = !v.isMedium() && connection.cosineFrom < 0.0;
    const ConnectionVisibility *crossed = nullptr;
    if (backSide && testShadow) {
        if (!connection.checkVisibility(t.visibilityPath, *tracing.scene, &t.importanceTree))
            return;
        crossed = &t.visibilityPath;
    }
    SpecF absorbed;
    SpecF sum;
    bool added = false;
    for (uint32_t i = 0; i < lobes.count; ++i) {
        const BsdfContribution &lobe = lobes.contributions[i];
        const double p = lobe.pdf;
        if (!(p >= 1e-6))
            continue;
        const float s = lobe.smoothness;
        float fade = limited ? joinedFadeOf(v.incoming.bounces, s, PassThrough, {}) : 1.0f;
        if (!(fade > 0.0f))
            continue;
        if (emitter.emitterFlags & EmitterFlag::DiffuseSpecularFilter)
            fade *= reception(emitter, s);
        double weight;
        if (uniqueUnion && disableMis) {
            weight = 1.0;
        } else if (!(emitterDensity > 0.0)) {
            weight = 0.0;
        } else if (twoOnly) {
            // Against the emitter hit of a camera path that samples this lobe.
            const double beta = area ? survival * p * cosLight * g / emitterDensity : 0.0;
            weight = 1.0 / (power(beta) + 1.0);
        } else if (eL < 1e-6) {
            weight = 0.0;
        } else {
            const double beta = area ? p * cosLight * g / emitterDensity : 0.0;
            const double a = double(continuationEstimate(lobe.weightReverse)) * lobe.pdfReverse;
            const double gamma = cosVertex * g * pA * eL / emitterDensity;
            weight = 1.0 / (power(beta) + 1.0 +
                            (power(a) * (eta2 * m.dVM + m.dVC) + eta2 + m.dVCM) * power(gamma));
        }
        if (!(weight >= 1e-9))
            continue;
        const SpecF *lobeWeight = &lobe.weight;
        if (backSide) {
            absorbed = lobe.weight;
            if (DivaTracer::absorbOffShadowRay(absorbed, t.importanceTree, connection, crossed,
                                               v, lobe))
                lobeWeight = &absorbed;
        }
        addScaled(sum, *lobeWeight, float(p * weight * double(fade)));
        added = true;
    }
    if (!added || !(emitterDensity > 0.0))
        return;
    if (emitter.emitterFlags & EmitterFlag::SourceColor)
        multiply(sum, t.apertureWeight);
    const float scale = float(cosLight * g / emitterDensity);
    SpecF part;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        part[i] = v.throughput[i] * sum[i] * Le[i] * scale;
    if (testShadow) {
        if (!crossed && !connection.checkVisibility(t.visibilityPath, *tracing.scene,
                                                    &t.importanceTree))
            return;
        multiply(part, t.visibilityPath.transmittance);
    }
    addScaled(result, part, 1.0f);
}

void Rudevova::mergePhotons(SpecF &result, RudevovaThread &t, const ImportanceNode &v,
                            const MisTriple &c) const
{
    // Camera paths leaving an object that casts no shadows see only emitters: no path that
    // merging there would make is one they make.
    if (v.isMedium() || !castsShadows(v) || !v.material || !v.context || photonPositions.empty())
        return;
    // Light that arrives straight from an emitter is direct light's and the emitter hits'.
    const bool firstHitsOnly = twoTechniques(v);
    const float r = t.mergeRadius;
    photonGrid.findNearestsInDisc(t.candidates, v.position, v.geometricNormal, r);
    if (t.candidates.count == 0)
        return;
    const uint32_t N = lightPathCount();
    const float inverseEta = N > 0 ? 1.0f / (float(N) * float(M_PI) * r * r) : 0.0f;
    // The squared inverse of eta: the connections' density against the merge's.
    const double z = countsTechniques() ? 1.0 : double(inverseEta * inverseEta);
    const double3 normal = toDouble(shadingNormal(v));
    const double3 geometric = toDouble(v.geometricNormal);
    const double3 facing = toDouble(v.facingNormal);
    const bool limited = bounceLimited();
    SpecF sum;
    uint32_t found = 0;
    for (uint64_t i = 0; i < t.candidates.count; ++i) {
        const PhotonPayload &photon = photonRecords[t.candidates[i]];
        // A photon ends a path as long as the other techniques allow.
        if (uint64_t(v.depth) + photon.depth > maxPathDepth ||
            (firstHitsOnly && photon.depth == 1))
            continue;
        const double3 wp{photon.direction[0], photon.direction[1], photon.direction[2]};
        const double cosine = std::fabs(dot(wp, normal));
        if (!(cosine > 1e-12))
            continue;
        // The lobe's value holds the shading cosine; the photon's flux wants the geometric one.
        const double arrival = photonArrivalRatio(cosine, std::fabs(dot(wp, geometric))) / cosine;
        ++found;
        MaterialEvaluate lobes;
        lobes.count = 0;
        lobes.radiancePath = false;
        lobes.restricted = false;
        // Shaded as the vertex's own samples and direct light shade it.
        lobes.nearSpecularPath = std::fabs(v.smoothnessProduct) >= 0.93f;
        v.material->onEvaluate(lobes, wp, facing, *v.context);
        SpecF photonSum;
        bool any = false;
        for (uint32_t j = 0; j < lobes.count; ++j) {
            const BsdfContribution &lobe = lobes.contributions[j];
            const double p = lobe.pdf;
            if (!(p >= 1e-6))
                continue;
            // The path's counts: the camera's before v, v's event and the light's before the
            // photon's vertex, whose event is the one v's lobe evaluates.
            const float fade = limited ? joinedFadeOf(v.incoming.bounces, lobe.smoothness,
                                                      PassThrough, photon.bounces)
                                       : 1.0f;
            if (!(fade > 0.0f))
                continue;
            const double rq = double(continuationEstimate(lobe.weightReverse)) * lobe.pdfReverse;
            const double w = 1.0 / (power(p) * (z * photon.dVC + photon.dVM) + 1.0 +
                                    z * photon.dVCM + z * c.dVCM + power(rq) * (z * c.dVC + c.dVM));
            addScaled(photonSum, lobe.weight, float(p * w * arrival) * fade);
            any = true;
        }
        if (!any)
            continue;
        if (photon.exposureFree)
            multiply(photonSum, t.apertureWeight);
        for (uint32_t k = 0; k < tracedWavelengthCount; ++k)
            sum[k] += photonSum[k] * photon.power[k];
    }
    if (found == 0)
        return;
    t.photonsFound += found;
    ++t.densityEstimates;
    for (uint32_t k = 0; k < tracedWavelengthCount; ++k)
        result[k] += v.throughput[k] * sum[k] * inverseEta;
}

void Rudevova::evaluateIndirectsConnectingWithRadianceTreeRecursive(SpecF &result,
                                                                    RudevovaThread &t,
                                                                    const ImportanceNode &c,
                                                                    const RadianceNode &l) const
{
    if (uint32_t(c.depth + l.depth) <= maxPathDepth && connectionAllowed(c.depth, l.depth))
        connect(result, t, c, l);
    const RadianceTree &tree = t.radianceTree;
    for (uint32_t i = 0; i < l.childCount; ++i)
        evaluateIndirectsConnectingWithRadianceTreeRecursive(result, t, c, tree.at(l.children[i]));
}

void Rudevova::connect(SpecF &result, RudevovaThread &t, const ImportanceNode &c,
                       const RadianceNode &l) const
{
    // A medium point connects by its phase function. Camera paths leaving an object that
    // casts no shadows see only emitters, so none connects from there.
    if (c.kind != VertexKind::Surface && !c.isMedium())
        return;
    if (!c.isMedium() && (!c.material || !c.context || !castsShadows(c)))
        return;
    if (!lightVertexCounts(l) || !l.material || !l.context)
        return;
    const RadianceTree &tree = t.radianceTree;
    const RadianceNode &start = tree.at(0);
    const Emitter *emitter = emitterOf(start);
    if (!emitter)
        return;
    TreeConnection &connection = t.connection;
    if (!connection.connectIndirect(c, l))
        return;
    connection.evaluateIndirect();
    const MaterialEvaluate &cameraLobes = connection.fromEvaluation;
    const MisTriple &x = t.cameraTriples[indexOf(t.importanceTree, c)];
    const MisTriple &y = t.lightTriples[indexOf(tree, l)];
    const double g = connection.inverseLengthSquared;
    const double cosX = std::fabs(connection.cosineFrom);
    const double cosY = std::fabs(connection.cosineTo);
    const bool lightFirst = predecessor(l) == &start && !hasArea(start.instance);
    const bool cameraFirst = isAperture(predecessor(c));
    // A camera path scattered in a chromatic medium goes on with its largest albedo.
    const double survival = c.isMedium() ? double(mediumSurvival(c.incoming)) : 1.0;
    const bool multipliers =
        l.depth == 2 && (emitter->emitterFlags & EmitterFlag::DiffuseSpecularFilter);
    const double eta2 = etaPower(t.eta);
    const bool limited = bounceLimited();
    // Leaving c through its surface into its object's medium (a subsurface ball's walk entered
    // where the camera meets it), the shadow ray starts outside that medium and passes it
    // unattenuated: what the medium absorbs up to the first surface the ray crosses is counted
    // by each camera lobe, as bidirectional rendering counts it, and the ray is walked first
    // for those crossings. (Joined straight through the ball to light vertices on its far
    // side, the ball came out a tenth to a third bright.)
    const bool backSide = !c.isMedium() && connection.cosineFrom < 0.0;
    if (backSide &&
        !connection.checkVisibility(t.visibilityPath, *tracing.scene, &t.importanceTree))
        return;

    SpecF pairSum;
    bool added = false;
    for (uint32_t i = 0; i < cameraLobes.count; ++i) {
        const BsdfContribution &cl = cameraLobes.contributions[i];
        if (!(cl.pdf >= 1e-6))
            continue;
        const MaterialEvaluate &lightLobes = connection.lightLobesFor(cl);
        const DivaTracer::ConnectionMedium medium =
            DivaTracer::connectionMedium(t.importanceTree, connection.cosineFrom, c, cl);
        const SpecF T = DivaTracer::offShadowRayTransmittance(
            medium, backSide ? &t.visibilityPath : nullptr, connection.length, c, l);
        for (uint32_t j = 0; j < lightLobes.count; ++j) {
            const BsdfContribution &ll = lightLobes.contributions[j];
            if (!(ll.pdf >= 1e-6))
                continue;
            // The path's counts: the camera's before c, the events at c and l, and the light's
            // before l.
            const float fade = limited ? joinedFadeOf(c.incoming.bounces, cl.smoothness,
                                                      ll.smoothness, l.incoming.bounces)
                                       : 1.0f;
            if (!(fade > 0.0f))
                continue;
            const float h = multipliers ? reception(*emitter, ll.smoothness) : 1.0f;
            double F = simpleLightWeight();
            if (F < 0.0) {
                // Camera paths follow every direction (out of a chromatic medium with its
                // largest albedo); light paths continue with R.
                const double P = cl.pdf * survival * cosY * g;
                const double Q = lightFirst ? 0.0 : ll.pdfReverse;
                const double E = ll.pdf * double(continuationEstimate(ll.weight)) * cosX * g;
                const double G =
                    cameraFirst ? 0.0 : double(continuationEstimate(cl.weightReverse)) * cl.pdfReverse;
                // No light path reaches a medium point to continue from.
                const double lightSide =
                    c.isMedium() ? 0.0
                                 : power(E) * (power(G) * (eta2 * x.dVM + x.dVC) + eta2 + x.dVCM);
                F = 1.0 / (lightSide + 1.0 +
                           (power(Q) * (eta2 * y.dVM + y.dVC) + y.dVCM + eta2) * power(P));
            }
            if (!(F >= 1e-9))
                continue;
            double factor = cl.pdf * ll.pdf * F * double(h) * double(fade);
            if (ll.context)
                factor *= diva::shadingNormalFactor(toDouble(ll.context->frame.normal),
                                                    toDouble(l.geometricNormal),
                                                    l.incoming.direction, connection.direction);
            const SpecF &lightWeight =
                connection.shadedBehind(ll, c.smoothnessProduct, cl.smoothness, l);
            for (uint32_t k = 0; k < tracedWavelengthCount; ++k)
                pairSum[k] += cl.weight[k] * lightWeight[k] * float(factor) * T[k];
            added = true;
        }
    }
    if (!added)
        return;
    SpecF value;
    for (uint32_t k = 0; k < tracedWavelengthCount; ++k)
        value[k] = c.throughput[k] * pairSum[k] * l.throughput[k] * float(g);
    if (emitter->emitterFlags & EmitterFlag::SourceColor)
        multiply(value, t.apertureWeight);
    if (!backSide &&
        !connection.checkVisibility(t.visibilityPath, *tracing.scene, &t.importanceTree))
        return;
    multiply(value, t.visibilityPath.transmittance);
    addScaled(result, value, 1.0f);
}

} // namespace qx::vantu::rudevova

// The interactive solver's camera paths: the tree of continuations below the camera vertex
// and its evaluation (environment, emitter hits and one direct-light sample per vertex, the
// last two weighted by the power heuristic).
#include "renderer/solvers/interactive.h"

#include "renderer/environment/atmosphere.h"
#include "renderer/materials/emitter.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/vectormath.h"
#include "renderer/solvers/divatracer.h"
#include "renderer/solvers/divaweights.h"
#include "renderer/solvers/emitterhit.h"
#include "renderer/solvers/pathhelpers.h"

#include <algorithm>
#include <cmath>

namespace qx::vantu {

using namespace vecmath;

namespace {

// Continuation probability of a sample of weight w at a vertex of depth n and path smoothness
// pathSmoothness: free for the first bounces and for smooth paths, else the largest lane
// clamped to [0.2, 0.99].
float continuation(const SpecF &w, int32_t n, float pathSmoothness, float smoothness)
{
    float m = std::min(largestLane(w), 1.0f);
    if (!(m >= 1e-9f))
        return 0.0f;
    const float c = combineSmoothness(pathSmoothness, smoothness);
    if (c > 0.5f || n < 3)
        return 1.0f;
    return std::clamp(m, 0.2f, 0.99f);
}

// The probability with which the camera path goes on from v by a sample of weight w and
// smoothness s, as traceImportance keeps it: a point in a medium by the medium's survival alone
// (its phase sample's weight carries the albedo, and the path keeps it always in a physical
// medium), a surface by the continuation of its sample.
float continuationAt(const NodeTree &v, const SpecF &w, float s)
{
    return v.isMedium() ? mediumSurvival(v.incoming)
                        : continuation(w, v.depth, v.smoothnessProduct, s);
}

} // namespace

void Vived::traceImportance(VivedThread &thread, ImportanceNode &from) const
{
    ImportanceTree &tree = thread.paths->tree;
    LdsSystem::Sampler &sampler = thread.sampler;
    ImportanceNode *v = qx::vantu::traceImportance(tracing, tree, from, sampler, thread.branch);
    if (!v || (v->flags & VertexFlag::Escaped))
        return;
    double2 pair;
    if (sampler.sampleIndex < LdsSystem::PseudoRandomIndex) {
        pair = sampler.nextImportanceSample2d(sampler.scramble);
    } else {
        const double first = sampler.pseudoRandom();
        pair = {first, sampler.pseudoRandom()};
    }
    if (pair.x >= 1.0)
        pair.x -= 1.0;
    if (pair.y >= 1.0)
        pair.y -= 1.0;
    v->dlRandom[1] = pair.x;
    v->dlRandom[2] = pair.y;
    if (!v->material || v->material->isEmitter || !v->context)
        return;
    const NestedBranch *record = v->incoming.nested ? v->incoming.nested : &v->incoming;
    const uint32_t depth = uint32_t(v->depth);

    if (v->isMedium()) {
        if (depth >= maxPathDepth)
            return;
        if (scatterInMediumBranch(thread.branch, *v, record, pair, sampler))
            traceImportance(thread, *v);
        return;
    }

    MaterialSamples ms;
    ms.pair = pair;
    ms.random = &sampler;
    ms.radiancePath = false;
    ms.nearSpecularPath = std::fabs(v->smoothnessProduct) >= 0.93f;
    v->material->onExtendedImpact(ms, *v->context);
    v->sample(ms);
    if (ms.count == 0)
        return;
    bool branching = false;
    const uint32_t followed = continuations(tree, ms.count, branching);
    for (uint32_t k = 0; k < followed; ++k) {
        const MaterialSample &sample = ms.samples[k];
        const float s = sample.smoothness;
        if (!(sample.pdf >= 1e-6) || (s != PassThrough && depth >= maxPathDepth))
            continue;
        ControlBounces bounces = v->incoming.bounces;
        bounces.update(s);
        const double u = sampler.nextImportance1d();
        // Past the limits a path is faded where it collects light, as every strategy fades it;
        // only a path that can collect none ends here.
        const float e = diva::bounceExcess(bounces, float(parameters.bouncesDiffuse),
                                           float(parameters.bouncesSpecular));
        if (e >= 1.0f)
            break;
        const float b = continuation(sample.weight, v->depth, v->smoothnessProduct, s);
        if (u >= double(b))
            continue;
        const NestedBranch *nested =
            nestedBranchForSample(tree, *v, sample, record, *renderScene);
        // The branch cosine is the Jacobian between the sample's solid-angle density and the
        // area density at this vertex, which the geometric normal gives; a shading normal bent
        // by a normal map would misstate it. This solver never reads it, the production
        // solver's connection weights do, from branches built the same way.
        thread.branch =
            NodeBranch(*v, bounces, nested, sample,
                       std::fabs(dot(toDouble(v->geometricNormal), sample.direction)), b,
                       &sampler);
        if (v->instanceIndex == 0 || (v->context->flags & MaterialFlag::NormalBent))
            thread.branch.flags |= BranchFlag::Marked;
        traceImportance(thread, *v);
        if (branching)
            tree.restore();
    }
    if (branching)
        tree.release();
}

void Vived::evaluateImportanceAndIndirectsRecursive(SpecF &result, VivedThread &thread,
                                                    const ImportanceNode &vertex) const
{
    // The tree's stack follows the walk: direct-light shadow rays start in the media the path
    // is in at each vertex.
    walkWithNestedState(thread.paths->tree, vertex, *renderScene, [&](const ImportanceNode &v) {
        SpecF local;
        if (evaluateImportanceNode(local, thread, v))
            addScaled(result, local, 1.0f);
    });
}

namespace {

// The attenuation by the caustic complexity P of the light that leaves vertex v by an event of
// smoothness s towards a light point length away on an emitter of area A: a smooth chain
// towards the camera ending on a rough event fades out as the emitter shrinks in the squared
// length L of the chain. A light sample and the hit of the same event are the two strategies
// for that light: both take this factor, so that their weights still sum to one and the fade
// removes light, whichever strategy carries it. (The hits were faded by the subpath tracer's
// chain test from a smoothness of 0.55, the light samples only above 0.9: a forward-scattering
// fog's hits lost their light where the light samples did not take it: lit from behind, the
// fog came out 7 % dark, 22 % in its shade.) Pass-through surfaces are no events: the walk goes
// on past them.
float causticAttenuation(const NodeTree &v, float s, double length, float P, double A)
{
    if (!(s > 0.9f) || !(P < 1.0f) || isAperture(&v))
        return 1.0f;
    double L = length;
    const NodeTree *x = &v;
    float Q = 0.0f;
    for (;;) {
        const NodeTree *parent = x->incoming.parent;
        if (!parent || isAperture(parent))
            return 1.0f;
        L += x->distance;
        Q = x->incoming.smoothness;
        if (Q != PassThrough && Q < 0.9f)
            break;
        x = parent;
    }
    const double q = std::min(1.0, (double(Q) - 0.8) / (0.9 - 0.8));
    const double sPrime = std::min(1.0, (double(s) - 0.9) / (0.95 - 0.9));
    const double R = (1.0 - std::max(q, 0.0)) * std::max(sPrime, 0.0);
    const double P2 = double(P) * P;
    const double X = P2 * P2 * 245188.7491 + 292.2314489;
    double r = R * R * (L * L / (A + 1e-64) - X / 64.0) / (X * 63.0 / 64.0);
    r = std::min(r, 1.0);
    const double g = 1.0 - std::max(r, 0.0);
    return g < 1e-12 ? 0.0f : float(g);
}

// The length of the path from u, the vertex of the last real event, to v, past the
// pass-through surfaces between them.
double lengthFrom(const NodeTree &u, const NodeTree &v)
{
    double L = 0.0;
    for (const NodeTree *x = &v; x && x != &u; x = x->incoming.parent)
        L += x->distance;
    return L;
}

} // namespace

float Vived::emitterHitWeight(const ImportanceNode &v, const NodeTree &u) const
{
    // Against direct lighting from u, unless the camera sees the emitter itself.
    if (isAperture(&u))
        return 1.0f;
    const NodeBranch &B = v.incoming.origin();
    // Asked as u's light sample takes it.
    const double q = pdfEmitterAreaSampleDL(tracing, u, impactOf(v), v.position,
                                            lightSampleBackSide(u, B.direction), ~0ull);
    if (q < 0.0)
        return 1.0f;
    if (q < 1e-64)
        return 0.0f;
    PdfAreaProduct others;
    if (lightSampleCovers(u, B.smoothness)) {
        PdfAreaProduct dl = u.pdfArea;
        dl *= q;
        others = dl.squared();
    }
    return diva::powerHeuristic(v.pdfArea.squared(), others);
}

bool Vived::evaluateImportanceNode(SpecF &out, VivedThread &thread, const ImportanceNode &v) const
{
    out = SpecF();
    if (v.kind == VertexKind::Subordinate || v.kind == VertexKind::Invisible ||
        v.kind == VertexKind::Ended)
        return false;
    const int32_t depth = v.depth;
    const bool depthAllowed = !uniqueUnion || uint32_t(depth) == depthImportanceContribution;
    const float2 film{thread.filmPosition.x * invResolution.x,
                      thread.filmPosition.y * invResolution.y};

    const bool environment =
        (v.flags & VertexFlag::LocalEnvironment) ||
        ((v.flags & VertexFlag::Escaped) && v.kind == VertexKind::Emitter && !emitterOf(v));
    if (environment) {
        if (!depthAllowed)
            return false;
        const uint32_t type = v.incoming.illumination();
        if (const Atmosphere *atmosphere = lights.atmospheres[type])
            atmosphere->onComputeImpactRadiance(out, v.incoming.direction, impactOf(v), film,
                                                EnumTypeIllumination(type));
        multiply(out, v.throughput);
        return true;
    }

    LdsSystem::Sampler &sampler = thread.sampler;
    if (v.kind == VertexKind::Emitter) {
        const NodeTree *u = predecessor(v);
        // Light reached through a scattering medium is the light samples' where they are taken;
        // none is taken for it at the camera, at a chromatic medium's points or by a delta
        // event: there the hit is the only way to it.
        const bool throughScattering = onlyHitCarries(u, v.incoming.origin().smoothness);
        if (!emitterOf(v) || !u || !v.context || !depthAllowed ||
            (v.incoming.sigmaS && !throughScattering))
            return false;
        // The fade is no longer drawn, but its dimension is, so that the later ones keep theirs.
        sampler.nextImportance1d();
        EmitterHitSettings settings;
        settings.bouncesDiffuse = float(parameters.bouncesDiffuse);
        settings.bouncesSpecular = float(parameters.bouncesSpecular);
        settings.film = film;
        settings.sourceScale = &thread.exposureCompensation;
        settings.throughScattering = throughScattering;
        const bool faded = parameters.caustics == CausticsComplexityBased;
        return evaluateEmitterHit(
            out, v, settings, [&] { return emitterHitWeight(v, *u); }, [&](double) {
                return faded ? causticAttenuation(*u, v.incoming.origin().smoothness,
                                                  lengthFrom(*u, v), parameters.causticsComplexity,
                                                  v.instance ? double(v.instance->totalArea) : 0.0)
                             : 1.0f;
            });
    }

    if (uint32_t(depth) >= maxPathDepth || !depthAllowed)
        return false;
    // Direct lighting: one emitter sample from the vertex's stored pair.
    if (!litDirectly(v))
        return true;
    if (!v.isMedium() && (!v.material || !v.context))
        return false;
    EmitterSample es;
    if (!generateEmitterSampleForDL(tracing, es, sampler.uniformDouble(),
                                    {v.dlRandom[1], v.dlRandom[2]}, v, ~0ull))
        return true;
    TreeConnection &connection = thread.connection;
    if (!connection.connectDL(tracing, v, es))
        return true;
    connection.evaluateDL();
    // The connection evaluates no phase function: a point in a medium scatters the light
    // sample by its own lobe, which its hits on emitters are weighed against.
    if (v.isMedium())
        evaluatePhase(connection.fromEvaluation, v, connection.direction);
    const MaterialEvaluate &lobes = connection.fromEvaluation;
    const Emitter &emitter = *es.emitter;
    const bool hasArea = es.instance && es.instance->intersector &&
                         !es.instance->intersector->onIsAreaZero();
    const double cosE = std::fabs(connection.cosineTo);
    const double G = connection.inverseLengthSquared;
    const bool multipliers = emitter.emitterFlags & EmitterFlag::DiffuseSpecularFilter;
    const float P = parameters.causticsComplexity;
    // The camera path that continues by a lobe reaches the emitter point only past the free
    // flights of the scattering media the shadow ray crosses, and its hit is weighed by that
    // share of its density: so is the light sample, whose ray is walked first for them. A ray
    // that leaves a surface through it runs first in the medium behind the lobe's interface,
    // as the path continuing through it would, which the ray itself may not absorb by. It is
    // walked when the first lobe comes to its weight: a vertex whose lobes all end before
    // casts no ray.
    const bool shadowed = v.isMedium() || castsShadows(v);
    ConnectionVisibility &visibility = thread.paths->visibility;
    const ImportanceTree &tree = thread.paths->tree;
    const bool backSide = !v.isMedium() && connection.cosineFrom < 0.0;
    const ConnectionVisibility *crossed = nullptr;
    const auto walk = [&] {
        crossed = &visibility;
        return connection.checkVisibility(visibility, *renderScene, &thread.paths->tree);
    };
    bool walked = false;
    SpecF sum;
    bool any = false;
    for (uint32_t i = 0; i < lobes.count; ++i) {
        const BsdfContribution &lobe = lobes.contributions[i];
        if (!(lobe.pdf >= 1e-6))
            continue;
        const float s = lobe.smoothness;
        ControlBounces counters = v.incoming.bounces;
        counters.update(s);
        const float e = diva::bounceExcess(counters, float(parameters.bouncesDiffuse),
                                           float(parameters.bouncesSpecular));
        if (e >= 1.0f)
            continue;
        if (shadowed && !walked) {
            walked = true;
            if (!walk())
                return true;
        }
        double F = 1.0 - double(e);
        if (multipliers)
            F *= diva::receptionFactor(s, emitter.diffuseFraction, emitter.specularFraction);
        double g = 1.0;
        if (parameters.caustics == CausticsComplexityBased)
            g = causticAttenuation(v, s, connection.length, P,
                                   es.instance ? double(es.instance->totalArea) : 0.0);
        PdfAreaProduct a = v.pdfArea;
        a *= es.surface.pdf;
        PdfAreaProduct b;
        if (!(std::fabs(s) > DeltaSmoothness) && hasArea) {
            // The hit of this lobe's sample is counted at the density the path goes on with.
            const float p = continuationAt(v, lobe.weight, s);
            const double flight =
                crossed ? DivaTracer::continuationFlight(
                              DivaTracer::lightStretches(tree, connection, crossed, v, lobe),
                              v.throughput, lobe.weight)
                        : 1.0;
            b = v.pdfArea;
            b *= double(p) * lobe.pdf * cosE * G * flight;
            b = b.squared();
        }
        const double mis = diva::powerHeuristic(a.squared(), b);
        const double factor = lobe.pdf * F * g * mis;
        if (!(factor > 0.0))
            continue;
        SpecF weight = lobe.weight;
        if (backSide)
            DivaTracer::absorbOffShadowRay(weight, tree, connection, crossed, v, lobe);
        for (uint32_t k = 0; k < tracedWavelengthCount; ++k)
            sum[k] += weight[k] * float(factor);
        any = true;
    }
    if (!any)
        return true;
    if (shadowed)
        multiply(sum, visibility.transmittance);
    float2 uvs[16];
    if (emitter.onRadianceRequireChannelsUV() && es.instance && es.instance->intersector)
        es.instance->intersector->onComputeUVs(uvs, es.surface.normal, es.surface.uv,
                                               es.surface.element);
    SpecF radiance;
    emitter.onTraceRadiance(radiance, es, mul(connection.direction, -1.0), uvs);
    if (emitter.emitterFlags & EmitterFlag::SourceColor)
        multiply(sum, thread.exposureCompensation);
    multiply(sum, radiance);
    scale(sum, float(cosE * G / es.surface.pdf));
    multiply(sum, v.throughput);
    out = sum;
    return true;
}

} // namespace qx::vantu

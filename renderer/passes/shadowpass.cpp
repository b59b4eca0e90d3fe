/*
 * Measures, per pixel, how much light reaches shadow-catching surfaces compared with what would
 * reach them unoccluded, and turns the ratio into a matte. Each camera sample is traced to its
 * first surface; a catcher there takes one light sample through directLight and one material
 * bounce through bounceLight, each yielding a visible and an unoccluded share that go to the
 * pixel's record. matte later divides the sums, so both must be weighted alike for an unshadowed
 * catcher to come out white.
 */
#include "renderer/passes/shadowpass.h"

#include "renderer/environment/atmosphere.h"
#include "renderer/materials/emitter.h"
#include "renderer/materials/material.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/vectormath.h"
#include "renderer/solvers/pathhelpers.h"
#include "renderer/solvers/subpathtracing.h"

#include <algorithm>
#include <cmath>

namespace qx::vantu {

using namespace vecmath;

namespace {

bool catchesShadows(const ImportanceNode *v)
{
    return v && !(v->flags & VertexFlag::Escaped) && v->instance && v->material && v->context &&
           (v->instance->renderFlags & RenderFlag::CaptureShadows);
}

// The soft bounce limit of an evaluation of smoothness s at a vertex with the given counters:
// 1 within the limits, fading to 0 as the excess reaches one bounce.
float bounceLimitFactor(ControlBounces counters, float s, uint32_t diffuse, uint32_t specular)
{
    // The counters are a by-value copy, so this trial update leaves the vertex's own counters as
    // they were.
    counters.update(s);
    const float a = std::max(0.0f, counters.rough - float(diffuse));
    const float b = counters.smooth - float(specular);
    // A spare specular allowance (b <= 0) does not offset a diffuse excess. With a = 0.5 and b =
    // -1, e is 0.25 and the factor 0.75.
    const float e = b > 0.0f ? (a + b) * (a + b) : a * a;
    if (e >= 1.0f)
        return 0.0f;
    return e > 0.0f ? 1.0f - e : 1.0f;
}

} // namespace

ShadowPass::~ShadowPass()
{
    // The render thread is joined first, since it drives the workers, and both must end here,
    // before the accumulator they use is destroyed.
    joinRenderThread();
    free();
}

// The weight of a wavelength adds its x, y and z matching values instead of taking y alone. A
// common scale cancels in V / U.
float ShadowPass::luminance(const SpecF &value) const
{
    float sum = 0.0f;
    for (uint32_t k = 0; k < tracedWavelengthCount; ++k) {
        const float3 &cmf = colorConversion.cmfAtWavelength[k];
        sum += (cmf.x + cmf.y + cmf.z) * value[k];
    }
    return sum;
}

float3 ShadowPass::matte(const float4 &record)
{
    const float V = record.x, U = record.y, H = record.z, N = record.w;
    if (!(N >= 1.0f))
        return {0.0f, 0.0f, 1.0f};
    // Below the smallest normal float U cannot serve as a divisor; equal sums, such as both 0,
    // mean nothing was lost and give white.
    if (!(U >= 1.1754944e-38f)) {
        if (V == U || std::isnan(V) || std::isnan(U))
            return {1.0f, 1.0f, 1.0f};
        return {1.0f, 0.0f, 0.0f};
    }
    // The catchers' share of the pixel never exceeds the whole pixel.
    const float h = std::min(H, N) / N;
    // The part of the pixel without catchers counts as fully lit. With N = 32, H = 16, V = 2 and U
    // = 8, h is 0.5 and g is 0.5 + 0.25 * 0.5 = 0.625.
    const float g = 1.0f - h + (V / U) * h;
    return {g, g, g};
}

void ShadowPass::onStartThread(Thread &thread)
{
    auto &worker = static_cast<ThreadPass &>(thread);
    worker.tree.includeShadowCatchers = 1;
    sampleJob(worker, true, numSamples, [&](uint32_t x, uint32_t y, ImportanceNode &aperture) {
        // The same factor as the beauty pass: source lights keep their weight against others.
        worker.inverseResponse = worker.tree.inverseCameraResponse(aperture, *camera);
        PassRandomManager::Sampler &sampler = worker.sampler;
        float4 &record = accumulator[uint64_t(y) * resolution().x + x];
        ImportanceNode *v = traceImportance(tracing, worker.tree, aperture, sampler, worker.branch);
        // Every sample counts once in N, also one whose material gives no single direction at
        // the catcher: H never exceeds N.
        record.w += 1.0f;
        if (!catchesShadows(v))
            return;
        record.z += 1.0f;

        const double u = sampler.uniformDouble();
        const double2 pair = sampler.uniformDouble2();
        // The same three numbers drive the light sample, and the pair also goes to the material
        // sample.
        v->dlRandom[0] = u;
        v->dlRandom[1] = pair.x;
        v->dlRandom[2] = pair.y;
        MaterialSamples request;
        request.pair = pair;
        request.random = &sampler;
        request.radiancePath = false;
        request.nearSpecularPath = true;
        request.restricted = false;
        v->material->onExtendedImpact(request, *v->context);
        v->sample(request);
        // Leaving here adds to neither V nor U, so their ratio is untouched while H and N keep the
        // sample.
        if (request.count != 1)
            return;

        const float2 direct = directLight(worker, *v, u, pair);
        bool blocked = false;
        const float bounce = bounceLight(worker, *v, request.samples[0], blocked);
        // A blocked bounce enters U alone. With direct light {4, 4} and a blocked bounce of 2, V
        // grows by 4 and U by 6.
        record.x += direct.y + (blocked ? 0.0f : bounce);
        record.y += direct.x + bounce;
    });
}

float2 ShadowPass::directLight(ThreadPass &worker, const ImportanceNode &v, double u,
                               double2 pair) const
{
    EmitterSample es;
    if (!generateEmitterSampleForDL(tracing, es, u, pair, v, ~uint64_t(0)) || !es.emitter)
        return {};
    TreeConnection &connection = worker.connection;
    if (!connection.connectDL(tracing, v, es))
        return {};
    connection.evaluateDL();
    const MaterialEvaluate &lobes = connection.fromEvaluation;
    const Emitter &emitter = *es.emitter;
    SpecF S;
    uint32_t counted = 0;
    for (uint32_t i = 0; i < lobes.count; ++i) {
        const BsdfContribution &lobe = lobes.contributions[i];
        if (!(lobe.pdf >= 1e-6))
            continue;
        float F = bounceLimitFactor(v.incoming.bounces, lobe.smoothness, parameters.bouncesDiffuse,
                                    parameters.bouncesSpecular);
        if (F <= 0.0f)
            continue;
        if (emitter.emitterFlags & EmitterFlag::DiffuseSpecularFilter) {
            const double h = smoothProbability(lobe.smoothness);
            // Blends the emitter's two fractions by smoothness: with h = 0.25, a diffuse fraction
            // of 1 and a specular one of 0 scale F by 0.75.
            F = float(double(F) *
                      ((1.0 - h) * emitter.diffuseFraction + h * emitter.specularFraction));
        }
        const float factor = float(lobe.pdf * double(F));
        for (uint32_t k = 0; k < tracedWavelengthCount; ++k)
            S[k] += lobe.weight[k] * factor;
        ++counted;
    }
    if (counted == 0)
        return {};

    float2 uvs[16];
    if (emitter.onRadianceRequireChannelsUV() && es.instance && es.instance->intersector)
        es.instance->intersector->onComputeUVs(uvs, es.surface.normal, es.surface.uv,
                                               es.surface.element);
    SpecF E;
    emitter.onTraceRadiance(E, es, mul(connection.direction, -1.0), uvs);
    if (emitter.emitterFlags & EmitterFlag::SourceColor)
        for (uint32_t k = 0; k < tracedWavelengthCount; ++k)
            S[k] *= worker.inverseResponse[k];
    // Changes the light sample's density per area to one per solid angle: a cosine of 0.5 at
    // distance 2 with pdf 0.125 gives 0.5 * 0.25 / 0.125 = 1.
    const float G =
        float(std::fabs(connection.cosineTo) * connection.inverseLengthSquared / es.surface.pdf);
    SpecF L;
    for (uint32_t k = 0; k < tracedWavelengthCount; ++k)
        L[k] = v.throughput[k] * S[k] * E[k] * G;
    const float l = luminance(L);
    // All or nothing: the transmittance the shadow ray collects is not applied.
    if (v.instance && (v.instance->renderFlags & RenderFlag::CastShadows) && renderScene &&
        !connection.checkVisibility(worker.visibility, *renderScene, &worker.tree))
        return {l, 0.0f};
    // Also reached without a shadow ray, when the catcher's instance lacks CastShadows or there is
    // no render scene; the light then counts as fully visible.
    return {l, l};
}

void ShadowPass::environmentRadiance(SpecF &radiance, const double3 &direction, uint32_t type,
                                     const Impact *impact, float2 film) const
{
    radiance = SpecF();
    // The bound on type also protects the environments lookup below, which is reached only with an
    // atmosphere.
    const Atmosphere *atmosphere = type < 4 ? lights.atmospheres[type] : nullptr;
    if (!atmosphere)
        return;
    Impact hit;
    if (impact) {
        hit = *impact;
    } else if (const EnvironmentRecord *environment = tracing.environments[type];
               environment && environment->intersector) {
        environment->intersector->onGenerateImpactWithAtmosphere(hit, direction,
                                                                 environment->index);
    }
    atmosphere->onComputeImpactRadiance(radiance, direction, hit, film, EnumTypeIllumination(type));
}

float ShadowPass::bounceLight(ThreadPass &worker, ImportanceNode &v, const MaterialSample &sample,
                              bool &blocked) const
{
    blocked = false;
    if (!(sample.pdf >= 1e-6))
        return 0.0f;
    const NestedBranch *nested = v.incoming.nested ? v.incoming.nested : &v.incoming;
    // The bounce starts with fresh counters instead of those of v. The absolute cosine admits
    // directions on either side of the surface.
    worker.branch = NodeBranch(v, ControlBounces(), nested, sample,
                               std::fabs(dot(toDouble(v.geometricNormal), sample.direction)), 1.0f,
                               &worker.sampler);
    const ImportanceNode *w =
        traceImportance(tracing, worker.tree, v, worker.sampler, worker.branch);
    if (!w)
        return 0.0f;
    const float2 film{worker.rasterPosition.x * invResolution.x,
                      worker.rasterPosition.y * invResolution.y};
    const uint32_t type = w->incoming.illumination();
    SpecF R;
    if (w->flags & VertexFlag::Escaped) {
        const Emitter *emitter = w->material && w->material->isEmitter
                                     ? static_cast<const Emitter *>(w->material)
                                     : nullptr;
        if ((w->flags & VertexFlag::LocalEnvironment) || !emitter) {
            const Impact hit = impactOf(*w);
            environmentRadiance(R, w->incoming.direction, type, &hit, film);
        } else if (w->context) {
            // A light outside the scene geometry: a directional light or a sun disk.
            const float area = w->instance ? w->instance->totalArea : 0.0f;
            emitter->onImpactRadiance(R, *w->context, mul(w->incoming.direction, -1.0),
                                      impactOf(*w), area, film, EnumTypeIllumination(type));
        }
    } else {
        // The bounce is blocked: what the ray would have received from the environment.
        blocked = true;
        // With no impact passed, environmentRadiance builds one from the direction, since w lies
        // on the blocking surface.
        environmentRadiance(R, w->incoming.direction, type, nullptr, film);
    }
    // Applied to blocked bounces too, so that they are weighted by their path like the open ones
    // they are summed with.
    for (uint32_t k = 0; k < tracedWavelengthCount; ++k)
        R[k] *= w->throughput[k];
    return luminance(R);
}

} // namespace qx::vantu

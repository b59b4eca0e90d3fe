#pragma once

// The light a camera path collects where it reaches an emitter, shared by the production and
// the interactive solvers; each adds its own strategy weight.

#include "renderer/core/spectrum.h"
#include "renderer/materials/emitter.h"
#include "renderer/scene/vectormath.h"
#include "renderer/solvers/divaweights.h"
#include "renderer/solvers/pathhelpers.h"
#include "renderer/solvers/subpathtracing.h"

#include <utility>

namespace qx::vantu {

// What an emitter hit reads of its solver and sample.
struct EmitterHitSettings {
    float bouncesDiffuse = 256.0f;
    float bouncesSpecular = 256.0f;
    // The sample's raster position in image units.
    float2 film;
    // Multiplies the emission of emitters whose unit does not follow the exposure.
    const SpecF *sourceScale = nullptr;
    // Whether light reached through a scattering medium counts: only where no light sample
    // carries it, for the medium's points sample none.
    bool throughScattering = false;
};

// out = what emitter vertex v sends back along the camera path: its emission times the bounce
// fade, causticWeight(measure) (the caustics setting's weight of the path, given the solver's
// caustic measure: the light's area times the cosine at the hit), strategyWeight() (the weight
// against the solver's other strategies, asked before the emission), the diffuse/specular
// reception of the event that reached it, and v's throughput. False, with out zero, when v adds
// nothing.
template <class StrategyWeight, class CausticWeight>
bool evaluateEmitterHit(SpecF &out, const ImportanceNode &v, const EmitterHitSettings &settings,
                        StrategyWeight &&strategyWeight, CausticWeight &&causticWeight)
{
    out = SpecF();
    const Emitter *emitter = emitterOf(v);
    const NodeTree *u = predecessor(v);
    // Light reached through a participating medium belongs to the medium's own strategies,
    // unless the solver takes none.
    if (!emitter || !u || !v.context || (v.incoming.sigmaS && !settings.throughScattering))
        return false;
    // The path's fade, as every other strategy that makes it fades it. (Drawn against a
    // random number and then scaled by that number's remainder, a hit past the limits kept
    // (1 - p) / 2 of its light on average, after its continuations had cut it already.)
    const float p =
        diva::bounceExcess(v.incoming.bounces, settings.bouncesDiffuse, settings.bouncesSpecular);
    const double fade = diva::bounceFade(p);
    if (!(fade > 0.0))
        return false;
    const double3 arrival = v.incoming.direction;
    const double3 back = vecmath::mul(arrival, -1.0);
    if (!(vecmath::dot(vecmath::toDouble(v.geometricNormal), back) >= 1e-6))
        return false;
    // A hit the other strategies take all of adds nothing: its emission is not looked up.
    const float strategy = strategyWeight();
    if (!(strategy > 0.0f))
        return false;
    const float area = v.instance ? v.instance->totalArea : 0.0f;
    emitter->onImpactRadiance(out, *v.context, back, impactOf(v), area, settings.film,
                              EnumTypeIllumination(v.incoming.illumination()));
    if ((emitter->emitterFlags & EmitterFlag::SourceColor) && settings.sourceScale)
        multiply(out, *settings.sourceScale);
    double w = double(causticWeight(-double(area) *
                                    vecmath::dot(vecmath::toDouble(v.facingNormal), arrival))) *
               fade;
    w *= double(strategy);
    if (!(w >= 1e-9)) {
        out = SpecF();
        return false;
    }
    if ((emitter->emitterFlags & EmitterFlag::DiffuseSpecularFilter) && !isAperture(u))
        w *= diva::receptionFactor(v.incoming.origin().smoothness, emitter->diffuseFraction,
                                   emitter->specularFraction);
    scale(out, float(w));
    multiply(out, v.throughput);
    return true;
}

// The same with the caustic weight of the subpath tracer's caustics setting.
template <class StrategyWeight>
bool evaluateEmitterHit(SpecF &out, const ImportanceNode &v, const SubpathTracer &caustics,
                        const EmitterHitSettings &settings, StrategyWeight &&strategyWeight)
{
    return evaluateEmitterHit(out, v, settings, std::forward<StrategyWeight>(strategyWeight),
                              [&](double measure) {
                                  CausticState state;
                                  return caustics.computeWeightResumingCausticPath(
                                      state, v, measure, EnumCausticMode::ComplexityBased);
                              });
}

} // namespace qx::vantu

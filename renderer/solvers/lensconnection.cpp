#include "renderer/solvers/lensconnection.h"

#include "renderer/cameras/camera.h"
#include "renderer/materials/emitter.h"
#include "renderer/materials/material.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/vectormath.h"
#include "renderer/solvers/divaweights.h"
#include "renderer/solvers/pathhelpers.h"
#include "renderer/solvers/vertexsampling.h"

#include <cmath>

namespace qx::vantu {

using namespace vecmath;

namespace {

// What a camera path arriving from towardsCamera adds at surface vertex l by the samples it
// mirrors: a glossy sample below the surface (the shading normal tilted from the surface's)
// is mirrored about the facing normal and continues, scaled, in the direction the light came
// from.
void addMirroredLobes(SpecF &sum, bool &added, const RadianceNode &l, const double3 &towardsCamera,
                      LensLobeFactor lobeFactor, void *state)
{
    forMirroredLobes(l, towardsCamera, [&](const BsdfContribution &lobe, float mirror) {
        const float factor = lobeFactor(state, lobe);
        if (!(factor > 0.0f))
            return;
        SpecF weight = lobe.weight;
        shadeBehindAsSeenFirst(weight, l,
                               combineSmoothness(diva::FirstVertexSmoothness, lobe.smoothness));
        addScaled(sum, weight, float(lobe.pdf) * factor * mirror);
        added = true;
    });
}

} // namespace

bool connectLightVertexToLens(SpecF &value, TreeConnection &connection,
                              ConnectionVisibility &visibility, uint64_t &droppedSamples,
                              const LensConnectionInput &input, const RadianceNode &l,
                              LensLobeFactor lobeFactor, void *state)
{
    // A point in a medium has no context of its own in a light subpath: its phase function
    // is evaluated from its arriving segment.
    if (!l.material || (!l.context && !l.isMedium()) || !input.camera || !input.scene ||
        !input.lightTree || !input.cameraTree)
        return false;
    const RadianceNode &start = input.lightTree->at(0);
    const Emitter *emitter = emitterOf(start);
    if (!emitter)
        return false;
    double range = 1.0;
    if (emitter->emitterFlags & EmitterFlag::RadiusRamp) {
        range = emitter->radiusRampWeight(length(sub(l.position, start.position)));
        if (!(range > 0.0))
            return false;
    }
    const Camera &camera = *input.camera;
    if (!connection.connectDA(camera, l, input.aperturePoint))
        return false;
    // Where the bidirectional weights say so, a light vertex just past a point of a physical
    // medium is that point's to join to the camera, unless its surface refracts, which the
    // point's connection cannot pass. Light tracing has no other strategy for its path and
    // joins it. (It skipped it too: the light a fog scatters twice or more towards the camera
    // through an index-matched boundary was lost, 5 % at four vertices, 11 % at eight.)
    if (!input.pastMediumPoints && leftToMediumPoint(l, predecessor(l)))
        return false;

    // The vertex shaded as a camera path from the lens would shade it.
    const CameraSideFrame cameraSide(input.lightTree->cameraSideFrames ? l.material : nullptr,
                                     l.context, mul(connection.direction, -1.0), l.facingNormal,
                                     l.incoming.direction);
    MaterialEvaluate &lobes = connection.toEvaluation;
    lobes.count = 0;
    lobes.radiancePath = true;
    lobes.restricted = false;
    // The vertex is the first hit of the camera path that would make this path, which shades
    // it as a near-specular path does, and so do its direct light and its own samples: the
    // rough conductor's energy compensation reads another table there, and shaded otherwise
    // a first hit on a conductor of roughness 1 came out 1 to 2 % dark in bpt and photon
    // mapping, which weigh this technique against direct light.
    lobes.nearSpecularPath = true;
    const double3 towardsCamera = mul(connection.direction, -1.0);
    if (l.isMedium())
        evaluatePhase(lobes, l, towardsCamera);
    else
        l.material->onEvaluate(lobes, towardsCamera, toDouble(l.facingNormal), *l.context);
    bool any = false;
    for (uint32_t i = 0; i < lobes.count; ++i) {
        BsdfContribution &lobe = lobes.contributions[i];
        if (laneSum(lobe.weight) < 1e-6f || laneSum(lobe.weightReverse) < 1e-6f)
            lobe.pdf = 0.0;
        any = any || lobe.pdf > 0.0;
    }
    // Before the weights, which read the media the shadow ray crosses.
    if (!any || !connection.checkVisibility(visibility, *input.scene, input.cameraTree))
        return false;
    SpecF sum;
    bool added = false;
    for (uint32_t i = 0; i < lobes.count; ++i) {
        BsdfContribution &lobe = lobes.contributions[i];
        if (!(lobe.pdf > 0.0))
            continue;
        float factor = lobeFactor(state, lobe);
        if (!(factor > 0.0f))
            continue;
        if (!l.isMedium() && lobe.context)
            factor *= diva::shadingNormalFactor(toDouble(lobe.context->frame.normal),
                                                toDouble(l.geometricNormal), l.incoming.direction,
                                                towardsCamera);
        SpecF weight = lobe.weight;
        shadeBehindAsSeenFirst(weight, l,
                               combineSmoothness(diva::FirstVertexSmoothness, lobe.smoothness));
        addScaled(sum, weight, float(lobe.pdf) * factor);
        added = true;
    }
    if (input.mirroredSamples)
        addMirroredLobes(sum, added, l, towardsCamera, lobeFactor, state);
    if (!added)
        return false;
    SpecF W;
    camera.onComputeTransmittance(W, connection.direction);
    const ImportanceNode &aperture = input.cameraTree->at(0);
    // The light paths are as many as the rendered pixels' samples, which the lens's importance
    // need not assume (a light-traced render region came out dark by its share of the image).
    const float common = float(range * connection.inverseLengthSquared *
                               std::fabs(connection.cosineFrom) * camera.sensor.lightPathScale());
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        value[i] = aperture.throughput[i] * sum[i] * W[i] * l.throughput[i] *
                   visibility.transmittance[i] * common;
    if ((emitter->emitterFlags & EmitterFlag::SourceColor) && input.responseWeight)
        multiply(value, *input.responseWeight);
    if (!finite(value)) {
        ++droppedSamples;
        return false;
    }
    return true;
}

} // namespace qx::vantu

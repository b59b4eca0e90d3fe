#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/spectrum.h"
#include "renderer/solvers/pathvertex.h"
#include "renderer/solvers/treeconnection.h"

#include <cstdint>
#include <type_traits>

namespace qx::vantu {

class Camera;
class Scene;
struct BsdfContribution;

// Light tracing onto the lens (light vertex to camera aperture), shared by the solvers that
// splat light paths: what the connection needs besides the light vertex.
struct LensConnectionInput {
    const Camera *camera = nullptr;
    const Scene *scene = nullptr;
    // The light subpath (its root is the emitter vertex) and the camera subpath whose root is
    // the aperture vertex.
    const RadianceTree *lightTree = nullptr;
    const ImportanceTree *cameraTree = nullptr;
    double3 aperturePoint;
    // Per-lane factors for emitters whose light does not depend on exposure.
    const SpecF *responseWeight = nullptr;
    // Whether a light vertex reached from a point of a physical medium through a surface the
    // point's own connection passes joins the lens: in light tracing, which has no other
    // strategy for that path; the bidirectional weights leave such paths to the others.
    bool pastMediumPoints = false;
    // Whether the light vertex also gives the lens the light a camera path arriving from the
    // lens reaches by a glossy sample that fell below the surface and was mirrored back above
    // it (a shading normal tilted from the surface's): in light tracing, which has no other
    // strategy for that light; the bidirectional weights leave those paths to the camera side.
    bool mirroredSamples = false;
};

// The factor of one lobe of the light vertex's material towards the lens (its weight and any
// fades), 0 or less to skip the lobe; the connection's direction and raster position are set.
using LensLobeFactor = float (*)(void *state, const BsdfContribution &lobe);

// Connects light vertex l to the lens and evaluates its material towards it; every lobe with
// value gets lobeFactor, times its shading-normal correction. When some lobe contributes and
// the shadow ray passes, value is what reaches the film at connection.rasterPosition. A value
// that is not finite counts in droppedSamples and returns false.
bool connectLightVertexToLens(SpecF &value, TreeConnection &connection,
                              ConnectionVisibility &visibility, uint64_t &droppedSamples,
                              const LensConnectionInput &input, const RadianceNode &l,
                              LensLobeFactor lobeFactor, void *state);

template <class Factor>
bool connectLightVertexToLens(SpecF &value, TreeConnection &connection,
                              ConnectionVisibility &visibility, uint64_t &droppedSamples,
                              const LensConnectionInput &input, const RadianceNode &l,
                              Factor &&factor)
{
    using F = std::remove_reference_t<Factor>;
    return connectLightVertexToLens(
        value, connection, visibility, droppedSamples, input, l,
        [](void *state, const BsdfContribution &lobe) {
            return (*static_cast<F *>(state))(lobe);
        },
        const_cast<void *>(static_cast<const void *>(&factor)));
}

} // namespace qx::vantu

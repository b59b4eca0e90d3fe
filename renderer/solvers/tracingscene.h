#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/vector.h"
#include "renderer/materials/emitter.h"

#include <cstdint>

namespace qx::vantu {

class Atmosphere;
class Camera;
class Emitter;
class Instance;
class Intersector;
class Scene;

// A sun disk of an environment: a disk of radius in the z = 0 plane of the instance.
struct SunDiskEntry {
    const Instance *instance = nullptr;
    float radius = 0.0f;
    // The light sets below the horizon: downward rays stop looking for disks.
    bool horizon = false;
};

// What a ray that leaves the scene meets for one illumination type.
struct EnvironmentRecord {
    const Instance *instance = nullptr;
    const Intersector *intersector = nullptr;
    const Emitter *emitter = nullptr;
    // Index passed to the intersector's environment impact.
    uint32_t index = 0;
};

// The render scene as the path tracers read it: the scene itself, and the lights and
// environments the solver gathers from it before rendering. Read-only while tracing.
struct TracingScene {
    const Scene *scene = nullptr;
    const Camera *camera = nullptr;
    // Per illumination type (background, illumination, reflection, refraction): the
    // environment record (null: no environment) and its sun disks.
    const EnvironmentRecord *environments[4] = {nullptr, nullptr, nullptr, nullptr};
    const SunDiskEntry *sunDisks[4] = {nullptr, nullptr, nullptr, nullptr};
    uint32_t sunDiskCounts[4] = {0, 0, 0, 0};
    // The emitter list: entries with their instance, emitter and instance index.
    const EmitterSample *emitters = nullptr;
    uint64_t emitterCount = 0;
    // Intersectors of infinite extent (directional lights).
    const Intersector *const *distantIntersectors = nullptr;
    uint32_t distantIntersectorCount = 0;

    bool infinitelyDistant(const Intersector *intersector) const
    {
        for (uint32_t i = 0; i < distantIntersectorCount; ++i) {
            if (distantIntersectors[i] == intersector)
                return true;
        }
        return false;
    }
    // The scene's bounding radius.
    double boundsRadius() const;
};

// Fills what an emitter-list entry keeps for its light samples (EmitterSample::wholeLightScale
// and hasArea) from its instance, whose areas must be known by then.
void settleEmitterEntry(EmitterSample &entry);

// What a solver's tracing scene points at, owned by the solver: the emitter list made from
// the render scene's light list, the environment record and atmosphere of each illumination
// type, and the image domes' shapes, which lie infinitely far away.
struct TracingSceneLights {
    Vector<EmitterSample> emitterList;
    EnvironmentRecord environments[4];
    const Atmosphere *atmospheres[4] = {nullptr, nullptr, nullptr, nullptr};
    const Intersector *distantIntersectors[4] = {nullptr, nullptr, nullptr, nullptr};
    // The disks of each atmosphere's lights (its sun, the directional lights), which rays that
    // leave the scene may meet.
    Vector<SunDiskEntry> sunDisks[4];

    // Gathers them from renderScene (none without a scene) and points tracing at them. False
    // when the emitter list cannot be allocated; the tracing scene then has no emitters. A disk
    // list that cannot be allocated leaves that type without disks.
    bool gather(const Scene *renderScene, TracingScene &tracing);
};

} // namespace qx::vantu

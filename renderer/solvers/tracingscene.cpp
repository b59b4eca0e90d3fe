#include "renderer/solvers/tracingscene.h"

#include "renderer/environment/atmosphere.h"
#include "renderer/materials/emitter.h"
#include "renderer/scene/disksurface.h"
#include "renderer/scene/scene.h"

namespace qx::vantu {

void settleEmitterEntry(EmitterSample &entry)
{
    const Instance *instance = entry.instance;
    // A rectangle has an area: no need to ask it.
    entry.hasArea =
        instance && instance->intersector &&
        (instance->rectangle == instance->intersector || !instance->intersector->onIsAreaZero());
    const float area = instance ? instance->totalArea : 0.0f;
    entry.wholeLightScale = area > 0.0f ? 1.0f / area : 0.0f;
}

namespace {

// The disks of the atmosphere's lights that a ray can meet: the far disks of its sun and of the
// directional lights, each of the size its light is seen under. Without them no path that
// leaves the scene ever reached those lights, and pure path tracing rendered them black.
void gatherDisks(const Atmosphere &atmosphere, Vector<SunDiskEntry> &disks)
{
    uint64_t count = 0;
    const auto diskOf = [](const AtmosphereEmitter &entry) -> const DiskSurface * {
        if (!entry.instance || !entry.emitter)
            return nullptr;
        const auto *disk = dynamic_cast<const DiskSurface *>(entry.intersector);
        return disk && disk->radius > 0.0f ? disk : nullptr;
    };
    for (const AtmosphereEmitter &entry : atmosphere.emitters)
        count += diskOf(entry) ? 1 : 0;
    if (count == 0 || !disks.create(count))
        return;
    uint64_t next = 0;
    for (const AtmosphereEmitter &entry : atmosphere.emitters)
        if (const DiskSurface *disk = diskOf(entry))
            disks[next++] = {entry.instance, disk->radius, false};
}

} // namespace

bool TracingSceneLights::gather(const Scene *renderScene, TracingScene &tracing)
{
    emitterList.free();
    for (uint32_t type = 0; type < 4; ++type) {
        atmospheres[type] = nullptr;
        distantIntersectors[type] = nullptr;
        environments[type] = EnvironmentRecord();
        tracing.environments[type] = nullptr;
        sunDisks[type].free();
        tracing.sunDisks[type] = nullptr;
        tracing.sunDiskCounts[type] = 0;
    }
    tracing.emitters = nullptr;
    tracing.emitterCount = 0;
    tracing.distantIntersectors = distantIntersectors;
    tracing.distantIntersectorCount = 0;
    if (!renderScene)
        return true;

    const Vector<EmitterEntry> &entries = renderScene->emitters;
    const bool allocated = entries.empty() || emitterList.create(entries.count);
    for (uint64_t i = 0; i < emitterList.count; ++i) {
        const EmitterEntry &entry = entries[i];
        EmitterSample &sample = emitterList[i];
        sample.instance = entry.instance;
        sample.emitter = entry.material && entry.material->isEmitter
                             ? static_cast<const Emitter *>(entry.material)
                             : nullptr;
        sample.emitterIndex = entry.index;
        sample.instanceIndex = entry.instanceIndex;
        settleEmitterEntry(sample);
    }
    tracing.emitters = emitterList.empty() ? nullptr : emitterList.data;
    tracing.emitterCount = emitterList.count;

    for (uint32_t type = 0; type < 4; ++type) {
        Atmosphere *atmosphere = renderScene->environment.atmospheres[type];
        atmospheres[type] = atmosphere;
        if (!atmosphere)
            continue;
        Intersector *intersector = nullptr;
        Emitter *emitter = nullptr;
        atmosphere->onGetIntersectorAndEmitter(intersector, emitter);
        environments[type] = {renderScene->instanceAt(4), intersector, emitter, type};
        tracing.environments[type] = &environments[type];
        // A dome point lies a scene radius away along its direction: shadow rays towards it
        // must leave the scene, and light paths from it cross the scene's radius.
        if (intersector && !tracing.infinitelyDistant(intersector))
            distantIntersectors[tracing.distantIntersectorCount++] = intersector;
        gatherDisks(*atmosphere, sunDisks[type]);
        tracing.sunDisks[type] = sunDisks[type].empty() ? nullptr : sunDisks[type].data;
        tracing.sunDiskCounts[type] = uint32_t(sunDisks[type].count);
    }
    return allocated;
}

} // namespace qx::vantu

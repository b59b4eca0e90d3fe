/*
 * Owns the render scene's shapes, instances and materials and keeps their arrays consistent as
 * entries come and go. Each array begins with fixed slots, which createDefaultsIfNeeded sets up
 * before anything is appended; behind them, the index stored in a shape or instance equals its
 * position. A shape made by addSurface is listed both in the registry of its type and in
 * intersectors, while the ground surface lives only in intersectors[0]. removeIntersectors
 * compacts and renumbers the arrays, and free tears everything down in an order that respects the
 * pointers between them.
 */
#include "renderer/scene/scene.h"

#include "foundation/logging.h"
#include "renderer/cameras/camera.h"
#include "renderer/scene/bevelbox.h"
#include "renderer/scene/blobsystem.h"
#include "renderer/scene/cylindersurface.h"
#include "renderer/scene/disksurface.h"
#include "renderer/scene/embreeuser.h"
#include "renderer/scene/groundsurface.h"
#include "renderer/scene/meshnode.h"
#include "renderer/scene/pointsurface.h"
#include "renderer/scene/quadsurface.h"
#include "renderer/scene/spheresurface.h"
#include "vantu_sdk/input.h"

#include <embree3/rtcore.h>

#include <cstdio>

namespace qx::vantu {

namespace {

void embreeErrorCallback(void *, RTCError code, const char *text)
{
    // Embree may report an error without a text, and a null pointer must not reach %s.
    std::fprintf(stderr, "error %d: %s\n", int(code), text ? text : "");
}

// Compares raw addresses in a linear search. A pointer to a derived shape therefore matches an
// Intersector entry only where both begin at the same address.
template <class T> bool listed(const ds::Vector<T *> &list, const void *pointer)
{
    for (T *entry : list)
        if (entry == pointer)
            return true;
    return false;
}

// Replaces the array's storage by an exact-size copy of the given entries.
template <class T> void assignExact(Vector<T *> &array, const ds::Vector<T *> &entries)
{
    if (!array.create(entries.size()))
        return;
    for (uint64_t i = 0; i < entries.size(); ++i)
        array[i] = entries[i];
}

} // namespace

Scene::Scene()
{
    createDefaultsIfNeeded();
}

Scene::~Scene()
{
    // The partition and the shapes are freed while this scene still holds its device reference.
    // The release below drops that one reference; the process-wide one keeps the device alive for
    // other scenes.
    free(true);
    if (device)
        rtcReleaseDevice(device);
    device = nullptr;
}

namespace {

// One Embree device for the process, made once and never released. A device per scene had
// Embree's task-system workers, which outlive every device, read the state of devices made
// later by other threads with nothing ordering the two; a device made once is published to
// every thread by the static's initialisation. Releasing it at exit would race the static
// destructors of the task system.
RTCDevice processDevice()
{
    // A failed creation is kept as well: the lambda runs once, so later calls return the same null
    // without trying or logging again.
    static const RTCDevice s_device = [] {
        RTCDevice made = embreeuser::newDevice();
        // No device exists to ask at this point; with a null device, Embree reports the error of
        // the failed creation.
        if (!made)
            logError("The Embree device could not be created (error %d).",
                     int(rtcGetDeviceError(nullptr)));
        else
            rtcSetDeviceErrorFunction(made, embreeErrorCallback, nullptr);
        return made;
    }();
    return s_device;
}

} // namespace

bool Scene::createDeviceIfNeeded()
{
    // Returning early keeps the scene at a single retained reference, matching the single release
    // in the destructor.
    if (device)
        return true;
    RTCDevice shared = processDevice();
    if (!shared)
        return false;
    // Each scene holds its own reference, released with the scene.
    rtcRetainDevice(shared);
    device = shared;
    return true;
}

// Touches only empty arrays, so it can be called repeatedly and also refills the slots after free.
// The methods that add entries call it first; otherwise a new shape could land in a reserved slot.
// Material slots start at the built-in material, whereas a null instance or intersector slot means
// not yet made.
void Scene::createDefaultsIfNeeded()
{
    if (materials.count == 0 && materials.create(FixedMaterialCount))
        for (Material *&slot : materials)
            slot = &builtInMaterial;
    if (instances.count == 0)
        instances.create(FixedInstanceCount);
    if (intersectors.count == 0)
        intersectors.create(FixedIntersectorCount);
}

// Resets the reserved material slots before filling in emitters, so a slot whose emitter is no
// longer in use falls back to the built-in material. Slot 1 is left as it is.
void Scene::adjustDefaults()
{
    createDefaultsIfNeeded();
    if (materials.count < FixedMaterialCount)
        return;
    materials[0] = &builtInMaterial;
    for (uint64_t slot = 2; slot < FixedMaterialCount; ++slot)
        materials[slot] = &builtInMaterial;
    // The environment slots hold the emitters of the environments in use.
    for (uint32_t p = 0; p < AtmospherePurposeCount; ++p) {
        // Purpose p uses slots 2p + 2 for the image dome and 2p + 3 for the sun: purpose 0 takes 2
        // and 3, purpose 1 takes 4 and 5. The dome counts only while it is the purpose's current
        // atmosphere and has an image.
        SceneAtmosphereData &set = environment.data[p];
        if (environment.atmospheres[p] == &set.imageDome && set.imageDome.emitter.image)
            materials[2 * p + 2] = &set.imageDome.emitter;
        if (set.sunEmitter.environment)
            materials[2 * p + 3] = &set.sunEmitter;
    }
}

// Destroys the contents and leaves the arrays empty, without default slots; the next call of
// createDefaultsIfNeeded brings those back. The Embree device stays, and so does the SDK scene
// handle if keepSdkScene is set.
void Scene::free(bool keepSdkScene)
{
    // The partition goes first, while the instances and shapes it was built from still exist.
    spacePartition.free(*this);
    // The registries own the shapes. From here until intersectors is freed, its entries past the
    // fixed slots point to destroyed objects and must not be read.
    forEachRegistry([](auto &registry) {
        for (auto *&shape : registry) {
            delete shape;
            shape = nullptr;
        }
        registry.free();
    });
    environment.forgetEmitters();
    for (Instance *&instance : instances) {
        delete instance;
        instance = nullptr;
    }
    instances.free();

    // A material may stand at several positions: destroyed once. Slots 0 to 9 hold the
    // built-in material, emitters held elsewhere, or a material also listed further on.
    ds::Vector<Material *> doomed;
    for (uint64_t i = FixedMaterialCount; i < materials.count; ++i) {
        Material *material = materials[i];
        if (material && !material->ownedElsewhere && material != &builtInMaterial &&
            !listed(doomed, material))
            doomed.push_back(material);
        materials[i] = nullptr;
    }
    // Deleting in a second pass matters: the loop above reads ownedElsewhere through each listed
    // pointer, and a repeated material would already be gone.
    for (Material *material : doomed)
        delete material;
    materials.free();
    // Reset after the materials array is freed, because adjustDefaults puts pointers to emitters
    // inside the environment into its fixed slots.
    environment.reset();

    // The ground surface is in no registry, so the loop over them did not delete it. If it was
    // never made, the slot is null and the delete does nothing.
    if (intersectors.count > 0)
        delete intersectors[0];
    intersectors.free();

    materialsByNode.clear();
    surfacesByNode.clear();
    instancesByKey.clear();
    worldNode = vantu_sdk::Node();
    settingsNode = vantu_sdk::Node();
    cameraNode = vantu_sdk::Node();
    cameraPath = vantu_sdk::Path();
    camera.reset();
    emitters.free();
    defaultMaterialNode = vantu_sdk::Node();
    overrideMaterialNode = vantu_sdk::Node();
    if (!keepSdkScene)
        sdkScene = vantu_sdk::Scene();
    // The ground slots are gone: the partition must not keep pointers into them.
    spacePartition.updateGround(*this);
}

// Returns an empty Node when there is no SDK scene or its ground plane is of another type.
vantu_sdk::Node Scene::groundPlaneNode() const
{
    if (!sdkScene)
        return vantu_sdk::Node();
    vantu_sdk::Node node(sdkScene->groundPlane());
    if (!node.isTypeOf(String("groundPlane")))
        return vantu_sdk::Node();
    return node;
}

template <class T> T *Scene::addSurface(Vector<T *> &registry)
{
    createDefaultsIfNeeded();
    // Read after the defaults exist and before the shape is appended, so it is the position the
    // shape will get.
    const uint64_t index = intersectors.count;
    T *&entry = registry.add();
    T *surface = new T();
    entry = surface;
    surface->index = uint32_t(index);
    intersectors.add() = surface;
    return surface;
}

DiskSurface *Scene::addDiskSurface()
{
    return addSurface(diskSurfaces);
}

QuadSurface *Scene::addQuadSurface()
{
    return addSurface(quadSurfaces);
}

PointSurface *Scene::addPointSurface()
{
    PointSurface *point = addSurface(pointSurfaces);
    // A point is never hit: it stays out of the Embree partition.
    point->notInPartition = true;
    return point;
}

CylinderSurface *Scene::addCylinderSurface()
{
    return addSurface(cylinderSurfaces);
}

SphereSurface *Scene::addSphereSurface()
{
    return addSurface(sphereSurfaces);
}

BevelBoxSurface *Scene::addBevelBoxSurface()
{
    return addSurface(bevelBoxSurfaces);
}

MeshNode *Scene::addMeshNode()
{
    return addSurface(meshNodes);
}

// Makes the ground on first use and returns the same object until free; removeIntersectors leaves
// its slot alone.
GroundSurface *Scene::groundSurface()
{
    createDefaultsIfNeeded();
    if (!intersectors[0]) {
        auto *ground = new GroundSurface();
        ground->index = 0;
        intersectors[0] = ground;
    }
    return dynamic_cast<GroundSurface *>(intersectors[0]);
}

// Without a settings node an object gets five visibility and shadow flags, but not CaptureShadows.
// With one, a flag is set only if its input exists, can be read and is true: settings offering
// nothing but a true castShadows yield CastShadows without VisibleToCamera.
uint32_t Scene::renderFlagsOf(const vantu_sdk::Node &node, bool planar)
{
    uint32_t flags = (planar ? RenderFlag::Planar : 0u) | RenderFlag::Always;
    const vantu_sdk::Input input = node.input(String("renderFlags"));
    vantu_sdk::interfaces::INode *referenced = nullptr;
    if (!input || !input->get(referenced, false, nullptr) || !referenced)
        return flags | RenderFlag::VisibleToCamera | RenderFlag::VisibleInReflection |
               RenderFlag::VisibleInRefraction | RenderFlag::VisibleToIndirect |
               RenderFlag::CastShadows;
    const vantu_sdk::Node settings(referenced);
    struct Bit {
        const char *name;
        uint32_t value;
    };
    static const Bit bits[] = {{"visibleToCamera", RenderFlag::VisibleToCamera},
                               {"visibleInReflection", RenderFlag::VisibleInReflection},
                               {"visibleInRefraction", RenderFlag::VisibleInRefraction},
                               {"visibleToIndirect", RenderFlag::VisibleToIndirect},
                               {"castShadows", RenderFlag::CastShadows},
                               {"captureShadows", RenderFlag::CaptureShadows}};
    for (const Bit &bit : bits) {
        const vantu_sdk::Input value = settings.input(String(bit.name));
        bool on = false;
        if (value && value->get(on, true, nullptr) && on)
            flags |= bit.value;
    }
    return flags;
}

// Looks for an instance with the same key and updates it, or appends a new one. A match keeps its
// node and intersector; the intersector passed in then contributes only its planar flag. During
// the first geometry update, or with forceNew, the search is skipped, so equal keys give separate
// instances.
Instance *Scene::addOrUpdateInstance(const vantu_sdk::Node &node, uint64_t key,
                                     Intersector &intersector, const Matrix4d &transform,
                                     const Material &material, const FaceMaterials &faceMaterials,
                                     bool forceNew)
{
    createDefaultsIfNeeded();
    const uint32_t flags = renderFlagsOf(node, intersector.planar);
    if (instances.count > FixedInstanceCount && !firstGeometryUpdate && !forceNew) {
        // Fixed instances carry key 0; starting behind them keeps a caller's key from matching
        // one.
        for (uint64_t i = FixedInstanceCount; i < instances.count; ++i) {
            Instance *instance = instances[i];
            if (instance && instance->key == key) {
                instance->update(transform, material, faceMaterials, flags);
                return instance;
            }
        }
    }
    // The count before the append is the new instance's position, which its index has to equal.
    auto *instance = new Instance(Index(instances.count), node, key, intersector, transform,
                                  material, faceMaterials, flags);
    instances.add() = instance;
    return instance;
}

Instance *Scene::setFixedInstance(unsigned slot, const vantu_sdk::Node &node,
                                  Intersector &intersector, const Matrix4d &transform,
                                  const Material &material, const FaceMaterials &faceMaterials)
{
    createDefaultsIfNeeded();
    if (slot >= FixedInstanceCount || instances.count < FixedInstanceCount) {
        logError("Fixed instance slot %u does not exist.", slot);
        return nullptr;
    }
    const uint32_t flags = renderFlagsOf(node, intersector.planar);
    Instance *&entry = instances[slot];
    if (entry) {
        // Unlike a keyed instance, a fixed slot can pass to another node or shape, so it is
        // rebound before the new transform and materials are applied.
        entry->rebind(node, 0, intersector, slot);
        entry->update(transform, material, faceMaterials, flags);
    } else {
        entry = new Instance(slot, node, 0, intersector, transform, material, faceMaterials, flags);
    }
    return entry;
}

// Empties the slot without closing the gap, so the indices of the other instances stay valid.
void Scene::deleteFixedInstance(unsigned slot)
{
    if (slot >= FixedInstanceCount || slot >= instances.count) {
        logError("Fixed instance slot %u does not exist.", slot);
        return;
    }
    if (instances[slot])
        environment.forgetEmitters();
    delete instances[slot];
    instances[slot] = nullptr;
}

// Destroys the listed shapes and the instances that use them, and returns how many shapes went.
// Shapes in fixed slots or not in this scene are ignored and not counted. Survivors are not moved
// in memory, so pointers to them remain valid, but their indices may change.
unsigned Scene::removeIntersectors(const ds::Vector<Intersector *> &doomed)
{
    ds::Vector<Intersector *> removed, keptShapes;
    for (uint64_t i = 0; i < intersectors.count; ++i) {
        Intersector *shape = intersectors[i];
        if (i >= FixedIntersectorCount && listed(doomed, shape))
            removed.push_back(shape);
        else
            keptShapes.push_back(shape);
    }
    if (removed.empty())
        return 0;
    ds::Vector<Instance *> removedInstances, keptInstances;
    for (uint64_t i = 0; i < instances.count; ++i) {
        Instance *instance = instances[i];
        if (i >= FixedInstanceCount && instance && listed(doomed, instance->intersector))
            removedInstances.push_back(instance);
        else
            keptInstances.push_back(instance);
    }

    // Instances attached to the top-level scene under their old index would stay there,
    // referring to destroyed shapes and blocking the ids of renumbered instances.
    bool attached = false;
    for (uint64_t i = FixedInstanceCount; i < instances.count; ++i)
        attached = attached || (instances[i] && instances[i]->partitionId != InvalidId);
    // Has to run before the renumbering below, while the instances still have the indices they
    // were attached under.
    if (attached || spacePartition.topScene)
        spacePartition.free(*this);

    assignExact(intersectors, keptShapes);
    assignExact(instances, keptInstances);
    // Closing the gaps shifts later entries: if the shape at 6 goes, the one at 7 becomes 6, and
    // its stored index must follow.
    for (uint64_t i = FixedIntersectorCount; i < intersectors.count; ++i)
        intersectors[i]->index = uint32_t(i);
    for (uint64_t i = FixedInstanceCount; i < instances.count; ++i)
        instances[i]->index = Index(i);

    // Removed shapes leave their registries before they are deleted; otherwise free would delete
    // them a second time. A registry that lost nothing keeps its storage.
    forEachRegistry([&removed](auto &registry) {
        using Entry = std::remove_reference_t<decltype(registry[0])>;
        ds::Vector<Entry> survivors;
        for (Entry shape : registry)
            if (!listed(removed, shape))
                survivors.push_back(shape);
        if (survivors.size() == registry.count)
            return;
        if (survivors.empty())
            registry.free();
        else
            assignExact(registry, survivors);
    });

    for (Intersector *shape : removed) {
        if (shape->node) {
            const vantu_sdk::Node key = shape->node;
            // The lookup entry is dropped while the shape still exists to supply its node; left
            // behind, it would lead to a destroyed surface.
            surfacesByNode.remove(key);
        }
        delete shape;
    }
    // As in free and deleteFixedInstance, the environment forgets its emitters before any instance
    // is destroyed.
    if (!removedInstances.empty())
        environment.forgetEmitters();
    for (Instance *instance : removedInstances) {
        instancesByKey.remove(instance->key);
        delete instance;
    }
    return unsigned(removed.size());
}

} // namespace qx::vantu

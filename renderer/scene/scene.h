#pragma once

#include "foundation/hashmap.h"
#include "foundation/vector.h"
#include "renderer/core/basictypes.h"
#include "renderer/core/vector.h"
#include "renderer/materials/materiallambert.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/intersector.h"
#include "renderer/scene/sceneenvironment.h"
#include "renderer/scene/spacepartition.h"
#include "renderer/scene/updateflags.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/path.h"
#include "vantu_sdk/scene.h"

#include <cstdint>
#include <memory>
#include <mutex>

struct RTCDeviceTy;

namespace qx::vantu {

class PointSurface;
class DiskSurface;
class CylinderSurface;
class SphereSurface;
class QuadSurface;
class GroundSurface;
class Atmosphere;
class MeshNode;
class BevelBoxSurface;
class BlobSystem;
class Camera;

// One light source of the render scene's light list.
struct EmitterEntry {
    static constexpr uint32_t None = 0xffffffffu;
    // Bit of flags: a directional light (placed far away, sampled by direction).
    static constexpr uint32_t Directional = 1;

    Instance *instance = nullptr;
    const Material *material = nullptr;
    // Number of this light among the directional lights, in list order; None for others.
    uint32_t directionalIndex = None;
    // Position in the light list (the instance's emitterIndex).
    uint32_t index = None;
    // Position of the instance in the instance list.
    uint32_t instanceIndex = None;
    uint32_t flags = 0;
};

// The renderer's model of the scene being rendered: the shapes in one registry per kind, the
// instances that place them, the render materials, the lookup maps of the updates, the Embree
// device and the space partition. The front of the material, instance and intersector lists
// holds fixed slots (ground plane, environment) that never move.
class Scene {
public:
    static constexpr uint64_t FixedMaterialCount = 10;
    static constexpr uint64_t FixedInstanceCount = 10;
    static constexpr uint64_t FixedIntersectorCount = 2;

    Scene();
    ~Scene();
    Scene(const Scene &) = delete;
    Scene &operator=(const Scene &) = delete;

    // Gives each empty list its fixed slots.
    void createDefaultsIfNeeded();
    // Resets material slots 0 and 2 to 9 to the built-in material.
    void adjustDefaults();
    // Releases everything built; without keepSdkScene the private SDK scene is replaced by a
    // new, empty one.
    void free(bool keepSdkScene);
    // The SDK scene's ground-plane node when it is of type "groundPlane", else empty.
    vantu_sdk::Node groundPlaneNode() const;

    // New shapes, appended to intersectors (index = position) and to their registry.
    DiskSurface *addDiskSurface();
    QuadSurface *addQuadSurface();
    PointSurface *addPointSurface();
    CylinderSurface *addCylinderSurface();
    SphereSurface *addSphereSurface();
    BevelBoxSurface *addBevelBoxSurface();
    MeshNode *addMeshNode();
    // The ground-plane surface in intersector slot 0, created on first use.
    GroundSurface *groundSurface();

    // Reuses the instance with this key (after the first geometry update, unless forceNew) or
    // appends a new one.
    Instance *addOrUpdateInstance(const vantu_sdk::Node &node, uint64_t key,
                                  Intersector &intersector, const Matrix4d &transform,
                                  const Material &material, const FaceMaterials &faceMaterials,
                                  bool forceNew);
    // Fills fixed instance slot 0 to 9; null, logged, for any other slot.
    Instance *setFixedInstance(unsigned slot, const vantu_sdk::Node &node, Intersector &intersector,
                               const Matrix4d &transform, const Material &material,
                               const FaceMaterials &faceMaterials);
    void deleteFixedInstance(unsigned slot);
    // Removes and destroys the listed shapes (fixed slots excepted) and every non-fixed
    // instance that places one; returns how many shapes were removed.
    unsigned removeIntersectors(const ds::Vector<Intersector *> &doomed);

    // The render material of a material or light node, created and registered when the node
    // has none yet (never changed when it has one); never null. A smart material node maps to
    // the material of the node its "outNode" names.
    Material *addMaterial(const vantu_sdk::Node &node);
    // Reads the node's inputs again into the material addMaterial registered for it; false
    // when there is none or the material refuses the node.
    bool updateMaterial(const vantu_sdk::Node &node);
    // The node's registered material, or a new T built from the node (not initialised),
    // registered.
    template <class T> Material *findOrAddMaterial(const vantu_sdk::Node &node)
    {
        if (Material **found = materialsByNode.tryGet(node))
            return *found;
        T *material = new T(node);
        registerMaterial(node, *material);
        return material;
    }

    // Stores the four atmospheres in the environment slots, in purpose order, and re-binds the
    // sun emitter of each slot whose atmosphere changed (of every slot when the flags' transform
    // byte is set).
    void setAtmospheres(Atmosphere &background, Atmosphere &illumination,
                        Atmosphere &reflection, Atmosphere &refraction, UpdateFlags &flags);
    // The SDK scene's sun node when it is of type "sun", else empty.
    vantu_sdk::Node sunNode() const;

    // Bounds-checked lookups by index (the indices that hits and samples carry): null when
    // the index lies outside the list or the slot is empty.
    // Inline: every hit and light sample looks up its instance, intersector and material.
    Instance *instanceAt(uint64_t index) const
    {
        return index < instances.count ? instances[index] : nullptr;
    }
    Intersector *intersectorAt(uint64_t index) const
    {
        return index < intersectors.count ? intersectors[index] : nullptr;
    }
    Material *materialAt(uint64_t index) const
    {
        return index < materials.count ? materials[index] : nullptr;
    }

    // Creates the Embree device on first use; false, logged, when Embree refuses.
    bool createDeviceIfNeeded();

    // Makes the given scene the private SDK scene copy: the scene itself when it defines the
    // type "__cli__shared__scene__", else its clone; undo and events are switched off on it.
    // Releases everything built before. Always true.
    bool cloneScene(const vantu_sdk::Scene &scene);
    // Releases the render data (keeping the SDK scene copy), creates the Embree device on
    // first use, fetches the world, settings, default- and override-material nodes and runs
    // a full update. The hash is only logged. False when the device cannot be made or the
    // update failed.
    bool initSdkScene(unsigned long long hash);
    // Brings camera, materials and lights, environment, ground plane and geometry up to date
    // with the SDK scene copy, as far as flags name them; with fullUpdate every byte of the
    // caller's flags is set first. The SDK-side preparation may set the materials and
    // geometry bytes. False when the preparation or any step failed (the steps after a
    // failed step still run; only a failed preparation ends the update early).
    bool updateSdkScene(UpdateFlags &flags, bool fullUpdate);
    // Turns the paths to geometry nodes into intersectors and instances: only paths with a
    // dirty node (every path when the world node, the default or the override material
    // changed); instances whose path has gone are removed. flags is not read.
    bool updateSdkSceneGeometry(UpdateFlags &flags, const vantu_sdk::PathVector &paths);
    // Position in materials of the material registered for node; -1 for none.
    int32_t materialIndex(const vantu_sdk::Node &node) const;
    // Readies the scene for tracing before the solvers start: environment, unused
    // intersectors dropped, instance numbering and pass colours, emitter checks, light list,
    // bounds and bounding sphere, far placement of directional lights, material preparation,
    // the energy tables the materials read, atmosphere preparation. Sets rebuildPartition
    // (never clears it) when an instance places a shape that is not valid. False, logged, when
    // the render must not start.
    bool prepareToRender(UpdateFlags flags, bool &rebuildPartition);
    // The energy tables (EnergyTables) the prepared materials read.
    uint32_t energyTables() const;
    // The signed scale of the world's axis system along z: the length of its third row's
    // first three elements times its last element, negative when the product of the row's
    // four elements is.
    static double axisScale(const vantu_sdk::Mat4d &axes);

    // Render flags of an instance placed by node: the shape's planar bit, bit 8, and the
    // node's "renderFlags" settings.
    static uint32_t renderFlagsOf(const vantu_sdk::Node &node, bool planar);

    // Calls visit on every typed registry, in declaration order.
    template <class F> void forEachRegistry(F &&visit)
    {
        visit(pointSurfaces);
        visit(diskSurfaces);
        visit(cylinderSurfaces);
        visit(sphereSurfaces);
        visit(quadSurfaces);
        visit(bevelBoxSurfaces);
        visit(meshNodes);
        visit(blobSystems);
    }

    MaterialLambert builtInMaterial;
    Vector<PointSurface *> pointSurfaces;
    Vector<DiskSurface *> diskSurfaces;
    Vector<CylinderSurface *> cylinderSurfaces;
    Vector<SphereSurface *> sphereSurfaces;
    Vector<QuadSurface *> quadSurfaces;
    Vector<BevelBoxSurface *> bevelBoxSurfaces;
    Vector<MeshNode *> meshNodes;
    Vector<BlobSystem *> blobSystems;
    Vector<Instance *> instances;
    Vector<Material *> materials;
    Vector<Intersector *> intersectors;
    Bbox geometryBounds;
    Bbox sceneBounds;
    double3 boundsCentre;
    double boundsRadius = 0.0;
    double inverseBoundsRadius = 0.0;
    ds::HashMap<vantu_sdk::Node, Material *> materialsByNode;
    ds::HashMap<vantu_sdk::Node, Surface *> surfacesByNode;
    ds::HashMap<uint64_t, Instance *> instancesByKey;
    SceneEnvironmentSystem environment;
    RTCDeviceTy *device = nullptr;
    SpacePartition spacePartition;
    bool firstGeometryUpdate = true;
    vantu_sdk::Scene sdkScene;
    // The engine copies edits that need no restart into sdkScene on the editing thread while
    // solvers run and read it (on the render queue's thread as they start, on their render
    // threads as they make images). Both sides hold this lock for the copy and for the reads,
    // and nothing waits while holding it; a solver takes it inside its image mutex.
    mutable std::recursive_mutex sdkSceneMutex;
    vantu_sdk::Node worldNode;
    vantu_sdk::Node settingsNode;
    vantu_sdk::Node cameraNode;
    vantu_sdk::Path cameraPath;
    vantu_sdk::Node defaultMaterialNode;
    vantu_sdk::Node overrideMaterialNode;
    bool interactive = false;
    // The camera of the current camera node (thin or thick lens); made by the camera step of
    // the update and kept while the camera and lens types stay the same.
    std::unique_ptr<Camera> camera;
    // The light list of the last prepareToRender, exactly one entry per light source.
    Vector<EmitterEntry> emitters;

private:
    template <class T> T *addSurface(Vector<T *> &registry);
    // Gives the material its list index, appends it to materials and maps the node to it.
    void registerMaterial(const vantu_sdk::Node &node, Material &material);
    // The steps of updateSdkScene; false when the step failed (logged).
    bool updateCamera();
    bool updateMaterials();
    void updateEnvironment(UpdateFlags &flags, const vantu_sdk::PathVector &paths);
    void updateGroundPlane();
    // The steps of prepareToRender.
    void prepareEnvironment(UpdateFlags flags);
    // Reads what each emitter sends out, which decides whether it counts as a
    // light source: before the light list, whatever the order of the later material steps.
    void prepareEmission();
    // Numbers the instances, gives them pass colours, refuses emitters where they cannot be
    // and counts the light sources; false (logged) on a refusal.
    bool validateInstances();
    void buildLightListAndBounds();
    void placeDirectionalLights();
    void prepareMaterials();
    // Tells each shape whether anything reads its hits' UVs, once the materials have decided
    // what they read.
    void decideShapeUvs();
    void prepareAtmospheres();
    void logSceneReport() const;
    // Distance from the camera to its view point; 0 without a camera.
    double focusDistance() const;

    uint64_t m_lightCount = 0;
    // Half the diagonal of sceneBounds, in single precision.
    float m_halfDiagonal = 0.0f;};

} // namespace qx::vantu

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
#include "vantu_sdk/node.h"
#include "vantu_sdk/path.h"
#include "vantu_sdk/scene.h"

#include <cstdint>

struct RTCDeviceTy;

namespace qx::vantu {

class PointSurface;
class DiskSurface;
class CylinderSurface;
class SphereSurface;
class QuadSurface;
class GroundSurface;
class Atmosphere;
struct UpdateFlags;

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

    DiskSurface *addDiskSurface();
    QuadSurface *addQuadSurface();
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
    Instance *instanceAt(uint64_t index) const;
    Intersector *intersectorAt(uint64_t index) const;
    Material *materialAt(uint64_t index) const;

    // Creates the Embree device on first use; false, logged, when Embree refuses.
    bool createDeviceIfNeeded();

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
    }

    MaterialLambert builtInMaterial;
    Vector<PointSurface *> pointSurfaces;
    Vector<DiskSurface *> diskSurfaces;
    Vector<CylinderSurface *> cylinderSurfaces;
    Vector<SphereSurface *> sphereSurfaces;
    Vector<QuadSurface *> quadSurfaces;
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
    vantu_sdk::Node worldNode;
    vantu_sdk::Node settingsNode;
    vantu_sdk::Node cameraNode;
    vantu_sdk::Path cameraPath;
    vantu_sdk::Node defaultMaterialNode;
    vantu_sdk::Node overrideMaterialNode;
    bool interactive = false;

private:
    template <class T> T *addSurface(Vector<T *> &registry);
    // Gives the material its list index, appends it to materials and maps the node to it.
    void registerMaterial(const vantu_sdk::Node &node, Material &material);
};

} // namespace qx::vantu

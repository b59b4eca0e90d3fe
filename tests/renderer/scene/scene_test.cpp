/*
 * Checks how a scene keeps its lists of materials, instances and shapes consistent while entries
 * are added, reused, removed and freed. Ten material and ten instance slots and two shape slots
 * are fixed, so ordinary instances start at index 10 and ordinary shapes at 2. Objects store their
 * own index, which has to match their slot again after a removal. The tests also cover the
 * visibility flags of instances, the rebuild of the ray tracing structure after a removal, and
 * which materials a scene destroys.
 */
#include "renderer/scene/scene.h"

#include "renderer/scene/disksurface.h"
#include "renderer/scene/groundsurface.h"
#include "renderer/scene/quadsurface.h"
#include "renderer/scene/spheresurface.h"
#include "vantu_sdk/input.h"

#include <gtest/gtest.h>

using namespace qx::vantu;
using qx::String;

namespace {

// Counts its destructions, to see that a material is destroyed exactly once.
struct CountingMaterial : MaterialLambert {
    explicit CountingMaterial(int &destroyed) : destroyed(destroyed) {}
    ~CountingMaterial() override { ++destroyed; }
    // A reference, so the counter has to outlive the material, whose destructor writes to it.
    int &destroyed;
};

// Enters a sphere in both lists that must know it. The index is read before the shape is appended,
// so it equals the slot the shape gets: 2 for the first one in a fresh scene.
SphereSurface *addSphere(Scene &scene)
{
    auto *sphere = new SphereSurface();
    scene.sphereSurfaces.add() = sphere;
    sphere->index = uint32_t(scene.intersectors.count);
    scene.intersectors.add() = sphere;
    return sphere;
}

// Places a shape with the built-in material and a default matrix; the key is what later calls use
// to find the instance again.
Instance *place(Scene &scene, Intersector &shape, uint64_t key, bool forceNew = false)
{
    return scene.addOrUpdateInstance(qx::vantu_sdk::Node(), key, shape, Matrix4d(),
                                     scene.builtInMaterial, FaceMaterials(), forceNew);
}

TEST(SceneTest, FreshSceneHasItsFixedSlots)
{
    Scene scene;
    ASSERT_EQ(scene.materials.count, 10u);
    EXPECT_EQ(scene.materials.capacity, 10u);
    for (Material *material : scene.materials)
        EXPECT_EQ(material, &scene.builtInMaterial);
    ASSERT_EQ(scene.instances.count, 10u);
    for (Instance *instance : scene.instances)
        EXPECT_EQ(instance, nullptr);
    ASSERT_EQ(scene.intersectors.count, 2u);
    EXPECT_EQ(scene.intersectors[0], nullptr);
    EXPECT_EQ(scene.sphereSurfaces.count + scene.diskSurfaces.count + scene.quadSurfaces.count +
                  scene.cylinderSurfaces.count + scene.pointSurfaces.count,
              0u);
    // The boxes start inverted, with min at the largest float and max at the lowest, so the first
    // point merged in replaces both.
    EXPECT_EQ(scene.sceneBounds.min.x, 3.4028235e38f);
    EXPECT_EQ(scene.geometryBounds.max.z, -3.4028235e38f);
    EXPECT_TRUE(scene.firstGeometryUpdate);
    EXPECT_TRUE(scene.sdkScene);
    EXPECT_FALSE(scene.groundPlaneNode());

    // A list that already has entries keeps them.
    scene.materials.create(3);
    // Defaults are filled in only for an empty list, so the three entries stay.
    scene.createDefaultsIfNeeded();
    EXPECT_EQ(scene.materials.count, 3u);
}

TEST(SceneTest, AdjustDefaultsResetsAllButSlotOne)
{
    Scene scene;
    MaterialLambert other;
    for (Material *&slot : scene.materials)
        slot = &other;
    scene.adjustDefaults();
    // Slot 1 keeps what was put there while the other slots tested return to the built-in
    // material.
    EXPECT_EQ(scene.materials[1], &other);
    for (uint64_t slot : {0, 2, 5, 9})
        EXPECT_EQ(scene.materials[slot], &scene.builtInMaterial);
}

TEST(SceneTest, InstancesAreReusedByKeyAfterTheFirstGeometryUpdate)
{
    Scene scene;
    SphereSurface *sphere = addSphere(scene);
    // During the first geometry update every call creates an instance.
    Instance *a = place(scene, *sphere, 42);
    Instance *b = place(scene, *sphere, 42);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->index, 10u);
    EXPECT_EQ(b->index, 11u);
    scene.firstGeometryUpdate = false;
    // Takes index 12, a new key. Looking up 42 then yields a, the first of the two instances
    // sharing that key, and forcing a new one appends at 13.
    place(scene, *sphere, 7);
    EXPECT_EQ(place(scene, *sphere, 42), a);
    Instance *forced = place(scene, *sphere, 42, true);
    EXPECT_EQ(forced->index, 13u);
    EXPECT_EQ(scene.instances.count, 14u);
}

TEST(SceneTest, RenderFlags)
{
    Scene scene;
    SphereSurface *sphere = addSphere(scene);
    DiskSurface *disk = scene.addDiskSurface();
    EXPECT_EQ(place(scene, *sphere, 1)->renderFlags, 380u);
    // 380 is 256 + 64 + 32 + 16 + 8 + 4. The disk adds 2, the same bit that the second argument of
    // renderFlagsOf sets below.
    EXPECT_EQ(place(scene, *disk, 2)->renderFlags, 382u);

    qx::vantu_sdk::Scene sdk;
    ASSERT_TRUE(sdk.loadDefs(String()));
    qx::vantu_sdk::Node xform = sdk.createNode(String("xform"), String("x"), String("x"));
    qx::vantu_sdk::Node flags = sdk.createNode(String("renderFlags"), String("f"), String("f"));
    ASSERT_TRUE(xform && flags);
    // An xform that refers to no renderFlags node gets the defaults.
    EXPECT_EQ(Scene::renderFlagsOf(xform, false), 380u);
    ASSERT_TRUE(xform[String("renderFlags")]->setNode(flags.get()));
    // The node's own defaults: everything but captureShadows.
    EXPECT_EQ(Scene::renderFlagsOf(xform, false), 380u);
    for (const char *name : {"visibleToCamera", "visibleInReflection", "visibleInRefraction",
                             "visibleToIndirect", "castShadows", "captureShadows"})
        ASSERT_TRUE(flags[String(name)]->setBool(false));
    // With all six switches off, 256 remains, so that bit does not depend on them. captureShadows
    // alone then adds 128.
    EXPECT_EQ(Scene::renderFlagsOf(xform, false), 256u);
    ASSERT_TRUE(flags[String("captureShadows")]->setBool(true));
    EXPECT_EQ(Scene::renderFlagsOf(xform, true), 256u | 128u | 2u);
}

TEST(SceneTest, FixedInstancesAreRebindInPlaceAndBoundsChecked)
{
    Scene scene;
    GroundSurface *ground = scene.groundSurface();
    SphereSurface *sphere = addSphere(scene);
    Instance *first = scene.setFixedInstance(0, qx::vantu_sdk::Node(), *ground, Matrix4d(),
                                             scene.builtInMaterial, FaceMaterials());
    // Setting an occupied slot again rebinds the instance already there, so pointers to it stay
    // valid while its shape changes.
    Instance *second = scene.setFixedInstance(0, qx::vantu_sdk::Node(), *sphere, Matrix4d(),
                                              scene.builtInMaterial, FaceMaterials());
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->key, 0u);
    EXPECT_EQ(second->intersector, sphere);
    EXPECT_EQ(scene.instances.count, 10u);

    // Slot 10 is the first one past the fixed range, so nothing is created there.
    EXPECT_EQ(scene.setFixedInstance(10, qx::vantu_sdk::Node(), *sphere, Matrix4d(),
                                     scene.builtInMaterial, FaceMaterials()),
              nullptr);
    // An index outside the fixed range is ignored. Deleting slot 0 empties it without shortening
    // the list, so later indices do not move.
    scene.deleteFixedInstance(12);
    scene.deleteFixedInstance(0);
    EXPECT_EQ(scene.instances[0], nullptr);

    EXPECT_EQ(scene.instanceAt(10), nullptr);
    // The largest index checks that the bounds test does not wrap around.
    EXPECT_EQ(scene.instanceAt(~0ull), nullptr);
    EXPECT_EQ(scene.intersectorAt(0), ground);
    EXPECT_EQ(scene.intersectorAt(3), nullptr);
    EXPECT_EQ(scene.materialAt(9), &scene.builtInMaterial);
    EXPECT_EQ(scene.materialAt(10), nullptr);
}

TEST(SceneTest, RemoveIntersectorsRenumbersWhatStays)
{
    Scene scene;
    SphereSurface *doomed = addSphere(scene);
    SphereSurface *kept = addSphere(scene);
    QuadSurface *quad = scene.addQuadSurface();
    place(scene, *doomed, 1);
    place(scene, *doomed, 2);
    Instance *survivor = place(scene, *kept, 3);
    // One entry for an instance about to go and one for an instance that stays, to see that only
    // the first is dropped.
    scene.instancesByKey.set(1, scene.instances[10]);
    scene.instancesByKey.set(3, survivor);

    qx::ds::Vector<Intersector *> list;
    list.push_back(doomed);
    // The result counts shapes, not the two instances that go with it. Instance 12 moves down to
    // 10, and shapes 3 and 4 become 2 and 3.
    EXPECT_EQ(scene.removeIntersectors(list), 1u);
    ASSERT_EQ(scene.instances.count, 11u);
    EXPECT_EQ(scene.instances[10], survivor);
    EXPECT_EQ(survivor->index, 10u);
    ASSERT_EQ(scene.intersectors.count, 4u);
    EXPECT_EQ(scene.intersectors[2], kept);
    EXPECT_EQ(kept->index, 2u);
    EXPECT_EQ(quad->index, 3u);
    ASSERT_EQ(scene.sphereSurfaces.count, 1u);
    EXPECT_EQ(scene.sphereSurfaces[0], kept);
    EXPECT_EQ(scene.quadSurfaces.count, 1u);
    EXPECT_FALSE(scene.instancesByKey.contains(1));
    EXPECT_TRUE(scene.instancesByKey.contains(3));

    // The fixed slots and shapes outside the scene are never removed.
    GroundSurface *ground = scene.groundSurface();
    // Lives on the stack and was never added to the scene, so the scene must neither count nor
    // delete it.
    SphereSurface stranger;
    qx::ds::Vector<Intersector *> fixed;
    fixed.push_back(ground);
    fixed.push_back(&stranger);
    EXPECT_EQ(scene.removeIntersectors(fixed), 0u);
    EXPECT_EQ(scene.intersectors[0], ground);
}

TEST(SceneTest, RemovingShapesOfAPartitionFreesItFirst)
{
    Scene scene;
    ASSERT_TRUE(scene.createDeviceIfNeeded());
    SphereSurface *doomed = addSphere(scene);
    SphereSurface *kept = addSphere(scene);
    place(scene, *doomed, 1);
    Instance *survivor = place(scene, *kept, 2);
    // Moved away from the origin before the build, so that a ray can tell the two spheres apart.
    survivor->updateMatrixes(Matrix4d::translation(10, 0, 0), true);
    ASSERT_TRUE(scene.spacePartition.startBuild(scene));
    scene.spacePartition.waitForBuild();
    qx::ds::Vector<Intersector *> list;
    list.push_back(doomed);
    ASSERT_EQ(scene.removeIntersectors(list), 1u);
    // The survivor now stands at 10, where the removed instance was attached: the next build
    // attaches it there without a stale geometry in the way.
    ASSERT_TRUE(scene.spacePartition.startBuild(scene));
    scene.spacePartition.waitForBuild();
    ASSERT_TRUE(scene.spacePartition.isBuilt());
    Impact impact;
    scene.spacePartition.intersect(impact, Ray::make({10, 0, 5}, {0, 0, -1}), 0.0f, false);
    // The survivor was instance 11 in the first build, so a 10 here shows that the new build uses
    // the new numbering.
    EXPECT_EQ(impact.instance, 10u);
    Impact gone;
    scene.spacePartition.intersect(gone, Ray::make({0, 0, 5}, {0, 0, -1}), 0.0f, false);
    EXPECT_EQ(gone.element, InvalidId);
}

TEST(SceneTest, FreeDestroysEachMaterialOnce)
{
    // Declared first and so destroyed last: heldElsewhere still adds to it when the test ends,
    // after the checks.
    int destroyed = 0;
    Scene scene;
    const qx::vantu_sdk::Scene before = scene.sdkScene;
    auto *shared = new CountingMaterial(destroyed);
    CountingMaterial heldElsewhere(destroyed);
    // Marks the material as not the scene's to delete; it is a stack object, and destroying it
    // here would raise the count to 2.
    heldElsewhere.ownedElsewhere = true;
    scene.materials.add() = shared;
    scene.materials.add() = shared;
    scene.materials.add() = &heldElsewhere;
    // The shared material now stands in three slots, a fixed one and two appended ones, and still
    // must be destroyed once.
    scene.materials[0] = shared;
    scene.addDiskSurface();
    scene.groundSurface();
    // True keeps the SDK scene while the render lists are emptied; false, used below, puts a new
    // one in its place.
    scene.free(true);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(scene.sdkScene.get(), before.get());
    EXPECT_EQ(scene.materials.count, 0u);
    EXPECT_EQ(scene.instances.count, 0u);
    EXPECT_EQ(scene.intersectors.count, 0u);
    EXPECT_EQ(scene.diskSurfaces.count, 0u);
    scene.free(false);
    EXPECT_NE(scene.sdkScene.get(), before.get());
    EXPECT_TRUE(scene.sdkScene);
    // A freed scene can be used again: its empty material list gets its ten defaults back.
    scene.createDefaultsIfNeeded();
    EXPECT_EQ(scene.materials.count, 10u);
}

} // namespace

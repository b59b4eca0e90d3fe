// The render scene's update from its private SDK scene copy: the copy itself, the first-use
// Embree set-up, and the camera, material, environment and ground-plane steps around the
// geometry update.

#include "renderer/scene/scene.h"

#include "foundation/logging.h"
#include "foundation/os.h"
#include "foundation/stringvector.h"
#include "renderer/cameras/camera.h"
#include "renderer/cameras/camerathicklens.h"
#include "renderer/cameras/camerathinlens.h"
#include "renderer/cameras/nodevalues.h"
#include "renderer/scene/groundsurface.h"
#include "renderer/scene/prepareforrendering.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ipath.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/nodevector.h"

#include <embree3/rtcore.h>

#include <climits>
#include <cmath>

namespace qx::vantu {

namespace {

using vantu_sdk::Node;
using namespace nodevalues;

// Rounds halfway cases away from zero and saturates to the 64-bit range; NaN counts as 0.
long long roundSaturated(double value)
{
    // Every comparison with NaN is false, so without this test NaN would slip past both limits
    // below and reach the cast, where converting it is undefined. As 0, a NaN camera width ends up
    // under the minimum of 32 and is refused.
    if (std::isnan(value))
        return 0;
    const double rounded = std::round(value);
    // The literal is 2^63, one more than LLONG_MAX, which a double cannot hold exactly. The test
    // is therefore >=, as casting 2^63 itself would already overflow.
    if (rounded >= 9.2233720368547758e18)
        return LLONG_MAX;
    if (rounded <= -9.2233720368547758e18)
        return LLONG_MIN;
    return static_cast<long long>(rounded);
}

// Marks every step of the update as due. A flag added to UpdateFlags and tested in updateSdkScene
// has to be set here too, or full updates will skip its step.
void setAll(UpdateFlags &flags)
{
    flags.camera = flags.materials = flags.environment = flags.groundPlane = 1;
    flags.materialAssignment = flags.geometry = flags.light = flags.transform = 1;
}

} // namespace

// The scale and handedness that the world's axis system gives along its z axis, from its
// third row in storage order.
double Scene::axisScale(const vantu_sdk::Mat4d &axes)
{
    const double *a = axes.m;
    // The length of elements 8 to 10 times element 15. For the identity this is sqrt(0 + 0 + 1) *
    // 1 = 1, so a ground elevation passes through unchanged.
    const double scale = std::sqrt(a[8] * a[8] + a[9] * a[9] + a[10] * a[10]) * a[15];
    return a[8] * a[9] * a[10] * a[11] < 0.0 ? -scale : scale;
}

// Takes over the scene that later updates read. A scene that defines the marker name is used
// directly, while others are cloned so that rendering works on its own copy. The result is true
// even for a null scene, which initSdkScene then reports.
bool Scene::cloneScene(const vantu_sdk::Scene &scene)
{
    free(false);
    if (scene.get() && scene.findDef(String("__cli__shared__scene__")).get())
        sdkScene = scene;
    else
        sdkScene = vantu_sdk::Scene(scene.get() ? scene.get()->clone() : nullptr);
    // Runs for the shared scene as well as for a clone, so in the shared case undo and events are
    // switched off on the scene that was passed in.
    if (sdkScene.get()) {
        sdkScene.get()->disableUndo();
        sdkScene.get()->disableEvents();
    }
    return true;
}

// Prepares a freshly assigned sdkScene for rendering: Embree objects first, then the node handles
// that later steps read, then a full update. Call it after cloneScene, since it reads the scene
// set there. Missing nodes are logged but do not stop it; the result comes from device creation
// and updateSdkScene.
bool Scene::initSdkScene(unsigned long long hash)
{
    free(true);
    // Entered only while there is no device, so later calls keep the existing device and skip the
    // quality and flag settings made here.
    if (!device) {
        if (!createDeviceIfNeeded())
            return false;
        if (spacePartition.topScene)
            rtcReleaseScene(spacePartition.topScene);
        spacePartition.topScene = rtcNewScene(device);
        if (spacePartition.topScene) {
            // Low quality shortens the build for interactive use, where the scene is rebuilt
            // often; high quality costs build time but makes tracing faster.
            rtcSetSceneBuildQuality(spacePartition.topScene,
                                    interactive ? RTC_BUILD_QUALITY_LOW : RTC_BUILD_QUALITY_HIGH);
            // The context filter flag is what lets Embree call a filter passed with a query, such
            // as shadowFilter. Without it that callback would be ignored.
            rtcSetSceneFlags(spacePartition.topScene,
                             RTC_SCENE_FLAG_ROBUST | RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
        }
    }

    if (!interactive && os::s_useHighPriority.load())
        logInfo("Preparing to render scene [%llu].", hash);

    vantu_sdk::interfaces::IScene *copy = sdkScene.get();
    if (!copy)
        logError("Cannot render, internal scene is null.");
    worldNode = Node(copy ? copy->world(true) : nullptr);
    settingsNode = Node(copy ? copy->settings(true) : nullptr);
    if (!worldNode.get())
        logError("Cannot render, world node is null.");
    if (!settingsNode.get())
        logError("Cannot render, settings node is null.");
    defaultMaterialNode = Node(copy ? copy->defaultMaterial() : nullptr);
    overrideMaterialNode = Node(copy ? copy->overrideMaterial() : nullptr);
    if (overrideMaterialNode.get() && !interactive)
        logInfo("Using override material '%s'.", nameOf(overrideMaterialNode).buf());

    UpdateFlags all;
    setAll(all);
    const bool ok = updateSdkScene(all, true);
    if (!ok)
        logError("Errors occurred during scene update.");
    return ok;
}

// Brings the render scene in line with the flagged parts of the SDK scene. Preparation comes first
// and ends the update if it fails. After that a failing step is noted and the remaining steps
// still run, so one bad camera does not keep materials or geometry from updating. The caller's
// flags are modified when fullUpdate is set.
bool Scene::updateSdkScene(UpdateFlags &flags, bool fullUpdate)
{
    if (fullUpdate)
        setAll(flags);

    // Stays empty when only the camera, materials or ground plane are flagged; the steps that walk
    // the paths do not run in that case.
    vantu_sdk::PathVector paths;
    if ((flags.environment || flags.materialAssignment || flags.geometry || flags.light ||
         flags.transform) &&
        sdkScene.get())
        paths = sdkScene.paths(namesOf({"geometry"}), true);

    // The preparation's deep dirty queries mark a transform dirty when anything below it
    // changed. For the world that is no move of the world: the geometry update would then
    // place every path again.
    vantu_sdk::interfaces::INode *world = sdkScene.get() ? sdkScene.get()->world(true) : nullptr;
    // A shallow query, so changes below the world do not count. It has to be asked before the
    // preparation, whose deep queries would alter the answer.
    const bool worldWasClean = world && !world->dirty(false);
    if (!vantu_sdk::prepareForRendering(sdkScene, flags, paths))
        return false;
    // Only a world that was clean before is reset. One that really moved stays dirty, so that the
    // geometry update still places its paths again.
    if (worldWasClean)
        world->setDirty(false);

    bool result = true;
    StringVector failures;
    createDefaultsIfNeeded();

    // Also runs for geometry changes, even when the camera flag itself is clear.
    if (flags.camera || flags.geometry) {
        if (!updateCamera()) {
            failures.push_back(String("camera"));
            result = false;
        }
    }
    if (flags.materials) {
        if (!updateMaterials()) {
            failures.push_back(String("materials"));
            result = false;
        }
    }
    if (flags.environment || flags.transform)
        updateEnvironment(flags, paths);
    // Follows the material step because the ground plane looks up its material in the list that
    // step fills.
    if (flags.groundPlane)
        updateGroundPlane();
    if (flags.geometry || flags.transform || flags.materialAssignment) {
        if (!updateSdkSceneGeometry(flags, paths)) {
            failures.push_back(String("geometry"));
            result = false;
        }
    }

    if (!result && !interactive)
        logError("Scene-update failure(s): %s", failures.join(String(", ")).buf());
    return result;
}

// Validates the active camera completely before touching the render camera, so each early return
// leaves the previous camera object as it was. The order matters: path, lens and sensor must be
// known to exist before their values are read.
bool Scene::updateCamera()
{
    // Guarantees an object for the reuse test further down, which reads the camera's path and lens
    // node without a null check.
    if (!camera)
        camera = std::make_unique<CameraThinLens>();

    vantu_sdk::interfaces::IScene *copy = sdkScene.get();
    cameraNode = Node(copy ? copy->camera() : nullptr);
    if (!cameraNode.get()) {
        logError("No active camera found in the scene.");
        return false;
    }
    const String cameraName = nameOf(cameraNode);
    cameraPath = sdkScene.cameraPath();
    if (!cameraPath.get()) {
        logError("No parent xform found for the current camera '%s'.", cameraName.buf());
        return false;
    }
    const Node leaf(cameraPath.get()->leaf());
    if (leaf.get() != cameraNode.get()) {
        logError("Camera path refers to the wrong camera (expected '%s', found '%s')",
                 cameraName.buf(), nameOf(leaf).buf());
        return false;
    }
    const Node lens = readNode(input(cameraNode, "lens"));
    if (!lens.get()) {
        logError("Cannot render with camera '%s' as it has no lens.", cameraName.buf());
        return false;
    }
    const Node sensor = readNode(input(cameraNode, "sensor"));
    if (!sensor.get()) {
        logError("Cannot render with camera '%s' as it has no sensor.", cameraName.buf());
        return false;
    }
    const vantu_sdk::Vec2d resolution = readVec2(input(cameraNode, "resolution"));
    // Rounding comes before the limit, so a width of 31.5 becomes 32 and passes, while 31.4
    // becomes 31 and is refused.
    const long long width = roundSaturated(resolution.x);
    const long long height = roundSaturated(resolution.y);
    if (width < 32 || height < 32) {
        logError("Cannot render camera '%s' as has resolution %lld x %lld (minimum: 32 x 32).",
                 cameraName.buf(), width, height);
        return false;
    }
    const vantu_sdk::Vec2d size = readVec2(input(sensor, "size"));
    // Written as a negated >= so that a NaN size is refused too; a plain < would let it through.
    if (!(size.x >= 0.001) || !(size.y >= 0.001)) {
        logError("Cannot render sensor '%s' as it has size %f x %f (minimum: 0.001 x 0.001).",
                 nameOf(sensor).buf(), size.x, size.y);
        return false;
    }

    const Node previousLeaf(camera->path.get() ? camera->path.get()->leaf() : nullptr);
    // The object is kept only if both the camera type and the lens type match. This must be read
    // before onCreate is handed the new path.
    const bool reusable = typeOf(previousLeaf) == typeOf(cameraNode) &&
                          typeOf(camera->lensNode) == typeOf(lens);
    if (!reusable) {
        if (lens.isTypeOf(String("thickLens")))
            camera = std::make_unique<CameraThickLens>();
        else
            camera = std::make_unique<CameraThinLens>();
    }
    // Called for a reused camera as well as a new one, so a changed path reaches either.
    camera->onCreate(cameraPath, interactive);
    return true;
}

// Works in two passes: dirty nodes are first added, then updated, so every listed node has been
// added before the first updateMaterial call. Lights are included because their node types are in
// the queried list. A failure returns at once and leaves slot 0 as it was.
bool Scene::updateMaterials()
{
    const StringVector types =
        namesOf({"material", "spotLight", "pointLight", "directionalLight"});
    vantu_sdk::NodeVector updates;
    for (const Node &node : sdkScene.nodes(types, true)) {
        if (!node.get() || !node.get()->dirty(true) || node.isTypeOf(String("sun")))
            continue;
        if (!addMaterial(node)) {
            logError("Failed to find/add material '%s'.", nameOf(node).buf());
            return false;
        }
        // A node can turn up more than once in the result; comparing pointers makes sure it is
        // updated once.
        bool listed = false;
        for (const Node &entry : updates)
            listed = listed || entry.get() == node.get();
        if (!listed)
            updates.push_back(node);
    }
    for (const Node &node : updates) {
        if (!updateMaterial(node)) {
            logError("Failed to update material '%s'.", nameOf(node).buf());
            return false;
        }
    }

    // A default material that has no render material yet (it changed to a node that is not
    // dirty) must not end the update: materialsByNode's at would throw on the update thread.
    const Node defaultMaterial(sdkScene.get() ? sdkScene.get()->defaultMaterial() : nullptr);
    // Slot 0 stands for the default material. It is set again on every successful run, because the
    // scene may have switched to another default without any material being dirty.
    if (defaultMaterial.get() && materials.count > 0) {
        Material *const *found = materialsByNode.tryGet(defaultMaterial);
        if (found && *found) {
            materials[0] = *found;
        } else {
            logWarning("Default material '%s' has no render material, using the built-in "
                       "material.",
                       nameOf(defaultMaterial).buf());
            materials[0] = &builtInMaterial;
        }
    }
    return true;
}

// Hands the environment, sun and flags over even when there is no environment node, so that a
// removed environment also gets through. The rest only decides whether to warn about an unlit
// scene.
void Scene::updateEnvironment(UpdateFlags &flags, const vantu_sdk::PathVector &paths)
{
    const Node environmentNode(sdkScene.get() ? sdkScene.get()->environment() : nullptr);
    environment.set(*this, environmentNode, sunNode(), flags);
    if (environmentNode.get())
        return;

    // Without an environment something else must light the scene.
    if (readNode(input(settingsNode, "sun")).isTypeOf(String("sun")))
        return;
    // The caller collects the paths for both flags that lead here, so the list is filled. One
    // light or one emitter material is enough to drop the warning.
    for (const vantu_sdk::Path &path : paths) {
        vantu_sdk::interfaces::IPath *p = path.get();
        if (!p)
            continue;
        const Node leaf(p->leaf());
        const Node material(p->material());
        if (leaf.isTypeOf(String("light")) || material.isTypeOf(String("emitter")))
            return;
    }
    logWarning("Rendering with no emitters or environment.");
}

// Keeps the ground in slot 0 of both instances and intersectors. Every change to those slots is
// followed by updateGround, because the space partition holds plain pointers to them.
void Scene::updateGroundPlane()
{
    const Node node = groundPlaneNode();
    if (!node.get()) {
        // The instance goes before the intersector, since an instance points at its shape.
        if (instances.count > 0 && instances[0])
            deleteFixedInstance(0);
        if (intersectors.count > 0) {
            delete intersectors[0];
            intersectors[0] = nullptr;
        }
        spacePartition.updateGround(*this);
        return;
    }

    GroundSurface *ground = groundSurface();
    if (!ground)
        return;
    vantu_sdk::interfaces::IScene *owner = node.get()->scene();
    const vantu_sdk::Mat4d axes = owner ? owner->axisSystem() : vantu_sdk::Mat4d::identity;
    double elevation = 0.0;
    const vantu_sdk::Input elevationInput = input(node, "elevation");
    if (!elevationInput || !elevationInput->get(elevation, false, nullptr))
        elevation = 0.0;
    const double height = axisScale(axes) * elevation;
    // The small offset puts the plane just under geometry at the same elevation, so a ray from
    // above meets that geometry first. With scale 1 and elevation 2 the height is about 1.999999.
    ground->height = float(height) - 1e-6f;

    const vantu_sdk::Input uvTransform = input(node, "uvTransform");
    // Returns the fallback untouched if the transform, the member or the read fails. The separate
    // value keeps a failed read from changing the result, and the fallback's type selects what is
    // read.
    const auto readStored = [&](const char *name, auto fallback) {
        auto value = fallback;
        const vantu_sdk::Input member = uvTransform ? uvTransform[String(name)] : vantu_sdk::Input();
        if (!member || !member->get(value, false, nullptr))
            return fallback;
        return value;
    };
    const vantu_sdk::Vec2d repeat = readStored("repeat", vantu_sdk::Vec2d{});
    const vantu_sdk::Vec2d offset = readStored("offset", vantu_sdk::Vec2d{});
    const double rotation = readStored("rotation", 0.0);
    ground->repeat = float2{float(repeat.x), float(repeat.y)};
    ground->offset = float2{float(offset.x), float(offset.y)};
    // Degrees to radians: 90 gives about 1.5708, hence a sine of 1 and a cosine near 0. Both are
    // stored, so they need not be worked out again per hit.
    const float radians = float(rotation * 3.14159265358979323846 / 180.0);
    ground->rotationSin = std::sin(radians);
    ground->rotationCos = std::cos(radians);

    Node material = readNode(input(node, "material"));
    if (!material.isTypeOf(String("material")))
        material = Node();
    const int32_t index = materialIndex(material);
    // The sign is tested before the conversion to unsigned, where -1 would turn into a huge index.
    // An index out of range or an empty slot falls back to the built-in material.
    const Material *groundMaterial =
        index < 0 || uint64_t(index) >= materials.count || !materials[uint64_t(index)]
            ? &builtInMaterial
            : materials[uint64_t(index)];
    // Must come before updateGround, which picks up whatever instance slot 0 holds at that moment.
    setFixedInstance(0, Node(), *ground, Matrix4d::identity(), *groundMaterial, FaceMaterials());
    spacePartition.updateGround(*this);
}

} // namespace qx::vantu

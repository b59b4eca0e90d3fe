/*
 * Builds the Embree top-level scene on a background thread and answers ray queries against it.
 * startBuild stops and joins the previous build, then buildInternal sets up changed shapes,
 * attaches one Embree instance per scene instance and commits. The atomics cancel, building, flags
 * and progress connect that thread with its callers, and intersect traces the Embree scene only
 * once Built is set. The ground plane stays outside Embree: updateGround stores its pointers and
 * intersect solves it directly. free and the destructor join the thread before anything is
 * released.
 */
#include "renderer/scene/spacepartition.h"
#include "renderer/scene/spacepartitionquery.h"

#include "foundation/logging.h"
#include "renderer/core/numeric.h"
#include "renderer/scene/groundsurface.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/intersector.h"
#include "renderer/scene/scene.h"

#include <embree3/rtcore.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <system_error>

namespace qx::vantu {

namespace {

// Lower slots are skipped by both the build and free. Slot 0 is the ground, which intersect
// handles without Embree.
constexpr uint64_t FirstFreeIntersector = 2;
// Instances 0 to 9 are fixed slots that never enter the Embree scene; the first one attached is
// number 10.
constexpr uint64_t FirstFreeInstance = 10;

} // namespace

// Embree calls this for candidate hits of a shadow ray. Setting valid to 0 rejects the hit and
// lets the traversal go on to the next; leaving it accepts the hit as an occluder.
void shadowquery::shadowFilter(const RTCFilterFunctionNArguments *args)
{
    // The cast relies on the Embree context sitting at the very start of ShadowContext.
    auto &shadow = *reinterpret_cast<ShadowContext *>(args->context);
    for (unsigned i = 0; i < args->N; ++i) {
        if (args->valid[i] == 0)
            continue;
        const unsigned instance = RTCHitN_instID(args->hit, args->N, i, 0);
        const unsigned element = RTCHitN_primID(args->hit, args->N, i);
        if (!shadow.blocks(shadow.user, instance, element)) {
            args->valid[i] = 0;
            // Records that a surface was passed over, so the outcome is not simply that the ray
            // met nothing.
            shadow.undecided = true;
        }
    }
}

// Destroying a std::thread that is still joinable terminates the program, so the build is
// cancelled and joined first.
SpacePartition::~SpacePartition()
{
    cancelBuild();
    waitForBuild();
}

// Returning true lets Embree continue. Cancel requests are picked up by the loops of
// buildInternal, not here.
bool SpacePartition::CallbackEmbreeOnProgress(void *, double)
{
    return true;
}

// Does nothing if no thread was started or it was already joined, so it may be called repeatedly.
void SpacePartition::waitForBuild()
{
    if (m_buildThread.joinable())
        m_buildThread.join();
}

// Waits for the end of a build without joining the thread. It also returns when the limit runs
// out, so a caller that needs to know must check building.
void SpacePartition::waitForBuildEnd(std::chrono::microseconds limit)
{
    std::unique_lock lock(m_endMutex);
    m_end.wait_for(lock, limit, [this] { return building.load() == 0; });
}

// Clear building before calling this: a woken waiter tests it again and would go back to sleep.
void SpacePartition::announceBuildEnd()
{
    // Taken so that a waiter between its test of building and its sleep cannot miss the end.
    { const std::lock_guard lock(m_endMutex); }
    m_end.notify_all();
}

bool SpacePartition::startBuild(Scene &scene)
{
    // A build that was given up runs to its next cancel check; never two at once, and never a
    // thread that outlives the scene it reads.
    cancel.exchange(1);
    waitForBuild();
    // Lowered only after the join. Earlier, the old build could miss the request; left raised, the
    // new build would give up at its first check.
    cancel.exchange(0);
    // Raised before the thread exists, so that a waiter never sees a launched build as idle.
    building.exchange(1);
    try {
        m_buildThread = std::thread([this, &scene] { buildInternal(scene); });
    } catch (const std::system_error &error) {
        // No thread will ever lower the flag in this case, so it is done here to release waiters.
        building.exchange(0);
        announceBuildEnd();
        logError("The space partition could not start its build thread: %s.", error.what());
        return false;
    }
    return true;
}

// Runs on the build thread. It either commits a complete scene and sets Built, or discards the
// scene and resets the instance ids. Shapes already set up are kept in both cases, so the next
// build continues from them.
void SpacePartition::buildInternal(Scene &scene)
{
    building.exchange(1);
    flags.fetch_and(~Built, std::memory_order_release);
    progress.store(0.0f, std::memory_order_relaxed);
    RTCDevice device = scene.device;
    if (!topScene && device) {
        topScene = rtcNewScene(device);
        rtcSetSceneFlags(topScene, RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
        rtcSetSceneProgressMonitorFunction(topScene, &SpacePartition::CallbackEmbreeOnProgress,
                                           this);
    }
    const uint64_t intersectorCount = scene.intersectors.count;
    const uint64_t instanceCount = scene.instances.count;
    // Counts the skipped slots too, so progress stays below 1 until the commit. With 3
    // intersectors and 12 instances the step is 1/15; the last instance has k = 2 and reports
    // 2/15.
    const float step = 1.0f / float(instanceCount + intersectorCount);
    uint64_t k = 0;
    bool ok = topScene != nullptr;
    for (uint64_t i = 0; ok && i < intersectorCount; ++i) {
        if (cancel.load() == 1) {
            ok = false;
            break;
        }
        if (i < FirstFreeIntersector)
            continue;
        Intersector *shape = scene.intersectors[i];
        // Unchanged shapes keep their Embree scene from an earlier build, which makes a rebuild
        // after a mere move cheap.
        if (shape && !shape->notInPartition && shape->geometryChanged) {
            shape->onSetupEmbree(device);
            shape->geometryChanged = false;
        }
        progress.store(float(k) * step, std::memory_order_relaxed);
        ++k;
    }
    for (uint64_t i = 0; ok && i < instanceCount; ++i) {
        if (cancel.load() == 1) {
            ok = false;
            break;
        }
        if (i < FirstFreeInstance)
            continue;
        Instance *instance = scene.instances[i];
        if (!instance)
            continue;
        // The old attachment goes first, because the transform or shape may differ now and the
        // same id is used again below.
        if (instance->partitionId != InvalidId) {
            rtcDetachGeometry(topScene, instance->partitionId);
            instance->partitionId = InvalidId;
        }
        const Intersector *shape = instance->intersector;
        if (shape && shape->embreeScene) {
            RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
            rtcSetGeometryInstancedScene(geometry, shape->embreeScene);
            rtcSetGeometryTimeStepCount(geometry, 1);
            float m[16];
            for (int column = 0; column < 4; ++column)
                for (int row = 0; row < 4; ++row)
                    m[4 * column + row] = float(instance->transform(row, column));
            // Embree expects columns one after another: row 1 of column 3, the y translation,
            // lands in m[13].
            rtcSetGeometryTransform(geometry, 0, RTC_FORMAT_FLOAT4X4_COLUMN_MAJOR, m);
            rtcCommitGeometry(geometry);
            // Using the scene index as the id means that the instID of a hit is directly the
            // instance index, which intersect and shadowFilter rely on.
            rtcAttachGeometryByID(topScene, geometry, instance->index);
            // The top scene holds its own reference after attaching, so this gives up only the
            // local one.
            rtcReleaseGeometry(geometry);
            instance->partitionId = instance->index;
        }
        progress.store(float(k) * step, std::memory_order_relaxed);
        ++k;
    }
    // Checked again, since a request may arrive after the last pass of the loops.
    if (ok && cancel.load() != 1) {
        rtcCommitScene(topScene);
        progress.store(1.0f, std::memory_order_relaxed);
        flags.fetch_or(Built, std::memory_order_release);
    } else {
        if (topScene)
            rtcReleaseScene(topScene);
        topScene = nullptr;
        progress.store(0.0f, std::memory_order_relaxed);
        // These ids belonged to the released scene; if kept, the next build would try to detach
        // them from a new one.
        for (uint64_t i = FirstFreeInstance; i < instanceCount; ++i)
            if (Instance *instance = scene.instances[i])
                instance->partitionId = InvalidId;
    }
    // Lowered last, when the scene, flags and ids are settled, so a waiter finds a finished state.
    building.exchange(0);
    announceBuildEnd();
}

void SpacePartition::free(Scene &scene)
{
    cancelBuild();
    waitForBuild();
    cancel.exchange(0);
    for (uint64_t i = FirstFreeIntersector; i < scene.intersectors.count; ++i) {
        Intersector *shape = scene.intersectors[i];
        if (!shape)
            continue;
        if (shape->geometryId != InvalidId && shape->embreeScene)
            rtcDetachGeometry(shape->embreeScene, shape->geometryId);
        shape->geometryId = InvalidId;
        if (shape->embreeScene)
            rtcReleaseScene(shape->embreeScene);
        shape->embreeScene = nullptr;
        // Makes the next build set the shape up again, as its Embree scene is gone.
        shape->geometryChanged = true;
    }
    for (uint64_t i = FirstFreeInstance; i < scene.instances.count; ++i) {
        Instance *instance = scene.instances[i];
        if (!instance || instance->partitionId == InvalidId)
            continue;
        if (topScene)
            rtcDetachGeometry(topScene, instance->partitionId);
        instance->partitionId = InvalidId;
    }
    if (topScene)
        rtcReleaseScene(topScene);
    topScene = nullptr;
    // A scene that no longer exists is never traced.
    flags.fetch_and(~Built, std::memory_order_release);
}

// Stores both pointers or neither. The type check here is what allows the plain static_cast in
// intersect.
void SpacePartition::updateGround(const Scene &scene)
{
    // Only a ground surface is answered analytically.
    const Intersector *shape = scene.intersectors.count > 0
                                   ? dynamic_cast<const GroundSurface *>(scene.intersectors[0])
                                   : nullptr;
    const Instance *instance = scene.instances.count > 0 ? scene.instances[0] : nullptr;
    if (shape && instance) {
        groundIntersector = shape;
        groundInstance = instance;
    } else {
        groundIntersector = nullptr;
        groundInstance = nullptr;
    }
}

// Expects impact.t to hold the farthest distance of interest and overwrites impact only for
// something nearer. Embree goes first, and its result then limits the ground test.
void SpacePartition::intersect(Impact &impact, const Ray &ray, float tNear, bool coherent) const
{
    const float tNearAbove = Numeric::floatAbove(tNear);
    if (topScene && isBuilt()) {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        context.flags =
            coherent ? RTC_INTERSECT_CONTEXT_FLAG_COHERENT : RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
        RTCRayHit rayHit;
        rayHit.ray.org_x = float(ray.origin.x);
        rayHit.ray.org_y = float(ray.origin.y);
        rayHit.ray.org_z = float(ray.origin.z);
        rayHit.ray.dir_x = float(ray.direction.x);
        rayHit.ray.dir_y = float(ray.direction.y);
        rayHit.ray.dir_z = float(ray.direction.z);
        rayHit.ray.tnear = tNearAbove;
        rayHit.ray.time = 0.0f;
        rayHit.ray.tfar = float(impact.t);
        rayHit.ray.mask = 0xffffffffu;
        rayHit.ray.id = 0;
        rayHit.ray.flags = 0;
        // Embree leaves this untouched on a miss, so it must start out invalid for the test after
        // the call.
        rayHit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rayHit.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(topScene, &context, &rayHit);
        if (rayHit.hit.geomID != RTC_INVALID_GEOMETRY_ID) {
            impact.t = rayHit.ray.tfar;
            impact.element = rayHit.hit.primID;
            impact.instance = rayHit.hit.instID[0];
            impact.uv = {rayHit.hit.u, rayHit.hit.v};
            // Neither normalised nor in world space: Embree gives it in the space of the instanced
            // shape.
            impact.geometricNormal = {rayHit.hit.Ng_x, rayHit.hit.Ng_y, rayHit.hit.Ng_z};
        }
    }
    if (groundIntersector && groundInstance) {
        const double height = static_cast<const GroundSurface *>(groundIntersector)->height;
        const double tGround = (height - ray.origin.z) * ray.invDirectionZ();
        // The strict comparison lets an Embree hit at equal distance win, and rejects the infinite
        // or NaN distance of a ray parallel to the plane.
        if (tGround < impact.t && tGround > double(tNearAbove)) {
            impact.t = tGround;
            impact.uv = {float(ray.origin.x + tGround * ray.direction.x),
                         float(ray.origin.y + tGround * ray.direction.y)};
            impact.element = 0;
            impact.instance = groundInstance->index;
        }
    }
}

// Raises the near limit just as intersect does, so both kinds of query begin at the same distance.
SpacePartition::Shadow SpacePartition::occluded(const Ray &ray, float tNear, double tFar,
                                                BlocksShadow blocks, const void *user) const
{
    return shadowQuery(*this, ray.origin, ray.direction, Numeric::floatAbove(tNear), tFar, blocks,
                       user);
}

} // namespace qx::vantu

#pragma once

#include "renderer/core/observersystem.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

struct RTCSceneTy;

namespace qx::vantu {

class Scene;
class Intersector;
class Instance;
struct Impact;
struct Ray;

// The acceleration structure over the whole world: an Embree top-level scene holding one
// instance geometry per placed shape, plus the analytic ground plane tested after it. Its
// observers hear the build's progress.
class SpacePartition : public ObserverSystem {
public:
    // Bit of flags: the last build completed and the top-level scene is committed.
    static constexpr uint32_t Built = 2;

    SpacePartition() = default;
    // Cancels and joins a running build.
    ~SpacePartition();
    SpacePartition(const SpacePartition &) = delete;
    SpacePartition &operator=(const SpacePartition &) = delete;

    // Builds the top-level scene from the scene's lists and device; runs on the build thread.
    void buildInternal(Scene &scene);
    // Cancels a running build, waits for it, then starts a new one on a thread of its own;
    // building reads 1 from before the thread starts until the build ends. False, logged,
    // when the thread cannot start.
    bool startBuild(Scene &scene);
    // Asks a running build to stop at its next check.
    void cancelBuild() { cancel.exchange(1); }
    // Returns once no build thread runs.
    void waitForBuild();
    // Returns when the running build ends or after at most the given time, whichever comes
    // first; at once when no build runs. A small scene builds in about a millisecond, so a
    // waiter that slept a fixed tick first would add a scheduler slice to every start.
    void waitForBuildEnd(std::chrono::microseconds limit);
    bool isBuilt() const { return (flags.load(std::memory_order_acquire) & Built) != 0; }

    // Detaches and releases every Embree structure of the scene; waits for a running build.
    void free(Scene &scene);
    // Points the ground members at the scene's fixed ground slots, or null when either is
    // empty.
    void updateGround(const Scene &scene);

    // Closest hit beyond tNear and below impact.t. An unbuilt partition answers the ground
    // plane only.
    void intersect(Impact &impact, const Ray &ray, float tNear, bool coherent) const;

    // Whether a hit on an instance's element blocks a shadow ray outright; false for a hit the
    // ray may pass (a surface that can let light through, one shadows ignore).
    using BlocksShadow = bool (*)(const void *user, uint32_t instance, uint32_t element);
    enum class Shadow { Clear, Blocked, Undecided };
    // Any-hit query of the segment tNear < t < tFar: Blocked when a hit that blocks lies on
    // it, Clear when no hit does, Undecided when only hits that do not block were met (the
    // caller then walks the segment with intersect).
    Shadow occluded(const Ray &ray, float tNear, double tFar, BlocksShadow blocks,
                    const void *user) const;

    // Embree's progress monitor: always continue.
    static bool CallbackEmbreeOnProgress(void *user, double fraction);

    std::atomic<uint32_t> flags{0};
    const Intersector *groundIntersector = nullptr;
    const Instance *groundInstance = nullptr;
    RTCSceneTy *topScene = nullptr;
    std::atomic<float> progress{0.0f};
    std::atomic<int> building{0};
    std::atomic<int> cancel{0};

private:
    // Wakes waitForBuildEnd when building drops to 0.
    void announceBuildEnd();

    std::thread m_buildThread;
    std::mutex m_endMutex;
    std::condition_variable m_end;
};

} // namespace qx::vantu

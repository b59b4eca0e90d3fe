#pragma once

// Ray throughput: the render scene's space partition beside raw Embree rtcIntersect1 on the
// same triangles and rays, one thread.

#include <cstdint>
#include <vector>

struct RTCSceneTy;

namespace qx::vantu {
class Scene;
class SpacePartition;
struct Ray;
} // namespace qx::vantu

namespace qx::bench {

// Rays per second on one thread; 0 when not measured.
struct RayFigures {
    double raysPerSecond = 0.0;
    // Raw Embree on the world-space triangles of the scene's meshes; 0 when the scene holds
    // shapes other than triangle meshes, which raw Embree would not see.
    double rawRaysPerSecond = 0.0;
    uint64_t triangles = 0;
};

// Traces the rays through the partition (or raw Embree) and returns rays per second; hits
// receives how many rays hit something.
double tracePartition(const qx::vantu::SpacePartition &partition,
                      const std::vector<qx::vantu::Ray> &rays, bool coherent, uint64_t &hits);
double traceRaw(RTCSceneTy *scene, const std::vector<qx::vantu::Ray> &rays, bool coherent,
                uint64_t &hits);

// Incoherent rays (random origins inside the scene's geometry bounds, random directions)
// through the prepared render scene's partition, and through raw Embree when every instance is
// a triangle mesh. False when the scene has no geometry.
bool measureSceneRays(const qx::vantu::Scene &scene, RayFigures &figures);

} // namespace qx::bench

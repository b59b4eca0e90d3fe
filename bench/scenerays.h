#pragma once

// Ray throughput: the render scene's space partition beside raw Embree on the same shapes and
// rays, one thread.

#include <cstdint>
#include <vector>

struct RTCSceneTy;

namespace qx::vantu {
class Scene;
class SpacePartition;
struct Ray;
} // namespace qx::vantu

namespace qx::bench {

// Rays per second of one kind of query through the partition and through one flat Embree
// scene of every traced shape in world space; 0 when not measured.
struct RayRates {
    double partition = 0.0;
    double flat = 0.0;
    // The median over the repeats of flat / partition, each pair measured back to back.
    double ratio = 0.0;
    // Rays that hit (shadow segments that are blocked) in the last repeat of each.
    uint64_t partitionHits = 0, flatHits = 0;
};

// Rays per second on one thread; 0 when not measured.
struct RayFigures {
    // Closest hits of incoherent rays through the partition.
    double raysPerSecond = 0.0;
    // The flat scene holds the world-space triangles of meshes and quads of rectangles and
    // sharp boxes, and the other shapes as user geometry that moves the ray into the shape's
    // space and calls its own test: the most that tracing without instances could give.
    RayRates closestIncoherent, closestCoherent, shadowIncoherent, shadowCoherent;
    uint64_t triangles = 0, quads = 0, userShapes = 0;
    int repeats = 0;
};

// Traces the rays through the partition (or raw Embree) and returns rays per second; hits
// receives how many rays hit something.
double tracePartition(const qx::vantu::SpacePartition &partition,
                      const std::vector<qx::vantu::Ray> &rays, bool coherent, uint64_t &hits);
double traceRaw(RTCSceneTy *scene, const std::vector<qx::vantu::Ray> &rays, bool coherent,
                uint64_t &hits);

// Closest-hit and shadow queries through the prepared render scene's partition and its flat
// form, incoherent (random origins inside the scene's geometry bounds, random directions or
// random segments) and coherent (a grid of camera rays in scanline order). False when the
// scene has no geometry.
bool measureSceneRays(const qx::vantu::Scene &scene, RayFigures &figures);

} // namespace qx::bench

#include "scenerays.h"

#include "bench.h"

#include "renderer/core/randommanager.h"
#include "renderer/scene/embreebuffer.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/intersector.h"
#include "renderer/scene/meshnode.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/spacepartition.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qx::bench {

using namespace qx::vantu;

double tracePartition(const SpacePartition &partition, const std::vector<Ray> &rays, bool coherent,
                      uint64_t &hits)
{
    hits = 0;
    const double start = now();
    for (const Ray &ray : rays) {
        Impact impact;
        partition.intersect(impact, ray, 0.0f, coherent);
        hits += impact.element != InvalidId;
    }
    return double(rays.size()) / (now() - start);
}

double traceRaw(RTCScene scene, const std::vector<Ray> &rays, bool coherent, uint64_t &hits)
{
    hits = 0;
    const double start = now();
    for (const Ray &ray : rays) {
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
        rayHit.ray.tnear = 1e-45f;
        rayHit.ray.time = 0.0f;
        rayHit.ray.tfar = 1e24f;
        rayHit.ray.mask = 0xffffffffu;
        rayHit.ray.id = 0;
        rayHit.ray.flags = 0;
        rayHit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rayHit.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &context, &rayHit);
        hits += rayHit.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    }
    return double(rays.size()) / (now() - start);
}

namespace {

// Whether the partition traces the instance's shape (the fixed slots hold the environment's
// domes and suns, which rays find only once they escape).
bool traced(const Scene &scene, uint64_t index)
{
    const Instance *instance = scene.instances[index];
    return index >= Scene::FixedInstanceCount && instance && instance->intersector &&
           !instance->intersector->notInPartition;
}

// The world-space triangles of every traced instance, as one raw Embree scene; null when one
// is not a plain triangle mesh.
RTCScene rawScene(const Scene &scene, uint64_t &triangleCount)
{
    triangleCount = 0;
    uint64_t vertexCount = 0;
    for (uint64_t index = 0; index < scene.instances.count; ++index) {
        if (!traced(scene, index))
            continue;
        const Instance *instance = scene.instances[index];
        const auto *mesh = dynamic_cast<const MeshNode *>(instance->intersector);
        if (!mesh || mesh->proxy)
            return nullptr;
        vertexCount += mesh->points.count;
        triangleCount += mesh->triangles.count;
    }
    if (triangleCount == 0 || triangleCount > 0xffffffffu || vertexCount > 0xffffffffu)
        return nullptr;

    RTCScene raw = rtcNewScene(scene.device);
    rtcSetSceneBuildQuality(raw, RTC_BUILD_QUALITY_HIGH);
    rtcSetSceneFlags(raw, RTC_SCENE_FLAG_ROBUST);
    for (uint64_t index = 0; index < scene.instances.count; ++index) {
        if (!traced(scene, index))
            continue;
        const Instance *instance = scene.instances[index];
        const auto &mesh = static_cast<const MeshNode &>(*instance->intersector);
        RTCGeometry geometry = rtcNewGeometry(scene.device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto *points = static_cast<float *>(
            rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                    3 * sizeof(float), mesh.points.count));
        auto *indices = static_cast<unsigned *>(
            rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                    3 * sizeof(unsigned), mesh.triangles.count));
        if (!points || !indices) {
            rtcReleaseGeometry(geometry);
            rtcReleaseScene(raw);
            return nullptr;
        }
        for (uint64_t i = 0; i < mesh.points.count; ++i) {
            const auto &p = mesh.points[i];
            const double3 world = instance->transform.transformPoint({p.x, p.y, p.z});
            points[3 * i] = float(world.x);
            points[3 * i + 1] = float(world.y);
            points[3 * i + 2] = float(world.z);
        }
        for (uint64_t i = 0; i < mesh.triangles.count; ++i)
        {
            indices[3 * i] = mesh.triangles[i].x;
            indices[3 * i + 1] = mesh.triangles[i].y;
            indices[3 * i + 2] = mesh.triangles[i].z;
        }
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(raw, geometry);
        rtcReleaseGeometry(geometry);
    }
    rtcCommitScene(raw);
    return raw;
}

} // namespace

bool measureSceneRays(const Scene &scene, RayFigures &figures)
{
    figures = RayFigures();
    const Bbox &bounds = scene.geometryBounds;
    if (!(bounds.min.x <= bounds.max.x) || !scene.device)
        return false;
    std::vector<Ray> rays;
    const int count = 1 << 20;
    rays.reserve(count);
    StandardRandomManager random;
    for (int i = 0; i < count; ++i) {
        const double2 a = random.uniformDouble2(), b = random.uniformDouble2();
        const double c = random.uniformDouble();
        const double z = 1 - 2 * b.y, k = std::sqrt(std::max(0.0, 1 - z * z));
        const double phi = 2 * std::numbers::pi * b.x;
        const double3 origin{bounds.min.x + a.x * (bounds.max.x - bounds.min.x),
                             bounds.min.y + a.y * (bounds.max.y - bounds.min.y),
                             bounds.min.z + c * (bounds.max.z - bounds.min.z)};
        rays.push_back(Ray::make(origin, {k * std::cos(phi), k * std::sin(phi), z}));
    }
    uint64_t hits = 0;
    tracePartition(scene.spacePartition, rays, false, hits);
    figures.raysPerSecond = tracePartition(scene.spacePartition, rays, false, hits);
    if (RTCScene raw = rawScene(scene, figures.triangles)) {
        uint64_t rawHits = 0;
        traceRaw(raw, rays, false, rawHits);
        figures.rawRaysPerSecond = traceRaw(raw, rays, false, rawHits);
        rtcReleaseScene(raw);
    }
    return true;
}

} // namespace qx::bench

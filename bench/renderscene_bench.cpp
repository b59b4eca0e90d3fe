// Ray throughput of the space partition on a million-triangle mesh, coherent and incoherent,
// beside raw Embree rtcIntersect1 on the same mesh and rays in the same run; the partition
// traces the mesh intersector of a "mesh" node, placed by one instance as the render scene
// places every shape. Also the analytic sphere through the partition (its Embree user
// callbacks), and the preparation (tangents of one UV channel, update, bounds) of the
// million-triangle mesh.

#include "bench.h"
#include "scenerays.h"

#include "renderer/core/randommanager.h"
#include "renderer/materials/material.h"
#include "renderer/scene/embreebuffer.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/intersector.h"
#include "renderer/scene/meshnode.h"
#include "renderer/scene/meshpreprocess.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/spheresurface.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/scene.h"

#include <embree3/rtcore.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

using namespace qx::vantu;
using qx::bench::tracePartition;
using qx::bench::traceRaw;

namespace {

// A displaced latitude-longitude sphere of about 2 * rings * segments triangles.
struct Mesh {
    SharedVertexBuffer vertices;
    std::vector<unsigned> indices;
    uint64_t triangleCount = 0;

    Mesh(int rings, int segments)
    {
        const int columns = segments + 1;
        vertices.create(uint64_t(rings + 1) * columns);
        float *v = vertices.data();
        for (int r = 0; r <= rings; ++r)
            for (int s = 0; s <= segments; ++s) {
                const double theta = std::numbers::pi * r / rings;
                const double phi = 2.0 * std::numbers::pi * s / segments;
                const double bump = 1.0 + 0.05 * std::sin(13.0 * theta) * std::cos(17.0 * phi);
                float *p = v + 3 * (uint64_t(r) * columns + s);
                p[0] = float(bump * std::sin(theta) * std::cos(phi));
                p[1] = float(bump * std::sin(theta) * std::sin(phi));
                p[2] = float(bump * std::cos(theta));
            }
        for (int r = 0; r < rings; ++r)
            for (int s = 0; s < segments; ++s) {
                const unsigned a = unsigned(r * columns + s), b = a + 1,
                               c = unsigned((r + 1) * columns + s), d = c + 1;
                indices.insert(indices.end(), {a, c, b, b, c, d});
            }
        triangleCount = indices.size() / 3;
    }

    RTCScene buildScene(RTCDevice device) const
    {
        RTCScene scene = rtcNewScene(device);
        rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_HIGH);
        rtcSetSceneFlags(scene, RTC_SCENE_FLAG_ROBUST);
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                   vertices.data(), 0, SharedVertexBuffer::Stride,
                                   vertices.vertexCount());
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                   indices.data(), 0, 3 * sizeof(unsigned), triangleCount);
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene, geometry);
        rtcReleaseGeometry(geometry);
        rtcCommitScene(scene);
        return scene;
    }
};

// The mesh as a "mesh" node of an SDK scene (with one UV channel from longitude and latitude
// when withUVs), as the geometry update hands it to the mesh intersector.
qx::vantu_sdk::Node meshNode(qx::vantu_sdk::Scene &sdk, const Mesh &mesh, bool withUVs)
{
    using qx::vantu_sdk::interfaces::INode;
    sdk.loadDefs(qx::String());
    qx::vantu_sdk::Node node = sdk.createNode(qx::String("mesh"), qx::String("mesh"), qx::String());
    INode *n = node.get();
    auto store = [&](const char *path, qx::DataType type, const void *data, uint64_t count) {
        qx::BufRef view;
        view.ptr = static_cast<uint8_t *>(const_cast<void *>(data));
        view.type = type;
        view.count = count;
        view.stride = qx::typeSize(type);
        n->parseInputPath(qx::String(path))->setBuffer(view);
    };
    const uint64_t vertexCount = mesh.vertices.vertexCount();
    store("steps[0].points", qx::DataType::Pos3f, mesh.vertices.data(), vertexCount);
    store("triangles", qx::DataType::Vec3u, mesh.indices.data(), mesh.triangleCount);
    if (withUVs) {
        std::vector<float> uvs(2 * vertexCount);
        const float *v = mesh.vertices.data();
        for (uint64_t i = 0; i < vertexCount; ++i) {
            uvs[2 * i] = float(std::atan2(v[3 * i + 1], v[3 * i]) / (2 * std::numbers::pi) + 0.5);
            uvs[2 * i + 1] = float(0.5 + 0.5 * v[3 * i + 2]);
        }
        store("steps[0].uvs", qx::DataType::Vec2f, uvs.data(), vertexCount);
    }
    return node;
}

// Camera rays over the mesh in scanline order, or random rays from inside the bounding sphere
// in random directions.
std::vector<Ray> makeRays(int count, bool coherent)
{
    std::vector<Ray> rays;
    rays.reserve(size_t(count));
    const int side = int(std::sqrt(double(count)));
    StandardRandomManager random;
    for (int i = 0; i < count; ++i) {
        if (coherent) {
            const double x = 2.4 * ((i % side) + 0.5) / side - 1.2;
            const double y = 2.4 * ((i / side) + 0.5) / side - 1.2;
            const double3 d{x, y, -3.0};
            const double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            rays.push_back(Ray::make({0, 0, 3}, {d.x / len, d.y / len, d.z / len}));
        } else {
            const double2 a = random.uniformDouble2(), b = random.uniformDouble2();
            const double z = 1 - 2 * b.y, k = std::sqrt(std::max(0.0, 1 - z * z));
            const double phi = 2 * std::numbers::pi * b.x;
            rays.push_back(Ray::make({1.8 * a.x - 0.9, 1.8 * a.y - 0.9, 0.0},
                                     {k * std::cos(phi), k * std::sin(phi), z}));
        }
    }
    return rays;
}

std::string figures(const char *label, double partitionRate, double rawRate, uint64_t hits,
                    uint64_t rawHits)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "%s: partition %.2f Mrays/s, raw rtcIntersect1 %.2f Mrays/s (ratio %.2f), "
                  "hits %llu / %llu, one thread",
                  label, partitionRate * 1e-6, rawRate * 1e-6, partitionRate / rawRate,
                  (unsigned long long)hits, (unsigned long long)rawHits);
    return text;
}

} // namespace

VANTU_BENCHMARK(scene_rays)
{
    const Mesh mesh(708, 708);
    const int rayCount = 1 << 20;
    const std::vector<Ray> coherentRays = makeRays(rayCount, true);
    const std::vector<Ray> incoherentRays = makeRays(rayCount, false);

    // The shape outlives the scene, which owns only the shapes in its registries.
    qx::vantu_sdk::Scene sdk;
    MeshNode shape;
    shape.createOrUpdate(meshNode(sdk, mesh, false));
    Scene scene;
    scene.createDeviceIfNeeded();
    RTCDevice device = scene.device;
    double start = qx::bench::now();
    RTCScene raw = mesh.buildScene(device);
    const double rawBuild = qx::bench::now() - start;

    shape.index = uint32_t(scene.intersectors.count);
    scene.intersectors.add() = &shape;
    scene.addOrUpdateInstance(qx::vantu_sdk::Node(), 1, shape, Matrix4d(), scene.builtInMaterial,
                              FaceMaterials(), true);
    start = qx::bench::now();
    scene.spacePartition.startBuild(scene);
    scene.spacePartition.waitForBuild();
    const double partitionBuild = qx::bench::now() - start;
    char text[160];
    std::snprintf(text, sizeof text, "%llu triangles, build: partition %.3f s, raw %.3f s",
                  (unsigned long long)mesh.triangleCount, partitionBuild, rawBuild);
    qx::bench::report("scene_rays", text);

    for (bool coherent : {true, false}) {
        const std::vector<Ray> &rays = coherent ? coherentRays : incoherentRays;
        uint64_t hits = 0, rawHits = 0;
        tracePartition(scene.spacePartition, rays, coherent, hits);
        const double partitionRate = tracePartition(scene.spacePartition, rays, coherent, hits);
        const double rawRate = traceRaw(raw, rays, coherent, rawHits);
        qx::bench::report("scene_rays", figures(coherent ? "mesh coherent" : "mesh incoherent",
                                                partitionRate, rawRate, hits, rawHits));
    }
    rtcReleaseScene(raw);
}

VANTU_BENCHMARK(scene_sphere_rays)
{
    // 32 x 32 analytic spheres traced through their Embree user callbacks.
    Scene scene;
    scene.createDeviceIfNeeded();
    for (int i = 0; i < 32 * 32; ++i) {
        SphereSurface *sphere = new SphereSurface();
        sphere->radius = 0.03f;
        scene.sphereSurfaces.add() = sphere;
        sphere->index = uint32_t(scene.intersectors.count);
        scene.intersectors.add() = sphere;
        scene.addOrUpdateInstance(qx::vantu_sdk::Node(), uint64_t(i), *sphere,
                                  Matrix4d::translation(-1.0 + 2.0 * (i % 32 + 0.5) / 32,
                                                        -1.0 + 2.0 * (i / 32 + 0.5) / 32, 0),
                                  scene.builtInMaterial, FaceMaterials(), true);
    }
    scene.spacePartition.startBuild(scene);
    scene.spacePartition.waitForBuild();
    for (bool coherent : {true, false}) {
        const std::vector<Ray> rays = makeRays(1 << 20, coherent);
        uint64_t hits = 0;
        tracePartition(scene.spacePartition, rays, coherent, hits);
        const double rate = tracePartition(scene.spacePartition, rays, coherent, hits);
        char text[160];
        std::snprintf(text, sizeof text, "1024 spheres %s: %.2f Mrays/s, hits %llu, one thread",
                      coherent ? "coherent" : "incoherent", rate * 1e-6, (unsigned long long)hits);
        qx::bench::report("scene_sphere_rays", text);
    }
}

// FNV-1a over the bytes of the first step's tangents, so that runs with one thread and with
// all of them, and builds before and after a change, can be compared bit for bit.
uint64_t tangentHash(const qx::vantu_sdk::Node &node)
{
    qx::BufRef view;
    const qx::vantu_sdk::interfaces::IInput *tangents =
        node.get()->parseInputPath(qx::String("steps[0].tangents"));
    uint64_t hash = 0xcbf29ce484222325ULL;
    if (!tangents || !tangents->get(view, false, nullptr))
        return 0;
    for (uint64_t i = 0; i < view.count; ++i) {
        const uint8_t *item = view.item(i);
        for (uint64_t b = 0; b < qx::typeSize(view.type); ++b)
            hash = (hash ^ item[b]) * 0x100000001b3ULL;
    }
    return hash;
}

// Mesh preparation of the million-triangle mesh with one UV channel: the preprocessing
// (tangents) and the mesh intersector's update and bounds, on one thread and on all of them.
VANTU_BENCHMARK(scene_mesh_preprocess)
{
    const Mesh mesh(708, 708);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    uint64_t hashes[2] = {};
    for (const unsigned threads : {1u, cores}) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        qx::vantu_sdk::Scene sdk;
        const qx::vantu_sdk::Node node = meshNode(sdk, mesh, true);
        double start = qx::bench::now();
        const bool ok = qx::vantu_sdk::preprocessMesh(node);
        const double preprocess = qx::bench::now() - start;
        start = qx::bench::now();
        MeshNode shape;
        shape.createOrUpdate(node);
        Bbox bounds;
        shape.onComputeBoundingBox(bounds);
        const double update = qx::bench::now() - start;
        hashes[threads == 1 ? 0 : 1] = tangentHash(node);
        char text[256];
        std::snprintf(text, sizeof text,
                      "%llu triangles, one UV channel, %u thread%s: preprocessing %.3f s%s, "
                      "update and bounds %.3f s, total %.3f s, tangents %016llx",
                      (unsigned long long)mesh.triangleCount, threads, threads == 1 ? "" : "s",
                      preprocess, ok ? "" : " (failed)", update, preprocess + update,
                      (unsigned long long)hashes[threads == 1 ? 0 : 1]);
        qx::bench::report("scene_mesh_preprocess", text);
    }
    if (hashes[0] != hashes[1])
        qx::bench::report("scene_mesh_preprocess", "TANGENTS DIFFER BETWEEN THREAD COUNTS");
}

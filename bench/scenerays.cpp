/*
 * Times closest-hit and shadow rays through a scene's space partition, and the same rays through
 * one flat Embree scene that holds every instance it can take in world space. measureSceneRays
 * draws the rays, times the partition alone, builds the FlatScene, and then lets measurePair run
 * the two sides in turn on identical sets. The flat side looks up the instance of each hit in a
 * table indexed by geometry id, so that both sides end with the same kind of answer. The scene's
 * bounds, device and partition must be ready beforehand, and its instances must outlive the flat
 * scene, which keeps pointers to them.
 */
#include "scenerays.h"

#include "bench.h"

#include "renderer/cameras/camera.h"
#include "renderer/core/numeric.h"
#include "renderer/core/randommanager.h"
#include "renderer/scene/bevelbox.h"
#include "renderer/scene/embreeuser.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/intersector.h"
#include "renderer/scene/meshnode.h"
#include "renderer/scene/quadsurface.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/spacepartition.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qx::bench {

using namespace qx::vantu;

namespace {

// Embree takes single precision, so the origin and direction are rounded here. The full mask lets
// the ray meet geometry under any nonzero mask.
RTCRay embreeRay(const Ray &ray, float tNear, float tFar)
{
    RTCRay r;
    r.org_x = float(ray.origin.x);
    r.org_y = float(ray.origin.y);
    r.org_z = float(ray.origin.z);
    r.dir_x = float(ray.direction.x);
    r.dir_y = float(ray.direction.y);
    r.dir_z = float(ray.direction.z);
    r.tnear = tNear;
    r.time = 0.0f;
    r.tfar = tFar;
    r.mask = 0xffffffffu;
    r.id = 0;
    r.flags = 0;
    return r;
}

// Closest hits in the raw scene; instances maps a geometry id to its instance when given, as a
// flat scene's consumer would have to.
double traceEmbree(RTCScene scene, const std::vector<Ray> &rays, bool coherent,
                   const std::vector<uint32_t> *instances, uint64_t &hits)
{
    hits = 0;
    const double start = now();
    for (const Ray &ray : rays) {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        context.flags =
            coherent ? RTC_INTERSECT_CONTEXT_FLAG_COHERENT : RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
        RTCRayHit rayHit;
        rayHit.ray = embreeRay(ray, Numeric::floatAbove(0.0f), 1e24f);
        // Embree leaves this field alone on a miss, so it has to be invalid before the call for
        // the test below to tell a miss from a hit.
        rayHit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rayHit.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &context, &rayHit);
        if (rayHit.hit.geomID != RTC_INVALID_GEOMETRY_ID)
            hits += instances ? ((*instances)[rayHit.hit.geomID] != InvalidId) : 1;
    }
    // Building the context and the ray lies inside the timed span, so the figure is the cost of a
    // whole query and not of the traversal alone.
    return double(rays.size()) / (now() - start);
}

} // namespace

double tracePartition(const SpacePartition &partition, const std::vector<Ray> &rays, bool coherent,
                      uint64_t &hits)
{
    // Starts from zero on each call, so repeated runs give the same count and not a growing sum.
    hits = 0;
    const double start = now();
    for (const Ray &ray : rays) {
        Impact impact;
        partition.intersect(impact, ray, 0.0f, coherent);
        hits += impact.element != InvalidId;
    }
    return double(rays.size()) / (now() - start);
}

// Without an instance table, every valid geometry id counts as a hit.
double traceRaw(RTCScene scene, const std::vector<Ray> &rays, bool coherent, uint64_t &hits)
{
    return traceEmbree(scene, rays, coherent, nullptr, hits);
}

namespace {

// Whether the partition traces the instance's shape (the fixed slots hold the environment's
// domes and suns, which rays find only once they escape).
bool traced(const Scene &scene, uint64_t index)
{
    const Instance *instance = scene.instances[index];
    // The tests run from left to right, so the pointers are checked before notInPartition is read.
    // The index itself must be below instances.count, as the slot has already been read.
    return index >= Scene::FixedInstanceCount && instance && instance->intersector &&
           !instance->intersector->notInPartition;
}

// How many native quads the shape's own Embree scene holds; 0 for another kind of geometry.
unsigned quadCount(const Intersector &shape)
{
    if (dynamic_cast<const QuadSurface *>(&shape))
        return 1;
    // As BevelBoxSurface::onSetupEmbree decides.
    if (const auto *box = dynamic_cast<const BevelBoxSurface *>(&shape))
        return box->flatFace == -1 && !(box->radius > 1.1754944e-38f) ? 6 : 0;
    // Zero sends the shape to the user-geometry branch of FlatScene::build, where userHit tests
    // it. A box with rounded edges ends there too, while a sharp one without a flat face counts as
    // 6 quads.
    return 0;
}

// A shape of the flat scene traced by its own test in its own space.
void userBounds(const RTCBoundsFunctionArguments *args)
{
    // The pointer is the one FlatScene::build attached to the geometry, so the instance must stay
    // alive and in place as long as the flat scene does.
    const Instance &instance = *static_cast<const Instance *>(args->geometryUserPtr);
    Bbox local;
    instance.intersector->onComputeBoundingBox(local);
    RTCBounds &b = *args->bounds_o;
    // Starts as an inverted box, so that the first corner sets both ends on each axis.
    b.lower_x = b.lower_y = b.lower_z = LargestFloat;
    b.upper_x = b.upper_y = b.upper_z = -LargestFloat;
    for (int corner = 0; corner < 8; ++corner) {
        // The bits of corner choose max or min for x, y and z: corner 5 (binary 101) takes max x,
        // min y and max z. All eight are needed, because a rotation can carry any of them to an
        // extreme.
        const double3 p = instance.transform.transformPoint(
            {corner & 1 ? local.max.x : local.min.x, corner & 2 ? local.max.y : local.min.y,
             corner & 4 ? local.max.z : local.min.z});
        // Widened by a float step so that rounding never cuts the shape.
        b.lower_x = std::min(b.lower_x, std::nextafter(float(p.x), -LargestFloat));
        b.lower_y = std::min(b.lower_y, std::nextafter(float(p.y), -LargestFloat));
        b.lower_z = std::min(b.lower_z, std::nextafter(float(p.z), -LargestFloat));
        b.upper_x = std::max(b.upper_x, std::nextafter(float(p.x), LargestFloat));
        b.upper_y = std::max(b.upper_y, std::nextafter(float(p.y), LargestFloat));
        b.upper_z = std::max(b.upper_z, std::nextafter(float(p.z), LargestFloat));
    }
}

// Moves the ray into the shape's own space and runs the shape's test there. The hit is written
// only when the result is true.
bool userHit(const void *parameters, const RTCRay &r, embreeuser::Hit &hit)
{
    const Instance &instance = *static_cast<const Instance *>(parameters);
    const Matrix4d &m = instance.inverseTransform;
    // The affine map keeps the ray's parameter: the same t in both spaces.
    const Ray local = Ray::make(m.transformPoint({r.org_x, r.org_y, r.org_z}),
                                m.transformVector({r.dir_x, r.dir_y, r.dir_z}));
    Impact impact;
    // The ray's current end caps the search, so a shape behind a hit that Embree already holds is
    // not reported.
    impact.t = r.tfar;
    // In the loop below the call stands before "|| found", so a hit on element 0 does not keep
    // element 1 from being tested, which may lie nearer.
    bool found = false;
    // A rounded box has one test for all its parts instead of one per element.
    if (const auto *box = dynamic_cast<const BevelBoxSurface *>(instance.intersector))
        found = box->intersectLocal(impact, local, r.tnear);
    else
        for (unsigned element = 0; element < instance.intersector->onGetNumElements(); ++element)
            found = instance.intersector->onIntersect(impact, local, r.tnear, element) || found;
    if (!found)
        return false;
    hit = embreeuser::hitOf(impact);
    return true;
}

// One robust Embree scene of every traced instance in world space, and the instance of each
// of its geometries.
struct FlatScene {
    // Owned by this object from build on and released in the destructor.
    RTCScene scene = nullptr;
    // Indexed by Embree geometry id. Skipped instances get no geometry, so an id generally differs
    // from the instance's index; ids that no geometry holds stay InvalidId.
    std::vector<uint32_t> instances;
    // The first two count primitives, the last counts instances. An instanced mesh counts once for
    // each instance, since its vertices are stored again for each.
    uint64_t triangles = 0, quads = 0, userShapes = 0;

    FlatScene() = default;
    // A copy would hold the same handle and release it a second time, so copying is ruled out.
    FlatScene(const FlatScene &) = delete;
    FlatScene &operator=(const FlatScene &) = delete;
    ~FlatScene()
    {
        if (scene)
            rtcReleaseScene(scene);
    }
    bool build(const Scene &scene);
};

// The vertices of a geometry, Embree-allocated (and so padded as it reads them).
float *newVertices(RTCGeometry geometry, uint64_t count)
{
    // The buffer belongs to the geometry and goes with it. The result is null when Embree cannot
    // allocate it, which the callers check before writing.
    return static_cast<float *>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), count));
}

// Transforms in double precision and rounds only when storing.
void storeWorld(float *vertex, const Instance &instance, float x, float y, float z)
{
    const double3 world = instance.transform.transformPoint({x, y, z});
    vertex[0] = float(world.x);
    vertex[1] = float(world.y);
    vertex[2] = float(world.z);
}

// Call it once per object, since a second call would overwrite the scene handle. It returns false
// when a buffer is unavailable or nothing was attached; the destructor still releases whatever was
// made.
bool FlatScene::build(const Scene &source)
{
    RTCDevice device = source.device;
    scene = rtcNewScene(device);
    rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_HIGH);
    // The context filter flag is needed for shadowFlat, whose filter is set on the ray's context;
    // without it Embree need not call that filter.
    rtcSetSceneFlags(scene, RTC_SCENE_FLAG_ROBUST | RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
    for (uint64_t index = 0; index < source.instances.count; ++index) {
        if (!traced(source, index))
            continue;
        const Instance &instance = *source.instances[index];
        const Intersector &shape = *instance.intersector;
        const auto *mesh = dynamic_cast<const MeshNode *>(&shape);
        RTCGeometry geometry = nullptr;
        // A proxy mesh does not enter this branch. quadCount gives 0 for it, so it is traced as a
        // user shape.
        if (mesh && !mesh->proxy) {
            // An empty mesh has nothing to attach, and larger counts would not fit 32-bit indices.
            // Such an instance is left out without failing the build.
            if (mesh->triangles.count == 0 || mesh->triangles.count > 0xffffffffu ||
                mesh->points.count > 0xffffffffu)
                continue;
            geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
            float *points = newVertices(geometry, mesh->points.count);
            auto *indices = static_cast<unsigned *>(
                rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                        3 * sizeof(unsigned), mesh->triangles.count));
            if (!points || !indices) {
                // The geometry is not attached yet, so nothing else would release it.
                rtcReleaseGeometry(geometry);
                return false;
            }
            for (uint64_t i = 0; i < mesh->points.count; ++i) {
                const auto &p = mesh->points[i];
                storeWorld(points + 3 * i, instance, p.x, p.y, p.z);
            }
            for (uint64_t i = 0; i < mesh->triangles.count; ++i) {
                indices[3 * i] = mesh->triangles[i].x;
                indices[3 * i + 1] = mesh->triangles[i].y;
                indices[3 * i + 2] = mesh->triangles[i].z;
            }
            triangles += mesh->triangles.count;
        } else if (const unsigned count = quadCount(shape); count > 0 && shape.embreeScene) {
            // The shape's own corners, so that Embree's (u, v) stays the shape's.
            const auto *corners = static_cast<const float *>(rtcGetGeometryBufferData(
                rtcGetGeometry(shape.embreeScene, shape.geometryId), RTC_BUFFER_TYPE_VERTEX, 0));
            geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_QUAD);
            // Quads share no vertices here: a box of 6 quads takes 24 vertices, and quad 2 uses
            // indices 8 to 11. The shape's own buffer must hold its corners in that same order,
            // packed as three floats each.
            float *vertices = newVertices(geometry, 4 * count);
            auto *indices = static_cast<unsigned *>(rtcSetNewGeometryBuffer(
                geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT4, 4 * sizeof(unsigned), count));
            if (!corners || !vertices || !indices) {
                rtcReleaseGeometry(geometry);
                return false;
            }
            for (unsigned i = 0; i < 4 * count; ++i) {
                storeWorld(vertices + 3 * i, instance, corners[3 * i], corners[3 * i + 1],
                           corners[3 * i + 2]);
                indices[i] = i;
            }
            quads += count;
        } else {
            geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_USER);
            // One primitive stands for the whole instance, as userHit goes through the elements
            // itself.
            rtcSetGeometryUserPrimitiveCount(geometry, 1);
            rtcSetGeometryUserData(geometry, const_cast<Instance *>(&instance));
            rtcSetGeometryBoundsFunction(geometry, userBounds, nullptr);
            rtcSetGeometryIntersectFunction(geometry, embreeuser::intersectCallback<userHit>);
            rtcSetGeometryOccludedFunction(geometry, embreeuser::occludedCallback<userHit>);
            ++userShapes;
        }
        rtcCommitGeometry(geometry);
        const unsigned id = rtcAttachGeometry(scene, geometry);
        // The attached scene holds its own reference, so dropping this one leaves the scene as the
        // owner.
        rtcReleaseGeometry(geometry);
        // Grows the table to reach the new id and marks the gaps invalid, so that traceEmbree
        // never reads past its end.
        if (id >= instances.size())
            instances.resize(id + 1, InvalidId);
        instances[id] = uint32_t(instance.index);
    }
    // Builds the hierarchy over everything attached; no ray may be traced before it.
    rtcCommitScene(scene);
    return !instances.empty();
}

// A shadow segment: the ray and its end.
struct Segment {
    Ray ray;
    // A distance in world units, because the directions put into segments have unit length.
    double tFar = 0.0;
};

// Every hit blocks, as on opaque surfaces; the filter still runs for each, as in a render.
bool blocksAll(const void *user, uint32_t instance, uint32_t)
{
    *static_cast<uint64_t *>(const_cast<void *>(user)) += instance;
    // The cast above is allowed because both callers pass the address of a counter that is not
    // const. Adding to it gives each filter call an effect.
    return true;
}

double shadowPartition(const SpacePartition &partition, const std::vector<Segment> &segments,
                       uint64_t &blocked)
{
    blocked = 0;
    uint64_t seen = 0;
    const double start = now();
    for (const Segment &segment : segments)
        blocked += partition.occluded(segment.ray, 0.0f, segment.tFar, blocksAll, &seen) ==
                   SpacePartition::Shadow::Blocked;
    return double(segments.size()) / (now() - start);
}

struct FlatShadowContext {
    // Must stay the first member: Embree hands the filter a pointer to this context, and
    // flatShadowFilter casts it back to the whole struct.
    RTCIntersectContext context;
    const std::vector<uint32_t> *instances = nullptr;
    uint64_t seen = 0;
};

void flatShadowFilter(const RTCFilterFunctionNArguments *args)
{
    auto &shadow = *reinterpret_cast<FlatShadowContext *>(args->context);
    // A zero in valid marks a lane without a candidate. Writing zero rejects a hit and lets the
    // ray go on; leaving the lane as it is accepts the hit and blocks the segment.
    for (unsigned i = 0; i < args->N; ++i)
        if (args->valid[i] != 0 &&
            !blocksAll(&shadow.seen, (*shadow.instances)[RTCHitN_geomID(args->hit, args->N, i)],
                       RTCHitN_primID(args->hit, args->N, i)))
            args->valid[i] = 0;
}

double shadowFlat(const FlatScene &flat, const std::vector<Segment> &segments, uint64_t &blocked)
{
    blocked = 0;
    const double start = now();
    for (const Segment &segment : segments) {
        FlatShadowContext shadow;
        // Sets every field of the context to its default, so it has to come before the flags and
        // the filter are assigned.
        rtcInitIntersectContext(&shadow.context);
        shadow.context.flags = RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
        shadow.context.filter = flatShadowFilter;
        shadow.instances = &flat.instances;
        RTCRay r = embreeRay(segment.ray, Numeric::floatAbove(0.0f), float(segment.tFar));
        rtcOccluded1(flat.scene, &shadow.context, &r);
        // rtcOccluded1 sets tfar to minus infinity when something blocks the ray and leaves it
        // unchanged otherwise.
        blocked += r.tfar < 0.0f;
    }
    return double(segments.size()) / (now() - start);
}

double3 pointIn(const Bbox &bounds, StandardRandomManager &random)
{
    const double2 a = random.uniformDouble2();
    const double c = random.uniformDouble();
    // Interpolates between the bounds on each axis: with min 2, max 6 and a draw of 0.25 the
    // result is 3. A box that is flat on an axis gives that plane.
    return {bounds.min.x + a.x * (bounds.max.x - bounds.min.x),
            bounds.min.y + a.y * (bounds.max.y - bounds.min.y),
            bounds.min.z + c * (bounds.max.z - bounds.min.z)};
}

double3 unit(const double3 &v)
{
    // A zero vector would divide by zero here, so callers must rule it out, as the segment loop
    // does by its length test.
    const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / length, v.y / length, v.z / length};
}

double3 cross(const double3 &a, const double3 &b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A side x side grid of rays from the camera over a square field about its view direction,
// row by row; empty without a camera.
std::vector<Ray> cameraRays(const Scene &scene, int side)
{
    std::vector<Ray> rays;
    if (!scene.camera)
        return rays;
    const float3 p = scene.camera->onPosition(), v = scene.camera->onViewPoint();
    const double3 origin{p.x, p.y, p.z};
    const double3 forward = unit({v.x - p.x, v.y - p.y, v.z - p.z});
    // A helper nearly parallel to the view would make the cross product vanish. The z axis serves
    // until the view comes within about 26 degrees of it (cosine 0.9), then the x axis takes over.
    const double3 helper = std::fabs(forward.z) < 0.9 ? double3{0, 0, 1} : double3{1, 0, 0};
    // right and forward are perpendicular unit vectors, so up has unit length without another
    // normalization.
    const double3 right = unit(cross(forward, helper)), up = cross(right, forward);
    rays.reserve(size_t(side) * size_t(side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Pixel centres map to offsets between -0.4 and 0.4 on a plane at distance 1. With
            // side 4, x = 0 gives a = -0.3 and y = 0 gives b = 0.3, so the top row comes first.
            const double a = 0.8 * ((x + 0.5) / side - 0.5), b = 0.8 * (0.5 - (y + 0.5) / side);
            rays.push_back(Ray::make(origin, unit({forward.x + a * right.x + b * up.x,
                                                   forward.y + a * right.y + b * up.y,
                                                   forward.z + a * right.z + b * up.z})));
        }
    return rays;
}

// Repeats the pair back to back and keeps the medians.
template <typename Partition, typename Flat>
RayRates measurePair(int repeats, Partition partition, Flat flat)
{
    std::vector<double> partitionRates, flatRates, ratios;
    uint64_t partitionHits = 0, flatHits = 0;
    // Warms caches and Embree's lazily built kernels once.
    partition(partitionHits);
    flat(flatHits);
    for (int r = 0; r < repeats; ++r) {
        partitionRates.push_back(partition(partitionHits));
        flatRates.push_back(flat(flatHits));
        // Each ratio comes from two runs made one after the other, so a slow change in the
        // machine's load touches both alike. Above 1 the flat scene is faster.
        ratios.push_back(flatRates.back() / partitionRates.back());
    }
    // Takes a copy, so sorting leaves the recorded runs in order. Five values give the middle one
    // at index 2; an even count gives the upper of the two, and an empty list is not allowed, so
    // repeats must be at least 1.
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return {median(partitionRates), median(flatRates), median(ratios), partitionHits, flatHits};
}

} // namespace

// Returns false only when there is nothing to trace. If the flat scene cannot be built it still
// returns true, with raysPerSecond set and the comparison figures at their defaults.
bool measureSceneRays(const Scene &scene, RayFigures &figures)
{
    figures = RayFigures();
    const Bbox &bounds = scene.geometryBounds;
    // Written as a negation so that NaN bounds are refused along with inverted ones.
    if (!(bounds.min.x <= bounds.max.x) || !scene.device)
        return false;
    const int count = 1 << 20;
    StandardRandomManager random;
    std::vector<Ray> rays;
    std::vector<Segment> segments;
    rays.reserve(count);
    segments.reserve(count);
    for (int i = 0; i < count; ++i) {
        const double2 b = random.uniformDouble2();
        // A uniform z and a uniform angle spread the directions evenly over the sphere: b.y = 0.2
        // gives z = 0.6 and k = 0.8.
        const double z = 1 - 2 * b.y, k = std::sqrt(std::max(0.0, 1 - z * z));
        const double phi = 2 * std::numbers::pi * b.x;
        rays.push_back(
            Ray::make(pointIn(bounds, random), {k * std::cos(phi), k * std::sin(phi), z}));
        const double3 from = pointIn(bounds, random), to = pointIn(bounds, random);
        const double3 d{to.x - from.x, to.y - from.y, to.z - from.z};
        const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // Two equal points give no direction, and unit would divide by zero. The segments can
        // therefore be fewer than the rays.
        if (length > 0.0)
            segments.push_back({Ray::make(from, unit(d)), length});
    }
    uint64_t hits = 0;
    // An unrecorded first pass warms the caches; the second one gives the figure and counts the
    // hits afresh.
    tracePartition(scene.spacePartition, rays, false, hits);
    figures.raysPerSecond = tracePartition(scene.spacePartition, rays, false, hits);

    FlatScene flat;
    if (!flat.build(scene))
        return true;
    figures.triangles = flat.triangles;
    figures.quads = flat.quads;
    figures.userShapes = flat.userShapes;
    figures.repeats = 5;
    // Camera rays, and shadow segments from the camera to just before each one's first hit.
    const std::vector<Ray> camera = cameraRays(scene, 1024);
    std::vector<Segment> cameraSegments;
    cameraSegments.reserve(camera.size());
    for (const Ray &ray : camera) {
        Impact impact;
        scene.spacePartition.intersect(impact, ray, 0.0f, true);
        // Stops a thousandth short of the hit, so that the surface seen does not block its own
        // segment: a hit at 10 ends the segment at 9.99.
        cameraSegments.push_back({ray, impact.t * (1.0 - 1e-3)});
    }
    const SpacePartition &partition = scene.spacePartition;
    // Both sides get the same set and the same coherence hint, so the ratio compares the
    // structures and not the rays.
    const auto closest = [&](const std::vector<Ray> &set, bool coherent) {
        return measurePair(
            figures.repeats,
            [&](uint64_t &h) { return tracePartition(partition, set, coherent, h); },
            [&](uint64_t &h) {
                return traceEmbree(flat.scene, set, coherent, &flat.instances, h);
            });
    };
    const auto shadow = [&](const std::vector<Segment> &set) {
        return measurePair(
            figures.repeats, [&](uint64_t &h) { return shadowPartition(partition, set, h); },
            [&](uint64_t &h) { return shadowFlat(flat, set, h); });
    };
    figures.closestIncoherent = closest(rays, false);
    figures.shadowIncoherent = shadow(segments);
    // Without a camera the coherent figures keep their default values.
    if (!camera.empty()) {
        figures.closestCoherent = closest(camera, true);
        figures.shadowCoherent = shadow(cameraSegments);
    }
    return true;
}

} // namespace qx::bench

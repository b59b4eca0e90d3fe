#include "renderer/scene/meshnode.h"

#include "foundation/handoff.h"
#include "foundation/logging.h"
#include "renderer/scene/bevelbox.h"
#include "renderer/scene/cylindersurface.h"
#include "renderer/scene/disksurface.h"
#include "renderer/scene/meshdata.h"
#include "renderer/scene/orientedbox.h"
#include "renderer/scene/quadsurface.h"
#include "renderer/scene/spheresurface.h"
#include "renderer/scene/surfacecommon.h"
#include "vantu_sdk/interfaces/inode.h"

#include <embree3/rtcore.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qx::vantu {

using namespace vecmath;
using namespace meshdata;
using vantu_sdk::interfaces::INode;

namespace {

double3 load(const math::PosT<3, float> &p)
{
    return {double(p.x), double(p.y), double(p.z)};
}

// The kind a "renderAs" text stands for: itself when listed (exactly), else "mesh".
String kindOf(const String &renderAs)
{
    return MeshNode::types().contains(renderAs) ? renderAs : String("mesh");
}

bool sameKind(const String &kind, const char *word)
{
    return kind.compareNoCase(String(word)) == 0;
}

} // namespace

MeshNode::MeshNode() : renderAs("mesh"), rounding("relative")
{
    valid = false;
    nonUniformEmitterOk = true;
    unitNormals = true;
}

MeshNode::~MeshNode()
{
    faceNormals.free();
    // The Embree scene may be the proxy's, whose callbacks read the proxy: release it first.
    releaseEmbree();
    delete proxy;
}

const StringVector &MeshNode::types()
{
    static const StringVector s_types = [] {
        StringVector list;
        for (const char *kind : {"mesh", "box", "sphere", "cylinder", "plane", "disk"})
            list.push_back(String(kind));
        return list;
    }();
    return s_types;
}

void MeshNode::createOrUpdate(vantu_sdk::Node newNode)
{
    INode *target = newNode.get();
    if (target == node.get() && (!target || !target->dirty(true))) {
        boundsChanged = false;
        return;
    }
    valid = false;
    geometryChanged = true;
    boundsChanged = true;
    numChannels = 0;
    if (target != node.get())
        node = newNode;

    const IInput *stepsInput = child(target, "steps");
    steps = vantu_sdk::Input(const_cast<IInput *>(stepsInput));
    flipU = readValue(child(target, "flipU"), false);
    flipV = readValue(child(target, "flipV"), false);

    triangles = {};
    points = {};
    normals = {};
    uvs = {};
    faceNormals.free();
    tangents = {};
    hasNormals = false;
    noEmitter = false;
    planar = false;

    const String oldKind = kindOf(renderAs);
    renderAs = readString(child(target, "renderAs"));
    rounding = readString(child(target, "rounding"));
    radius = readValue(child(target, "radius"), 0.0);
    const vantu_sdk::Mat4d frame = readValue(child(target, "boxFrame"), vantu_sdk::Mat4d::identity);
    std::memcpy(boxFrame.m, frame.m, sizeof(boxFrame.m));
    const vantu_sdk::Vec3d size = readValue(child(target, "boxSize"), vantu_sdk::Vec3d{});
    boxSize = {size.x, size.y, size.z};
    renderAs = kindOf(renderAs);
    const String newKind = renderAs;

    triangles = readBufferT<math::VecT<3, uint32_t>>(child(target, "triangles"));
    if (!triangles.count) {
        runProxyStep(oldKind, newKind);
        valid = !sameKind(newKind, "mesh");
        return;
    }
    const IInput *channels = child(target, "channels");
    uint64_t channelCount =
        channels && channels->type() == vantu_sdk::AttrType::Array ? channels->inputCount() : 0;
    uint64_t vertexCount = 0;
    for (uint64_t i = 0; i < triangles.count; ++i) {
        const auto &t = triangles[i];
        vertexCount = std::max(vertexCount, uint64_t(std::max({t.x, t.y, t.z})) + 1);
    }
    const uint64_t stepCount = stepsInput && stepsInput->type() == vantu_sdk::AttrType::Array
                                   ? stepsInput->inputCount()
                                   : 0;
    for (uint64_t i = 0; i < stepCount; ++i) {
        const uint64_t u =
            readBufferT<math::VecT<2, float>>(child(stepsInput->input(i), "uvs")).count;
        channelCount = std::max(channelCount, u / vertexCount);
    }
    const IInput *first = stepCount ? stepsInput->input(uint64_t(0)) : nullptr;
    const BufRef pointBuffer = readBuffer(child(first, "points"));
    points = readBufferT<math::PosT<3, float>>(child(first, "points"));
    normals = readBufferT<math::VecT<3, float>>(child(first, "normals"));
    uvs = readBufferT<math::VecT<2, float>>(child(first, "uvs"));
    tangents = readBufferT<math::VecT<4, float>>(child(first, "tangents"));
    hasNormals = normals.count > 0;

    // Preprocessing refuses meshes whose sizes disagree; a mesh that did not pass through it
    // is checked here so that no per-hit read leaves the buffers.
    const String name = target ? target->name() : String();
    if (points.count < vertexCount) {
        logError("Mesh '%s' has %llu points but its triangles use %llu.", name.buf(),
                 (unsigned long long)points.count, (unsigned long long)vertexCount);
        triangles = {};
        points = {};
        runProxyStep(oldKind, String("mesh"));
        renderAs = String("mesh");
        return;
    }
    channelCount = std::min<uint64_t>(channelCount, 16);
    if (hasNormals && normals.count < vertexCount)
        hasNormals = false;
    if (uvs.count < channelCount * vertexCount)
        channelCount = uvs.count / vertexCount;
    numChannels = uint32_t(channelCount);
    if (tangents.count < channelCount * vertexCount)
        tangents = {};

    if (faceNormals.create(triangles.count)) {
        const HandOff handOff;
        tbb::parallel_for(tbb::blocked_range<uint64_t>(0, triangles.count),
                          handOff.parts([&](const tbb::blocked_range<uint64_t> &range) {
                              for (uint64_t i = range.begin(); i != range.end(); ++i) {
                                  const auto &t = triangles[i];
                                  const double3 p0 = load(points[t.x]);
                                  const double3 n =
                                      cross(sub(load(points[t.y]), p0), sub(load(points[t.z]), p0));
                                  const double len = length(n);
                                  faceNormals[i] = len >= 1e-64 ? toFloat(mul(n, 1.0 / len))
                                                                : float3{0.0f, 0.0f, 1.0f};
                              }
                          }));
        handOff.join();
    } else {
        logError("Out of memory for the face normals of mesh '%s'.", name.buf());
        triangles = {};
        return;
    }

    if (!sameKind(newKind, "mesh"))
        computeObb(pointBuffer, boxFrame, boxSize);
    runProxyStep(oldKind, newKind);
    valid = true;
}

void MeshNode::runProxyStep(const String &oldKind, const String &newKind)
{
    const bool changed = oldKind != newKind;
    auto replace = [&](Intersector *shape) {
        releaseEmbree();
        delete proxy;
        proxy = shape;
        // The triangles' own normals are unit; a proxy's need not be.
        unitNormals = !proxy;
    };
    auto mark = [&] {
        proxy->geometryChanged = true;
        proxy->boundsChanged = true;
    };
    const double3 &h = boxSize;
    if (sameKind(newKind, "mesh")) {
        if (proxy)
            replace(nullptr);
        return;
    }
    if (newKind == "box") {
        if (changed || !proxy) {
            auto *box = new BevelBoxSurface();
            box->noEmitter = true;
            replace(box);
        }
        auto *box = static_cast<BevelBoxSurface *>(proxy);
        BevelBox wanted;
        wanted.set({float(2.0 * h.x), float(2.0 * h.y), float(2.0 * h.z)}, float(radius),
                   rounding.compareNoCase(String("relative")) == 0);
        if (wanted.size.x != box->size.x || wanted.size.y != box->size.y ||
            wanted.size.z != box->size.z || wanted.radius != box->radius ||
            wanted.relative != box->relative) {
            static_cast<BevelBox &>(*box) = wanted;
            mark();
        }
        noEmitter = true;
    } else if (newKind == "sphere") {
        if (changed || !proxy) {
            auto *sphere = new SphereSurface();
            sphere->center = {};
            sphere->radius = 0.0f;
            replace(sphere);
        }
        auto *sphere = static_cast<SphereSurface *>(proxy);
        const float r = float((h.x + h.y) / 2.0);
        if (sphere->radius != r) {
            sphere->radius = r;
            mark();
        }
    } else if (newKind == "cylinder") {
        if (changed || !proxy)
            replace(new CylinderSurface());
        auto *cylinder = static_cast<CylinderSurface *>(proxy);
        const float r = float((h.x + h.y) / 2.0), height = float(2.0 * h.z);
        if (cylinder->radius != r || cylinder->height != height) {
            cylinder->radius = r;
            cylinder->height = height;
            mark();
        }
    } else if (newKind == "plane") {
        if (changed || !proxy)
            replace(new QuadSurface());
        auto *quad = static_cast<QuadSurface *>(proxy);
        const float x = float(2.0 * h.x), y = float(2.0 * h.y);
        if (quad->sizeX != x || quad->sizeY != y) {
            quad->sizeX = x;
            quad->sizeY = y;
            mark();
        }
        planar = true;
    } else if (newKind == "disk") {
        if (changed || !proxy)
            replace(new DiskSurface());
        auto *disk = static_cast<DiskSurface *>(proxy);
        const float r = float((h.x + h.y) / 2.0);
        if (disk->radius != r) {
            disk->radius = r;
            mark();
        }
        planar = true;
    }
}

unsigned MeshNode::onGetNumElements() const
{
    return proxy ? proxy->onGetNumElements() : unsigned(triangles.count);
}

double3 MeshNode::localPoint(Index element, double b1, double b2) const
{
    const auto &t = triangles[element];
    const double3 p0 = load(points[t.x]);
    return add(p0, add(mul(sub(load(points[t.y]), p0), b1), mul(sub(load(points[t.z]), p0), b2)));
}

bool MeshNode::fillSample(SurfaceSample &sample, const Instance &instance, Index element,
                          double2 u) const
{
    const double s = std::sqrt(u.x);
    const double b1 = (1.0 - u.y) * s, b2 = u.y * s;
    surfacecommon::setPositionAndFrame(
        sample, instance.transform.transformPoint(localPoint(element, b1, b2)),
        surfacecommon::worldNormal(instance.inverseTransform, faceNormals[element]));
    sample.uv = {float(b1), float(b2)};
    return true;
}

bool MeshNode::onGenerateAreaSample(SurfaceSample &sample, const Instance &instance, double u,
                                    double2 u12) const
{
    if (proxy)
        return proxy->onGenerateAreaSample(sample, instance, u, u12);
    const uint64_t n = triangles.count;
    if (n == 0)
        return false;
    const Index element = Index(std::min<double>(double(n - 1), std::floor(u * double(n))));
    fillSample(sample, instance, element, u12);
    if (element >= instance.elementAreas.count)
        return false;
    const double a = instance.elementAreas[element];
    if (!(a >= 1e-64))
        return false;
    sample.pdf = 1.0 / (a * double(n));
    sample.element = element;
    return true;
}

bool MeshNode::onGenerateElementAreaSample(SurfaceSample &sample, const Instance &instance,
                                           Index element, double2 u12) const
{
    if (proxy)
        return proxy->onGenerateElementAreaSample(sample, instance, element, u12);
    if (element >= triangles.count)
        return false;
    fillSample(sample, instance, element, u12);
    const double a = onComputeLocalArea(element);
    if (!(a >= 1e-64))
        return false;
    sample.pdf = 1.0 / a;
    sample.element = element;
    return true;
}

double MeshNode::onComputePdfAreaSample(Index element, const Instance &instance) const
{
    if (proxy)
        return proxy->onComputePdfAreaSample(element, instance);
    if (element >= instance.elementAreas.count)
        return 0.0;
    const double a = instance.elementAreas[element];
    return a >= 1e-63 ? 1.0 / (double(triangles.count) * a) : 0.0;
}

double MeshNode::onComputeLocalArea(Index element) const
{
    if (proxy)
        return proxy->onComputeLocalArea(element);
    if (element >= triangles.count)
        return 0.0;
    const auto &t = triangles[element];
    const double3 p0 = load(points[t.x]);
    return 0.5 * length(cross(sub(load(points[t.y]), p0), sub(load(points[t.z]), p0)));
}

void MeshNode::onPrecomputeAreas(Instance &instance) const
{
    if (proxy) {
        proxy->onPrecomputeAreas(instance);
        return;
    }
    instance.elementAreas.free();
    instance.totalArea = 0.0f;
    if (!instance.elementAreas.create(triangles.count))
        return;
    double total = 0.0;
    const Matrix4d &m = instance.transform;
    for (uint64_t i = 0; i < triangles.count; ++i) {
        const auto &t = triangles[i];
        const double3 q0 = m.transformPoint(load(points[t.x]));
        const double area = 0.5 * length(cross(sub(m.transformPoint(load(points[t.y])), q0),
                                               sub(m.transformPoint(load(points[t.z])), q0)));
        instance.elementAreas[i] = float(area);
        total += area;
    }
    instance.totalArea = float(total);
}

void MeshNode::onComputeBoundingBox(Bbox &box) const
{
    if (proxy) {
        proxy->onComputeBoundingBox(box);
        return;
    }
    // Minima and maxima come out the same in any order, so the parts may be joined as they
    // finish.
    const HandOff handOff;
    box = tbb::parallel_reduce(
        tbb::blocked_range<uint64_t>(0, triangles.count), Bbox(),
        handOff.parts([this](const tbb::blocked_range<uint64_t> &range, Bbox part) {
            for (uint64_t i = range.begin(); i != range.end(); ++i) {
                Bbox element;
                onComputeBoundingBox(element, unsigned(i));
                surfacecommon::grow(part, element);
            }
            return part;
        }),
        handOff.parts([](Bbox a, const Bbox &b) {
            surfacecommon::grow(a, b);
            return a;
        }));
    handOff.join();
}

void MeshNode::onComputeBoundingBox(Bbox &box, unsigned element) const
{
    if (proxy) {
        proxy->onComputeBoundingBox(box, element);
        return;
    }
    box = Bbox();
    if (element >= triangles.count)
        return;
    const auto &t = triangles[element];
    for (uint32_t v : {t.x, t.y, t.z}) {
        const auto &p = points[v];
        box.min = {std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z)};
        box.max = {std::max(box.max.x, p.x), std::max(box.max.y, p.y), std::max(box.max.z, p.z)};
    }
}

bool MeshNode::intersect(Impact &impact, const Ray &ray, double tMin, Index element, unsigned) const
{
    if (element >= triangles.count)
        return false;
    const auto &tri = triangles[element];
    const double3 p0 = load(points[tri.x]);
    const double3 e1 = sub(load(points[tri.y]), p0), e2 = sub(load(points[tri.z]), p0);
    const double3 p = cross(ray.direction, e2);
    const double d = dot(e1, p);
    if (!(std::fabs(d) >= 1e-24))
        return false;
    const double k = 1.0 / d;
    const double3 s = sub(ray.origin, p0);
    const double u = dot(s, p) * k;
    if (!(u >= 0.0 && u < 1.0))
        return false;
    const double3 q = cross(s, e1);
    const double v = dot(ray.direction, q) * k;
    if (!(v >= 0.0 && u + v < 1.0))
        return false;
    const double t = dot(e2, q) * k;
    if (!(t > tMin && t < impact.t))
        return false;
    impact.t = t;
    impact.uv = {float(u), float(v)};
    impact.element = element;
    return true;
}

bool MeshNode::onIntersect(Impact &impact, const Ray &ray, double tMin, Index element) const
{
    if (proxy)
        return proxy->onIntersect(impact, ray, tMin, element);
    return intersect(impact, ray, tMin, element, 0);
}

bool MeshNode::onIntersect(Impact &impact, const Ray &ray, double tMin, const unsigned *elements,
                           unsigned count) const
{
    if (proxy)
        return proxy->onIntersect(impact, ray, tMin, elements, count);
    struct Candidate {
        double t;
        float u, v;
        bool hit;
    };
    // The pair's variant of the test: no rejection of parallel rays (a huge reciprocal
    // instead), and barycentric bounds inclusive on the float-rounded values.
    auto test = [&](Index element) {
        Candidate c{0.0, 0.0f, 0.0f, false};
        if (element >= triangles.count)
            return c;
        const auto &tri = triangles[element];
        const double3 p0 = load(points[tri.x]);
        const double3 e1 = sub(load(points[tri.y]), p0), e2 = sub(load(points[tri.z]), p0);
        const double3 p = cross(ray.direction, e2);
        const double d = dot(e1, p);
        const double k = std::fabs(d) < 1e-24 ? 1e24 : 1.0 / d;
        const double3 s = sub(ray.origin, p0);
        const double3 q = cross(s, e1);
        c.u = float(dot(s, p) * k);
        c.v = float(dot(ray.direction, q) * k);
        c.t = dot(e2, q) * k;
        c.hit = c.u >= 0.0f && c.v >= 0.0f && c.u + c.v <= 1.0f;
        return c;
    };
    auto write = [&](const Candidate &c, Index element) {
        impact.t = c.t;
        impact.uv = {c.u, c.v};
        impact.element = element;
    };
    bool any = false;
    unsigned i = 0;
    for (; i + 1 < count; i += 2) {
        const Candidate a = test(elements[i]), b = test(elements[i + 1]);
        const bool aHits = a.hit && a.t > tMin && a.t < impact.t;
        if (aHits) {
            if (b.hit && b.t > tMin && b.t < a.t)
                write(b, elements[i + 1]);
            else
                write(a, elements[i]);
            any = true;
        } else if (b.hit && b.t > tMin && b.t < impact.t) {
            write(b, elements[i + 1]);
            any = true;
        }
    }
    if (i < count)
        any = intersect(impact, ray, tMin, elements[i], 0) || any;
    return any;
}

void MeshNode::onUpdateImpact(double3 &position, Impact &impact, const Ray &ray,
                              const Instance &instance) const
{
    if (proxy) {
        proxy->onUpdateImpact(position, impact, ray, instance);
        return;
    }
    if (impact.element >= triangles.count) {
        Intersector::onUpdateImpact(position, impact, ray, instance);
        return;
    }
    position = instance.transform.transformPoint(
        localPoint(impact.element, double(impact.uv.x), double(impact.uv.y)));
}

void MeshNode::onComputeNormals(float3 &shading, float3 &geometric, const Ray &ray,
                                const Impact &impact, const Matrix4d &inverseTransform) const
{
    if (proxy) {
        proxy->onComputeNormals(shading, geometric, ray, impact, inverseTransform);
        return;
    }
    const bool known = impact.element < triangles.count;
    const float3 face = known ? faceNormals[impact.element] : float3{0.0f, 0.0f, 1.0f};
    // A degenerate triangle's hit carries no usable normal: its face normal stands in.
    float3 hitNormal = impact.geometricNormal;
    const float g2 = dot(hitNormal, hitNormal);
    if (!(g2 > 0.0f && std::isfinite(g2)))
        hitNormal = face;
    geometric = surfacecommon::worldNormal(inverseTransform, hitNormal);
    float3 n = face;
    if (hasNormals && known) {
        const auto &t = triangles[impact.element];
        const float u = impact.uv.x, v = impact.uv.y, w = 1.0f - u - v;
        const auto &na = normals[t.x], &nb = normals[t.y], &nc = normals[t.z];
        n = {w * na.x + u * nb.x + v * nc.x, w * na.y + u * nb.y + v * nc.y,
             w * na.z + u * nb.z + v * nc.z};
        if (!(dot(n, n) >= 1e-9f) || !std::isfinite(dot(n, n)))
            n = {0.0f, 0.0f, 1.0f};
    }
    shading = surfacecommon::worldNormal(inverseTransform, n);
    const float s2 = dot(shading, shading);
    if (!(s2 > 0.0f && std::isfinite(s2)))
        shading = geometric;
}

void MeshNode::onSetupEmbree(RTCDeviceTy *device)
{
    if (proxy) {
        proxy->onSetupEmbree(device);
        releaseEmbree();
        embreeScene = proxy->embreeScene;
        geometryId = proxy->geometryId;
        proxy->embreeScene = nullptr;
        proxy->geometryId = InvalidId;
        return;
    }
    releaseEmbree();
    if (!triangles.count || !m_embreeVertices.create(points.count) ||
        !m_embreeIndices.create(triangles.count))
        return;
    for (uint64_t i = 0; i < points.count; ++i)
        std::memcpy(m_embreeVertices.data() + 3 * i, &points[i], 12);
    for (uint64_t i = 0; i < triangles.count; ++i)
        std::memcpy(m_embreeIndices.data() + 3 * i, &triangles[i], 12);
    RTCScene scene = rtcNewScene(device);
    embreeScene = scene;
    rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_HIGH);
    // Shadow queries see the hits through a context filter.
    rtcSetSceneFlags(scene, RTC_SCENE_FLAG_ROBUST | RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                               m_embreeVertices.data(), 0, 12, points.count);
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                               m_embreeIndices.data(), 0, 12, triangles.count);
    rtcCommitGeometry(geometry);
    geometryId = rtcAttachGeometry(scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);
}

void MeshNode::onFixIfNeeded()
{
    if (proxy)
        proxy->onFixIfNeeded();
}

void MeshNode::onComputeUVs(float2 *out, float3 normal, float2 uv, unsigned element) const
{
    if (proxy) {
        proxy->onComputeUVs(out, normal, uv, element);
        return;
    }
    unsigned c = 0;
    if (element < triangles.count) {
        const auto &t = triangles[element];
        const float b1 = uv.x, b2 = uv.y, b0 = 1.0f - b1 - b2;
        auto corner = [&](uint32_t vertex, unsigned channel) {
            const auto &stored = uvs[uint64_t(vertex) * numChannels + channel];
            float2 value{stored.x, 1.0f - stored.y};
            if (flipU)
                value.x = 1.0f - value.x;
            if (flipV)
                value.y = 1.0f - value.y;
            return value;
        };
        for (; c < numChannels; ++c) {
            const float2 t0 = corner(t.x, c), t1 = corner(t.y, c), t2 = corner(t.z, c);
            out[c] = {b0 * t0.x + b1 * t1.x + b2 * t2.x, b0 * t0.y + b1 * t1.y + b2 * t2.y};
        }
    }
    for (; c < 16; ++c)
        out[c] = {0.0f, 0.0f};
}

float4 MeshNode::onComputeTangent(const Impact &impact, const Matrix4d &m, unsigned channel) const
{
    if (proxy)
        return proxy->onComputeTangent(impact, m, channel);
    const float4 fallback{0.0f, 0.0f, 1.0f, 1.0f};
    if (numChannels == 0 || channel >= numChannels || !tangents.count ||
        impact.element >= triangles.count)
        return fallback;
    const auto &tri = triangles[impact.element];
    const double u = impact.uv.x, v = impact.uv.y, w0 = 1.0 - u - v;
    const auto &ta = tangents[uint64_t(tri.x) * numChannels + channel];
    const auto &tb = tangents[uint64_t(tri.y) * numChannels + channel];
    const auto &tc = tangents[uint64_t(tri.z) * numChannels + channel];
    const double3 t{w0 * ta.x + u * tb.x + v * tc.x, w0 * ta.y + u * tb.y + v * tc.y,
                    w0 * ta.z + u * tb.z + v * tc.z};
    const double3 world = m.transformVector(t);
    const double len = length(world);
    if (!(len >= 1e-16) || !std::isfinite(len))
        return fallback;
    const double3 unit = mul(world, 1.0 / len);
    return {float(unit.x), float(unit.y), float(unit.z), ta.w * tb.w * tc.w};
}

} // namespace qx::vantu

// Creation of the vertices of the camera and light subpaths and of their continuations.

#include "renderer/solvers/pathvertex.h"

#include "renderer/cameras/camera.h"
#include "renderer/core/randommanager.h"
#include "renderer/materials/emitter.h"
#include "renderer/materials/materiallambertinline.h"
#include "renderer/scene/bevelbox.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/intersector.h"
#include "renderer/scene/quadsurface.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/surfacecommon.h"
#include "renderer/scene/vectormath.h"
#include "renderer/solvers/tracingscene.h"
#include "renderer/solvers/vertexsampling.h"

#include <xmmintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>

namespace qx::vantu {

using namespace vecmath;

namespace {

double3 negate(const double3 &v)
{
    return {-v.x, -v.y, -v.z};
}

float3 negate(const float3 &v)
{
    return {-v.x, -v.y, -v.z};
}

// The smoothness product of a vertex reached by branch from parent.
float smoothnessAfter(const NodeTree &parent, const NodeBranch &branch)
{
    return parent.depth == 1 ? PassThrough
                             : combineSmoothness(parent.smoothnessProduct, branch.smoothness);
}

int32_t priorityOf(const Material *material)
{
    return material ? material->priority : INT_MAX;
}

bool regular(const Instance &instance, bool includeShadowCatchers)
{
    if (!(instance.renderFlags & RenderFlag::Always))
        return false;
    return includeShadowCatchers || !(instance.renderFlags & RenderFlag::CaptureShadows);
}

// The last steps shared by every accepted surface or environment vertex: medium transmittance
// along the segment, throughput and area pdf. False when the medium absorbs the path.
[[gnu::always_inline]] inline bool complete(NodeTree &v, const NodeTree &parent,
                                            const NodeBranch &branch,
                                            const SpecF *channelProbabilities, NodeTree *deferred)
{
    const double c = std::fabs(dot(toDouble(v.geometricNormal), branch.direction));
    const NodeBranch &origin = branch.origin();
    v.pdfArea = origin.parent ? origin.parent->pdfArea : PdfAreaProduct{1.0, 0};
    v.deferredNext = deferred;
    // Past a surface without scattering the segment goes on from the last real vertex: its
    // density keeps the free flights passed before, and this stretch's medium acts over this
    // stretch alone.
    const double before = branch.chainOrigin ? parent.passed : 1.0;
    const double along = branch.chainOrigin ? v.stretch : v.distance;
    v.setStretch(along);
    v.passed = before;
    if (!branch.sigmaT) {
        // Nothing along the segment: the factors of one below are exact, so leaving them out
        // gives the same values.
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
            v.throughput[i] = parent.throughput[i] * branch.weight[i];
        v.pdfArea *= origin.pdfForward * before * c * v.inverseDistanceSquared;
        return true;
    }
    const SpecF &sigmaT = *branch.sigmaT;
    SpecF transmittance;
    extinctionFactors(transmittance, sigmaT, along);
    double p = 1.0;
    bool divide = false;
    if (branch.sigmaS) {
        double sum = 0.0;
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
            sum += channelProbabilities
                       ? double((*channelProbabilities)[i]) * double(transmittance[i])
                       : double(transmittance[i]) * 0.125;
        p = sum;
        divide = true;
        if (p < 1e-16)
            return false;
        v.passed = before * p;
    }
    // A chromatic medium's thin slabs: the fitted transmittance of a short segment.
    if (!parent.isMedium() && along < 0.0015 && branch.mediumKind == 2) {
        const double d = 0.0146036 * std::pow(along, 0.35);
        extinctionFactors(transmittance, sigmaT, d);
    }
    const float inverseP = divide ? float(1.0 / p) : 1.0f;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        v.throughput[i] = parent.throughput[i] * branch.weight[i] * transmittance[i] * inverseP;
    v.pdfArea *= origin.pdfForward * before * (divide ? p : 1.0) * c * v.inverseDistanceSquared;
    return true;
}

template <class V> bool sameBits(const V &a, const V &b)
{
    return std::memcmp(&a, &b, sizeof(V)) == 0;
}

// A box face's hits repeat one of the two frames the instance keeps for the face; null for a
// hit elsewhere on the box.
[[gnu::always_inline]] inline const TangentFrame *boxFaceFrame(const Instance &instance,
                                                               const Impact &impact, float3 n)
{
    if (impact.element < 6 && instance.boxFaceShading.count == 12) {
        const TangentFrame *faces = &instance.boxFaceShading[2 * impact.element];
        if (sameBits(n, faces[0].normal))
            return &faces[0];
        if (sameBits(n, faces[1].normal))
            return &faces[1];
    }
    return nullptr;
}

// A planar shape's hits repeat one of the frames its transform already made; null when n is
// the normal of neither.
[[gnu::always_inline]] inline const TangentFrame *planeFrameOf(const Instance &instance, float3 n)
{
    for (const TangentFrame &frame : instance.planeShading)
        if (sameBits(n, frame.normal))
            return &frame;
    return nullptr;
}

// The frame of a hit's shading normal n and the surface's tangent, the frame about n alone when
// the surface gives none.
[[gnu::always_inline]] inline TangentFrame
tangentFrameAt(const Instance &instance, const Material &material, const Impact &impact, float3 n)
{
    const Intersector &shape = *instance.intersector;
    if (shape.bevelBoxShape) {
        if (const TangentFrame *face = boxFaceFrame(instance, impact, n))
            return *face;
        // Its tangent is the axis tangent on every part (the frame of a zero or parallel
        // tangent is the frame of the normal alone, as below).
        return TangentFrame(n, instance.axisTangent);
    }
    // A rectangle's tangent is its instance's axis tangent in every UV channel.
    const float4 t = shape.rectangleShape ? instance.axisTangent
                                          : shape.computeTangent(impact, instance, material);
    if (t.x != 0.0f || t.y != 0.0f || t.z != 0.0f) {
        if (sameBits(t, instance.axisTangent))
            if (const TangentFrame *frame = planeFrameOf(instance, n))
                return *frame;
        return TangentFrame(n, t);
    }
    return TangentFrame::fromNormal(n);
}

// The shading frame at a hit: the surface tangent when it has one, else a frame about n. A
// material that reads no tangent takes the frame about n alone: the shape's tangent (its UV
// derivatives or its parametrisation) and the frame built on it in double precision are work
// that changes nothing it draws.
[[gnu::always_inline]] inline TangentFrame
shadingFrame(const Instance &instance, const Material &material, const Impact &impact, float3 n)
{
    if (!material.frameAboutNormal)
        return tangentFrameAt(instance, material, impact, n);
    const Intersector &shape = *instance.intersector;
    const TangentFrame *kept = shape.bevelBoxShape ? boxFaceFrame(instance, impact, n)
                               : shape.planar      ? planeFrameOf(instance, n)
                                                   : nullptr;
    return kept ? *kept : TangentFrame::fromNormal(n);
}

// A hit normal at unit length; the plane normal of a planar shape has been normalised
// already, with the same result.
float3 unitNormal(const float3 &n, const Instance &instance)
{
    if (sameBits(n, instance.planeFrame.normal))
        return instance.planeShading[0].normal;
    return normalizeFloat(n);
}

// The shading normal of a surface hit and, for a rectangle, its shading frame: one of the two
// its instance made (the frame of the plane normal turned to either side with the axis
// tangent), which is what the frame of the hit's normal and tangent gives.
struct SurfaceShading {
    float3 normal;
    const TangentFrame *planeFrame = nullptr;
    // The normal is the shape's shading normal reversed, to face the arriving ray.
    bool reversed = false;
};

// Position, normals and UVs of a surface hit; without withUvs the vertex's UV channels are
// left unwritten, for a hit whose reads take none of them.
[[gnu::always_inline]] inline SurfaceShading surfaceGeometry(NodeTree &v, const Instance &instance,
                                                             const Ray &ray, Impact &impact,
                                                             bool withUvs)
{
    const Intersector &intersector = *instance.intersector;
    float3 shading, ng;
    if (intersector.rectangleShape) {
        // What the rectangle's virtual operations give, without the calls: its point, the
        // instance's unit plane normal for both normals, the hit's UV in every channel.
        v.position = rectangle::hitPosition(static_cast<const QuadSurface &>(intersector), instance,
                                            impact.uv);
        ng = instance.planeShading[0].normal;
        shading = ng;
        if (withUvs)
            surfacecommon::copyUVs(v.uvs.values, impact.uv);
    } else if (intersector.bevelBoxShape && impact.element < 6 &&
               instance.boxFaceShading.count == 12) {
        // What the box's virtual operations give on a face: the ray's point, the face's unit
        // world normal that the instance keeps for both normals, the face's UV in every channel.
        v.position = vecmath::add(ray.origin, mul(ray.direction, impact.t));
        ng = instance.boxFaceShading[2 * impact.element].normal;
        shading = ng;
        if (withUvs)
            surfacecommon::copyUVs(v.uvs.values, static_cast<const BevelBoxSurface &>(intersector)
                                                     .faceUV(impact.element, impact.uv));
    } else {
        intersector.onUpdateImpact(v.position, impact, ray, instance);
        intersector.onComputeInstanceNormals(shading, ng, ray, impact, instance);
        if (!intersector.unitNormals) {
            const bool shadingIsGeometric = sameBits(shading, ng);
            ng = unitNormal(ng, instance);
            shading = shadingIsGeometric ? ng : unitNormal(shading, instance);
        }
        if (withUvs) {
            // Channels the shape leaves unset read as zero; a step's vertex comes without the
            // clear, which a rectangle's hit would only overwrite.
            v.clearUvs();
            intersector.onComputeUVs(v.uvs.values, ng, impact.uv, impact.element);
        }
    }
    float3 facing = ng;
    if (dot(ray.direction, toDouble(ng)) > 0.0) {
        facing = negate(ng);
        v.flags &= uint16_t(~VertexFlag::FrontSide);
    } else {
        v.flags |= VertexFlag::FrontSide;
    }
    const bool turned = dot(shading, facing) < 0.0f;
    if (turned)
        shading = negate(shading);
    v.geometricNormal = ng;
    v.facingNormal = facing;
    v.instance = &instance;
    return {shading, intersector.rectangleShape ? &instance.planeShading[turned ? 1 : 0] : nullptr,
            turned};
}

// The segment length from the last real scattering vertex; false when it is degenerate.
bool measureDistance(NodeTree &v, const NodeBranch &branch)
{
    const NodeTree *from = branch.origin().parent;
    if (!from) {
        v.distance = 0.0;
        return false;
    }
    // The inverse square from the squared length, not from the root: the division need not
    // wait for the square root.
    const double3 d = sub(v.position, from->position);
    const double squared = dot(d, d);
    v.distance = std::sqrt(squared);
    if (!(v.distance >= 1e-24))
        return false;
    v.inverseDistanceSquared = 1.0 / squared;
    return true;
}

// The lowest roughness a vertex may use under path regularisation.
float roughnessFloor(bool regularise, const NodeBranch &branch, const NodeTree &parent)
{
    const NodeBranch &origin = branch.origin();
    if (!regularise || !origin.parent || origin.parent->kind == VertexKind::Aperture)
        return 0.0f;
    const float s = branch.smoothness < 0.0f ? 0.0f : branch.smoothness;
    const float parentFloor = parent.context ? parent.context->minRoughness : 0.0f;
    return std::max(1.0f - s, parentFloor);
}

// Four float steps of the largest coordinate of p or magnitude.
double floatMargin(const double3 &p, double magnitude)
{
    const double largest =
        std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z), magnitude, 1e-30});
    return std::ldexp(4.0, std::ilogb(largest) - 23);
}

// p moved, where it lies closer than floatMargin to the plane through on of unit normal n,
// that far to the plane's side towards along n. magnitude is the largest coordinate of the
// surface's placement: the intersectors take a ray into the shape's own space in floats.
double3 clearOfPlane(const double3 &p, const double3 &on, const double3 &n, const double3 &towards,
                     double magnitude)
{
    const double3 normal = dot(n, towards) < 0.0 ? negate(n) : n;
    const double margin = floatMargin(p, magnitude);
    const double ahead = dot(sub(p, on), normal);
    if (ahead >= margin)
        return p;
    return vecmath::add(p, mul(normal, margin - ahead));
}

// The largest coordinate of an instance's translation.
double placementOf(const Instance *instance)
{
    if (!instance)
        return 0.0;
    const Matrix4d &m = instance->transform;
    return std::max({std::fabs(m(0, 3)), std::fabs(m(1, 3)), std::fabs(m(2, 3))});
}

// A medium point sampled at distance along a flight from parent that would have met impact,
// kept clear of the surfaces at the flight's two ends. The intersectors start a ray from the
// float coordinates of its origin, and a point within a float step or so of the surface its
// flight crossed, or of the one it was heading for, rounds to either side of it: a ray from
// there missed the surface it had to leave through, or met it from outside and entered the
// dielectric the path was already in. The path's nesting stack then said the opposite of
// where it was. In a fog ball of a mean free path 1/45000 of its radius behind an
// index-matched surface, one medium point in 120 went on in an unbounded fog outside the
// ball, which light tracing joined to the camera: the ball 12 % bright at path depth 16,
// 85 % at 128. The point moves by at most those few steps, there a fiftieth of a mean free
// path or less.
double3 clearOfFlightEnds(const double3 &p, const NodeTree &parent, const TracingScene &scene,
                          const Ray &ray, const Impact &impact, double distance)
{
    double3 kept = p;
    if (parent.isSurfaceOrEmitter() && ray.origin.x == parent.position.x &&
        ray.origin.y == parent.position.y && ray.origin.z == parent.position.z)
        kept = clearOfPlane(kept, parent.position, toDouble(parent.geometricNormal), ray.direction,
                            placementOf(parent.instance));
    // Only a point near the far end asks for that surface's normal: ahead of it by a thousand
    // margins along the ray, it is clear unless the ray all but grazes the surface.
    if (impact.element == InvalidId || !scene.scene ||
        !((impact.t - distance) * 1e-3 < floatMargin(kept, 0.0)))
        return kept;
    const Instance *instance = scene.scene->instanceAt(impact.instance);
    if (!instance || !instance->intersector)
        return kept;
    float3 shading, ng;
    instance->intersector->onComputeInstanceNormals(shading, ng, ray, impact, *instance);
    if (!instance->intersector->unitNormals)
        ng = unitNormal(ng, *instance);
    return clearOfPlane(kept, vecmath::add(ray.origin, mul(ray.direction, impact.t)), toDouble(ng),
                        negate(ray.direction), placementOf(instance));
}

// The medium point of either tree at distance along ray.
template <class Tree, class Node>
Node *mediumVertex(Tree &tree, Node &v, Node &parent, const TracingScene &scene, const Ray &ray,
                   const Impact &impact, const NodeBranch &branch, double distance,
                   const SpecF &channelProbabilities, bool withContext, bool regularise)
{
    if (v.depth < 0)
        return nullptr;
    v.clearArrival();
    v.clearOutcome();
    // The depth is the one tracing gave: a point reached past a surface without scattering is
    // one step from the last real vertex, as every strategy that makes the path counts it.
    if (&branch != &v.incoming)
        v.incoming = branch;
    if (!branch.sigmaT) {
        tree.giveBack(v);
        return nullptr;
    }
    v.smoothnessProduct = smoothnessAfter(parent, branch);
    v.kind = VertexKind::Medium;
    v.position = clearOfFlightEnds(vecmath::add(ray.origin, mul(ray.direction, distance)), parent,
                                   scene, ray, impact, distance);
    const SpecF &sigmaT = *branch.sigmaT;
    SpecF transmittance;
    extinctionFactors(transmittance, sigmaT, distance);
    double p = 0.0;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
        p += branch.mediumKind == 2 ? double(transmittance[i]) * sigmaT[i] * channelProbabilities[i]
                                    : 0.125 * double(sigmaT[i]) * transmittance[i];
    }
    if (!(p >= 1e-300) || !(distance > 0.0)) {
        tree.giveBack(v);
        return nullptr;
    }
    const NodeBranch &origin = branch.origin();
    // Past a surface without scattering, the geometry and the density are those of the whole
    // segment from the last real vertex, as for a surface reached that way.
    const bool chained = branch.chainOrigin && origin.parent;
    const double before = chained ? parent.passed : 1.0;
    v.setStretch(distance);
    v.distance = chained ? length(sub(v.position, origin.parent->position)) : distance;
    if (!(v.distance >= 1e-24)) {
        tree.giveBack(v);
        return nullptr;
    }
    v.material = parent.material;
    v.nestedIndex = InvalidId;
    v.inverseDistanceSquared = 1.0 / (v.distance * v.distance);
    const float inverseP = float(1.0 / p);
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        v.throughput[i] = transmittance[i] * inverseP * branch.weight[i] * parent.throughput[i];
    v.pdfArea = origin.parent ? origin.parent->pdfArea : PdfAreaProduct{1.0, 0};
    v.pdfArea *= v.inverseDistanceSquared * p * before * origin.pdfForward;
    v.deferredNext = tree.takeDeferred();
    v.flags = 0;
    if (withContext) {
        v.context = tree.takeContext(MediumContextBytes);
        if (v.context) {
            v.context->minRoughness = roughnessFloor(regularise, branch, parent);
            v.context->iorIncident = branch.ior;
            v.context->iorOther = branch.ior;
        }
    }
    return &v;
}

// Removes a vertex that the path will not use; with end the path stops there.
template <class Tree, class Node> Node *reject(Tree &tree, Node &v, bool &end, bool ends)
{
    v.kind = ends ? VertexKind::Ended : VertexKind::Invisible;
    tree.giveBack(v);
    end = ends;
    return nullptr;
}

// Vertex kind 2: a surface of a dielectric of lower precedence. It stays in the store so that
// the next real vertex can list it; the parent no longer counts it as a child.
template <class Tree> void deferSubordinate(Tree &tree, NodeTree &v, NodeTree &parent)
{
    v.kind = VertexKind::Subordinate;
    v.clearUvs();
    tree.defer(v);
    if (parent.childCount > 0)
        parent.children[--parent.childCount] = InvalidId;
}

// The fields every vertex takes from its branch and the impact.
void beginVertex(NodeTree &v, const NodeTree &parent, const NodeBranch &branch,
                 const Impact &impact)
{
    v.smoothnessProduct = smoothnessAfter(parent, branch);
    v.flags = 0;
    v.distance = impact.t;
    v.setStretch(impact.t);
    v.hitNormal = impact.geometricNormal;
    v.surfaceUv = impact.uv;
    v.primitive = impact.element;
    v.instanceIndex = impact.instance;
}

// The nested-dielectric update of a surface hit. False when the surface belongs to a
// dielectric of lower precedence: the vertex is deferred and the ray goes on.
template <class Tree>
bool updateNesting(Tree &tree, NodeTree &v, NodeTree &parent, const NodeBranch &branch,
                   const Material &material, const Instance &instance, uint32_t instanceIndex,
                   NestedDielectricsUpdate &update)
{
    v.kind = VertexKind::Surface;
    const NodeBranch &outside = tree.outsideBranch ? *tree.outsideBranch : branch;
    update.iorOutside = outside.ior;
    update.sigmaTOutside = outside.sigmaT;
    update.material = &material;
    update.currentPriority = priorityOf(branch.medium().material);
    // Entering a dielectric of lower precedence gives no context of it: the entry keeps the
    // medium inside it, which the path goes on in when it leaves the dielectric it is in.
    if (material.priority > update.currentPriority)
        update.interior = tree.interiors.of(&material);
    if (!updateOnImpact(tree.stack(), update, instanceIndex, instance)) {
        v.clearOutcome();
        v.instance = &instance;
        v.material = &material;
        deferSubordinate(tree, v, parent);
        return false;
    }
    v.nestedIndex = update.entryIndex;
    v.reentered = nullptr;
    return true;
}

// A path that leaves through v's surface into a dielectric it entered without scattering reads
// that dielectric's medium here, with v's UV sets, as a path entering it through its own
// surface reads it there: a textured transmittance is the one at this hit and a scattering
// medium scatters. The entry of the live stack keeps the record from here on. False when the
// scratch is spent.
template <class Tree>
bool readReturnedMedium(Tree &tree, NodeTree &v, NestedDielectricsUpdate &update)
{
    NestedDielectrics &stack = tree.stack();
    if (v.nestedIndex >= stack.count)
        return true;
    NestedDeferred &entry = stack[v.nestedIndex];
    if (!readsOnReturn(entry))
        return true;
    void *bytes = tree.takeScratch(sizeof(ReturnedMedium));
    if (!bytes)
        return false;
    auto *returned = new (bytes) ReturnedMedium;
    if (!readOnReturn(*returned, entry, v.uvs.values))
        return true;
    const NestedBranch &record = returned->record;
    entry.medium = &record;
    v.reentered = &record;
    update.ior = record.ior;
    update.sigmaT = record.sigmaT;
    return true;
}

// Whether the hit's UV channels are read: by the hit material's impact, or by the medium of a
// dielectric the path returns into (readReturnedMedium reads it with the hit's UVs).
template <class Tree>
bool hitReadsUvs(Tree &tree, const NodeTree &v, const Material &material, bool nested)
{
    if (material.readsUvs)
        return true;
    if (!nested)
        return false;
    NestedDielectrics &stack = tree.stack();
    if (v.nestedIndex >= stack.count)
        return false;
    const NestedDeferred &entry = stack[v.nestedIndex];
    return readsOnReturn(entry) && entry.material->readsUvs;
}

// The material context of a surface vertex, filled by the material's impact; false when the
// scratch is spent or the material rejects the hit.
template <class Tree>
bool impactContext(Tree &tree, NodeTree &v, RandomManager &rm, const Impact &hit,
                   const SurfaceShading &shading, float roughnessFloor, const NodeBranch &branch,
                   const SpecF *iorOther, bool radiancePath)
{
    void *bytes = tree.takeScratch(v.material->contextSize);
    if (!bytes) {
        v.context = nullptr;
        return false;
    }
    if (shading.planeFrame)
        v.context = new (bytes) MaterialContext(*shading.planeFrame, v.instance, roughnessFloor);
    else if (!shading.reversed || v.material->frameAboutNormal)
        v.context = new (bytes) MaterialContext(
            shadingFrame(*v.instance, *v.material, hit, shading.normal), v.instance,
            roughnessFloor);
    else
        // A material that reads the tangent (a normal map, an anisotropy) takes the front's frame
        // reversed: a frame built about the reversed normal alone would pick a tangent of its own.
        v.context = new (bytes) MaterialContext(
            tangentFrameAt(*v.instance, *v.material, hit, negate(shading.normal)).reversed(),
            v.instance, roughnessFloor);
    if (shading.reversed)
        v.context->flags = MaterialFlag::FrameReversed;
    const SpecF &ior = branch.ior ? *branch.ior : unitSpectrum();
    // The commonest surface, made without the call.
    if (v.material->constantDiffuse)
        return static_cast<const MaterialLambert &>(*v.material)
            .constantImpact(*v.context, negate(branch.direction), v.facingNormal, v.uvs.values,
                            ior, iorOther, radiancePath);
    return v.material->onImpact(*v.context, rm, negate(branch.direction), v.facingNormal,
                                v.uvs.values, ior, iorOther, radiancePath);
}

} // namespace

TangentFrame surfaceTangentFrame(const NodeTree &v, float3 n)
{
    return tangentFrameAt(
        *v.instance, *v.material,
        Impact{v.distance, v.hitNormal, v.surfaceUv, v.primitive, v.instanceIndex}, n);
}

ImportanceNode::CameraConstants ImportanceNode::cameraConstants(const Camera &camera,
                                                                float imageFactor)
{
    return {camera.onGetNormal(), float(camera.onPdfInverseLensPoint() * 112800.0 /
                                        (double(imageFactor) * camera.onGetSensorArea()))};
}

bool ImportanceNode::generateOnCamera(NodeBranch &branch, ImportanceTree &tree,
                                      const Camera &camera, float2 pixel, const double2 &lens,
                                      float imageFactor)
{
    double cosine = 0.0;
    if (!startOnCamera(tree, camera, pixel, lens, cameraConstants(camera, imageFactor), cosine))
        return false;
    // Made in place rather than made and copied: a branch is a few hundred bytes, and this runs
    // once per sample.
    static_assert(std::is_trivially_destructible_v<NodeBranch>);
    std::construct_at(&branch, *this, ControlBounces(), nullptr, tree.apertureSample, cosine, 1.0f,
                      nullptr);
    return true;
}

ImportanceNode *ImportanceNode::generateOnCamera(ImportanceTree &tree, const Camera &camera,
                                                 float2 pixel, const double2 &lens,
                                                 const CameraConstants &constants)
{
    double cosine = 0.0;
    if (!startOnCamera(tree, camera, pixel, lens, constants, cosine))
        return nullptr;
    const int32_t next = depth + (tree.apertureSample.smoothness == PassThrough ? 0 : 1);
    return &tree.takeMaking(this, next, *this, ControlBounces(), nullptr, tree.apertureSample,
                            cosine, 1.0f, nullptr);
}

bool ImportanceNode::startOnCamera(ImportanceTree &tree, const Camera &camera, float2 pixel,
                                   const double2 &lens, const CameraConstants &constants, double &c)
{
    kind = VertexKind::Aperture;
    material = &tree.apertureMaterial;
    context = &tree.apertureContext;
    // Built in place from its members' initializers: a fresh branch assigned over it was a
    // cleared temporary, copied.
    static_assert(std::is_trivially_destructible_v<NodeBranch>);
    ::new (static_cast<void *>(&incoming)) NodeBranch;
    double3 direction;
    SpecF transmittance;
    const double pdf =
        camera.onSampleExitingDirection(position, direction, transmittance, pixel, lens);
    tree.apertureSample.direction = direction;
    tree.apertureSample.pdf = pdf;
    if (!(pdf >= 1e-6))
        return false;
    depth = 1;
    smoothnessProduct = PassThrough;
    passed = 1.0;
    facingNormal = constants.normal;
    geometricNormal = facingNormal;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        throughput[i] = constants.importance;
    pdfArea = PdfAreaProduct{1.0, 0};
    c = std::fabs(dot(direction, toDouble(facingNormal)));
    const float scale = float(c / pdf);
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        tree.apertureSample.weight[i] = transmittance[i] * scale;
    return true;
}

SpecF ImportanceTree::inverseCameraResponse(const ImportanceNode &aperture,
                                            const Camera &camera) const
{
    const float exposure = camera.onGetSensorIso() * 0.01f * camera.onGetShutterSpeed();
    // Four wavelengths at a time, each lane as one wavelength alone: a lane below the smallest
    // normal float divides 1 by 1 and is then cleared, so no division by zero is raised.
    const __m128 scale = _mm_set1_ps(exposure), one = _mm_set1_ps(1.0f);
    const __m128 smallest = _mm_set1_ps(1.1754944e-38f), factor = _mm_set1_ps(1.0013256f);
    static_assert(tracedWavelengthCount % 4 == 0, "whole groups of four wavelengths");
    SpecF out;
    for (uint32_t k = 0; k < tracedWavelengthCount; k += 4) {
        const __m128 v = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(&apertureSample.weight.values[k]),
                                               _mm_loadu_ps(&aperture.throughput.values[k])),
                                    scale);
        const __m128 usable = _mm_cmpge_ps(v, smallest);
        const __m128 divisor = _mm_or_ps(_mm_and_ps(usable, v), _mm_andnot_ps(usable, one));
        _mm_storeu_ps(&out.values[k],
                      _mm_and_ps(usable, _mm_mul_ps(factor, _mm_div_ps(one, divisor))));
    }
    return out;
}

bool RadianceNode::generateOnEmitter(NodeBranch &branch, double3 &point, MaterialSample &sample,
                                     const EmitterSample &es, double2 random, double selectionPdf)
{
    if (!es.emitter || !(es.surface.pdf > 0.0) || !(selectionPdf > 0.0))
        return false;
    kind = VertexKind::Emitter;
    incoming = NodeBranch();
    position = es.surface.position;
    pdfArea = PdfAreaProduct{1.0, 0};
    pdfArea *= es.surface.pdf;
    depth = 1;
    smoothnessProduct = PassThrough;
    passed = 1.0;
    instanceIndex = es.instanceIndex;
    primitive = es.surface.element;
    surfaceUv = es.surface.uv;
    geometricNormal = es.surface.normal;
    facingNormal = es.surface.normal;
    const TangentFrame frame = TangentFrame::fromNormal(geometricNormal);
    const Emitter &emitter = *es.emitter;
    if (emitter.onRadianceRequireChannelsUV() && es.instance && es.instance->intersector)
        es.instance->intersector->onComputeUVs(uvs.values, geometricNormal, surfaceUv, primitive);

    SpecF emission;
    double3 direction;
    const double pdfDirection =
        emitter.onTrace(emission, point, position, direction, frame, random);
    if (!(pdfDirection >= 1e-6))
        return false;
    emitter.onTraceRadiance(throughput, es, direction, uvs.values);
    material = &emitter;
    instance = es.instance;
    const float inverseArea = float(1.0 / es.surface.pdf);
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        throughput[i] *= inverseArea;

    sample = MaterialSample();
    sample.pdf = pdfDirection * selectionPdf;
    sample.pdfReverse = 1.0;
    const float inverseSelection = float(1.0 / selectionPdf);
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        sample.weight[i] = emission[i] * inverseSelection;
    sample.direction = direction;
    // Light leaves into the medium outside every dielectric.
    sample.transmittedIor = &unitSpectrum();
    sample.smoothness = emitter.onSmoothness();
    sample.indexWavelength = 255;
    sample.marked = 0;
    sample.context = nullptr;
    branch = NodeBranch(*this, ControlBounces(), nullptr, sample,
                        dot(direction, toDouble(geometricNormal)), 1.0f, nullptr);
    branch.caustic = CausticState();
    return true;
}

ImportanceNode *ImportanceTree::generateNodeOnImpact(bool &end, ImportanceNode &v,
                                                     RandomManager &rm, const TracingScene &scene,
                                                     const Ray &ray, const Impact &impact,
                                                     const NodeBranch &branch,
                                                     const SpecF *channelProbabilities)
{
    end = true;
    if (v.depth < 0)
        return nullptr;
    // Set first: giving the vertex back unlinks it from this parent. Tracing builds the vertex
    // with it already.
    if (&branch != &v.incoming)
        v.incoming = branch;
    if (!branch.parent)
        return reject(*this, v, end, true);
    NodeTree &parent = *branch.parent;
    if (parent.kind == VertexKind::Aperture)
        outsideBranch = &v.incoming;
    beginVertex(v, parent, branch, impact);
    const Scene &renderScene = *scene.scene;
    Impact hit = impact;
    const Instance *instance = nullptr;
    const Material *material = nullptr;
    const SpecF *iorOther = nullptr;
    // Whether the hit passed the nested-dielectric update.
    bool nested = false;

    if (impact.element == InvalidId) {
        v.clearOutcome();
        v.flags = VertexFlag::Escaped;
        v.distance = 1e24;
        const uint32_t type = branch.illumination();
        bool disk = false;
        for (uint32_t i = 0; i < scene.sunDiskCounts[type] && !disk; ++i) {
            const SunDiskEntry &entry = scene.sunDisks[type][i];
            if (entry.horizon && ray.direction.z < 0.0)
                break;
            if (!entry.instance)
                continue;
            const double3 o = entry.instance->inverseTransform.transformPoint(ray.origin);
            const double3 d = entry.instance->inverseTransform.transformVector(ray.direction);
            if (!(std::fabs(d.z) >= 1e-16))
                continue;
            const double s = o.z * (std::fabs(d.z) < 1e-24 ? 1e24 : 1.0 / d.z);
            if (!(s > -1e24 && s < 0.0))
                continue;
            const double t = -s;
            const double3 q = vecmath::add(o, mul(d, t));
            const double r = entry.radius;
            if (dot(q, q) > r * r)
                continue;
            disk = true;
            v.distance = t;
            v.surfaceUv = {float(q.x * (0.5 / r) + 0.5), float(0.5 - q.y * (0.5 / r))};
            v.primitive = 0;
            v.instanceIndex = entry.instance->index;
            v.kind = VertexKind::Emitter;
            v.position = vecmath::add(ray.origin, mul(ray.direction, t));
            v.geometricNormal = v.facingNormal = toFloat(negate(ray.direction));
            instance = renderScene.instanceAt(v.instanceIndex);
            // Every purpose's sun disk lies where the lit one (slot 5) does, the light that
            // light samples and light paths take. The hit names that light, so that its weights
            // find it: named by its own slot, a sun seen in a glossy reflection counted in full
            // beside the light samples of the reflection, about a tenth too bright.
            if (v.instanceIndex < Scene::FixedInstanceCount && renderScene.instanceAt(5)) {
                instance = renderScene.instanceAt(5);
                v.instanceIndex = 5;
            }
            v.flags = VertexFlag::SunDisk;
        }
        if (disk) {
            if (!instance || !instance->intersector)
                return reject(*this, v, end, true);
            material = instance->material;
            hit.t = v.distance;
            hit.element = 0;
            hit.uv = v.surfaceUv;
            hit.instance = v.instanceIndex;
        } else {
            const EnvironmentRecord *environment = scene.environments[type];
            v.kind = VertexKind::Emitter;
            v.clearUvs();
            v.geometricNormal = v.facingNormal = toFloat(negate(ray.direction));
            if (!environment) {
                v.flags = VertexFlag::NoEnvironment;
                v.position = ray.direction;
                v.distance = 1.0;
                v.inverseDistanceSquared = 1.0;
            } else {
                if (environment->intersector)
                    environment->intersector->onGenerateImpactWithAtmosphere(hit, ray.direction,
                                                                             environment->index);
                v.distance = hit.t;
                v.hitNormal = hit.geometricNormal;
                v.surfaceUv = hit.uv;
                v.primitive = hit.element;
                v.position = vecmath::add(ray.origin, mul(ray.direction, hit.t));
                v.instance = environment->instance;
                v.material = environment->emitter;
                v.flags |= VertexFlag::FrontSide;
                // An emitter hit reads the vertex's context, as on any surface; without one the
                // dome's emission was refused and an image dome rendered black.
                if (environment->emitter) {
                    v.context = takeContext(environment->emitter->contextSize);
                    if (!v.context)
                        return reject(*this, v, end, true);
                    v.context->flags = 0;
                    v.context->instance = v.instance;
                    // The dome faces the arrival. Weights read the cosine of the arrival at
                    // the shading normal of a vertex with a context: without a frame it was 0,
                    // the arrival at the dome went uncounted, and photon mapping weighed its
                    // hits on an image dome as if no light sample could make them (an open
                    // ground came out a tenth bright).
                    v.context->frame = TangentFrame::fromNormal(v.geometricNormal);
                }
                if (environment->emitter &&
                    (environment->emitter->emitterFlags & EmitterFlag::NonIlluminating)) {
                    v.flags |= VertexFlag::LocalEnvironment;
                } else {
                    v.instanceIndex = 4;
                    v.instance = renderScene.instanceAt(4);
                }
                v.inverseDistanceSquared = 1.0 / (v.distance * v.distance);
            }
            if (!complete(v, parent, branch, channelProbabilities, takeDeferred()))
                return reject(*this, v, end, true);
            end = false;
            return &v;
        }
    } else {
        instance = renderScene.instanceAt(impact.instance);
        if (!instance || !instance->intersector)
            return reject(*this, v, end, true);
        material = instance->materialOf(impact.element);
        if (!material)
            return reject(*this, v, end, true);
        uint32_t needed = 0;
        if (!regular(*instance, includeShadowCatchers)) {
            return reject(*this, v, end, false);
        } else if (v.depth == 2) {
            needed = RenderFlag::VisibleToCamera;
        } else if (const NodeBranch &event = branch.origin();
                   !(event.parent ? event.parent : &parent)->isMedium()) {
            // A pass-through is no event: the vertex is reached by the event its chain began
            // with. Read off the pass-through (|-1|), a floor seen from a rough ceiling through
            // an index-matched fog ball was reached smoothly and gathered the photons that light
            // tracing, which looks through the chain, also joined to the camera (2 % bright).
            const float s = std::fabs(event.smoothness);
            if (s > 0.73f) {
                const bool reflection = event.flags & BranchFlag::Reflection;
                v.flags |= reflection ? VertexFlag::SmoothReflection : VertexFlag::SmoothRefraction;
                needed =
                    reflection ? RenderFlag::VisibleInReflection : RenderFlag::VisibleInRefraction;
            } else if (s <= 0.4f) {
                v.flags |= VertexFlag::RoughEvent;
                needed = RenderFlag::VisibleToIndirect;
            }
        }
        if (needed && !(instance->renderFlags & needed))
            return reject(*this, v, end, false);

        v.nestedIndex = InvalidId;
        if (material->isEmitter) {
            v.kind = VertexKind::Emitter;
        } else {
            if (parent.isSurfaceOrEmitter() && parent.instance &&
                !(parent.instance->renderFlags & RenderFlag::CastShadows))
                return reject(*this, v, end, false);
            if (plainHits && int64_t(impact.instance) != int64_t(stack().currentMedium) &&
                material->priority <= priorityOf(branch.medium().material)) {
                // Neither the active medium's surface nor one that outranks the medium the path
                // is in: the update would leave the stack as it is and give the vertex no
                // entry and no far side. Most hits are such (every surface of a scene without
                // dielectrics), so they go without its record.
                v.kind = VertexKind::Surface;
                v.reentered = nullptr;
            } else {
                NestedDielectricsUpdate update;
                if (!updateNesting(*this, v, parent, branch, *material, *instance,
                                   impact.instance, update)) {
                    // A deferred vertex keeps the segment of its own hit; every other vertex
                    // measures its segment from the last real scattering vertex below.
                    v.inverseDistanceSquared = 1.0 / (impact.t * impact.t);
                    end = false;
                    return nullptr;
                }
                iorOther = update.ior;
                nested = true;
            }
        }
    }

    // A surface, an emitter or a sun disk.
    const SurfaceShading shading =
        surfaceGeometry(v, *instance, ray, hit, hitReadsUvs(*this, v, *material, nested));
    v.material = material;
    if (nested) {
        NestedDielectricsUpdate returned;
        returned.ior = iorOther;
        if (!readReturnedMedium(*this, v, returned))
            return reject(*this, v, end, true);
        iorOther = returned.ior;
    }
    if (!measureDistance(v, branch))
        return reject(*this, v, end, true);
    if (!impactContext(*this, v, rm, hit, shading,
                       roughnessFloor(regulariseRoughness, branch, parent), branch, iorOther,
                       false))
        return reject(*this, v, end, true);
    if (!complete(v, parent, branch, channelProbabilities, takeDeferred()))
        return reject(*this, v, end, true);
    end = false;
    return &v;
}

ImportanceNode *ImportanceTree::generateNodeOnMedium(ImportanceNode &v, ImportanceNode &parent,
                                                     const TracingScene &scene, const Ray &ray,
                                                     const Impact &impact, const NodeBranch &branch,
                                                     double distance,
                                                     const SpecF &channelProbabilities)
{
    return mediumVertex(*this, v, parent, scene, ray, impact, branch, distance,
                        channelProbabilities, true, regulariseRoughness != 0);
}

RadianceNode *RadianceTree::generateNodeOnImpact(bool &end, RadianceNode &v, RandomManager &rm,
                                                 const TracingScene &scene, const Ray &ray,
                                                 const Impact &impact, const NodeBranch &branch,
                                                 const SpecF *channelProbabilities)
{
    end = true;
    if (v.depth < 0)
        return nullptr;
    // Set first: giving the vertex back unlinks it from this parent. Tracing builds the vertex
    // with it already.
    if (&branch != &v.incoming)
        v.incoming = branch;
    if (!branch.parent || impact.element == InvalidId)
        return reject(*this, v, end, true);
    NodeTree &parent = *branch.parent;
    if (parent.depth == 1)
        outsideBranch = startOutside ? startOutside : &v.incoming;
    beginVertex(v, parent, branch, impact);
    const Instance *instance = scene.scene->instanceAt(impact.instance);
    if (!instance || !instance->intersector || impact.instance == 0 || !regular(*instance, false) ||
        !(instance->renderFlags & RenderFlag::VisibleToIndirect) ||
        scene.infinitelyDistant(instance->intersector))
        return reject(*this, v, end, true);
    const Material *material = instance->materialOf(impact.element);
    if (!material || material->isEmitter)
        return reject(*this, v, end, true);
    v.nestedIndex = InvalidId;
    NestedDielectricsUpdate update;
    if (!updateNesting(*this, v, parent, branch, *material, *instance, impact.instance, update)) {
        end = false;
        return nullptr;
    }

    Impact hit = impact;
    const SurfaceShading shading =
        surfaceGeometry(v, *instance, ray, hit, hitReadsUvs(*this, v, *material, true));
    v.material = material;
    if (!readReturnedMedium(*this, v, update))
        return reject(*this, v, end, true);
    const NodeBranch &origin = branch.origin();
    const NodeTree *start = origin.parent;
    if (start && start->depth == 1 && start->instance && start->instance->intersector &&
        scene.infinitelyDistant(start->instance->intersector)) {
        // Light from infinitely far: the first segment counts as crossing the scene.
        v.distance = scene.boundsRadius();
        if (!(v.distance >= 1e-24))
            return reject(*this, v, end, true);
        v.inverseDistanceSquared = 1.0 / (v.distance * v.distance);
    } else if (!measureDistance(v, branch)) {
        return reject(*this, v, end, true);
    }
    if (!impactContext(*this, v, rm, hit, shading, 0.0f, branch, update.ior, true))
        return reject(*this, v, end, true);
    if (std::fabs(dot(toDouble(v.geometricNormal), branch.direction)) < 1e-6)
        return reject(*this, v, end, true);
    if (!complete(v, parent, branch, channelProbabilities, takeDeferred()))
        return reject(*this, v, end, true);
    end = false;
    return &v;
}

RadianceNode *RadianceTree::generateNodeOnMedium(RadianceNode &v, RadianceNode &parent,
                                                 const TracingScene &scene, const Ray &ray,
                                                 const Impact &impact, const NodeBranch &branch,
                                                 double distance, const SpecF &channelProbabilities)
{
    return mediumVertex(*this, v, parent, scene, ray, impact, branch, distance,
                        channelProbabilities, false, false);
}

void ImportanceNode::sample(MaterialSamples &ms) const
{
    sampleVertex(*this, ms, false);
}

void RadianceNode::sample(MaterialSamples &ms) const
{
    sampleVertex(*this, ms, true);
}

double TracingScene::boundsRadius() const
{
    return scene ? scene->boundsRadius : 0.0;
}

} // namespace qx::vantu

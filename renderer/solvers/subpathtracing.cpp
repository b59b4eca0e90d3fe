#include "renderer/solvers/subpathtracing.h"

#include "renderer/cameras/camera.h"
#include "renderer/core/randommanager.h"
#include "renderer/materials/emitter.h"
#include "renderer/materials/scattering.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/intersector.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/vectormath.h"
#include "renderer/solvers/pathhelpers.h"
#include "renderer/solvers/tracingscene.h"
#include "renderer/solvers/vertexsampling.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>

namespace qx::vantu {

using namespace vecmath;

// Continuations are built straight into the worker's branch record, which is never destroyed.
static_assert(std::is_trivially_destructible_v<NodeBranch>);

namespace {

// The ray leaving from along direction; surface vertices start just off their surface, on
// the side the ray leaves to.
[[gnu::always_inline]] inline Ray leavingRay(const NodeTree &from, const double3 &direction,
                                             bool offset, const double3 *start)
{
    double3 origin = start ? *start : from.position;
    if (offset) {
        float3 n = from.facingNormal;
        if (dot(toDouble(n), direction) < 0.0)
            n = {-n.x, -n.y, -n.z};
        PtUtils::SeparateBasedOnWo(origin, n);
    }
    return Ray::make(origin, direction);
}

// Free-flight sampling inside a participating medium: the distance of a scattering event
// from the vertex, infinite when the medium stops nothing. probabilities receives the lane
// choice probabilities of a chromatic medium (used == true).
double sampleFreeFlight(SpecF &probabilities, bool &used, const NodeTree &from,
                        const NodeBranch &branch, RandomManager &rm)
{
    used = false;
    const SpecF &sigmaT = *branch.sigmaT;
    const SpecF &sigmaS = *branch.sigmaS;
    if (branch.mediumKind == 2) {
        double w[tracedWavelengthCount];
        double sum = 0.0;
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
            const double albedo = sigmaT[i] > 1e-16f ? double(sigmaS[i]) / sigmaT[i] : 0.0;
            w[i] = double(from.throughput[i]) * branch.weight[i] * albedo;
            sum += w[i];
        }
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
            probabilities[i] = sum > 1e-16 ? float(w[i] / sum) : 0.125f;
        used = true;
        const double u1 = rm.uniformDouble();
        uint32_t channel = tracedWavelengthCount - 1;
        double cumulative = 0.0;
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
            cumulative += probabilities[i];
            if (u1 < cumulative) {
                channel = i;
                break;
            }
        }
        const double u2 = rm.uniformDouble();
        return -std::log(1.0 - u2) / double(sigmaT[channel]);
    }
    const double u = rm.uniformDouble();
    double mean = 0.0;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        mean += sigmaT[i];
    mean *= 0.125;
    return std::max(-std::log(1.0 - u) / mean, 1e-11);
}

// Whether a free flight of distance d ends before the surface hit (a miss reaches nothing).
inline bool flightEndsBefore(double d, const NodeBranch &branch, const Impact &impact)
{
    if (impact.element == InvalidId)
        return d < (branch.mediumKind == 2 ? DBL_MAX : 1e24);
    return d < impact.t;
}

// The depth of the vertex a branch of smoothness s reaches from a vertex at depth: a
// pass-through is no event.
inline int32_t depthAfter(int32_t depth, float s)
{
    return depth + (s == PassThrough ? 0 : 1);
}

// One step from from along the branch in v's record: v was taken as from's last child (or is
// the sentinel) with the branch made in it. The vertex reached, skipping surfaces the path must
// not see; null when the path ends.
template <class Tree, class Node>
[[gnu::always_inline]] inline Node *traceStep(const TracingScene &scene, Tree &tree, Node &from,
                                              Node *v, RandomManager &rm, bool offset,
                                              const double3 *start, bool coherent)
{
    if (!scene.scene) {
        tree.giveBack(*v);
        return nullptr;
    }
    const Ray ray = leavingRay(from, v->incoming.direction, offset, start);
    // A free flight into a medium starts at the vertex, not at the ray's origin just off its
    // surface: from there the flights left out the medium's first layer (some 15 micrometres),
    // which connections and shadow rays through the same surface cross. Behind an
    // index-matched boundary, in a fog of a mean free path of 11 micrometres, path tracing read
    // a quarter of the light the fog sends back, and bidirectional rendering four times that.
    const Ray flightRay = offset ? Ray::make(start ? *start : from.position, ray.direction) : ray;
    const double skipped = offset ? dot(sub(ray.origin, flightRay.origin), ray.direction) : 0.0;
    // Surfaces skipped by a segment that ended before a vertex belong to no vertex: left
    // listed, the next vertex of another continuation would replay them as its own.
    tree.takeDeferred();
    double tNear = 0.0;
    // One free flight for the whole ray: a skipped surface bounds no medium (the branch goes
    // on unchanged), so the flight drawn at the vertex goes on past it, and the densities and
    // the passing probabilities that the vertices reached take are that one flight's. Drawn
    // anew from the vertex behind each skipped surface, the stretch before it was crossed
    // twice: its points were reached more often than a flight reaches them and the surfaces
    // and points beyond less often, by that stretch's transmittance.
    double flight = -1.0;
    SpecF probabilities;
    bool chromatic = false;
    for (;;) {
        const NodeBranch &branch = v->incoming;
        Impact impact;
        scene.scene->spacePartition.intersect(impact, ray, float(tNear), coherent);
        if (branch.sigmaS && branch.sigmaT) {
            Impact flightImpact = impact;
            if (impact.element != InvalidId)
                flightImpact.t += skipped;
            if (flight < 0.0)
                flight = sampleFreeFlight(probabilities, chromatic, from, branch, rm);
            if (flightEndsBefore(flight, branch, flightImpact))
                return tree.generateNodeOnMedium(*v, from, scene, flightRay, flightImpact, branch,
                                                 flight, probabilities);
        }
        if (v->depth < 0)
            return nullptr;
        bool end = false;
        Node *next = tree.generateNodeOnImpact(end, *v, rm, scene, ray, impact, branch,
                                               chromatic ? &probabilities : nullptr);
        if (next || end)
            return next;
        // Skipped: the ray goes on beyond the hidden surface.
        if (!(impact.t > tNear))
            return nullptr;
        tNear = impact.t;
        // The skipped record still holds the branch and the depth (a hidden surface's record
        // went back to the store, and the next vertex takes its place).
        const NodeBranch arrival = branch;
        v = &tree.take(&from, v->depth, &arrival);
    }
}

// The same from a branch held outside the tree, copied into the vertex it reaches.
template <class Tree, class Node>
[[gnu::always_inline]] inline Node *traceStep(const TracingScene &scene, Tree &tree, Node &from,
                                              RandomManager &rm, const NodeBranch &branch,
                                              bool offset, const double3 *start, bool coherent)
{
    if (!scene.scene)
        return nullptr;
    Node &v = tree.take(&from, depthAfter(from.depth, branch.smoothness), &branch);
    return traceStep(scene, tree, from, &v, rm, offset, start, coherent);
}

// Bounce limits: true while the path's counts leave room for light. A path whose excess over
// the limits fades its light by 1 - p is faded where it collects light, by every strategy
// alike; cut here as well, with probability p at each continuation, a path was faded once per
// bounce past the limits by its own continuations and once by what it collected, while the
// strategies that join it to a light path faded it once, and every mode read another value.
// Counts only grow along a path, so from p >= 1 on nothing it collects is counted.
bool withinBounceLimits(const ControlBounces &bounces, const SubpathTracer::BounceLimits &limits)
{
    // Within both limits (paths never reach the default of 256) nothing is cut.
    if (!(double(bounces.rough) > limits.rough) && !(double(bounces.smooth) > limits.smooth))
        return true;
    const double rough = std::max(double(bounces.rough) - limits.rough, 0.0);
    const double smooth = std::max(double(bounces.smooth) - limits.smooth, 0.0);
    const double e = rough + smooth;
    return e * e < 1.0;
}

// The continuation probability of Russian roulette for a sample of weight w.
float continuation(const SpecF &w, float sp, int32_t depth, int32_t freeDepth, float floor)
{
    const float m = largestLane(w);
    if (m < 1e-9f)
        return 0.0f;
    if (depth < freeDepth || sp >= 0.93f)
        return 1.0f;
    const float mm = depth <= 15 ? (1.0f - sp) * m + sp : m;
    return mm <= floor ? floor : std::min(mm, 0.99f);
}

// The depth limit, the bounce limits and Russian roulette for one continuation out of v:
// bounces receives the counters after it, a the probability with which it is kept. Vertices
// at lastDepth or deeper only pass through.
template <class Rm>
[[gnu::always_inline]] inline bool survives(float &a, ControlBounces &bounces, const NodeTree &v,
                                            const MaterialSample &sample, uint32_t lastDepth,
                                            int32_t freeDepth, float floor,
                                            const SubpathTracer::BounceLimits &limits, Rm &rm)
{
    const float s = sample.smoothness;
    if (s != PassThrough && uint32_t(v.depth) >= lastDepth)
        return false;
    bounces = v.incoming.bounces;
    bounces.update(s);
    if (!withinBounceLimits(bounces, limits))
        return false;
    const double u = rm.uniformDouble();
    a = continuation(sample.weight, combineSmoothness(v.smoothnessProduct, s), v.depth, freeDepth,
                     floor);
    return u < double(a);
}

// The medium record a continuation through a transmitting sample carries on; updates the
// nested-dielectric stack of the tree.
template <class Tree>
const NestedBranch *nestedForSample(Tree &tree, const NodeTree &v, const MaterialSample &sample,
                                    const NestedBranch *record, const Scene &scene)
{
    if (!sample.transmittedIor)
        return record;
    NestedDielectrics &stack = tree.stack();
    if (v.nestedIndex == InvalidId) {
        if (int64_t(v.instanceIndex) == int64_t(stack.currentMedium)) {
            stack.currentMedium = -1;
            return tree.outsideBranch;
        }
        // A crossing that keeps the arriving side's index (a sheet, an opacity cut-out) has no
        // inside to enter.
        const MaterialContext *context = sample.context;
        const bool sheet = !context || sample.transmittedIor == context->iorIncident;
        const SpecF *behind = sheet ? nullptr : context->mediumAttenuation;
        if (!record ||
            entersObject(sample.transmittedIor, behind, *record, sheet ? nullptr : v.material)) {
            const int32_t active = stack.currentMedium;
            if (NestedDeferred *entry = stack.add())
                *entry = {active >= 0 ? scene.instanceAt(uint64_t(active)) : nullptr,
                          record ? record->material : nullptr, uint32_t(active), record};
            stack.currentMedium = int32_t(v.instanceIndex);
            return nullptr;
        }
        return record;
    }
    // Back into the dielectric of that entry: the path goes on in the medium it left for the
    // one behind, whose index the surface's impact was given as its far side.
    const NestedBranch *medium =
        v.nestedIndex < stack.count ? stack[v.nestedIndex].medium : nullptr;
    leaveForEntry(stack, v.nestedIndex);
    return medium;
}

} // namespace

namespace {

// A camera step from from to the vertex whose record v holds the branch.
[[gnu::always_inline]] inline ImportanceNode *cameraStep(const TracingScene &scene,
                                                         ImportanceTree &tree, ImportanceNode &from,
                                                         ImportanceNode &v, RandomManager &rm)
{
    const bool offset = from.isSurfaceOrEmitter() && from.depth != 1;
    return traceStep(scene, tree, from, &v, rm, offset, nullptr, from.kind == VertexKind::Aperture);
}

} // namespace

ImportanceNode *traceImportance(const TracingScene &scene, ImportanceTree &tree,
                                ImportanceNode &from, RandomManager &rm, const NodeBranch &branch)
{
    const bool offset = from.isSurfaceOrEmitter() && from.depth != 1;
    return traceStep(scene, tree, from, rm, branch, offset, nullptr,
                     from.kind == VertexKind::Aperture);
}

RadianceNode *traceRadiance(const TracingScene &scene, RadianceTree &tree, RadianceNode &from,
                            RandomManager &rm, const NodeBranch &branch, const double3 *start)
{
    return traceStep(scene, tree, from, rm, branch, from.isSurfaceOrEmitter(), start, false);
}

const NestedBranch *nestedBranchForSample(RadianceTree &tree, const NodeTree &v,
                                          const MaterialSample &sample, const NestedBranch *record,
                                          const Scene &scene)
{
    return nestedForSample(tree, v, sample, record, scene);
}

namespace {

// The side of a guiding tile in pixels.
constexpr uint32_t TilePixels = 8;

} // namespace

SubpathTracer::SubpathTracer(const TracingScene &scene_, const SubpathSettings &settings_,
                             const GuidingTiles *tiles_)
    : scene(scene_), settings(settings_),
      tiles(tiles_), bounceLimits{double(settings_.bouncesDiffuse),
                                  double(settings_.bouncesSpecular)}
{
    if (tiles && scene.camera)
        scene.camera->onCellProjection(tileProjection, TilePixels);
}

namespace {

// The tile record of v's image position, raising the tile's aperture value when asked.
[[gnu::always_inline]] inline void *guidingTile(const TracingScene &scene,
                                                const GuidingTiles &tiles,
                                                const CellProjection &projection, const NodeTree &v,
                                                bool raiseAperture)
{
    if (!scene.camera)
        return nullptr;
    // Only the aperture value needs the point's distance: the other vertices ask for the tile
    // alone, which the projection formed beforehand answers but for points near an edge.
    if (!raiseAperture) {
        uint2 tile;
        const int answer = projection.cellOf(tile, v.position);
        if (answer == CellProjection::Inside)
            return tiles.tileAt(tile.x, tile.y);
        if (answer == CellProjection::Outside)
            return nullptr;
        uint2 pixel;
        if (!scene.camera->onProjectToPixel(pixel, v.position))
            return nullptr;
        return tiles.tileAt(pixel.x / TilePixels, pixel.y / TilePixels);
    }
    double footprint = 0.0;
    float2 device;
    if (!scene.camera->onProjectToDevice(footprint, device, v.position) || device.x < 0.0f ||
        device.y < 0.0f)
        return nullptr;
    void *tile = tiles.tileAt(uint32_t(device.x) / TilePixels, uint32_t(device.y) / TilePixels);
    if (tile)
        tiles.raiseAperture(tile, float(footprint));
    return tile;
}

// The phase-function sample out of a medium point, the bounces after it and the probability a
// with which it is kept. False when the path is absorbed.
bool scatterSample(MaterialSample &sample, ControlBounces &bounces, float &a, const NodeTree &v,
                   const double2 &pair, RandomManager &rm)
{
    const NodeBranch &incoming = v.incoming;
    if (!incoming.sigmaS)
        return false;
    const float g = incoming.phaseG;
    bounces = incoming.bounces;
    bounces.update(std::fabs(g));
    double3 direction;
    const double pdf = Scattering::SampleSchlick(direction, incoming.direction, g, pair);
    a = mediumSurvival(incoming);
    if (a < 1.0f && rm.uniformDouble() >= double(a))
        return false;
    sample.pdf = pdf;
    sample.pdfReverse = pdf;
    sample.weight = *incoming.sigmaS;
    sample.weightReverse = *incoming.sigmaS;
    sample.direction = direction;
    sample.transmittedIor = nullptr;
    sample.indexWavelength = 255;
    sample.smoothness = std::fabs(g);
    sample.marked = 0;
    sample.context = v.context;
    return true;
}

// The continuation out of a medium point: a phase-function sample. False when the path is
// absorbed.
bool scatterInMedium(NodeBranch &next, const NodeTree &v, const NestedBranch *record,
                     const double2 &pair, RandomManager &rm)
{
    MaterialSample sample;
    ControlBounces bounces;
    float a = 0.0f;
    if (!scatterSample(sample, bounces, a, v, pair, rm))
        return false;
    next = NodeBranch(v, bounces, record, sample, 1.0, a, &rm);
    return true;
}

} // namespace

const NestedBranch *nestedBranchForSample(ImportanceTree &tree, const NodeTree &v,
                                          const MaterialSample &sample, const NestedBranch *record,
                                          const Scene &scene)
{
    return nestedForSample(tree, v, sample, record, scene);
}

float mediumSurvival(const NodeBranch &incoming)
{
    if (incoming.mediumKind != 2 || !incoming.sigmaS || !incoming.sigmaT)
        return 1.0f;
    float p = 0.0f;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
        const float sigmaT = (*incoming.sigmaT)[i];
        p = std::max(p, sigmaT > 1e-16f ? (*incoming.sigmaS)[i] / sigmaT : 0.0f);
    }
    return std::min(p, 1.0f);
}

bool scatterInMediumBranch(NodeBranch &next, const NodeTree &v, const NestedBranch *record,
                           const double2 &pair, RandomManager &rm)
{
    return scatterInMedium(next, v, record, pair, rm);
}

namespace {

// The camera recursion of SubpathTracer::traceImportance with the sampler as its own type Rm:
// the path from start, whose first step reaches the vertex whose record startReached holds the
// branch. A vertex with one continuation (nearly every one) goes on in the same call: only a
// vertex whose continuations branch recurses, so a path is one loop rather than a frame per
// vertex (a frame was 2.4 KB, most of it the vertex's list of material samples).
template <class Rm>
void traceCamera(const SubpathTracer &tracer, SubpathThread &t, Rm &rm, ImportanceNode &start,
                 ImportanceNode &startReached, ImportanceVisitor *visitor)
{
    const TracingScene &scene = tracer.scene;
    const SubpathSettings &settings = tracer.settings;
    const GuidingTiles *tiles = tracer.tiles;
    ImportanceTree &tree = t.camera;
    ImportanceNode *from = &start;
    ImportanceNode *reached = &startReached;
    for (;;) {
        ImportanceNode *v = cameraStep(scene, tree, *from, *reached, rm);
        if (!v)
            return;
        if (v->flags & VertexFlag::Escaped) {
            if (visitor)
                visitor->visit(*v);
            return;
        }
        const uint32_t depth = uint32_t(v->depth);
        double2 pair;
        if (depth < tree.reservedRandomDepth) {
            v->dlRandom[0] = t.reservedSingle;
            pair = t.reservedPair;
            tree.reservedRandomDepth = depth;
            tree.freeRandomDepth = InvalidId;
        } else {
            v->dlRandom[0] = rm.uniformDouble();
            pair = rm.uniformDouble2();
            tree.freeRandomDepth = std::min(tree.freeRandomDepth, depth);
        }
        v->dlRandom[1] = pair.x;
        v->dlRandom[2] = pair.y;
        if (!v->material || v->material->isEmitter || !v->context) {
            if (visitor)
                visitor->visit(*v);
            return;
        }
        // The medium record the continuations carry on, read where they need it.
        const auto record = [v] { return v->incoming.nested ? v->incoming.nested : &v->incoming; };

        if (v->isMedium()) {
            if (visitor)
                visitor->visit(*v);
            if (depth >= settings.maxPathDepth)
                return;
            MaterialSample sample;
            ControlBounces bounces;
            float a = 0.0f;
            if (!scatterSample(sample, bounces, a, *v, pair, rm))
                return;
            reached = &tree.takeMaking(v, depthAfter(v->depth, sample.smoothness), *v, bounces,
                                       record(), sample, 1.0, a, &rm);
            from = v;
            continue;
        }

        v->tileRecord = nullptr;
        if (tiles) {
            const bool apertureValue = settings.guideAperture && v->incoming.parent &&
                                       v->incoming.parent->kind == VertexKind::Aperture;
            if (settings.guideDirectLighting || apertureValue) {
                void *tile = guidingTile(scene, *tiles, tracer.tileProjection, *v, apertureValue);
                if (settings.guideDirectLighting)
                    v->tileRecord = tile;
            }
        }

        MaterialSamples ms;
        ms.pair = pair;
        ms.random = &rm;
        ms.radiancePath = false;
        ms.nearSpecularPath = std::fabs(v->smoothnessProduct) >= 0.93f;
        if (v->material->drawsAtImpact)
            v->material->onExtendedImpact(ms, *v->context);
        sampleVertex(*v, ms, false);
        if (visitor)
            visitor->visit(*v);
        if (ms.count == 0)
            return;
        bool branching = false;
        const uint32_t followed = continuations(tree, ms.count, branching);
        if (visitor && followed > 1) {
            visitor->branches(*v);
            visitor = nullptr;
        }
        const Scene &renderScene = *scene.scene;
        // Without branching there is at most one continuation: it is this call's next step.
        ImportanceNode *single = nullptr;
        for (uint32_t k = 0; k < followed; ++k) {
            MaterialSample &sample = ms.samples[k];
            if (!(sample.pdf >= 1e-6))
                continue;
            ControlBounces bounces;
            float a = 0.0f;
            if (!survives(a, bounces, *v, sample, settings.maxPathDepth, 4, 0.35f,
                          tracer.bounceLimits, rm))
                continue;
            // A reflection keeps the medium record without a call.
            const NestedBranch *nested =
                sample.transmittedIor ? nestedForSample(tree, *v, sample, record(), renderScene)
                                      : record();
            ImportanceNode &next = tree.takeMaking(
                v, depthAfter(v->depth, sample.smoothness), *v, bounces, nested, sample,
                std::fabs(dot(toDouble(v->geometricNormal), sample.direction)), a, &rm);
            if (marksContinuations(*v))
                next.incoming.flags |= BranchFlag::Marked;
            if (!branching) {
                single = &next;
                break;
            }
            traceCamera(tracer, t, rm, *v, next, visitor);
            tree.restore();
        }
        if (branching)
            tree.release();
        if (!single)
            return;
        from = v;
        reached = single;
    }
}

} // namespace

void SubpathTracer::traceImportance(SubpathThread &t, ImportanceNode &from,
                                    ImportanceVisitor *visitor) const
{
    // The first branch, made by the camera, is the thread's: it is copied into the vertex it
    // reaches (a step's record, which vertex creation fills); every later one is made in its
    // vertex.
    traceImportance(
        t, from, t.camera.takeMaking(&from, depthAfter(from.depth, t.branch.smoothness), t.branch),
        visitor);
}

void SubpathTracer::traceImportance(SubpathThread &t, ImportanceNode &from, ImportanceNode &first,
                                    ImportanceVisitor *visitor) const
{
    if (t.lowDiscrepancy)
        traceCamera(*this, t, *t.lowDiscrepancy, from, first, visitor);
    else
        traceCamera(*this, t, *t.sampler, from, first, visitor);
}

bool lightOutOfReach(const Instance &instance, double sceneRadius)
{
    return instance.intersector &&
           (instance.intersector->onIsAreaZero() ||
            double(instance.totalArea) <= 1e-12 * sceneRadius * sceneRadius);
}

namespace {

// Walks light vertex v's path back towards its emitter, asking goesOn(p, arriving) at each vertex
// p on the way (arriving leaving p towards v) whether the walk goes on past it: true when it
// reaches an emitter out of the camera paths' reach.
template <class GoesOn>
bool backToHiddenLight(const RadianceNode &v, double sceneRadius, GoesOn goesOn)
{
    for (const NodeTree *x = &v;;) {
        const NodeBranch &arriving = x->incoming.origin();
        const NodeTree *p = arriving.parent;
        if (!p)
            return false;
        if (p->kind == VertexKind::Emitter && p->depth == 1)
            return p->instance && lightOutOfReach(*p->instance, sceneRadius);
        if (!goesOn(*p, arriving))
            return false;
        x = p;
    }
}

// Whether light vertex v was reached from a light out of the camera paths' reach by delta
// events only (pass-through steps aside), so that no camera path can find the light of its
// path.
bool reachedFromHiddenLight(const RadianceNode &v, double sceneRadius)
{
    return backToHiddenLight(v, sceneRadius, [](const NodeTree &p, const NodeBranch &arriving) {
        return !p.isMedium() && (arriving.smoothness == PassThrough ||
                                 std::fabs(arriving.smoothness) > DeltaSmoothness);
    });
}

// Whether the light of light vertex v, gathered there by a camera path whose first vertex v is,
// has no strategy of bidirectional tracing but light tracing's join of v to the camera: it comes
// from a light out of the camera paths' reach, by delta events and scatterings at a medium's
// points between them (a fog inside smooth glass), with the events next to the light and next
// to v delta events, so that no connection ends at both ends of an edge and no light sample is
// taken. A surface's other event on the way leaves no such path: the caustic photons gathered
// at its first rough one carry it. (reachedFromHiddenLight is the case of delta events alone.)
bool joinedByLightTracingAlone(const RadianceNode &v, double sceneRadius)
{
    // Whether the event at the vertex after p, on the way to v, can end a connection: v's own
    // is the camera's lobe, which can.
    bool after = true;
    const bool reached =
        backToHiddenLight(v, sceneRadius, [&](const NodeTree &p, const NodeBranch &arriving) {
            const bool at = connectable(arriving.smoothness);
            if (at && (after || !p.isMedium()))
                return false;
            after = at;
            return true;
        });
    return reached && !after;
}

} // namespace

// As on the camera side, a vertex with one continuation goes on in the same call.
void SubpathTracer::traceRadiance(SubpathThread &t, RadianceNode &first, const double3 &point,
                                  const double3 *start) const
{
    RandomManager &rm = *t.sampler;
    RadianceTree &tree = t.light;
    RadianceNode *from = &first;
    const double3 *origin = start;
    for (;;) {
        RadianceNode *v = qx::vantu::traceRadiance(scene, tree, *from, rm, t.branch, origin);
        if (!v || !v->material || (!v->context && !v->isMedium()))
            return;
        const uint32_t depth = uint32_t(v->depth);
        const double2 pair = depth == 2 ? t.reservedLightPair : rm.uniformDouble2();

        // Not at a medium's points, where the camera gathers none: a record there would
        // take the place of the one the path's next rough surface is to get. A hidden light's
        // path goes on past a point of a medium that it reached by delta events: the camera's
        // light sample there finds only the light's straight way to the point, and none past
        // the smooth glass around a fog, so that its photons alone carry the light the fog
        // scatters on to the surfaces beyond (a room lit by a point light through a fog-filled
        // glass ball read 1.2 % dark on its walls in the path tracing modes). A point the
        // light reaches straight, through index-matched boundaries at most, is the light
        // sample's.
        const bool hidden = settings.hiddenLightRecordsOnly;
        if (hidden && v->isMedium()) {
            const NodeTree *before = v->incoming.origin().parent;
            if (!before || (before->kind == VertexKind::Emitter && before->depth == 1))
                return;
        }
        const float lowest = v->material->lowestSmoothness;
        const bool ordinary = hidden ? depth > 2 && !v->isMedium() && lowest <= DeltaSmoothness
                                     : depth < tree.causticRecordDepth && !v->isMedium() &&
                                           v->smoothnessProduct >= 0.85f && lowest <= 0.55f;
        // Through a camera that takes no light paths, no other strategy finds what such a
        // glossy surface sends to the camera (through the thick lens it was missing), nor what a
        // surface of any kind receives by a path that only light tracing makes, through a
        // medium's points between delta events (the light a fog inside smooth glass scatters
        // once onto the walls).
        const bool alone = settings.caustics != EnumCausticMode::None &&
                           settings.glossyHiddenLightRecords && depth > 2 && !v->isMedium() &&
                           lowest <= DeltaSmoothness;
        const double radius = scene.scene->boundsRadius;
        const bool smoothChain = (ordinary || alone) && reachedFromHiddenLight(*v, radius);
        const bool glossyHidden = !ordinary && alone && lowest > 0.55f && smoothChain;
        const bool scatteredHidden = alone && !glossyHidden && !(ordinary && smoothChain) &&
                                     joinedByLightTracingAlone(*v, radius);
        auto addRecord = [&](bool hiddenLight, bool hiddenOnly) {
            CausticRecord &record = t.causticRecords.add();
            for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
                record.throughput[i] = v->throughput[i];
            const double3 &d = v->incoming.direction;
            const float3 &n = v->facingNormal;
            const float values[9] = {
                float(-d.x),          float(-d.y),          float(-d.z),         n.x, n.y, n.z,
                float(v->position.x), float(v->position.y), float(v->position.z)};
            std::memcpy(record.direction, values, sizeof(record.direction));
            std::memcpy(record.facingNormal, values + 3, sizeof(record.facingNormal));
            std::memcpy(record.position, values + 6, sizeof(record.position));
            record.bounces = v->incoming.bounces;
            record.hiddenLight = hiddenLight;
            record.hiddenOnly = hiddenOnly;
        };
        if (settings.caustics != EnumCausticMode::None && (ordinary || glossyHidden)) {
            // The ordinary record is the path's first: a glossy one leaves the rough surface
            // after it its own.
            if (ordinary)
                tree.causticRecordDepth = depth;
            addRecord(glossyHidden || hidden || smoothChain || scatteredHidden, glossyHidden);
        }
        // Past a fog that scatters forward enough to leave the product smooth, the ordinary
        // record carries the path to the camera's first vertex as well: a second one would be
        // gathered with it where the camera reaches v by delta events.
        if (scatteredHidden && !ordinary)
            addRecord(true, true);

        const NestedBranch *record = v->incoming.nested ? v->incoming.nested : &v->incoming;
        if (v->isMedium()) {
            if (depth + 1 >= settings.maxPathDepth)
                return;
            if (!scatterInMedium(t.branch, *v, record, pair, rm))
                return;
            from = v;
            origin = nullptr;
            continue;
        }

        const NodeTree *lightStart = v->incoming.origin().parent;
        const bool fromStart = lightStart && lightStart->kind == VertexKind::Emitter;
        v->tileRecord = nullptr;
        if (tiles && settings.guideDirectLighting && fromStart)
            v->tileRecord = guidingTile(scene, *tiles, tileProjection, *v, false);

        MaterialSamples ms;
        ms.pair = pair;
        ms.random = &rm;
        ms.radiancePath = true;
        ms.nearSpecularPath = false;
        ms.cameraSideFrames = tree.cameraSideFrames;
        if (v->material->drawsAtImpact)
            v->material->onExtendedImpact(ms, *v->context);
        sampleVertex(*v, ms, true);
        if (ms.count == 0)
            return;
        bool branching = false;
        const uint32_t followed = continuations(tree, ms.count, branching);
        const Emitter *emitter =
            fromStart && lightStart->material && lightStart->material->isEmitter
                ? static_cast<const Emitter *>(lightStart->material)
                : nullptr;
        const bool multipliers =
            emitter && (emitter->emitterFlags & EmitterFlag::DiffuseSpecularFilter);
        const Scene &renderScene = *scene.scene;
        // Without branching there is at most one continuation: this call's next step.
        bool single = false;
        for (uint32_t k = 0; k < followed; ++k) {
            MaterialSample &sample = ms.samples[k];
            if (!(sample.pdf >= 1e-6))
                continue;
            const float s = sample.smoothness;
            // Past any other event a camera path finds the light by a light sample.
            if (hidden && s != PassThrough && !(std::fabs(s) > DeltaSmoothness))
                continue;
            ControlBounces bounces;
            float a = 0.0f;
            // A light vertex leaves room for the vertex that joins it to the camera.
            const uint32_t lastDepth = settings.maxPathDepth > 0 ? settings.maxPathDepth - 1 : 0;
            if (!survives(a, bounces, *v, sample, lastDepth, 3, 0.125f, bounceLimits, rm))
                continue;
            if (multipliers && s != PassThrough) {
                const float g = smoothProbability(s);
                const float m =
                    (1.0f - g) * emitter->diffuseFraction + g * emitter->specularFraction;
                for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
                    sample.weight[i] *= m;
                    sample.weightReverse[i] *= m;
                }
            }
            const NestedBranch *nested =
                sample.transmittedIor ? nestedForSample(tree, *v, sample, record, renderScene)
                                      : record;
            std::construct_at(&t.branch, *v, bounces, nested, sample,
                              std::fabs(dot(toDouble(v->geometricNormal), sample.direction)), a,
                              nullptr);
            t.caustic = v->incoming.caustic;
            if (s != PassThrough)
                t.caustic.update(s, v->distance);
            t.branch.caustic = t.caustic;
            if (!branching) {
                single = true;
                break;
            }
            traceRadiance(t, *v, point, nullptr);
            tree.restore();
        }
        if (branching)
            tree.release();
        if (!single)
            return;
        from = v;
        origin = nullptr;
    }
}

bool photonsCoverCameraPath(const ImportanceNode &v, float event)
{
    // Back from v towards the camera, each vertex p on the way in turn as the light subpath
    // would reach it: its smoothness product is that of the events between it and the light
    // (the emission not counted), the product a caustic record is made by.
    const NodeTree *x = &v;
    float product = event;
    while (x->incoming.parent) {
        const NodeTree *p = x->incoming.parent;
        if (p->kind == VertexKind::Aperture)
            return false;
        const float h = x->incoming.smoothness;
        // A light subpath keeps one record, at its first vertex of a rough material whose
        // product is smooth enough: photons exist for this path only when the camera
        // gathers at that vertex, which it reached by a smooth event and leaves by a rough one.
        if (!p->isMedium() && p->material && p->material->lowestSmoothness <= 0.55f &&
            product >= 0.85f)
            return (p->flags & (VertexFlag::SmoothReflection | VertexFlag::SmoothRefraction)) &&
                   (h < 0.0f ? 1.0f : h) <= 0.55f;
        product = combineSmoothness(product, h);
        x = p;
    }
    return false;
}

float SubpathTracer::computeWeightResumingCausticPath(CausticState &s, const ImportanceNode &v,
                                                      double value, EnumCausticMode mode) const
{
    if (settings.caustics == EnumCausticMode::DirectIndirect)
        return settings.photonsCarryCaustics && photonsCoverCameraPath(v, PassThrough) ? 0.0f
                                                                                       : 1.0f;

    const NodeTree *x = &v;
    for (;;) {
        if (s.code == CausticState::NotCaustic)
            return 1.0f;
        if (x->kind == VertexKind::Aperture || !x->incoming.parent) {
            if (s.code != CausticState::AfterSmooth) {
                s.code = CausticState::NotCaustic;
                return 1.0f;
            }
            break;
        }
        // Pass-through events are no events: the chain origin is the branch that reached x.
        const NodeBranch &reached = x->incoming.origin();
        const float smoothness = reached.smoothness;
        // The aperture's branch is where the camera looks, not a scattering event: it cannot be
        // the rough event that ends a smooth chain, or every light seen through glass or in a
        // mirror would count as a caustic. After a rough event it weighs in as before.
        const bool cameraEndsChain = reached.parent &&
                                     reached.parent->kind == VertexKind::Aperture &&
                                     s.code != CausticState::AfterSmooth;
        if (smoothness != PassThrough && !cameraEndsChain &&
            s.update(smoothness, x->distance) == CausticState::NotCaustic)
            return 1.0f;
        x = reached.parent;
        if (!x)
            return 1.0f;
    }

    if (settings.caustics == EnumCausticMode::None)
        return 0.0f;
    if (settings.caustics == EnumCausticMode::OnlyDirect)
        return s.product == PassThrough ? 1.0f : 0.0f;
    const double x2 = s.total * s.total;
    const double measure = x2 > 0.0 ? value / x2 : 0.0;
    float e = 0.0f;
    if (mode == EnumCausticMode::DirectIndirect) {
        e = settings.causticsComplexity * -6.6522617f - 6.63984f;
    } else if (mode == EnumCausticMode::ComplexityBased) {
        if (settings.photonsCarryCaustics && photonsCoverCameraPath(v, PassThrough))
            return 0.0f;
        e = settings.causticsComplexity * -9.966466f - 3.3256357f;
    } else {
        return 1.0f;
    }
    // 2^e by a quadratic fit of the fractional part.
    const float f = std::floor(e);
    const float phi = e - f;
    const double r =
        double((0.3440011f * phi + 0.6510468f) * phi + 1.0024761f) * std::ldexp(1.0, int(f));
    const double vv = std::clamp((measure - 0.5 * r) / (1.5 * r), 0.0, 1.0);
    if (mode == EnumCausticMode::DirectIndirect)
        return float(1.0 + (vv - 1.0) * double(s.factor));
    return float(vv);
}

std::unique_ptr<LightStartMedia> findLightStartMedia(const Scene &scene, const EmitterSample &entry)
{
    if (!entry.instance || !entry.instance->intersector)
        return nullptr;
    struct Crossing {
        const Instance *instance;
        const Material *material;
        uint32_t instanceIndex;
        uint32_t times;
        Impact first;
    };
    Crossing crossings[LightStartMedia::MaxEntries];
    uint32_t n = 0;
    const Matrix4d &m = entry.instance->transform;
    // Oblique, so that it runs along no edge of axis-aligned geometry.
    const Ray ray =
        Ray::make({m(0, 3), m(1, 3), m(2, 3)}, vecmath::normalize(double3{0.5773, 0.5871, 0.5672}));
    double tNear = 0.0;
    // Bounded: a ray meets a finite number of surfaces, but a degenerate mesh must not hang
    // the set-up.
    for (uint32_t hits = 0; hits < 1024; ++hits) {
        Impact impact;
        impact.t = 1e24;
        scene.spacePartition.intersect(impact, ray, float(tNear), false);
        if (impact.element == InvalidId)
            break;
        tNear = impact.t;
        const Instance *instance = scene.instanceAt(impact.instance);
        if (!instance || instance == entry.instance || !instance->intersector)
            continue;
        const Material *material = instance->materialOf(impact.element);
        const SpecF *ior = nullptr, *attenuation = nullptr;
        if (!material || !material->onInterior(ior, attenuation))
            continue;
        uint32_t k = 0;
        while (k < n && (crossings[k].instance != instance || crossings[k].material != material))
            ++k;
        if (k < n)
            ++crossings[k].times;
        else if (n < LightStartMedia::MaxEntries)
            crossings[n++] = {instance, material, impact.instance, 1, impact};
    }
    auto media = std::make_unique<LightStartMedia>();
    // The active one is that of highest precedence, as where a path enters several.
    uint32_t active = InvalidId;
    for (uint32_t k = 0; k < n; ++k) {
        const Crossing &c = crossings[k];
        if (c.times % 2 == 0)
            continue;
        if (active == InvalidId || c.material->priority < crossings[active].material->priority)
            active = k;
    }
    if (active == InvalidId)
        return nullptr;
    for (uint32_t k = 0; k < n; ++k) {
        const Crossing &c = crossings[k];
        if (c.times % 2 == 1 && k != active)
            media->entries[media->count++] = {c.instance, c.material, c.instanceIndex, nullptr,
                                              true};
    }
    // The medium is read where the ray leaves the active one, as a path returning into it
    // reads it at the surface it crosses.
    const Crossing &c = crossings[active];
    float3 shading, ng;
    c.instance->intersector->onComputeInstanceNormals(shading, ng, ray, c.first, *c.instance);
    HitUVs uvs;
    c.instance->intersector->onComputeUVs(uvs.values, normalizeFloat(ng), c.first.uv,
                                          c.first.element);
    if (!readOnReturn(media->medium, {c.instance, c.material, c.instanceIndex, nullptr, true},
                      uvs.values))
        return nullptr;
    media->active = int32_t(c.instanceIndex);
    return media;
}

void enterLightStartMedia(NestedDielectrics &stack, const LightStartMedia *media)
{
    if (!media)
        return;
    stack.currentMedium = media->active;
    for (uint32_t k = 0; k < media->count; ++k)
        if (NestedDeferred *entry = stack.add())
            *entry = media->entries[k];
}

void startInLightStartMedia(RadianceTree &light, NodeBranch &branch, NodeBranch &outside,
                            const LightStartMedia &media)
{
    // Once out of every dielectric the path runs in what the emitter gave it.
    outside = branch;
    light.startOutside = &outside;
    light.outsideBranch = &outside;
    enterLightStartMedia(light.stack(), &media);
    static_cast<NestedBranch &>(branch) = media.medium.record;
    if (branch.sigmaS)
        branch.flags |= BranchFlag::InMedium;
}

} // namespace qx::vantu

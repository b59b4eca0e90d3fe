#include "renderer/solvers/divatracer.h"

#include "renderer/solvers/divatracerpaths.h"

#include "renderer/cameras/camera.h"
#include "renderer/core/colorconversion.h"
#include "renderer/core/numeric.h"
#include "renderer/environment/atmosphere.h"
#include "renderer/image/half.h"
#include "renderer/materials/emitterarea.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/vectormath.h"
#include "renderer/solvers/divaloop.h"
#include "renderer/solvers/divaweights.h"
#include "renderer/solvers/emitterhit.h"
#include "renderer/solvers/lensconnection.h"
#include "renderer/solvers/pathhelpers.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace qx::vantu {

using namespace vecmath;

namespace {

constexpr uint32_t TreeCapacity = PathTreeCapacity;
// The first bytes of a tree's vertices and of its context scratch that are made resident with
// the worker: as far as long paths reach (in the Cornell box 28 KiB of vertices and 12 KiB of
// contexts at most). Faulted in by all workers at once during their first samples, pages of
// neighbouring workers' trees waited for each other's faults.
constexpr uint64_t ResidentTreeBytes = 64 << 10;
// Events smoother than this are near-specular, as path sampling takes them: with direct
// lighting alone their light is the hits'.
constexpr float NearSpecularSmoothness = 0.93f;
// Lobes narrower than this are glossy rather than rough.
constexpr float GlossySmoothness = 0.55f;

// The area below which no camera path hits a light: a point light and a spot light of radius 0
// have none, and a spot light of the smallest radius the render scene gives (1e-9) has 3e-18.
constexpr float SmallestHitArea = 1e-12f;

// Whether camera paths can hit the light of instance: direct lighting alone leaves a lobe's
// light to the hits only where they can find it.
bool hitsFind(const Instance *instance, bool hasArea)
{
    return hasArea && instance && instance->totalArea > SmallestHitArea;
}

// Whether u's surface is met from the denser side, so that its refraction leaves the denser
// medium (the indices of u's hero lane).
bool leavesDenserMedium(const NodeTree &u)
{
    const MaterialContext *context = u.context;
    if (!context || !context->iorIncident || !context->iorOther)
        return false;
    const uint32_t hero = MaterialContext::heroLane();
    return (*context->iorIncident)[hero] > (*context->iorOther)[hero] * (1.0f + 1e-6f);
}

// Whether the event of branch B at surface vertex u crosses u's surface.
bool crossesSurface(const NodeTree &u, const NodeBranch &B)
{
    return !u.isMedium() && dot(toDouble(u.facingNormal), B.direction) < 0.0;
}

// The transmittance of a shadow ray that is not traced; constant, so read without the guard
// a local static would test.
constexpr SpecF s_clearPath{{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}};
static_assert(tracedWavelengthCount == 8, "one value per traced wavelength");

void addWeighted(float3 &sum, const float3 &value, float w)
{
    sum.x += value.x * w;
    sum.y += value.y * w;
    sum.z += value.z * w;
}

// The area density of the point of emitter vertex y from its geometry, per emitter.
double lightStartDensity(const NodeTree &y, uint64_t emitterCount)
{
    if (!y.instance || !y.instance->intersector || emitterCount == 0)
        return 0.0;
    return y.instance->intersector->onComputePdfAreaSample(y.primitive, *y.instance) /
           double(emitterCount);
}

// The shading frame of an emitter point.
TangentFrame emitterFrame(const NodeTree &y)
{
    return TangentFrame::fromNormal(y.geometricNormal);
}

double3 toLocal(const TangentFrame &frame, const double3 &d)
{
    return {dot(toDouble(frame.tangent), d), dot(toDouble(frame.bitangent), d),
            dot(toDouble(frame.normal), d)};
}

// The evaluation of a camera subpath taken while it is traced, in the modes without light
// subpaths. A vertex is visited before any continuation leaves it, so the camera tree's live
// stack is the one tracing had at the vertex: the state a walk of the finished tree replays.
class FusedEvaluation final : public ImportanceVisitor {
public:
    FusedEvaluation(const DivaTracer &tracer, DivaThread &t) : m_tracer(tracer), m_thread(t) {}

    // Without light subpaths a camera vertex collects only what it sees itself.
    void visit(const ImportanceNode &v) override;

    void branches(const ImportanceNode &v) override
    {
        if (branched)
            return;
        branched = &v;
        copyStack(m_thread.branchStack, m_thread.paths.camera.stack());
    }

    SpecF radiance;
    // The first vertex whose continuations branch: the walk of the finished tree takes over
    // below it, from the stack tracing had there (kept in the thread's branchStack).
    const ImportanceNode *branched = nullptr;

private:
    const DivaTracer &m_tracer;
    DivaThread &m_thread;
};

// Whether camera paths cannot reach the light of entry es (lightOutOfReach), so that what it
// sends by way of delta events only the photons find.
bool outOfReach(const TracingScene &scene, const EmitterSample &es)
{
    return es.emitter && es.instance && scene.scene &&
           lightOutOfReach(*es.instance, scene.scene->boundsRadius);
}

// Whether some surface can send a light's rays on by a delta event (a mirror, smooth glass) or
// let them pass: without one, light samples find all of a light of no area.
bool passesLightOn(const Material *material)
{
    return material && !material->isEmitter &&
           (material->highestSmoothness > DeltaSmoothness ||
            (material->scatteringKinds &
             (ScatteringKind::Transmission | ScatteringKind::Refraction)));
}

bool passesLightOn(const Scene &scene)
{
    for (const Instance *instance : scene.instances) {
        if (!instance)
            continue;
        if (passesLightOn(instance->material))
            return true;
        for (const Material *material : instance->elementMaterials)
            if (passesLightOn(material))
                return true;
    }
    return false;
}

// Whether the render has a light that only photons find by way of mirrors and smooth glass.
bool tracesHiddenLights(const DivaTracer::Setup &setup)
{
    if (!setup.scene || !setup.scene->emitters || !setup.scene->scene ||
        setup.subpaths.caustics == EnumCausticMode::None || !passesLightOn(*setup.scene->scene))
        return false;
    for (uint64_t e = 0; e < setup.scene->emitterCount; ++e)
        if (outOfReach(*setup.scene, setup.scene->emitters[e]))
            return true;
    return false;
}

} // namespace

void DivaTracer::setUp(const Setup &setup)
{
    m_setup = setup;
    m_mode = setup.parameters.mode;
    if (!setup.scene || setup.scene->emitterCount == 0)
        m_mode = DivaMode::PurePathTracing;
    // Light tracing has no other strategy than joining light vertices to the camera: through a
    // camera that takes none it rendered black, and bidirectional tracing, which still has the
    // camera's strategies, renders the image it asked for.
    m_joinsCamera = setup.scene && setup.scene->camera && setup.scene->camera->onTakesLightPaths();
    if (m_mode == DivaMode::LightTracing && !m_joinsCamera)
        m_mode = DivaMode::Bidirectional;
    // With "uniqueUnion" and "disableMis" both on every kept contribution counts fully.
    const DivaParameters &parameters = setup.parameters;
    const bool unique = parameters.uniqueUnion && parameters.disableMis;
    const StrategyWeight shared = unique                  ? StrategyWeight::One
                                  : parameters.disableMis ? StrategyWeight::Uniform
                                                          : StrategyWeight::PowerHeuristic;
    const StrategyWeight onlyUnique = unique ? StrategyWeight::One : StrategyWeight::Zero;
    switch (m_mode) {
    case DivaMode::PurePathTracing:
        m_directWeight = onlyUnique;
        m_hitWeight = StrategyWeight::One;
        break;
    case DivaMode::PathTracingDirect:
        m_directWeight = StrategyWeight::One;
        m_hitWeight = onlyUnique;
        break;
    case DivaMode::LightTracing:
        m_directWeight = onlyUnique;
        m_hitWeight = onlyUnique;
        break;
    default:
        m_directWeight = shared;
        m_hitWeight = shared;
        break;
    }
    // Direct lighting alone leaves the mirrored light to the hits, which take it whole
    // (emitterHitWeight); where only one strategy is kept, each takes all of its own.
    m_mirroredLightSamples =
        m_directWeight != StrategyWeight::Zero && (m_mode != DivaMode::PathTracingDirect || unique);
    // Photons exist only where light subpaths are traced; until they do, the caustic paths
    // they would carry keep their weight, so that no light is lost.
    const bool lightPaths = m_mode == DivaMode::LightTracing || m_mode == DivaMode::Bidirectional;
    // Pure path tracing finds a light only by hitting it, this one's direct light included.
    m_hiddenLightPhotons =
        !lightPaths && m_mode != DivaMode::PurePathTracing && tracesHiddenLights(setup);
    const bool photons =
        setup.photons && setup.photons->active() && (lightPaths || m_hiddenLightPhotons);
    m_photons = photons ? setup.photons : nullptr;
    // Where the hidden lights left no photon (nothing mirrors them) a camera vertex has only
    // its light sample to take, by the short road.
    m_nothingToGather = m_hiddenLightPhotons && m_photons && m_photons->payloads.count == 0;
    // The photons of the hidden lights carry paths no camera path makes: those keep theirs.
    m_setup.subpaths.photonsCarryCaustics = photons && lightPaths;
    m_setup.subpaths.hiddenLightRecordsOnly = m_hiddenLightPhotons;
    m_setup.subpaths.glossyHiddenLightRecords = lightPaths && !m_joinsCamera;
    m_tracer.reset();
    if (setup.scene)
        m_tracer.emplace(*setup.scene, m_setup.subpaths, setup.guiding ? this : nullptr);
    const Camera *camera = setup.scene ? setup.scene->camera : nullptr;
    m_resolution = camera ? camera->sensor.resolution : uint2{};
    if (camera) {
        m_cameraConstants = ImportanceNode::cameraConstants(*camera);
        m_cameraRevision = camera->revision();
    }
    m_emittersReadChannels = false;
    for (uint64_t e = 0; setup.scene && setup.scene->emitters && e < setup.scene->emitterCount;
         ++e) {
        const Emitter *emitter = setup.scene->emitters[e].emitter;
        m_emittersReadChannels =
            m_emittersReadChannels || (emitter && emitter->onRadianceRequireChannelsUV());
    }
    m_plainLightSamples =
        m_mode == DivaMode::PathTracingMis && m_directWeight == StrategyWeight::PowerHeuristic &&
        m_setup.subpaths.bouncesDiffuse == 256 && m_setup.subpaths.bouncesSpecular == 256 &&
        setup.scene && setup.scene->emitters;
    m_constantAreaLights = m_plainLightSamples;
    for (uint64_t e = 0; m_plainLightSamples && e < setup.scene->emitterCount; ++e) {
        const Emitter *emitter = setup.scene->emitters[e].emitter;
        m_constantAreaLights = m_constantAreaLights && emitter && emitter->areaRadiance &&
                               !emitter->texturedColour() &&
                               static_cast<const EmitterArea *>(emitter)->projectorMode == 0;
        m_plainLightSamples =
            emitter && !(emitter->emitterFlags &
                         (EmitterFlag::DiffuseSpecularFilter | EmitterFlag::SourceColor));
    }
    m_rasterToUnit = {m_resolution.x ? 1.0f / float(m_resolution.x) : 0.0f,
                      m_resolution.y ? 1.0f / float(m_resolution.y) : 0.0f};
    m_lightStartMedia.clear();
    if ((lightPaths || m_hiddenLightPhotons) && setup.scene && setup.scene->scene &&
        setup.scene->emitters) {
        m_lightStartMedia.resize(setup.scene->emitterCount);
        for (uint64_t e = 0; e < setup.scene->emitterCount; ++e)
            m_lightStartMedia[e] =
                findLightStartMedia(*setup.scene->scene, setup.scene->emitters[e]);
    }
}

bool DivaTracer::createWorker(DivaThread &thread, uint32_t index, uint32_t seed) const
{
    thread.index = int32_t(index);
    bool ok = thread.paths.camera.create(TreeCapacity) && thread.paths.light.create(TreeCapacity);
    // As large as the camera tree's stack, which it copies.
    ok = ok && thread.branchStack.create(TreeCapacity);
    ok = ok && thread.visibility.create(TreeCapacity, NestedBranch());
    if (ok) {
        thread.paths.camera.populate(ResidentTreeBytes);
        if (m_mode == DivaMode::LightTracing || m_mode == DivaMode::Bidirectional ||
            m_hiddenLightPhotons)
            thread.paths.light.populate(ResidentTreeBytes);
    }
    thread.paths.light.cameraSideFrames = m_mode == DivaMode::LightTracing;
    thread.connection.mirroredLobes = m_mirroredLightSamples;
    thread.paths.sampler = &thread.sampler;
    thread.paths.lowDiscrepancy = &thread.sampler;
    thread.sampler.create(m_setup.samples, seed, index);
    thread.random = StandardRandomManager();
    thread.paths.causticRecords.count = 0;
    thread.lightPaths = 0;
    thread.grids.free();
    const guiding::Manager *manager = m_setup.guiding;
    if (ok && manager && !manager->emitters.empty()) {
        ok = thread.grids.create(manager->emitters.count);
        for (uint64_t e = 0; ok && e < thread.grids.count; ++e)
            ok = thread.grids[e].create(guiding::CellCount);
    }
    // Beyond the budget (many lights on a large image) the worker counts into the shared
    // records instead.
    thread.tries.free();
    if (ok && manager && !manager->blocks.empty())
        thread.tries.create(manager->blocks.count,
                            std::min(manager->numLights, guiding::MaxBlockLights), 4u << 20);
    return ok;
}

uint64_t DivaTracer::emitterMask(const NodeTree &v) const
{
    const auto *block = static_cast<const guiding::BlockRecord *>(v.tileRecord);
    if (!block)
        return ~0ull;
    return m_setup.guiding->activeMask(*block, isAperture(predecessor(v)) ? 0 : 1);
}

float3 DivaTracer::toXyz(const SpecF &value) const
{
    static_assert(sizeof(float3) == 3 * sizeof(float) && tracedWavelengthCount == 8,
                  "the matching values are read as consecutive floats");
    // A lane per channel, each summing its products over the wavelengths in order from zero, so
    // the sums are those of one channel at a time. A wavelength's row is read with the next
    // row's first value (the last row with the one before's last) into the fourth lane, whose
    // sum is never read.
    const float3 *cmf = m_setup.conversion->cmfAtWavelength;
    const __m128 low = _mm_loadu_ps(&value.values[0]), high = _mm_loadu_ps(&value.values[4]);
    __m128 sum = _mm_setzero_ps();
    const auto add = [&](__m128 weights, __m128 v) {
        sum = _mm_add_ps(sum, _mm_mul_ps(v, weights));
    };
    add(_mm_loadu_ps(&cmf[0].x), _mm_shuffle_ps(low, low, 0x00));
    add(_mm_loadu_ps(&cmf[1].x), _mm_shuffle_ps(low, low, 0x55));
    add(_mm_loadu_ps(&cmf[2].x), _mm_shuffle_ps(low, low, 0xaa));
    add(_mm_loadu_ps(&cmf[3].x), _mm_shuffle_ps(low, low, 0xff));
    add(_mm_loadu_ps(&cmf[4].x), _mm_shuffle_ps(high, high, 0x00));
    add(_mm_loadu_ps(&cmf[5].x), _mm_shuffle_ps(high, high, 0x55));
    add(_mm_loadu_ps(&cmf[6].x), _mm_shuffle_ps(high, high, 0xaa));
    const __m128 last = _mm_loadu_ps(&cmf[6].z);
    add(_mm_shuffle_ps(last, last, _MM_SHUFFLE(0, 3, 2, 1)), _mm_shuffle_ps(high, high, 0xff));
    return {_mm_cvtss_f32(sum), _mm_cvtss_f32(_mm_shuffle_ps(sum, sum, 0x55)),
            _mm_cvtss_f32(_mm_movehl_ps(sum, sum))};
}

float DivaTracer::bounceFadeOf(const ControlBounces &counters) const
{
    const SubpathSettings &s = m_setup.subpaths;
    if (s.bouncesDiffuse == 256 && s.bouncesSpecular == 256)
        return 1.0f;
    return diva::bounceFade(
        diva::bounceExcess(counters, float(s.bouncesDiffuse), float(s.bouncesSpecular)));
}

// ---------------------------------------------------------------------------------------------
// Per-pixel work

namespace {

// The cells of the image sums a camera sample of pixel (x, y) with the given jitter adds to
// when it ends: fetched while its path is traced, since at large resolutions they have left
// the cache since the pass before, and the additions waited for them.
void prefetchSums(const VsiBuffers &buffers, uint32_t width, uint32_t x, uint32_t y,
                  float2 position, float2 jitter)
{
    const diva::OwnPixelCells cells = diva::ownPixelCells(width, {x, y}, position);
    const VsiBuffers::NewProduction &sums = buffers.newProduction;
    if (cells.xyz < sums.xyzSums.count && cells.subpixel < sums.subpixelSums.count) {
        // A cell may straddle two lines.
        prefetchLine(&sums.xyzSums.data[cells.xyz]);
        prefetchLine(&sums.xyzSums.data[cells.xyz].z);
        prefetchLine(&sums.subpixelSums.data[cells.subpixel]);
    }
    const VsiBuffers::Production &production = buffers.production;
    const uint64_t sx = 2 * x + std::min(uint32_t(2.0f * jitter.x), 1u);
    const uint64_t sy = 2 * y + std::min(uint32_t(2.0f * jitter.y), 1u);
    const uint64_t index = sy * production.normalSums.width + sx;
    if (index < production.normalSums.count && index < production.albedoSums.count) {
        prefetchLine(&production.normalSums.data[index]);
        prefetchLine(&production.albedoSums.data[index]);
    }
}

} // namespace

const SpecF &DivaTracer::inverseResponse(DivaThread &t) const
{
    if (!t.responseReady) {
        const ImportanceTree &tree = t.paths.camera;
        t.inverseResponse = tree.inverseCameraResponse(tree.at(0), *m_setup.scene->camera);
        t.responseReady = true;
    }
    return t.inverseResponse;
}

void DivaTracer::accumulate(DivaThread &, float2 position, float3 xyz) const
{
    // Light-tracing splats of other workers may land in this pixel's cells at the same time.
    diva::splat(m_setup.buffers->newProduction, m_resolution.x, position.x, position.y, xyz);
}

void DivaTracer::renderPixel(DivaThread &t, uint32_t x, uint32_t y) const
{
    const TracingScene &scene = *m_setup.scene;
    const Camera &camera = *scene.camera;
    VsiBuffers &buffers = *m_setup.buffers;
    const uint64_t pixel = uint64_t(y) * m_resolution.x + x;
    uint32_t &count = buffers.production.sampleCounts.data[pixel];
    const uint32_t G = count;

    LdsSystemDiva2::Sampler &sampler = t.sampler;
    // A pixel of the row starts from its count, its scramble value and the table cells these
    // pick: the first two are fetched two samples ahead, the cells (which need them) one
    // sample ahead, so that no set-up waits for a load. The cells are found from the next
    // pixel's values, read only while that pixel is still this worker's: past the job's end
    // another worker may be writing them.
    const uint64_t counts = buffers.production.sampleCounts.count;
    if (pixel + 2 < counts)
        prefetchLine(&buffers.production.sampleCounts.data[pixel + 2]);
    sampler.prefetchPixel({x + 2, y});
    if (int64_t(x) + 1 < int64_t(int32_t(t.rectEnd.x)) && pixel + 1 < counts)
        sampler.prefetchPixelCells({x + 1, y},
                                   buffers.production.sampleCounts.data[pixel + 1] +
                                       (m_setup.parameters.usePureRandoms ? 65536u : 0u));
    if (m_setup.parameters.usePureRandoms) {
        sampler.initializePixel({x, y}, G + 65536);
        const float jx = float(sampler.uniformDouble());
        sampler.jitter = {jx, float(sampler.uniformDouble())};
    } else {
        sampler.initializePixel({x, y}, G);
    }
    t.rasterPosition = {Numeric::pixelPosition(x, sampler.jitter.x),
                       Numeric::pixelPosition(y, sampler.jitter.y)};
    MaterialContext::_staticIndexWavelength = int32_t(sampler.uniformUint() & 7u);
    prefetchSums(buffers, m_resolution.x, x, y, t.rasterPosition, sampler.jitter);

    t.guidedEmitter = -1;
    t.guidedCellRecord = nullptr;
    t.sampleIndex = G;
    guiding::Manager *manager = m_setup.guiding;
    t.pixelRecord = manager && (manager->flags & guiding::Flag::PixelStats) &&
                            !manager->pixelStats.empty()
                        ? &manager->pixelStats[pixel]
                        : nullptr;
    // Read and counted when the sample ends, like the sums.
    if (t.pixelRecord)
        prefetchLine(t.pixelRecord);
    t.depthStatistic = InvalidId;
    t.hasLightPath = false;

    ImportanceTree &cameraTree = t.paths.camera;
    cameraTree.reset();
    cameraTree.reservedRandomDepth = InvalidId;
    cameraTree.freeRandomDepth = InvalidId;
    t.paths.reservedSingle = sampler.firstBounceValue;
    t.paths.reservedPair = sampler.firstBouncePair;
    ImportanceNode &aperture = cameraTree.take(nullptr, 1);
    // The camera's operations may have changed it since set-up (its exposure is read per
    // sample regardless).
    const ImportanceNode::CameraConstants constants = camera.revision() == m_cameraRevision
                                                          ? m_cameraConstants
                                                          : ImportanceNode::cameraConstants(camera);
    // The first branch is made in the record of the vertex it reaches.
    ImportanceNode *first = aperture.depth == 1
                                ? aperture.generateOnCamera(cameraTree, camera, t.rasterPosition,
                                                            sampler.lensPair, constants)
                                : nullptr;
    if (!first) {
        count = G + 1;
        ++t.samplesDone;
        return;
    }

    // Only emitters of a "source" colour read the camera's response: formed on first use.
    t.responseReady = false;

    SpecF L;
    if (m_mode != DivaMode::LightTracing && m_mode != DivaMode::Bidirectional) {
        // No light subpath to connect to: each vertex is evaluated as soon as it is made.
        FusedEvaluation fused(*this, t);
        m_tracer->traceImportance(t.paths, aperture, *first, &fused);
        recordDenoiserValues(t, aperture, x, y);
        L = fused.radiance;
        if (fused.branched) {
            resetNestedState(cameraTree);
            copyStack(cameraTree.stack(), t.branchStack);
            walkChildrenWithNestedState(
                cameraTree, *fused.branched, *scene.scene,
                [&](const ImportanceNode &v) { evaluateCameraVertex(L, t, v); });
        }
        // For the photons of the next iteration only: nothing joins this light subpath.
        if (m_hiddenLightPhotons) {
            traceLightPath(t);
            t.hasLightPath = false;
            sampler.cameraActive = true;
        }
    } else {
        m_tracer->traceImportance(t.paths, aperture, *first);
        recordDenoiserValues(t, aperture, x, y);

        // Shadow rays towards the camera start in the medium the camera is in: outside every
        // dielectric.
        resetNestedState(cameraTree);
        traceLightPath(t);
        RadianceTree &light = t.paths.light;
        if (t.hasLightPath) {
            resetNestedState(light);
            enterLightStartMedia(light.stack(), t.lightStart);
            addContributionsRadianceTreeRecursive(t, light.at(light.at(0).children[0]),
                                                  aperture.position);
        }

        sampler.cameraActive = true;
        if (aperture.childCount == 1) {
            resetNestedState(cameraTree);
            evaluateImportanceAndIndirectsRecursive(L, t, cameraTree.at(aperture.children[0]));
        }
    }

    if (finite(L)) {
        // Other workers add to this pixel's sums only through light-tracing splats; without
        // them the pixel's one worker adds alone.
        if (m_mode == DivaMode::LightTracing || m_mode == DivaMode::Bidirectional)
            accumulate(t, t.rasterPosition, toXyz(L));
        else
            diva::addToOwnPixel(m_setup.buffers->newProduction, m_resolution.x, {x, y},
                                t.rasterPosition, toXyz(L));
    } else {
        ++t.droppedSamples;
    }
    if (t.guidedCellRecord)
        t.guidedCellRecord->addPath(t.guidedContribution);
    if (t.depthStatistic != InvalidId && t.pixelRecord &&
        t.pixelRecord->count < guiding::PixelCountLimit) {
        t.pixelRecord->sum += float(t.depthStatistic);
        ++t.pixelRecord->count;
    }
    count = G + 1;
    ++t.samplesDone;
}

void DivaTracer::traceLightPath(DivaThread &t) const
{
    const TracingScene &scene = *m_setup.scene;
    LdsSystemDiva2::Sampler &sampler = t.sampler;
    sampler.setUpLightStream();
    sampler.u0 = sampler.uniformDouble();
    double2 pair = sampler.uniformDouble2();
    sampler.u1 = pair.x;
    sampler.u2 = pair.y;
    pair = sampler.uniformDouble2();
    sampler.u3 = pair.x;
    sampler.u4 = pair.y;
    pair = sampler.uniformDouble2();
    sampler.u5 = pair.x;
    sampler.u6 = pair.y;

    RadianceTree &light = t.paths.light;
    light.reset();
    light.causticRecordDepth = InvalidId;
    t.lightStart = nullptr;
    light.startOutside = nullptr;
    const uint64_t n = scene.emitterCount;
    if (n == 0 || !scene.emitters)
        return;
    ++t.lightPaths;
    const double scaled = sampler.u0 * double(n);
    const uint64_t e = std::min(uint64_t(scaled), n - 1);
    const double r = scaled - double(e);
    EmitterSample &es = t.lightEmitter;
    es = scene.emitters[e];
    // The camera paths find every other light; the path still counts among the photons'.
    if (m_hiddenLightPhotons && !outOfReach(scene, es))
        return;
    if (!es.instance || !es.instance->intersector || !es.emitter ||
        !es.instance->intersector->onGenerateAreaSample(es.surface, *es.instance, r,
                                                        {sampler.u1, sampler.u2}))
        return;
    es.surface.pdf *= 1.0 / double(n);

    double2 direction{sampler.u3, sampler.u4};
    double factor = 1.0;
    t.guidedEmitter = -1;
    t.guidedCellRecord = nullptr;
    // Light subpaths that are joined to nothing learn no guiding: they would teach it that
    // every direction carries nothing.
    const int32_t g = m_setup.directionalGuiding && m_setup.guidingIndices && !m_hiddenLightPhotons
                          ? m_setup.guidingIndices[e]
                          : -1;
    guiding::Manager *manager = m_setup.guiding;
    if (g >= 0 && manager && uint64_t(g) < manager->emitters.count &&
        uint64_t(g) < t.grids.count) {
        const guiding::DirectionalEmitter &guided = manager->emitters[uint64_t(g)];
        uint32_t cell;
        if (!guided.enabled) {
            cell = uint32_t(512.0 * sampler.u4) * 512 + uint32_t(512.0 * sampler.u3);
        } else {
            const float target = float(r) * guided.cdf.belowTotal;
            cell = guiding::searchGuidedCell(guided.cdf, target);
            const double below = cell > 0 ? double(guided.cdf.cdf[cell - 1]) : 0.0;
            factor = double(guiding::CellCount) * (double(guided.cdf.cdf[cell]) - below);
            direction = {((cell & 511u) + sampler.u3) * 0.001953125,
                         ((cell >> 9) + sampler.u4) * 0.001953125};
        }
        cell = std::min(cell, guiding::CellCount - 1);
        t.guidedEmitter = g;
        t.guidedCell = cell;
        t.guidedContribution = 0.0f;
        // Counted with its contribution when the sample ends.
        t.guidedCellRecord = &t.grids[uint64_t(g)][cell];
        manager->noteLightPath(uint64_t(g));
    }
    t.guidedPdfFactor = factor;

    RadianceNode &root = light.take(nullptr, 1);
    double3 point;
    if (root.depth != 1 ||
        !root.generateOnEmitter(t.paths.branch, point, t.lightSample, es, direction, factor))
        return;
    if (e < m_lightStartMedia.size() && m_lightStartMedia[e]) {
        t.lightStart = m_lightStartMedia[e].get();
        startInLightStartMedia(light, t.paths.branch, t.lightOutside, *t.lightStart);
    }
    t.paths.reservedLightPair = {sampler.u5, sampler.u6};
    t.paths.caustic = CausticState();
    m_tracer->traceRadiance(t.paths, root, point, &point);
    t.hasLightPath = root.childCount >= 1;
}

void DivaTracer::recordDenoiserValues(DivaThread &t, const ImportanceNode &aperture, uint32_t x,
                                      uint32_t y) const
{
    VsiBuffers::Production &production = m_setup.buffers->production;
    if (aperture.childCount != 1 || production.normalSums.empty() ||
        production.albedoSums.empty())
        return;
    const ImportanceTree &tree = t.paths.camera;
    const ImportanceNode *v = &tree.at(aperture.children[0]);
    if (v->flags & VertexFlag::Escaped)
        return;
    auto albedoOf = [this](const NodeTree &vertex) {
        SpecF albedo;
        // A point in a medium keeps the material it travels in, but its context is the small
        // medium record, not the one the material's surface fills: asked for the surface's
        // albedo the material would read its roughness and film past that record's end, stale
        // scratch that can overflow. A medium point has no surface albedo.
        if (vertex.isMedium() || !vertex.material || !vertex.context ||
            !vertex.material->onAlbedo(albedo, *vertex.context))
            return float3{1.0f, 1.0f, 1.0f};
        return xyzToLinearSrgb(toXyz(albedo));
    };
    // A point in a medium has no surface to show either: like a miss it adds no normal (its
    // record's frame is never set).
    auto normalOf = [](const NodeTree &vertex) {
        if (vertex.isMedium())
            return float3{};
        return vertex.context ? vertex.context->frame.normal : vertex.geometricNormal;
    };
    float w = 1.0f;
    float3 N, A;
    float3 normal = normalOf(*v), albedo = albedoOf(*v);
    for (;;) {
        if (v->childCount == 0) {
            addWeighted(N, normal, w);
            addWeighted(A, albedo, w);
            break;
        }
        const ImportanceNode &q = tree.at(v->children[0]);
        const float s = q.incoming.smoothness;
        if (s == PassThrough) {
            v = &q;
            if (q.childCount == 1)
                continue;
            break;
        }
        if (s <= 0.39999998f) {
            addWeighted(N, normal, w);
            addWeighted(A, albedo, w);
            break;
        }
        const float f = (1.6666666f - 1.6666666f * s) * w;
        addWeighted(N, normal, f);
        addWeighted(A, albedo, f);
        w -= f;
        if (q.flags & VertexFlag::Escaped)
            break;
        normal = normalOf(q);
        albedo = albedoOf(q);
        v = &q;
        if (q.childCount != 1) {
            addWeighted(N, normal, w);
            addWeighted(A, albedo, w);
            break;
        }
    }
    const uint32_t sx = 2 * x + std::min(uint32_t(2.0f * t.sampler.jitter.x), 1u);
    const uint32_t sy = 2 * y + std::min(uint32_t(2.0f * t.sampler.jitter.y), 1u);
    const uint64_t index = uint64_t(sy) * production.normalSums.width + sx;
    if (index >= production.normalSums.count || index >= production.albedoSums.count)
        return;
    addRounded(production.normalSums.data[index], {N.x, N.y, N.z, 1.0f},
               production.albedoSums.data[index], A);
}

// ---------------------------------------------------------------------------------------------
// Camera subpath

void DivaTracer::evaluateCameraVertex(SpecF &result, DivaThread &t, const ImportanceNode &v) const
{
    const bool gathered = collectAtVertex(result, t, v);
    if (v.kind == VertexKind::Emitter || m_mode != DivaMode::Bidirectional || !t.hasLightPath)
        return;
    RadianceTree &light = t.paths.light;
    const RadianceNode &root = light.at(0);
    if (root.childCount == 1) {
        resetNestedState(light);
        enterLightStartMedia(light.stack(), t.lightStart);
        evaluateIndirectsConnectingWithRadianceTreeRecursive(
            result, t, v, light.at(root.children[0]), gathered);
    }
}

void DivaTracer::evaluateImportanceAndIndirectsRecursive(SpecF &result, DivaThread &t,
                                                         const ImportanceNode &vertex) const
{
    // The camera tree's stack follows the walk, so that the shadow rays of direct lighting and
    // connections start in the media the path is in at each vertex, the surfaces skipped on
    // the way to it included.
    walkWithNestedState(t.paths.camera, vertex, *m_setup.scene->scene,
                        [&](const ImportanceNode &v) { evaluateCameraVertex(result, t, v); });
}

// Inline where the camera walks call it: most vertices are surfaces that take a light sample
// and nothing else, which is then the call's last step (no frame for the other kinds).
[[gnu::always_inline]] inline bool DivaTracer::collectAtVertex(SpecF &result, DivaThread &t,
                                                               const ImportanceNode &v) const
{
    if (v.kind == VertexKind::Surface && !(v.flags & VertexFlag::LocalEnvironment) &&
        (!m_photons || m_nothingToGather) && !m_setup.parameters.uniqueUnion &&
        diva::withinDepthLimit(int64_t(v.depth) + 1, m_setup.parameters.maxPathDepth)) {
        if (m_plainLightSamples)
            plainLightSample(result, t, v);
        else
            directLighting(result, t, v);
        return false;
    }
    return collectAtOtherVertex(result, t, v);
}

namespace {

void FusedEvaluation::visit(const ImportanceNode &v)
{
    m_tracer.collectAtVertex(radiance, m_thread, v);
}

} // namespace

namespace {

// Whether camera vertex v, not the camera's first, is reached from the camera's first vertex by
// delta events and scatterings at a medium's points between them, so that no edge of the camera
// path before v has a connection at both ends: with a camera that takes no light paths, the
// photons at v of a path that only light tracing makes on the light side (CausticRecord's
// hiddenOnly) are then its only strategy. The first vertex's own event may be any: no
// connection joins it to the camera.
bool seenByDeltaEventsAlone(const ImportanceNode &v)
{
    // Whether the event at the vertex after p, on the way from the camera to v, can end a
    // connection: v's own is the photons' lobe, which can.
    bool after = true;
    for (const NodeTree *x = &v;;) {
        const NodeBranch &arriving = x->incoming.origin();
        const NodeTree *p = arriving.parent;
        if (!p)
            return false;
        if (isAperture(p))
            return x != &v;
        const bool at = connectable(arriving.smoothness);
        if (at && after)
            return false;
        after = at;
        x = p;
    }
}

} // namespace

bool DivaTracer::collectAtOtherVertex(SpecF &result, DivaThread &t, const ImportanceNode &v) const
{
    if (v.kind == VertexKind::Subordinate || v.kind == VertexKind::Invisible ||
        v.kind == VertexKind::Ended)
        return false;
    const DivaParameters &parameters = m_setup.parameters;
    const int32_t d = v.depth;
    const bool environment =
        (v.flags & VertexFlag::LocalEnvironment) ||
        ((v.flags & VertexFlag::Escaped) && v.kind == VertexKind::Emitter && !emitterOf(v));
    if (environment) {
        if (!diva::uniqueUnionAccepts(parameters.uniqueUnion, d, 0,
                                      parameters.depthImportanceContribution,
                                      parameters.depthRadianceContribution))
            return false;
        SpecF out;
        const uint32_t type = v.incoming.illumination();
        const Atmosphere *atmosphere = m_setup.atmospheres[type];
        if (atmosphere) {
            const float2 film{t.rasterPosition.x * m_rasterToUnit.x,
                              t.rasterPosition.y * m_rasterToUnit.y};
            atmosphere->onComputeImpactRadiance(out, v.incoming.direction, impactOf(v), film,
                                                EnumTypeIllumination(type));
        }
        multiply(out, v.throughput);
        t.depthStatistic = std::min(t.depthStatistic, uint32_t(d));
        addScaled(result, out, 1.0f);
        return false;
    }
    if (v.kind == VertexKind::Emitter) {
        SpecF out;
        if (emitterHit(out, t, v))
            addScaled(result, out, 1.0f);
        return false;
    }
    if (diva::withinDepthLimit(int64_t(d) + 1, parameters.maxPathDepth) &&
        (!parameters.uniqueUnion ||
         diva::uniqueUnionAccepts(parameters.uniqueUnion, d, 1,
                                  parameters.depthImportanceContribution,
                                  parameters.depthRadianceContribution))) {
        // Without photons nothing is gathered, and the light sample adds to the sum itself.
        if (!m_photons || m_nothingToGather) {
            directLighting(result, t, v);
            return false;
        }
        // The vertex's light sample and photons are summed before they join the path's sum.
        SpecF out;
        directLighting(out, t, v);
        SpecF caustic;
        const bool gathered = gatherCaustics(caustic, t, v, Gather::Caustic);
        // A camera that takes no light paths leaves what a hidden light sends to the surface
        // it sees to these photons alone: light tracing would have joined it.
        if (gathered)
            addScaled(out, caustic, 1.0f);
        else if (!m_joinsCamera && isAperture(predecessor(v)) &&
                 gatherCaustics(caustic, t, v, Gather::HiddenLight))
            addScaled(out, caustic, 1.0f);
        // So does it what such a surface sends on to the camera by delta events (a wall that
        // the fog in a glass ball lights, seen through the ball): light tracing joined the
        // surface at their end to the camera, and no edge of the path has a connection at
        // both ends. (Gathered at the camera's first vertex alone, that light was lost: the
        // lower half of a room under a point light, with a fog-filled glass ball in it, read
        // 0.9 % dark through a thick lens.)
        if (!m_joinsCamera && !m_hiddenLightPhotons && !isAperture(predecessor(v)) &&
            seenByDeltaEventsAlone(v) && gatherCaustics(caustic, t, v, Gather::HiddenOnly))
            addScaled(out, caustic, 1.0f);
        addScaled(result, out, 1.0f);
        return gathered;
    }
    return false;
}

bool DivaTracer::emitterHit(SpecF &out, DivaThread &t, const ImportanceNode &v) const
{
    out = SpecF();
    const DivaParameters &parameters = m_setup.parameters;
    const NodeTree *u = predecessor(v);
    if (!u || !diva::uniqueUnionAccepts(parameters.uniqueUnion, v.depth, 0,
                                        parameters.depthImportanceContribution,
                                        parameters.depthRadianceContribution))
        return false;
    const NodeTree *uu = predecessor(*u);
    // Light that leaves a medium's scattering point through the surface bounding it reaches
    // that point by its light sample, whose shadow ray crosses the surface where it does not
    // refract; a mode that samples no light has only the hit to carry it. A hit from a
    // scattering point itself is weighed against that point's light sample, wherever its path
    // scattered before.
    if (m_directWeight != StrategyWeight::Zero && !isAperture(u) && leftToMediumPoint(*u, uu))
        return false;
    EmitterHitSettings settings;
    settings.bouncesDiffuse = float(m_setup.subpaths.bouncesDiffuse);
    settings.bouncesSpecular = float(m_setup.subpaths.bouncesSpecular);
    settings.film = {t.rasterPosition.x * m_rasterToUnit.x, t.rasterPosition.y * m_rasterToUnit.y};
    settings.sourceScale = &inverseResponse(t);
    // Light reached through a scattering medium is the light samples' where they are taken;
    // pure path tracing takes none, and none is taken for it at the camera, at a chromatic
    // medium's points or by a delta event in any mode: there the hit carries it. Light paths,
    // which join no scattering point to the camera, leave the light such a point seen by the
    // camera scatters once to the hit alone.
    const NodeBranch &B = v.incoming.origin();
    settings.throughScattering =
        m_mode == DivaMode::PurePathTracing || isAperture(u) ||
        (m_mode == DivaMode::PathTracingDirect && (B.flags & BranchFlag::Mirrored)) ||
        !lightSampleTakes(*u, B.smoothness, crossesSurface(*u, B));
    if (!evaluateEmitterHit(out, v, *m_tracer, settings, [&] { return emitterHitWeight(t, v); }))
        return false;
    auto *block = static_cast<guiding::BlockRecord *>(u->tileRecord);
    if (block && v.instance && v.instance->emitterIndex != InvalidId)
        block->markSeen(isAperture(predecessor(*u)) ? 0 : 1, v.instance->emitterIndex);
    t.depthStatistic = std::min(t.depthStatistic, uint32_t(v.depth));
    return true;
}

bool DivaTracer::gatherCaustics(SpecF &out, DivaThread &t, const ImportanceNode &v,
                                Gather gather) const
{
    out = SpecF();
    const CausticPhotons *photons = m_photons;
    const bool hiddenOnly = gather != Gather::Caustic;
    // The photons of hidden lights are the only strategy of their paths, wherever the camera
    // path meets them and whatever lobe it leaves by.
    const bool hidden = m_hiddenLightPhotons || hiddenOnly;
    if (!photons || v.isMedium() || !v.material || !v.context)
        return false;
    if (!hidden && (!(v.flags & (VertexFlag::SmoothReflection | VertexFlag::SmoothRefraction)) ||
                    v.material->lowestSmoothness > 0.55f))
        return false;
    if (hidden && v.material->lowestSmoothness > DeltaSmoothness)
        return false;
    if (photons->payloads.count == 0)
        return true;
    const uint2 origin = m_setup.scene->camera->sensor.regionStart;
    const float r = photons->radiusAt(int64_t(t.rasterPosition.x) - int64_t(origin.x),
                                      int64_t(t.rasterPosition.y) - int64_t(origin.y));
    photons->grid.findNearestsInDisc(t.photonIndices, v.position, v.facingNormal, r);
    if (t.photonIndices.count == 0)
        return true;
    const double3 normal = toDouble(v.context->frame.normal);
    const double3 facing = toDouble(v.facingNormal);
    MaterialEvaluate lobes;
    SpecF total;
    const SubpathSettings &settings = m_setup.subpaths;
    const bool bounceLimited = settings.bouncesDiffuse != 256 || settings.bouncesSpecular != 256;
    for (uint64_t i = 0; i < t.photonIndices.count; ++i) {
        const CausticPhotons::Payload &photon = photons->payloads[t.photonIndices[i]];
        if (gather == Gather::HiddenOnly ? !photon.hiddenOnly
            : hiddenOnly                 ? !photon.hiddenLight
                                         : photon.hiddenOnly && !hidden)
            continue;
        // The path's counts: the camera's events before v, the rough event at v that the
        // lobes below evaluate, and the light's before the photon's vertex. No other strategy
        // takes the paths the photons carry, so past the limits they are faded here or
        // nowhere (they were not: with limits of 2, a ceiling lit by a glass ball's caustic
        // seen in the ball came out 30 % bright).
        ControlBounces counters = v.incoming.bounces;
        counters.rough += photon.bounces.rough;
        counters.smooth += photon.bounces.smooth;
        float fade = 1.0f;
        if (bounceLimited && !hidden) {
            counters.update(0.0f);
            fade = bounceFadeOf(counters);
            if (!(fade > 0.0f))
                continue;
        }
        const double3 direction{photon.direction[0], photon.direction[1], photon.direction[2]};
        const double cosine = std::fabs(dot(normal, direction));
        if (!(cosine > 1e-9))
            continue;
        lobes.count = 0;
        lobes.radiancePath = false;
        lobes.restricted = false;
        // Shaded as the vertex's own samples and direct light shade it.
        lobes.nearSpecularPath = std::fabs(v.smoothnessProduct) >= 0.93f;
        v.material->onEvaluate(lobes, direction, facing, *v.context);
        SpecF f;
        for (uint32_t k = 0; k < lobes.count; ++k) {
            const BsdfContribution &lobe = lobes.contributions[k];
            // Smoother events at v stay with the camera paths, which keep their weight for
            // them: counting them here as well would count their light twice.
            if (!(lobe.pdf >= 1e-6) || (!hidden && lobe.smoothness > 0.55f))
                continue;
            float lobeFade = 1.0f;
            if (bounceLimited && hidden) {
                ControlBounces withLobe = counters;
                withLobe.update(lobe.smoothness);
                lobeFade = bounceFadeOf(withLobe);
                if (!(lobeFade > 0.0f))
                    continue;
            }
            addScaled(f, lobe.weight, float(lobe.pdf / cosine) * lobeFade);
        }
        for (uint32_t k = 0; k < tracedWavelengthCount; ++k)
            total[k] += photon.throughput[k] * f[k] * fade;
    }
    double density = 1.0 / (double(r) * double(r) * 3.1415927 * double(photons->paths));
    if (hidden)
        density *= double(photons->onlyStrategyWeight());
    for (uint32_t k = 0; k < tracedWavelengthCount; ++k)
        out[k] = float(double(total[k]) * density) * v.throughput[k];
    return true;
}

namespace {

// Whether the light tracer makes a caustic record at light vertex v.
bool makesCausticRecord(const NodeTree &v)
{
    return !v.isMedium() && v.material && v.smoothnessProduct >= 0.85f &&
           v.material->lowestSmoothness <= 0.55f;
}

} // namespace

const NodeTree &withLightBack(const NodeTree &l)
{
    if (l.backFormed)
        return l;
    l.backFormed = true;
    l.backUnshadowed = false;
    l.photonRecord = nullptr;
    l.photonNext = nullptr;
    l.photonRecordEvent = 0.0f;
    l.photonNextEvent = 0.0f;
    // The walks back stop at the emitter vertex (the first, which they never read).
    if (l.depth <= 1)
        return l;
    const bool unshadowed = !l.isMedium() && !castsShadows(l);
    const NodeBranch &arriving = l.incoming.origin();
    const NodeTree *u = arriving.parent;
    if (u && u->depth > 1) {
        const NodeTree &r = withLightBack(*u);
        l.backUnshadowed = unshadowed || r.backUnshadowed;
        if (const NodeTree *P = r.photonRecord) {
            l.photonRecord = P;
            if (P == u) {
                l.photonNext = &l;
                l.photonRecordEvent = arriving.smoothness;
            } else if (r.photonNext == u) {
                l.photonNext = u;
                l.photonRecordEvent = r.photonRecordEvent;
                l.photonNextEvent = arriving.smoothness;
            } else {
                l.photonNext = r.photonNext;
                l.photonRecordEvent = r.photonRecordEvent;
                l.photonNextEvent = r.photonNextEvent;
            }
            return l;
        }
    } else {
        l.backUnshadowed = unshadowed;
    }
    if (makesCausticRecord(l))
        l.photonRecord = &l;
    return l;
}

bool DivaTracer::carriedByPhotons(const RadianceNode &l, float s, const ImportanceNode *c,
                                  float sc) const
{
    if (!m_photons)
        return false;
    const int32_t cameraVertices = c ? c->depth : 1;
    // Back from l: the lowest light vertex P that a caustic record is made at, the smoothness
    // of the event leaving P towards the camera, and the vertex Q after P with its event.
    const NodeTree &record = withLightBack(l);
    const NodeTree *P = record.photonRecord;
    if (!P)
        return false;
    const NodeTree *Q = record.photonNext;
    float eventP = record.photonRecordEvent, eventQ = record.photonNextEvent;
    if (P == &l) {
        // The camera vertex c joined to P is the one the camera reaches P from, by the event
        // sc; light tracing joins P to the aperture, which sees it directly.
        if (!c || isAperture(c))
            return false;
        eventP = s;
        Q = c;
        eventQ = sc;
    } else if (Q == &l) {
        eventQ = s;
    }
    if (Q->isMedium() || eventP > 0.55f || !(std::fabs(eventQ) > 0.73f))
        return false;
    // The camera gathers at P only below the depth limit.
    const int64_t depthOfP = int64_t(cameraVertices) + (l.depth - P->depth) + 1;
    return depthOfP < int64_t(m_setup.parameters.maxPathDepth);
}

float DivaTracer::emitterHitWeight(DivaThread &t, const ImportanceNode &v) const
{
    const NodeTree *u = predecessor(v);
    if (isAperture(u))
        return 1.0f;
    if (m_hitWeight == StrategyWeight::One)
        return 1.0f;
    const NodeBranch &B = v.incoming.origin();
    // A glossy sample that the shading normal bent below the surface and u mirrored back
    // carries light that no light sample at u evaluates (it sees u's lobes unmirrored): direct
    // lighting alone has only the hit for it. Weighted 0 there, the mapped sphere lost that
    // light (11-32 % dark).
    if (m_mode == DivaMode::PathTracingDirect && (B.flags & BranchFlag::Mirrored))
        return 1.0f;
    // Direct lighting alone leaves to the hit what no light sample at u takes: the light a
    // point in a chromatic medium scatters (it samples no emitter), the light a mirror or
    // smooth glass sends on (no light sample evaluates a delta event) and that of the narrow
    // lobes of polished surfaces. Weighted 0, the light a diffuse surface receives by way of
    // them was lost.
    if (m_mode == DivaMode::PathTracingDirect &&
        !lightSampleTakes(*u, B.smoothness, crossesSurface(*u, B)) &&
        hitsFind(v.instance, true))
        return 1.0f;
    const TracingScene &scene = *m_setup.scene;
    // Asked as u's light sample takes it. (Asked from behind where the walk of a subsurface
    // ball leaves it towards the light, the density was 0, the hit got no weight and the
    // light sample only its share: the ball near a light came out 7-15 % dark.)
    const double pDL = pdfEmitterAreaSampleDL(scene, *u, impactOf(v), v.position,
                                              lightSampleBackSide(*u, B.direction),
                                              emitterMask(*u));
    // A part of a light that its sampling table leaves out (the image dome's cells darker than
    // its mean) is neither sampled by direct lighting nor a start of light paths, which draw
    // from the same table: the camera path is the only strategy that finds it, in every mode.
    if (pDL < 0.0)
        return 1.0f;
    // A glossy refraction that u mirrored back goes on below the surface: no light sample
    // evaluates that (appendMirroredLobes takes reflections), and the hit alone carries it.
    const bool mirrored = B.flags & BranchFlag::Mirrored;
    if (mirrored && !(B.flags & BranchFlag::Reflection) && m_hitWeight != StrategyWeight::Zero)
        return 1.0f;
    // A mirrored reflection's path is the camera side's alone: its light sample is the only
    // other strategy (directLighting).
    const bool full = m_mode == DivaMode::Bidirectional && !mirrored;
    switch (m_hitWeight) {
    case StrategyWeight::Zero:
        return 0.0f;
    case StrategyWeight::One:
        return 1.0f;
    case StrategyWeight::Uniform: {
        // The hit shares the path with u's light sample where that evaluates u's event (not
        // past a mirror or smooth glass, whose light only the hit finds), and bidirectionally
        // with the splits of the camera path before u that can make it.
        const int32_t strategies = uniformHitStrategies(v, full, m_joinsCamera);
        return 1.0f / float(strategies);
    }
    case StrategyWeight::PowerHeuristic:
        break;
    }
    if (pDL < 1e-64)
        return 0.0f;
    const PdfAreaProduct numerator = v.pdfArea.squared();
    PdfAreaProduct others;
    if (lightSampleCovers(*u, B.smoothness)) {
        PdfAreaProduct dl = u->pdfArea;
        dl *= pDL;
        others += dl.squared();
    }
    if (full) {
        const Emitter &emitter = *emitterOf(v);
        const TangentFrame frame = emitterFrame(v);
        const double pE =
            emitter.onTracePdf(toLocal(frame, mul(B.direction, -1.0)), v.position, frame);
        if (pE < 1e-6)
            return 0.0f;
        PdfAreaProduct p{1.0, 0};
        p *= pE * lightStartDensity(v, scene.emitterCount) * B.cosine *
             v.inverseDistanceSquared;
        // A light path that made this path's vertices in a medium chose its lanes there by
        // the emission it carried.
        SpecF emitted;
        const bool inMedium = v.incoming.flags & BranchFlag::InMedium;
        if (inMedium) {
            const float area = v.instance ? v.instance->totalArea : 0.0f;
            emitter.onImpactRadiance(
                emitted, *v.context, mul(v.incoming.direction, -1.0), impactOf(v), area,
                {t.rasterPosition.x * m_rasterToUnit.x, t.rasterPosition.y * m_rasterToUnit.y},
                EnumTypeIllumination(v.incoming.illumination()));
        }
        // Its flights towards u pass the stretches of the segment, each in its medium.
        if (inMedium)
            p *= segmentFlightBack(emitted, v, u->isMedium());
        // The light path reaches u straight from the emitter, whose sample counts no
        // smoothness in the light tracer's product.
        others += computeMisRemainingRadiance(inMedium ? &emitted : nullptr, *u, B, p,
                                              diva::FirstVertexBounces,
                                              diva::FirstVertexSmoothness);
    }
    return diva::powerHeuristic(numerator, others);
}

inline DivaTracer::LightSampleTerms DivaTracer::lightSampleTerms(const DivaThread &t,
                                                                 const ImportanceNode &v,
                                                                 const EmitterSample &es) const
{
    LightSampleTerms terms;
    // Vertices whose shading frame was bent, that cast no shadows or lie on geometry of
    // infinite extent are not reached by light paths: two strategies only.
    const TracingScene &scene = *m_setup.scene;
    terms.twoStrategy =
        m_mode == DivaMode::PathTracingMis ||
        (!v.isMedium() &&
         ((v.context && (v.context->flags & MaterialFlag::NormalBent)) || !castsShadows(v) ||
          (v.instance && scene.infinitelyDistant(v.instance->intersector))));
    terms.area = es.hasArea;
    terms.g = t.connection.inverseLengthSquared;
    terms.cosE = std::fabs(t.connection.cosineTo);
    terms.light = es.surface.pdf;
    terms.geometry = terms.cosE * terms.g / terms.light;
    return terms;
}

// Both strategies make v by the same camera subpath: the density of that subpath is a factor
// of both and cancels, and what is left (the light sample's area density against the density
// of the lobe's continuation reaching the same point) needs no extended range.
inline float DivaTracer::twoStrategyWeight(const ImportanceNode &v, const BsdfContribution &lobe,
                                           const LightSampleTerms &terms, double hitFlight)
{
    if (!(terms.light > 0.0))
        return 0.0f;
    if (!terms.area)
        return 1.0f;
    const float sp = combineSmoothness(v.smoothnessProduct, lobe.smoothness);
    const double q = continuationAt(v, lobe.weight, uint32_t(v.depth), sp, false);
    const double r = lobe.pdf * q * hitFlight * terms.geometry;
    const double w = 1.0 / (1.0 + r * r);
    return w > 0.0 ? float(w) : 0.0f;
}

// The uniform share of a light sample weighed against its lobe's hit alone: none where no path
// hits the light (a point light, a spot light of radius 0) or the hit's last stretch scatters,
// which leaves the light to the sample. (Half of it was lost there.)
inline float DivaTracer::uniformTwoStrategyWeight(const LightSampleTerms &terms, double hitFlight)
{
    return terms.area && hitFlight > 0.0 ? 0.5f : 1.0f;
}

double DivaTracer::lightHitFlight(const DivaThread &t, const ImportanceNode &v,
                                  const BsdfContribution &lobe,
                                  const LightSampleTerms &terms) const
{
    if (!terms.crossed)
        return 1.0;
    return continuationFlight(lightStretches(t.paths.camera, t.connection, terms.crossed, v, lobe),
                              v.throughput, lobe.weight);
}

double DivaTracer::continuationFlight(const ConnectionStretches &stretches,
                                      const SpecF &throughput, const SpecF &lobeWeight)
{
    if (!stretches.scatters())
        return 1.0;
    if (stretches.medium(stretches.count() - 1).sigmaS)
        return 0.0;
    // The lanes a camera continuation would choose its flights by.
    SpecF lanes = throughput;
    multiply(lanes, lobeWeight);
    return connectionFlight(lanes, stretches, true, false);
}

inline bool DivaTracer::drawLightSample(DivaThread &t, const ImportanceNode &v,
                                        const guiding::BlockRecord *block, uint32_t family) const
{
    return t.connection.lightSampleDL(*m_setup.scene, t.directSample, v.dlRandom[0],
                                      {v.dlRandom[1], v.dlRandom[2]}, v,
                                      block ? m_setup.guiding->activeMask(*block, family) : ~0ull);
}

bool DivaTracer::lightSampleTakes(const NodeTree &u, float s, bool through) const
{
    if (!lightSampleCovers(u, s))
        return false;
    if (m_mode != DivaMode::PathTracingDirect || u.isMedium())
        return true;
    if (std::fabs(s) > NearSpecularSmoothness)
        return false;
    // Refracting out of a denser medium, a glossy lobe's value grows without bound towards
    // the critical angle (the refraction's Jacobian), where a light sample seldom lands: its
    // rare huge values left the image dark for thousands of samples (light leaving a fog in
    // rough glass, 3 to 14 % dark). The continuation samples that lobe with a bounded weight.
    return !(through && std::fabs(s) > GlossySmoothness && leavesDenserMedium(u));
}

inline double DivaTracer::lightSampleCaustic(const DivaThread &t, const ImportanceNode &v,
                                             float s) const
{
    if (!(s > 0.55f))
        return 1.0;
    // The light a smooth event at v takes from the light sample may be a caustic that the
    // photons gathered further up the camera path already carry.
    if (m_photons && !m_hiddenLightPhotons && photonsCoverCameraPath(v, s))
        return 0.0;
    if (m_setup.subpaths.caustics == EnumCausticMode::DirectIndirect)
        return 1.0;
    const TreeConnection &connection = t.connection;
    const EmitterSample &es = t.directSample;
    CausticState state;
    state.total = connection.length;
    state.factor = diva::causticRamp(s);
    state.code = CausticState::SmoothChain;
    const double area = es.instance ? es.instance->totalArea : 0.0;
    return m_tracer->computeWeightResumingCausticPath(state, v, area * connection.cosineTo,
                                                      EnumCausticMode::DirectIndirect);
}

inline bool DivaTracer::walkLightSample(DivaThread &t, const ImportanceNode &v,
                                        LightSampleTerms &terms, bool &flightFree) const
{
    if (!t.connection.checkVisibility(t.visibility, *m_setup.scene->scene, &t.paths.camera))
        return false;
    terms.crossed = &t.visibility;
    // A shadow ray that crossed no surface and leaves v on the side its path arrived from runs
    // in that one medium, whatever the lobe: a medium that does not scatter holds no flight.
    const NestedBranch &arrived = v.incoming.medium();
    flightFree = t.visibility.segmentCount == 0 &&
                 (v.isMedium() || t.connection.cosineFrom >= 0.0) &&
                 !(arrived.sigmaT && arrived.sigmaS);
    return true;
}

inline void DivaTracer::countLightTry(DivaThread &t, guiding::BlockRecord *block, uint32_t family,
                                      const EmitterSample &es) const
{
    if (block && es.emitterIndex < guiding::MaxBlockLights &&
        !t.tries.count(uint64_t(block - m_setup.guiding->blocks.data), family, es.emitterIndex))
        block->countTry(family, es.emitterIndex);
}

[[gnu::always_inline]] inline void
DivaTracer::addLightSample(SpecF &result, DivaThread &t, const ImportanceNode &v,
                           guiding::BlockRecord *block, uint32_t family, const SpecF &sum,
                           const SpecF &radiance, float scale, const SpecF &transmittance,
                           double geometry) const
{
    const EmitterSample &es = t.directSample;
    // One pass over the lanes, each lane's factors in the order they always had (a clear
    // shadow ray's is 1): the same values as a pass per factor.
    const float f = float(geometry);
    // Formed in a record of its own, which the sum cannot alias, then added.
    SpecF value;
    for (uint32_t k = 0; k < tracedWavelengthCount; ++k)
        value[k] = sum[k] * v.throughput[k] * (radiance[k] * scale) * f * transmittance[k];
    for (uint32_t k = 0; k < tracedWavelengthCount; ++k)
        result[k] += value[k];
    if (block && es.emitterIndex != InvalidId)
        block->markSeen(family, es.emitterIndex);
    t.depthStatistic = std::min(t.depthStatistic, uint32_t(v.depth));
}

void DivaTracer::lightSampleEmission(SpecF &Le, const EmitterSample &es,
                                     const double3 &towards) const
{
    const Emitter &emitter = *es.emitter;
    // Most emitters read no channels: they get shared zeros rather than 16 cleared per call.
    static const float2 s_noUvs[16];
    const float2 *uvs = s_noUvs;
    ScratchArray<float2, 16> channels;
    // Whether an emitter reads channels is settled when it is prepared: without any that do
    // (asked at set-up) none is asked per sample.
    if (m_emittersReadChannels && emitter.onRadianceRequireChannelsUV() && es.instance &&
        es.instance->intersector) {
        std::fill_n(channels.data(), 16, float2{});
        es.instance->intersector->onComputeUVs(channels.data(), es.surface.normal, es.surface.uv,
                                               es.surface.element);
        uvs = channels.data();
    }
    if (emitter.areaRadiance)
        static_cast<const EmitterArea &>(emitter).traceRadiance(Le, es, towards, uvs);
    else
        emitter.onTraceRadiance(Le, es, mul(towards, -1.0), uvs);
}

// The lobe's weight, or on the back side of a surface its copy in absorbed with what the
// connection's first stretch absorbs off the shadow ray (absorbOffShadowRay).
inline const SpecF &DivaTracer::lobeThroughShadowRay(SpecF &absorbed, const DivaThread &t,
                                                     const ImportanceNode &v,
                                                     const BsdfContribution &lobe,
                                                     const LightSampleTerms &terms, bool backSide)
{
    if (!backSide)
        return lobe.weight;
    absorbed = lobe.weight;
    return absorbOffShadowRay(absorbed, t.paths.camera, t.connection, terms.crossed, v, lobe)
               ? absorbed
               : lobe.weight;
}

bool DivaTracer::directLighting(SpecF &result, DivaThread &t, const ImportanceNode &v) const
{
    // The mode gives light samples no weight: nothing they would compute could be used.
    if (m_directWeight == StrategyWeight::Zero)
        return false;
    if (!litDirectly(v))
        return false;
    if (!v.isMedium() && (!v.material || !v.context))
        return false;
    const TracingScene &scene = *m_setup.scene;
    // The thread's record is rewritten whole by the sample: no clearing per vertex.
    EmitterSample &es = t.directSample;
    TreeConnection &connection = t.connection;
    // The guiding block's family is read for the light choice and again for the counts: the
    // calls between would make the compiler find the predecessor twice.
    auto *block = static_cast<guiding::BlockRecord *>(v.tileRecord);
    const uint32_t family = isAperture(predecessor(v)) ? 0 : 1;
    if (!drawLightSample(t, v, block, family))
        return false;
    // The connection evaluates no phase function: a point in a medium scatters the light
    // sample by its own lobe, which the camera path samples there and its hits on emitters are
    // weighted against.
    if (v.isMedium())
        evaluatePhase(connection.fromEvaluation, v, connection.direction);
    const MaterialEvaluate &lobes = connection.fromEvaluation;

    const Emitter &emitter = *es.emitter;
    SpecF Le;
    const auto emission = [&] { lightSampleEmission(Le, es, connection.direction); };
    // Only the full weight of a path in a medium reads the emission (the lanes its light path
    // would have chosen); everywhere else it is looked up once the shadow ray has reached the
    // light: for a sun it is a sky and a solar disc for eight lanes.
    const bool emissionFirst = m_directWeight == StrategyWeight::PowerHeuristic &&
                               (v.incoming.flags & BranchFlag::InMedium);
    if (emissionFirst) {
        // Elsewhere a sample without a usable lobe ends in the loop below, before any lookup.
        bool any = false;
        for (uint32_t i = 0; i < lobes.count; ++i)
            any = any || lobes.contributions[i].pdf >= 1e-6;
        if (!any)
            return false;
        emission();
    }
    LightSampleTerms terms =
        m_directWeight == StrategyWeight::One ? LightSampleTerms() : lightSampleTerms(t, v, es);
    // Weighed against the strategies that make the same path, a sample passes the free flights
    // of the media its shadow ray crosses: the ray is walked first for them, and so is a ray
    // leaving a surface through it, whose first stretch the lobes absorb by up to the first
    // surface it crosses. It is walked when the first lobe comes to its weight: a vertex whose
    // lobes all end before (a mirror's, a clear glass's) casts no ray.
    const bool backSide = !v.isMedium() && connection.cosineFrom < 0.0;
    const bool shadowed = v.isMedium() || castsShadows(v);
    const bool walkedFirst =
        shadowed && (m_directWeight == StrategyWeight::PowerHeuristic || backSide);
    bool walked = false;
    bool visible = true;
    // Whether no lobe's continuation could sample a free flight on the connection, so that
    // every lobe's flight factor is 1 without asking (lightHitFlight).
    bool flightFree = false;

    const SubpathSettings &settings = m_setup.subpaths;
    const bool directAlone = m_mode == DivaMode::PathTracingDirect && !v.isMedium();
    const bool bounceLimited = settings.bouncesDiffuse != 256 || settings.bouncesSpecular != 256;
    SpecF absorbed;
    // A record of its own, which the lobes' values cannot alias: its lanes go in pairs of four.
    SpecF sum;
    uint32_t counted = 0;
    for (uint32_t i = 0; i < lobes.count; ++i) {
        const BsdfContribution &lobe = lobes.contributions[i];
        if (!(lobe.pdf >= 1e-6))
            continue;
        const float s = lobe.smoothness;
        // The hit carries this lobe's light (lightSampleTakes), where one can: no path hits a
        // light without an area (a point light, a spot light of radius 0), and the light
        // sample is the only strategy for it. (Left to the hits, the light leaving a fog
        // through glossy glass towards such a light was lost: 38-57 % dark.)
        if (directAlone && hitsFind(es.instance, es.hasArea) && !lightSampleTakes(v, s, backSide))
            continue;
        float fade = 1.0f;
        if (bounceLimited) {
            ControlBounces counters = v.incoming.bounces;
            counters.update(s);
            fade = bounceFadeOf(counters);
            if (fade <= 0.0f)
                continue;
        }
        if (emitter.emitterFlags & EmitterFlag::DiffuseSpecularFilter)
            fade *= diva::receptionFactor(s, emitter.diffuseFraction, emitter.specularFraction);
        const double caustic = lightSampleCaustic(t, v, s);
        if (walkedFirst && !walked) {
            walked = true;
            visible = walkLightSample(t, v, terms, flightFree);
        }
        const double hitFlight =
            terms.crossed && !flightFree ? lightHitFlight(t, v, lobe, terms) : 1.0;
        // The two-strategy weight inline: it is the one of the path tracing mode. A mirrored
        // sample's path is the camera side's alone (its branch is marked): no light path makes
        // it, and its hit is weighed against this sample only.
        const bool twoStrategy = terms.twoStrategy || i >= connection.firstMirrored;
        const float w = m_directWeight == StrategyWeight::One ? 1.0f
                        : twoStrategy && m_directWeight == StrategyWeight::PowerHeuristic
                            ? twoStrategyWeight(v, lobe, terms, hitFlight)
                        : twoStrategy && m_directWeight == StrategyWeight::Uniform
                            ? uniformTwoStrategyWeight(terms, hitFlight)
                            : directLightingWeight(t, v, es, lobe, Le, terms, hitFlight);
        if (w < 1e-9f)
            continue;
        addScaled(sum, lobeThroughShadowRay(absorbed, t, v, lobe, terms, backSide),
                  float(lobe.pdf * caustic * double(fade) * double(w)));
        ++counted;
    }
    if (counted == 0)
        return false;

    countLightTry(t, block, family, es);
    const SpecF *transmittance = &s_clearPath;
    if (shadowed) {
        if (walked ? !visible
                   : !connection.checkVisibility(t.visibility, *scene.scene, &t.paths.camera))
            return false;
        transmittance = &t.visibility.transmittance;
    }
    if (!emissionFirst)
        emission();
    if (emitter.emitterFlags & EmitterFlag::SourceColor)
        multiply(sum, inverseResponse(t));
    addLightSample(result, t, v, block, family, sum, Le, 1.0f, *transmittance,
                   std::fabs(connection.cosineTo) * connection.inverseLengthSquared /
                       es.surface.pdf);
    return true;
}

bool DivaTracer::plainLightSample(SpecF &result, DivaThread &t, const ImportanceNode &v) const
{
    // The media a path in a scattering medium passes weigh its lobes, and a vertex without
    // shadows casts no ray: the general path knows both.
    if (v.isMedium() || (v.incoming.flags & BranchFlag::InMedium) || !castsShadows(v))
        return directLighting(result, t, v);
    if (!v.material || !v.context)
        return false;
    const EmitterSample &es = t.directSample;
    const TreeConnection &connection = t.connection;
    auto *block = static_cast<guiding::BlockRecord *>(v.tileRecord);
    const uint32_t family = isAperture(predecessor(v)) ? 0 : 1;
    if (!drawLightSample(t, v, block, family))
        return false;
    const MaterialEvaluate &lobes = connection.fromEvaluation;
    LightSampleTerms terms = lightSampleTerms(t, v, es);
    bool walked = false;
    bool visible = true;
    bool flightFree = false;
    const bool backSide = connection.cosineFrom < 0.0;
    SpecF absorbed;
    SpecF sum;
    uint32_t counted = 0;
    for (uint32_t i = 0; i < lobes.count; ++i) {
        const BsdfContribution &lobe = lobes.contributions[i];
        if (!(lobe.pdf >= 1e-6))
            continue;
        const float s = lobe.smoothness;
        const double caustic = lightSampleCaustic(t, v, s);
        // The shadow ray is walked at the first lobe that comes to its weight, as the general
        // path walks it: the surfaces it crosses give the flights of the lobes' hits.
        if (!walked) {
            walked = true;
            visible = walkLightSample(t, v, terms, flightFree);
        }
        const double hitFlight =
            terms.crossed && !flightFree ? lightHitFlight(t, v, lobe, terms) : 1.0;
        const float w = twoStrategyWeight(v, lobe, terms, hitFlight);
        if (w < 1e-9f)
            continue;
        // No fade: x * 1.0 is x.
        addScaled(sum, lobeThroughShadowRay(absorbed, t, v, lobe, terms, backSide),
                  float(lobe.pdf * caustic * double(w)));
        ++counted;
    }
    if (counted == 0)
        return false;
    countLightTry(t, block, family, es);
    if (!visible)
        return false;
    // Area lights of one constant colour without a projector (EmitterArea::traceRadiance) are
    // read lane by lane where they are used; others fill a record (times 1, which is exact).
    const Emitter &emitter = *es.emitter;
    if (m_constantAreaLights) {
        // The unit is read here, the area's reciprocal from the list (an emitter's unit may
        // change between renders of one list, its instance's area may not).
        const float p =
            emitter.emitterFlags & EmitterFlag::WholeLightUnit ? es.wholeLightScale : 1.0f;
        addLightSample(result, t, v, block, family, sum,
                       static_cast<const EmitterArea &>(emitter).radiance, p,
                       t.visibility.transmittance, terms.geometry);
    } else {
        SpecF Le;
        lightSampleEmission(Le, es, connection.direction);
        addLightSample(result, t, v, block, family, sum, Le, 1.0f, t.visibility.transmittance,
                       terms.geometry);
    }
    return true;
}

float DivaTracer::directLightingWeight(DivaThread &t, const ImportanceNode &v,
                                       const EmitterSample &es, const BsdfContribution &lobe,
                                       const SpecF &emitted, const LightSampleTerms &terms,
                                       double hitFlight) const
{
    if (m_directWeight == StrategyWeight::Zero)
        return 0.0f;
    if (m_directWeight == StrategyWeight::One)
        return 1.0f;
    if (m_directWeight == StrategyWeight::Uniform) {
        if (terms.twoStrategy)
            return uniformTwoStrategyWeight(terms, hitFlight);
        // The sample, the hit that continues by this lobe where it can, and the splits of the
        // camera path that can make it.
        const int32_t strategies = uniformLightSampleStrategies(
            v, lobe.smoothness, terms.area && hitFlight > 0.0, m_joinsCamera);
        return 1.0f / float(strategies);
    }
    if (terms.twoStrategy)
        return twoStrategyWeight(v, lobe, terms, hitFlight);

    const TracingScene &scene = *m_setup.scene;
    const TreeConnection &connection = t.connection;
    const double g = terms.g;
    const double cosE = terms.cosE;
    // The camera path that continues by this lobe and hits the emitter point.
    const bool area = terms.area;
    const double cosV = std::fabs(connection.cosineFrom);
    PdfAreaProduct numerator = v.pdfArea;
    numerator *= es.surface.pdf;
    numerator = numerator.squared();
    PdfAreaProduct others;
    if (area) {
        const float sp = combineSmoothness(v.smoothnessProduct, lobe.smoothness);
        const double q = continuationAt(v, lobe.weight, uint32_t(v.depth), sp, false);
        PdfAreaProduct hit = v.pdfArea;
        hit *= lobe.pdf * q * g * cosE * hitFlight;
        others += hit.squared();
    }
    const Emitter &emitter = *es.emitter;
    const TangentFrame frame = TangentFrame::fromNormal(es.surface.normal);
    double pE = emitter.onTracePdf(toLocal(frame, mul(connection.direction, -1.0)),
                                   es.surface.position, frame);
    if (pE < 1e-6)
        return 0.0f;
    const guiding::Manager *manager = m_setup.guiding;
    if (manager && m_setup.guidingIndices && es.emitterIndex < scene.emitterCount) {
        const int32_t index = m_setup.guidingIndices[es.emitterIndex];
        if (index >= 0 && uint64_t(index) < manager->emitters.count &&
            manager->emitters[uint64_t(index)].enabled && scene.scene) {
            const double3 c = scene.scene->boundsCentre;
            const double3 w = normalize(sub(c, es.surface.position));
            const TangentFrame tangents = TangentFrame::fromNormal(toFloat(w));
            pE *= guiding::guidedEmissionFactor(
                manager->emitters[uint64_t(index)].cdf, c, scene.scene->boundsRadius,
                es.surface.position, v.position, toDouble(tangents.tangent),
                toDouble(tangents.bitangent));
        }
    }
    double pL = es.instance && es.instance->intersector
                    ? es.instance->intersector->onComputePdfAreaSample(es.surface.element,
                                                                       *es.instance) /
                          double(scene.emitterCount)
                    : 0.0;
    NodeBranch b = lobeBranch(lobe);
    SpecF spectral = emitted;
    const bool inMedium = v.incoming.flags & BranchFlag::InMedium;
    // The light path to v passes the free flights of the media on the connection.
    double flight = 1.0;
    if (terms.crossed) {
        const ConnectionStretches stretches =
            lightStretches(t.paths.camera, connection, terms.crossed, v, lobe);
        if (stretches.scatters()) {
            SpecF lanes = inMedium ? emitted : unitSpectrum();
            flight = connectionFlight(lanes, stretches, false, v.isMedium());
            if (inMedium)
                spectral = lanes;
        }
    }
    PdfAreaProduct p1{1.0, 0};
    p1 *= pE * g * cosV * pL * flight;
    // As the light tracer counts it, the emitter's sample adds no smoothness to the light
    // path that reaches v.
    others += computeMisRemainingRadiance(inMedium ? &spectral : nullptr, v, b, p1,
                                          diva::FirstVertexBounces, diva::FirstVertexSmoothness);
    return diva::powerHeuristic(numerator, others);
}

void DivaTracer::computeCausticsDirectRadiiPerThread(ImageFloat &radii, DivaThread &t,
                                                    uint32_t first, uint32_t last) const
{
    const TracingScene &scene = *m_setup.scene;
    if (!scene.camera || !scene.scene)
        return;
    const Camera &camera = *scene.camera;
    const Sensor &sensor = camera.sensor;
    const uint2 origin = sensor.regionStart, size = sensor.regionSize;
    if (sensor.resolution.x == 0 || sensor.resolution.y == 0)
        return;
    // Half the pixel pitch on the film, seen from the lens.
    const float pitch = 0.5f * std::max(sensor.fittedFilmSize.x / float(sensor.resolution.x),
                                        sensor.fittedFilmSize.y / float(sensor.resolution.y));
    const float angle = std::atan(std::atan(pitch / camera.onGetFocalLength()));
    const Scene &world = *scene.scene;
    const double limit = world.boundsRadius * 1.001;
    ImportanceTree &tree = t.paths.camera;
    const uint64_t seed = (m_setup.samples ? m_setup.samples->seed : 0u) | 2ull << 32;
    for (uint64_t y = first; y <= last; ++y) {
        for (uint64_t x = origin.x; x < uint64_t(origin.x) + size.x; ++x) {
            // The threads take rows as they come free: a pixel's draws are keyed by the pixel,
            // so that its radius does not depend on which thread measured it.
            const Rng key = keyedRng(seed, y * sensor.resolution.x + x, 0);
            t.random.state = key.state;
            t.random.inc = key.inc;
            MaterialContext::_staticIndexWavelength = int32_t(t.random.uniformUint() & 7u);
            tree.reset();
            ImportanceNode &aperture = tree.take(nullptr, 1);
            const double lensX = t.random.uniformRandomDouble();
            const double lensY = t.random.uniformRandomDouble();
            if (aperture.depth != 1 ||
                !aperture.generateOnCamera(t.paths.branch, tree, camera,
                                           {float(x) + 0.5f, float(y) + 0.5f}, {lensX, lensY}))
                continue;
            const ImportanceNode *v =
                qx::vantu::traceImportance(scene, tree, aperture, t.random, t.paths.branch);
            if (!v || v->depth < 0 || !v->instance || !v->material ||
                (v->flags & VertexFlag::Escaped))
                continue;
            if (limit > 0.0 && length(sub(v->position, world.boundsCentre)) > limit)
                continue;
            const float distance = float(v->distance);
            if (!(distance < 3.4028235e38f))
                continue;
            const Material &material = *v->material;
            const float k = (material.scatteringKinds & ScatteringKind::Transmission) &&
                                    material.highestSmoothness > 0.75f
                                ? 1.75f
                                : 0.5f;
            const uint64_t rx = x - origin.x, ry = y - origin.y;
            if (ry < radii.height && rx < radii.width)
                radii.data[ry * radii.width + rx] = std::max(angle * distance * k, 1e-7f);
        }
    }
}

} // namespace qx::vantu

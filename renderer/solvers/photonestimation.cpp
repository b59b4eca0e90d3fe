// The photon-mapping solver's workers: their creation and seeding, the radius pre-pass, one
// step of camera samples and light paths, and the photon store the next step merges with.
#include "renderer/solvers/photonmapping.h"

#include "foundation/logging.h"
#include "renderer/cameras/camera.h"
#include "renderer/core/colorconversion.h"
#include "renderer/core/numeric.h"
#include "renderer/environment/atmosphere.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/vectormath.h"
#include "renderer/solvers/divaloop.h"
#include "renderer/solvers/subpathtracing.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>

namespace qx::vantu::rudevova {

using namespace vecmath;

namespace {

// Photons a worker has room for before its buffer grows, per camera sample of a step.
constexpr uint64_t PhotonsPerPath = 4;

// The kinds of draw whose generators are keyed apart: a path's own draws, the draws of its
// sequence past the Halton dimensions, and a radius pixel's.
constexpr uint64_t PathDraws = 0;
constexpr uint64_t SequenceDraws = 1;
constexpr uint64_t RadiusDraws = 2;

// The published PCG32 seeding (pcg32_srandom_r) of a plain generator.
void seedPcg(StandardRandomManager &rm, uint64_t initState, uint64_t sequence)
{
    rm.inc = 2 * uint64_t(uint32_t(sequence)) + 1;
    rm.state = (rm.inc + initState) * 0x5851F42D4C957F2Dull + rm.inc;
}

} // namespace

float continuationEstimate(const SpecF &w)
{
    float m = w[0];
    for (uint32_t i = 1; i < tracedWavelengthCount; ++i)
        m = std::max(m, w[i]);
    const float r = m > 0.0f ? std::pow(m, 0.65f) : 0.0f;
    return std::min(1.0f, std::max(1e-4f, r));
}

void misArrive(MisTriple &m, double t, double c, bool counting)
{
    if (!(std::fabs(c) > 1e-12) || counting)
        return;
    const double c2 = c * c;
    const double t2 = t * t;
    m.dVCM = m.dVCM * (t2 * t2) / c2;
    m.dVC /= c2;
    m.dVM /= c2;
}

void misLeave(MisTriple &m, double p, double q, double reverseContinuation, float s, double cosine,
              double b, bool counting)
{
    if (std::fabs(s) > DeltaSmoothness) {
        const double c2 = misPower(cosine, counting);
        m.dVCM = 0.0;
        m.dVC *= c2;
        m.dVM *= c2;
        return;
    }
    const double bp = b * p;
    const double k = misPower(std::fabs(cosine) / bp, counting);
    const double e = misPower(reverseContinuation * q, counting);
    m.dVC = k * (m.dVCM + e * m.dVC);
    m.dVM = k * (1.0 + e * m.dVM);
    m.dVCM = misPower(1.0 / bp, counting);
}

void Rudevova::setUpTracing()
{
    tracing = TracingScene();
    tracing.scene = renderScene;
    tracing.camera = camera;
    if (!lights.gather(renderScene, tracing))
        logError("Insufficient memory: could not allocate the emitter list.");
    findLightStarts();
}

void Rudevova::findLightStarts()
{
    // Light paths from an emitter inside a dielectric start in that one's medium. The record
    // holds what the medium reads for the wavelengths of the moment, so it is read again after
    // each update of them: read once before the first, it held no attenuation, and a light
    // inside an absorbing or foggy ball sent its photons out unattenuated (three times too
    // bright behind a transmittance of 0.3).
    lightStartMedia.clear();
    if (renderScene && tracing.emitters) {
        lightStartMedia.resize(tracing.emitterCount);
        for (uint64_t e = 0; e < tracing.emitterCount; ++e)
            lightStartMedia[e] = findLightStartMedia(*renderScene, tracing.emitters[e]);
    }
}

bool Rudevova::createWorkers(unsigned count, uint64_t t)
{
    pool.free();
    if (!pool.create(count))
        return false;
    const Sensor *sensor = camera ? &camera->sensor : nullptr;
    const uint2 origin = sensor ? sensor->regionStart : uint2{};
    const uint2 size = sensor ? sensor->regionSize : uint2{};
    const uint32_t paths = size.x * size.y / std::max(count, 1u);
    pathSeed = t;
    std::mt19937_64 twister(7 * t + 458963296556395ull);
    const uint64_t r = twister();
    bool ok = true;
    for (Index i = 0; i < count; ++i) {
        RudevovaThread &w = pool.worker(i);
        const uint64_t k = uint64_t(i) + 1;
        ok = ok && w.importanceTree.create(RudevovaThread::TreeCapacity) &&
             w.radianceTree.create(RudevovaThread::TreeCapacity) &&
             w.cameraTriples.create(RudevovaThread::TreeCapacity) &&
             w.lightTriples.create(RudevovaThread::TreeCapacity) &&
             w.visibilityPath.create(RudevovaThread::TreeCapacity, NestedBranch());
        // Room for the photons of a typical step, so that tracing seldom grows the buffer.
        w.photonBuffer.free();
        if (ok && paths > 0 && w.photonBuffer.create(uint64_t(paths) * PhotonsPerPath))
            w.photonBuffer.count = 0;
        w.importanceTree.apertureMaterial.onUpdateWavelengths(colorConversion);
        w.pixelWindow[0] = origin.x;
        w.pixelWindow[1] = origin.y;
        w.pixelWindow[2] = origin.x + size.x - 1;
        w.pixelWindow[3] = origin.y + size.y - 1;
        w.pathSampler.haltonFaure.initialize();
        w.pathSampler.haltonFaure.initializeLong(t, k, r, {2, 3, 8, 9, 4, 5, 6, 7});
        w.pathSampler.seed(t, count + k);
        w.pathSampler.mode = 1;
        seedPcg(w.pathRandom, t, 2 * uint64_t(count) + k);
        w.photonsFound = 0;
        w.densityEstimates = 0;
        w.samplesDone = 0;
        w.droppedSamples = 0;
    }
    return ok;
}

float Rudevova::radiusAt(uint2 regionPixel) const
{
    if (regionPixel.x >= radiusImage.width || regionPixel.y >= radiusImage.height)
        return 1e-7f;
    const float start =
        radiusImage.data[uint64_t(regionPixel.y) * radiusImage.width + regionPixel.x];
    return std::max(float(double(start) * radiusSchedule.scale()), 1e-7f);
}

uint32_t Rudevova::computeDirectRadiiPerThread(ImageFloat &radii, Index worker,
                                               uint32_t firstRow, uint32_t lastRow)
{
    if (firstRow > lastRow || worker >= pool.workerCount() || !camera || !tracing.scene)
        return 0;
    const Sensor &sensor = camera->sensor;
    const uint2 origin = sensor.regionStart;
    // A band never runs past the region (and so past the radius image): with one worker the
    // band of the first worker would otherwise end one row below it.
    const uint32_t height = std::min(sensor.regionSize.y, radii.height);
    const uint32_t width = std::min(sensor.regionSize.x, radii.width);
    if (height == 0 || width == 0)
        return 0;
    const uint32_t first = std::max(firstRow, origin.y);
    const uint32_t last = std::min(lastRow, origin.y + height - 1);
    if (first > last)
        return 0;

    RudevovaThread &t = pool.worker(worker);
    const float2 film = camera->onGetSensorSize();
    const uint2 resolution = sensor.resolution;
    const float s = 0.5f * std::max(resolution.x ? film.x / float(resolution.x) : 0.0f,
                                    resolution.y ? film.y / float(resolution.y) : 0.0f);
    const double focal = double(camera->onGetFocalLength());
    const double angle = focal > 0.0 ? std::atan(std::atan(double(s) / focal)) : 0.0;
    const Scene &scene = *tracing.scene;
    for (uint32_t y = first; y <= last; ++y) {
        for (uint32_t x = origin.x; x < origin.x + width; ++x) {
            // The bands follow the worker count: a pixel's draws are keyed by the pixel.
            const Rng key = keyedRng(pathSeed, uint64_t(y) * resolution.x + x, RadiusDraws);
            t.pathRandom.state = key.state;
            t.pathRandom.inc = key.inc;
            MaterialContext::_staticIndexWavelength = int32_t(t.pathRandom.uniformUint() & 7u);
            ImportanceTree &tree = t.importanceTree;
            tree.reset();
            const double lensX = t.pathRandom.uniformDouble();
            const double2 lens{lensX, t.pathRandom.uniformDouble()};
            ImportanceNode &aperture = tree.take(nullptr, 1);
            float &radius = radii.data[uint64_t(y - origin.y) * radii.width + (x - origin.x)];
            if (aperture.depth != 1 ||
                !aperture.generateOnCamera(t.nodeBranch, tree, *camera,
                                           {float(x) + 0.5f, float(y) + 0.5f}, lens))
                continue;
            const ImportanceNode *v =
                qx::vantu::traceImportance(tracing, tree, aperture, t.pathRandom, t.nodeBranch);
            if (!v || (v->flags & VertexFlag::Escaped) || !v->instance || !v->material)
                continue;
            if (length(sub(v->position, scene.boundsCentre)) > scene.boundsRadius)
                continue;
            const Material &m = *v->material;
            const bool smooth = (m.scatteringKinds & ScatteringKind::Transmission) &&
                                m.highestSmoothness > 0.75f;
            radius = std::max(float(angle * v->distance * (smooth ? 0.5 : 1.75)), 1e-6f);
        }
    }
    return last - first + 1;
}

bool Rudevova::computeRadii()
{
    for (uint64_t i = 0; i < radiusImage.count; ++i)
        radiusImage.data[i] = 0.0f;
    const uint2 origin = camera->sensor.regionStart;
    const uint32_t h = std::min(camera->sensor.regionSize.y, radiusImage.height);
    for (Index i = 0; i < pool.workerCount(); ++i) {
        const diva::RowRange band = diva::radiiBand(origin.y, h, pool.workerCount(), i);
        pool.worker(i).bandFirst = band.first;
        pool.worker(i).bandLast = band.last;
    }
    const bool ok = runJob(Job::RadiusPrepass, true);
    radiusSchedule.restart();
    maxRadius = 1.1754944e-38f;
    for (uint64_t i = 0; i < radiusImage.count; ++i)
        maxRadius = std::max(maxRadius, radiusImage.data[i]);
    return ok;
}

void Rudevova::shrinkRadii(uint32_t n)
{
    radiusSchedule.shrink(n);
    float largest = 0.0f;
    for (uint64_t i = 0; i < radiusImage.count; ++i)
        largest = std::max(largest, radiusImage.data[i]);
    maxRadius = std::max(float(double(largest) * radiusSchedule.scale()), 1.1754944e-38f);
}

bool Rudevova::estimateStep(bool first, bool keepPhotons)
{
    stepIterations = iterations.load();
    if (!first && photonWavelengthSet != wavelengthSet)
        ++stepsOnOtherWavelengths;
    storePhotons = keepPhotons;
    const bool ok = runJob(Job::Estimate, first);
    storePhotons = true;
    photonWavelengthSet = wavelengthSet;
    uint64_t samples = 0;
    for (Index i = 0; i < pool.workerCount(); ++i) {
        samples += pool.worker(i).samplesDone;
        pool.worker(i).samplesDone = 0;
    }
    totalSamples += samples;
    gatherPhotons();
    return ok;
}

void Rudevova::gatherPhotons()
{
    photonGrid.free();
    photonPositions.free();
    photonRecords.free();
    photonGrid.setSource(nullptr, 0);
    uint64_t total = 0;
    for (Index i = 0; i < pool.workerCount(); ++i) {
        RudevovaThread &w = pool.worker(i);
        if (w.photonsLost) {
            logError("Insufficient memory: the photons of worker %u were dropped.", i);
            w.photonBuffer.count = 0;
            w.photonsLost = false;
        }
        total += w.photonBuffer.count;
    }
    // The grid counts its points in 32 bits.
    total = std::min<uint64_t>(total, UINT32_MAX);
    bool stored = total > 0;
    if (stored && !(photonPositions.create(total) && photonRecords.create(total))) {
        logError("Insufficient memory: could not allocate the photon map of %llu photons.",
                 static_cast<unsigned long long>(total));
        photonPositions.free();
        photonRecords.free();
        stored = false;
    }
    uint64_t next = 0;
    for (Index i = 0; i < pool.workerCount(); ++i) {
        Vector<Photon> &buffer = pool.worker(i).photonBuffer;
        for (uint64_t j = 0; stored && j < buffer.count && next < total; ++j, ++next) {
            photonPositions[next] = buffer[j].position;
            photonRecords[next] = buffer[j].payload;
        }
        // The storage stays for the next step.
        buffer.count = 0;
    }
    if (!stored)
        return;
    photonGrid.setSource(photonPositions.data, uint32_t(total));
    photonGrid.create(true, maxRadius);
}

bool Rudevova::startLightPath(RudevovaThread &t) const
{
    RadianceTree &tree = t.radianceTree;
    tree.reset();
    tree.startOutside = nullptr;
    const double d0 = t.pathRandom.uniformDouble();
    const double d1 = t.pathRandom.uniformDouble();
    const double d2 = t.pathRandom.uniformDouble();
    const uint64_t V = tracing.emitterCount;
    if (V == 0 || !tracing.emitters)
        return false;
    // A draw of exactly 1 would pick the entry past the list.
    const uint64_t e = std::min(uint64_t(d0 * double(V)), V - 1);
    EmitterSample &es = t.lightEmitter;
    es = tracing.emitters[e];
    if (!es.instance || !es.instance->intersector || !es.emitter ||
        !es.instance->intersector->onGenerateAreaSample(es.surface, *es.instance,
                                                        d0 * double(V) - double(e), {d1, d2}))
        return false;
    es.surface.pdf /= double(V);
    const double d3 = t.pathRandom.uniformDouble();
    const double d4 = t.pathRandom.uniformDouble();
    RadianceNode &root = tree.take(nullptr, 1);
    double3 point;
    if (root.depth != 1 ||
        !root.generateOnEmitter(t.nodeBranch, point, t.materialSample, es, {d3, d4}, 1.0) ||
        std::fabs(t.materialSample.pdf) < 1e-20)
        return false;
    const double density = t.materialSample.pdf * es.surface.pdf;
    MisTriple light;
    light.dVCM = power(1.0 / density);
    if (!es.instance->intersector->onIsAreaZero()) {
        const double c = dot(toDouble(root.geometricNormal), t.materialSample.direction) / density;
        light.dVC = power(c);
    }
    t.lightTriples[0] = light;
    if (e < lightStartMedia.size() && lightStartMedia[e])
        startInLightStartMedia(tree, t.nodeBranch, t.lightOutside, *lightStartMedia[e]);
    traceRadiance(t, root, light, &point);
    return root.childCount > 0;
}

void Rudevova::estimate(Index worker, bool first, bool lightPathsOff, uint32_t count)
{
    if (worker >= pool.workerCount() || !camera)
        return;
    RudevovaThread &t = pool.worker(worker);
    if (t.importanceTree.capacity() == 0 || t.cameraTriples.count < RudevovaThread::TreeCapacity ||
        t.lightTriples.count < RudevovaThread::TreeCapacity)
        return;
    t.pathSampler.mode = 1;
    const uint32_t N = stepIterations;
    const uint32_t paths = lightPathCount(), firstPath = firstPathOf(worker);
    const uint32_t x0 = t.pixelWindow[0], y0 = t.pixelWindow[1];
    const uint32_t x1 = t.pixelWindow[2], y1 = t.pixelWindow[3];
    const double lightPaths = double(paths);
    for (uint32_t k = 0; k < count; ++k) {
        HaltonFaureManager &halton = t.pathSampler.haltonFaure;
        halton.sampleIndex = N * paths + firstPath + k;
        halton.dimension = 0;
        // The step's paths are shared out by worker count: the generators restart at the
        // path's own key, so that path i is the same on any number of workers.
        const Rng key = keyedRng(pathSeed, halton.sampleIndex, PathDraws);
        t.pathRandom.state = key.state;
        t.pathRandom.inc = key.inc;
        halton.restartGenerator(keyedRng(pathSeed, halton.sampleIndex, SequenceDraws));
        const double u = t.pathSampler.uniformDouble();
        const double v = t.pathSampler.uniformDouble();
        const double fx = u * double(x1 - x0 + 1) + double(x0);
        const double fy = v * double(y1 - y0 + 1) + double(y0);
        const uint32_t px = uint32_t(fx), py = uint32_t(fy);
        t.samplePixel = {px, py};
        t.regionPixel = {px - x0, py - y0};
        t.filmPosition = {Numeric::pixelPosition(px, float(fx - double(px))),
                          Numeric::pixelPosition(py, float(fy - double(py)))};
        MaterialContext::_staticIndexWavelength = int32_t(t.pathRandom.uniformUint() & 7u);
        t.mergeRadius = radiusAt(t.regionPixel);
        t.eta = lightPaths * M_PI * double(t.mergeRadius) * double(t.mergeRadius);

        ImportanceTree &tree = t.importanceTree;
        tree.reset();
        const double lensX = t.pathSampler.uniformDouble();
        const double2 lens{lensX, t.pathSampler.uniformDouble()};
        ImportanceNode &aperture = tree.take(nullptr, 1);
        if (aperture.depth != 1 ||
            !aperture.generateOnCamera(t.nodeBranch, tree, *camera, t.filmPosition, lens))
            continue;
        t.apertureWeight = tree.inverseCameraResponse(aperture, *camera);
        const double p = tree.apertureSample.pdf;
        // A camera that takes no light paths leaves light tracing out of every weight.
        const bool joinsCamera = camera->onTakesLightPaths();
        MisTriple cameraStart;
        cameraStart.dVCM = joinsCamera ? power(1.0 / p) : 0.0;
        t.cameraTriples[0] = cameraStart;
        if (!first)
            traceImportance(t, aperture, cameraStart);

        t.hasLightPath = !lightPathsOff && startLightPath(t);
        if (first)
            continue;
        const RadianceTree &light = t.radianceTree;
        // Shadow rays to the lens walk from the camera, and the camera path's evaluation
        // follows it from there: both start outside every dielectric, not in the ones the
        // camera path was traced into. (The splats were walked with the stack as the path's
        // last branch had left it: after a branch that ended at a light inside a ball, a
        // splat seen through the ball took its surface for the way out and crossed its glass
        // unattenuated, and the floor seen through an absorbing ball of the air's index came
        // out a quarter to three times bright.)
        resetNestedState(tree);
        if (t.hasLightPath && joinsCamera)
            addContributionsRadianceTreeRecursive(t, light.at(light.at(0).children[0]),
                                                  aperture.position);
        SpecF s;
        if (aperture.childCount == 1)
            evaluateImportanceAndIndirectsRecursive(s, t, tree.at(aperture.children[0]));
        accumulate(t, s);
    }
}

float3 Rudevova::toXyz(const SpecF &value) const
{
    float3 xyz;
    for (uint32_t k = 0; k < tracedWavelengthCount; ++k) {
        xyz.x += value[k] * colorConversion.cmfAtWavelength[k].x;
        xyz.y += value[k] * colorConversion.cmfAtWavelength[k].y;
        xyz.z += value[k] * colorConversion.cmfAtWavelength[k].z;
    }
    return xyz;
}

void Rudevova::accumulate(RudevovaThread &t, const SpecF &value) const
{
    VsiBuffers &buffers = const_cast<VsiBuffers &>(vsi.buffers);
    const uint32_t width = camera->sensor.resolution.x;
    Vector2d<uint32_t> &counts = buffers.production.sampleCounts;
    const uint64_t cell = uint64_t(t.samplePixel.y) * width + t.samplePixel.x;
    if (cell >= counts.count)
        return;
    bool finite = true;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        finite = finite && std::isfinite(value[i]);
    if (finite) {
        // Samples of other workers land in the same pixels at the same time.
        diva::splat(buffers.newProduction, width, t.filmPosition.x, t.filmPosition.y,
                    toXyz(value));
    } else {
        ++t.droppedSamples;
    }
    std::atomic_ref<uint32_t>(counts.data[cell]).fetch_add(1, std::memory_order_relaxed);
    ++t.samplesDone;
}

} // namespace qx::vantu::rudevova

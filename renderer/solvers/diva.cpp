#include "renderer/solvers/diva.h"

#include "foundation/logging.h"
#include "foundation/os.h"
#include "renderer/cameras/camera.h"
#include "renderer/environment/atmosphere.h"
#include "renderer/materials/emitter.h"
#include "renderer/scene/scene.h"
#include "renderer/solvers/divaloop.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <system_error>
#include <thread>
#include <vector>

namespace qx::vantu {

const char *const s_divaFloatingPointError =
    "A floating point error has occurred. This means the scene contains some context that Vantu "
    "has not handled properly. Please save the scene right away as a .VSZ archive and send it "
    "to the support team, so that the problem can be inspected and fixed or worked around.";

Diva::Diva(vantu_sdk::Node pass) : Solver(std::move(pass)), pool(*this)
{
    overlapLevelImages = true;
}

Diva::~Diva()
{
    joinScramble();
    joinRenderThread();
    pool.free();
}

DivaTracer::Setup Diva::tracerSetup() const
{
    DivaTracer::Setup setup;
    setup.scene = &tracing;
    setup.conversion = &colorConversion;
    for (uint32_t i = 0; i < 4; ++i)
        setup.atmospheres[i] = lights.atmospheres[i];
    setup.guidingIndices = guidingIndices.empty() ? nullptr : guidingIndices.data;
    setup.buffers = const_cast<VsiBuffers *>(&vsi.buffers);
    setup.guiding = const_cast<guiding::Manager *>(&guiding);
    setup.samples = const_cast<LdsSystemDiva2 *>(&samples);
    setup.parameters = divaParameters;
    setup.subpaths.maxPathDepth = divaParameters.maxPathDepth;
    setup.subpaths.bouncesDiffuse = parameters.bouncesDiffuse;
    setup.subpaths.bouncesSpecular = parameters.bouncesSpecular;
    setup.subpaths.caustics = EnumCausticMode(parameters.caustics);
    setup.photons = &caustics;
    setup.subpaths.causticsComplexity = parameters.causticsComplexity;
    setup.subpaths.guideDirectLighting = (guiding.flags & guiding::Flag::FirstFamily) != 0;
    setup.directionalGuiding = parameters.directionalGuiding;
    return setup;
}

void Diva::joinScramble()
{
    if (m_scramble.joinable())
        m_scramble.join();
}

void Diva::onCreate()
{
    joinScramble();
    const uint2 resolution = camera ? camera->sensor.resolution : uint2{};
    // The sampler's scramble is a shuffle of one entry per pixel, the longest step of a start
    // (4-7 ms at 512 x 512), and nothing reads it before onStart: it is made beside the
    // workers' creation, which only keeps the sampler's address.
    const auto scramble = [this, seed = uint32_t(iHost), resolution] {
        samples.create(seed, resolution.x, resolution.y);
    };
    try {
        m_scramble = std::thread(scramble);
    } catch (const std::system_error &) {
        scramble();
    }

    // The render scene as the tracer reads it.
    tracing = TracingScene();
    tracing.scene = renderScene;
    tracing.camera = camera;
    guidingIndices.free();
    lights.gather(renderScene, tracing);
    const Vector<EmitterSample> &emitterList = lights.emitterList;
    uint32_t guided = 0;
    if (renderScene && !emitterList.empty() && guidingIndices.create(emitterList.count)) {
        const Vector<EmitterEntry> &entries = renderScene->emitters;
        for (uint64_t i = 0; i < emitterList.count; ++i) {
            // Directional lights are the guided emitters: their emission covers the disk of
            // the scene's bounding sphere.
            const bool guidable = entries[i].flags & EmitterEntry::Directional;
            guidingIndices[i] = guidable ? int32_t(guided++) : -1;
        }
    }

    diva::GuidingSetup setup;
    setup.resolution = resolution;
    setup.emitterCount = uint32_t(emitterList.count);
    setup.guidedEmitterCount = guided;
    setup.directionalGuiding = parameters.directionalGuiding;
    setup.lightPaths = divaParameters.tracesLightPaths();
    setup.rrGuiding = parameters.rrGuiding;
    setup.dlGuiding = parameters.dlGuiding;
    setup.daGuiding = parameters.daGuiding;
    diva::setUpGuiding(guiding, setup);
}

void Diva::onCreateThreads(unsigned count)
{
    pool.free();
    if (!pool.create(std::max(count, 1u)))
        return;
    pool.setManagerTimeout(100);
    tracer.setUp(tracerSetup());
    guiding.threadData.create(pool.workerCount());
    guiding.threadTries.create(pool.workerCount());
    for (uint32_t i = 0; i < pool.workerCount(); ++i) {
        DivaThread &worker = pool.worker(i);
        if (!tracer.createWorker(worker, i, uint32_t(iHost)))
            logError("Insufficient memory: could not allocate the path storage of worker %u.", i);
        worker.paths.camera.apertureMaterial.onUpdateWavelengths(colorConversion);
        if (i < guiding.threadData.count)
            guiding.threadData[i] = &worker.grids;
        if (i < guiding.threadTries.count)
            guiding.threadTries[i] = &worker.tries;
        // Workers have no rows of their own: every pool run hands out chunks of its pixels.
        worker.homeOriginX = worker.homeOriginY = 0;
        worker.homeWidth = worker.homeHeight = 0;
        worker.seedJob(0, 0);
    }
}

void Diva::onStart()
{
    joinScramble();
    notifyStart();
    if (resumed || createBuffers()) {
        startRenderThread([this] { render(); });
        return;
    }
    logError("Insufficient memory: could not allocate VSI buffers.");
    startRenderThread([this] {
        pool.free();
        endRender();
    });
}

void Diva::onStartThread(Thread &thread)
{
    auto &worker = static_cast<DivaThread &>(thread);
    const uint2 resolution = camera->sensor.resolution;
    // The job in hand (part of another worker's chunk after a split), then chunk after chunk.
    for (;;) {
        const bool empty = int32_t(worker.rectEnd.x) <= int32_t(worker.rectStart.x) ||
                           int32_t(worker.rectEnd.y) <= int32_t(worker.rectStart.y);
        while (!empty && uint32_t(worker.numPasses) > 0) {
            pool.onSplitJobIfRequested(worker);
            const uint32_t x = uint32_t(int32_t(worker.cursor.x));
            const uint32_t y = uint32_t(int32_t(worker.cursor.y));
            // Chunks cover the render region only: pixels outside it keep their counts.
            if (x < resolution.x && y < resolution.y)
                tracer.renderPixel(worker, x, y);
            if (!worker.advance())
                break;
        }
        uint2 start;
        uint32_t width = 0;
        if (!chunks.next(start, width))
            return;
        worker.setJob(int32_t(start.x), int32_t(start.y), width, 1, iterations.load(),
                      passesPerIteration);
    }
}

bool Diva::computeCausticsDirectRadii()
{
    const Sensor &sensor = camera->sensor;
    if (!caustics.createRadii(sensor.regionSize.x, sensor.regionSize.y)) {
        logError("Insufficient memory: could not allocate the caustic radius image.");
        return true;
    }
    updateSceneWavelengths(0.49999994f);
    const bool developer = os::devMode();
    if (developer)
        logInfo("-- Preprocessing Radii... ");
    const std::clock_t start = std::clock();
    // One thread per worker, with that worker's paths and generator; the threads take the rows
    // one at a time, so that rows the scene makes costly do not hold up one thread's band.
    const uint32_t n = std::min(pool.workerCount(), sensor.regionSize.y);
    chunks.reset(sensor.regionStart, sensor.regionSize, sensor.regionSize.x);
    std::vector<std::thread> threads;
    bool started = true;
    // With the workers' stack: their paths evaluate the scene's chains of nodes as deep.
    const ThreadLauncher launch = defaultThreadLauncher();
    for (uint32_t i = 0; i < n && started; ++i) {
        DivaThread &worker = pool.worker(i);
        try {
            threads.push_back(launch([this, &worker] {
                uint2 start;
                uint32_t width = 0;
                while (chunks.next(start, width))
                    tracer.computeCausticsDirectRadiiPerThread(caustics.radii, worker, start.y,
                                                               start.y);
            }));
        } catch (const std::system_error &error) {
            logError("Could not start a thread of the caustic radius pass: %s.", error.what());
            started = false;
        }
    }
    for (std::thread &thread : threads)
        thread.join();
    caustics.updateMaxRadius();
    if (developer)
        logInfo("-- Preprocess Radii done in %f s", double(std::clock() - start) * 1e-6);
    return started;
}

void Diva::collectCaustics()
{
    uint64_t lightPaths = 0;
    for (uint32_t i = 0; i < pool.workerCount(); ++i) {
        lightPaths += pool.worker(i).lightPaths;
        pool.worker(i).lightPaths = 0;
    }
    std::vector<DivaThread *> workers;
    for (uint32_t i = 0; i < pool.workerCount(); ++i)
        workers.push_back(&pool.worker(i));
    if (!caustics.collect(workers.data(), uint32_t(workers.size()), lightPaths))
        logError("Insufficient memory: could not allocate the caustic photons.");
}

uint64_t Diva::collectSamples()
{
    uint64_t samplesTaken = 0;
    for (uint32_t i = 0; i < pool.workerCount(); ++i) {
        DivaThread &worker = pool.worker(i);
        samplesTaken += worker.samplesDone;
        worker.samplesDone = 0;
    }
    return samplesTaken;
}

void Diva::render()
{
    showProgress();
    // Flush-to-zero and denormals-are-zero; the pool's threads inherit the mode.
    _mm_setcsr(_mm_getcsr() | 0x8040u);

    const Sensor &sensor = camera->sensor;
    VsiBuffers &buffers = vsi.buffers;
    beginAccumulation();
    renderTimer.start();
    passesPerIteration = 1;
    Rng guidingRng{0xea1b84321029ee21ull, 0xb47c73972972b7b7ull};
    const uint64_t regionPixels = uint64_t(sensor.regionSize.x) * sensor.regionSize.y;
    pixelsPerThread = pool.workerCount() ? regionPixels / pool.workerCount() : 0;
    auto ending = [&] {
        return diva::renderEnded(stopRequested.load(), parameters.endingMode,
                                 double(renderTimer.seconds()), parameters.renderSeconds,
                                 totalSamples, regionPixels, parameters.targetIterations);
    };
    bool ended = ending();
    // Caustic photons come from light subpaths; the other modes have none to gather.
    caustics.clear();
    caustics.radii.create(0, 0);
    caustics.maxRadius = 0.0f;
    tracer.setUp(tracerSetup());
    if (divaParameters.mode == DivaMode::LightTracing && !tracer.joinsCamera())
        logWarning("Light tracing cannot reach a thick-lens camera: light paths are never joined "
                   "to it. Rendering with 'bpt' instead.");
    const bool photons = EnumCausticMode(parameters.caustics) != EnumCausticMode::None &&
                         (tracer.mode() == DivaMode::LightTracing ||
                          tracer.mode() == DivaMode::Bidirectional || tracer.hiddenLightPhotons());
    if (photons && !computeCausticsDirectRadii()) {
        failed.store(true);
        showProgress();
        pool.free();
        endRender();
        return;
    }
    float lastProgress = 0.0f;
    // Post-processing waits for the end when the pass is denoised, or when diffraction or
    // bloom spread the per-pixel counts' light.
    const bool deferPostProcess =
        denoiserEnabled() || (!buffers.production.sampleCounts.empty() &&
                              (vsi.camera.diffractionOn || vsi.camera.bloomOn));

    for (uint32_t c = 1;; ) {
        ++c;
        updateSceneWavelengths(diva::wavelengthOffset(c));
        tracer.setUp(tracerSetup());
        // The workers take the run's pixels chunk by chunk; none holds a job before.
        for (uint32_t i = 0; i < pool.workerCount(); ++i)
            pool.worker(i).seedJob(iterations.load(), 0);
        chunks.reset(sensor.regionStart, sensor.regionSize, kChunkWidth);
        if (!ended) {
            const bool ran = pool.runAllThreads(true);
            // The last level image, made meanwhile, reaches the observers before anything
            // this iteration tells them.
            finishLevelImage();
            if (!ran) {
                reportPoolFailure(s_divaFloatingPointError);
                break;
            }
            // Only iterations the pool ran count: an iteration skipped because the render had
            // already ended adds no samples, and counting it would darken a resumed image.
            totalSamples += collectSamples();
            iterations += passesPerIteration;
            if (photons)
                caustics.shrinkRadii(iterations.load());
        }
        if (abortRequested.load() || (stopRequested.load() && interactive.load()))
            break;
        if (photons)
            collectCaustics();
        if (abortRequested.load())
            break;
        ended = ending();
        if (deliverIteration(ended, deferPostProcess, lastProgress))
            break;
        guiding.merge(guidingRng, iterations.load());
    }
    finishLevelImage();
    reportDroppedSamples(pool);
    showProgress();
    pool.free();
    endRender();
}

void Diva::writeVsi()
{
    if (!os::devMode())
        Solver::writeVsi();
}

String Diva::onComputeDevRenderInfoString(bool denoised) const
{
    return divaParameters.devRenderInfo(parameters.renderId, exactLevel(double(iterations.load())),
                                        double(renderTimer.seconds()), denoised);
}

} // namespace qx::vantu

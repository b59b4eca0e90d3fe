/*
 * Renders an image that refines while it is shown: coarse levels sample one pixel per cell and
 * spread its colour, then progressive iterations add one sample per pixel. render drives both
 * pools from the render thread, and their workers come back through onStartThread. A sample runs
 * through prepareImportanceSample and recordSample and ends in accum1x1, from which the display
 * image is generated under imageMutex. Worker i of both pools uses the same path storage, so the
 * two pools must not run at the same time. Failures during setup are kept in m_allocationFailure
 * until onStart reports them.
 */
#include "renderer/solvers/interactive.h"

#include "foundation/devlog.h"
#include "foundation/logging.h"
#include "foundation/number.h"
#include "foundation/parallel.h"
#include "renderer/cameras/camera.h"
#include "renderer/core/numeric.h"
#include "renderer/environment/atmosphere.h"
#include "renderer/materials/emitter.h"
#include "renderer/materials/materialcontext.h"
#include "renderer/scene/scene.h"
#include "renderer/solvers/divaloop.h"
#include "renderer/solvers/ldssystemdiva2.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>

namespace qx::vantu {

namespace {

constexpr uint32_t TreeCapacity = PathTreeCapacity;

// The largest float below 1.
constexpr float BelowOne = 0.99999994f;

// The kinds of pixel sample whose generators are keyed apart (LdsSystem::Sampler::restart).
constexpr uint64_t ProgressiveSamples = 0;
constexpr uint64_t CoarseSamples = 1;

// Compared as signed numbers, so a rectangle whose end lies before its start also counts as empty.
bool emptyJob(const ThreadImage &worker)
{
    return int32_t(worker.rectEnd.x) <= int32_t(worker.rectStart.x) ||
           int32_t(worker.rectEnd.y) <= int32_t(worker.rectStart.y);
}

// The camera's render region; restricted is false for the whole image.
struct Region {
    uint2 origin;
    uint2 size;
    bool restricted = false;

    bool inside(uint32_t x, uint32_t y) const
    {
        // The comparison with origin comes first, so the subtraction cannot wrap, and origin +
        // size, which could overflow, is never formed.
        return x >= origin.x && x - origin.x < size.x && y >= origin.y && y - origin.y < size.y;
    }
};

// A region that covers the whole sensor is not restricted, which lets the progressive loop skip
// the test per pixel.
Region regionOf(const Camera &camera)
{
    const Sensor &sensor = camera.sensor;
    Region r;
    r.origin = sensor.regionStart;
    r.size = sensor.regionSize;
    r.restricted = !(r.origin.x == 0 && r.origin.y == 0 && r.size.x == sensor.resolution.x &&
                     r.size.y == sensor.resolution.y);
    if (!r.restricted) {
        r.origin = {0, 0};
        r.size = sensor.resolution;
    }
    return r;
}

// Frees both pools when the render thread leaves render by any way, so that no worker
// outlives the run whose buffers it writes.
template <class A, class B> struct PoolRelease {
    A &first;
    B &second;
    // finishRender has normally freed both pools already, so free must accept a second call on the
    // same pool.
    ~PoolRelease()
    {
        first.free();
        second.free();
    }
};

} // namespace

// ---- Worker errors --------------------------------------------------------------------------

void VivedErrors::onThreadError(const String &message)
{
    // Workers may report at the same moment, hence the lock. The messages wait here until the
    // render thread takes them.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.push_back(message);
}

ds::Vector<String> VivedErrors::take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ds::Vector<String> out;
    // The swap empties the stored list under the lock, so a message is handed out once and the
    // caller can notify without holding the mutex.
    std::swap(out, m_messages);
    return out;
}

// ---- Construction and parameters ------------------------------------------------------------

Vived::Vived(vantu_sdk::Node pass) : Solver(std::move(pass))
{
    useProductionBuffers = false;
    // The pools' thread callbacks reach the solver through owner, so it is set before a worker can
    // start.
    progressivePool.owner = this;
    coarsePool.owner = this;
    progressivePool.setManagerTimeout(1000);
    coarsePool.setManagerTimeout(1000);
    progressivePool.setErrorObserver(&m_errors);
    coarsePool.setErrorObserver(&m_errors);
    // The render thread works on a run's jobs itself and ends it when they are done: a block
    // image, or an iteration, never waits for a worker that a busy machine has not scheduled.
    progressivePool.setManagerHelps(true);
    coarsePool.setManagerHelps(true);
}

Vived::~Vived()
{
    // The render thread uses the pools and tables: it goes first.
    joinRenderThread();
    progressivePool.free();
    coarsePool.free();
}

bool Vived::onParameter(const SolverParameter &parameter)
{
    const String &name = parameter.name;
    const String &value = parameter.value;
    // Text that does not parse counts as 0, and the result keeps the low 32 bits. For
    // maxPathDepth, "abc" therefore becomes 0 and is then raised to 3.
    const auto decimal = [&value] {
        long long n = 0;
        if (!String::parse(value, n, String::Radix::Dec))
            n = 0;
        return uint32_t(n);
    };
    if (name == "maxPathDepth") {
        maxPathDepth = std::max(decimal(), 3u);
    } else if (name == "disableMis") {
        disableMis = value == "true";
    } else if (name == "usePureRandoms") {
        usePureRandoms = value == "true";
    } else if (name == "uniqueUnion") {
        uniqueUnion = value == "true";
    } else if (name == "depthImportanceContribution") {
        depthImportanceContribution = decimal();
    } else {
        // Tells the caller that the name was not recognised here; recognised names return true
        // even when their value did not parse.
        return false;
    }
    return true;
}

String Vived::onComputeDevRenderInfoString(bool) const
{
    String info = String::format("_VantuId%u", parameters.renderId);
    if (maxPathDepth <= 8)
        info = info + String::format("_depth%u", maxPathDepth);
    if (usePureRandoms)
        info = info + "_purernd";
    const float level = float(exactLevel(double(iterations.load())));
    info = info + "_Level" + formatDouble(double(level), 2);
    return info + String::format("_sec%u", uint32_t(elapsedSeconds()));
}

// Gives out the counts only while their number matches the linear image, so a caller never indexes
// them with another resolution. base is 1 because the counts leave out the coarse sample that
// stays in each pixel.
const uint32_t *Vived::onPixelSampleCounts(uint32_t &base) const
{
    const Vector2d<float3> &linear = vsi.buffers.linearImage;
    if (pixelSampleCounts.count != uint64_t(linear.width) * linear.height)
        return nullptr;
    base = 1;
    return pixelSampleCounts.data;
}

float Vived::wavelengthOffset(uint32_t n)
{
    const uint32_t gray = n ^ (n >> 1);
    return float(reverseBits32(gray)) * 2.3283061589829401e-10f;
}

void Vived::updateWavelengths()
{
    // The counter is raised before use, so the first step of a run is n = 1. render resets it,
    // which makes runs go through the same offsets.
    const uint32_t n = ++m_wavelengthSteps;
    updateSceneWavelengths(wavelengthOffset(n));
}

// Chooses the first coarse level of later runs from recent frame times. Eight times fill the
// window; from the ninth on the oldest is dropped and the last eight must agree before the level
// moves. Fast frames raise it up to 2, slow ones lower it from 2 to 1 but not to 0.
void Vived::FrameHistory::record(float seconds, float fastFrameTime, float slowFrameTime)
{
    if (count < 8) {
        frameTimes[count++] = seconds;
        return;
    }
    // The ranges overlap, so this has to be memmove rather than memcpy.
    std::memmove(frameTimes, frameTimes + 1, 7 * sizeof(float));
    frameTimes[7] = seconds;
    bool allFast = true, allSlow = true;
    for (float t : frameTimes) {
        allFast = allFast && t < fastFrameTime;
        allSlow = allSlow && t > slowFrameTime;
    }
    if (allFast && startLevel <= 1) {
        ++startLevel;
        logDevWarning("Increasing.... %d", int(startLevel));
        // Times measured at the old level say nothing about the new one, so the window is filled
        // afresh before the next change.
        count = 0;
    } else if (allSlow && startLevel >= 2) {
        --startLevel;
        logDevWarning("Decreasing... %d", int(startLevel));
        count = 0;
    }
}

// ---- Start ----------------------------------------------------------------------------------

void Vived::onCreate()
{
    // A failure is stored as text instead of being reported here; onStart checks it, so it must be
    // cleared for a new run.
    m_allocationFailure = String("");
    const uint2 resolution = camera ? camera->sensor.resolution : uint2{};
    tables = LdsSystem::sharedTables(resolution.x, resolution.y);
    if (!tables)
        m_allocationFailure =
            String("Insufficient memory: could not allocate the interactive sampler's tables.");

    // Starts from a fresh object so that nothing of an earlier run remains, and sets scene and
    // camera before gather receives it.
    tracing = TracingScene();
    tracing.scene = renderScene;
    tracing.camera = camera;
    if (!lights.gather(renderScene, tracing))
        m_allocationFailure =
            String("Insufficient memory: could not allocate the interactive emitter list.");
}

// Keeps the storage when the worker count is unchanged, which makes restarts cheap. If one tree or
// visibility buffer cannot be made, the whole set is freed and false is returned.
bool Vived::createPaths(unsigned count)
{
    if (m_paths.count != count) {
        if (!m_paths.create(count))
            return false;
        // Most of a first start's time goes into touching these pages: the process's worker
        // threads touch them at once, one storage at a time each. Threads made for it cost
        // more than the touching on a loaded machine, and one that was not scheduled held up
        // the start.
        std::atomic<bool> ok{true};
        runInParallel(count, [this, &ok](uint64_t i) {
            VivedPaths &paths = m_paths[i];
            if (!paths.tree.create(TreeCapacity) ||
                !paths.visibility.create(TreeCapacity, NestedBranch()))
                ok.store(false);
        });
        if (!ok.load()) {
            m_paths.free();
            return false;
        }
    }
    // Done for reused storage too, since the colour conversion may have changed since the trees
    // were created.
    for (uint32_t i = 0; i < count; ++i) {
        m_paths[i].tree.apertureMaterial.onUpdateWavelengths(colorConversion);
    }
    return true;
}

template <class Pool> bool Vived::createWorkers(Pool &pool, unsigned count)
{
    pool.free();
    if (!pool.create(count))
        return false;
    pool.setManagerTimeout(1000);
    for (uint32_t i = 0; i < pool.workerCount(); ++i) {
        VivedThread &worker = pool.worker(i);
        // Worker i of either pool points to the same paths, so m_paths needs at least as many
        // entries as the pool has workers and must outlive them.
        worker.paths = &m_paths[i];
        worker.sampler.sequences = tables.get();
        worker.sampler.seed(i);
        worker.droppedSamples = 0;
        // An empty home gives an empty job, so a worker does nothing until its band is assigned.
        worker.homeOriginX = worker.homeOriginY = 0;
        worker.homeWidth = worker.homeHeight = 0;
        worker.seedJob(0, 0);
    }
    return true;
}

void Vived::onCreateThreads(unsigned count)
{
    count = std::max(count, 1u);
    // The pools let go of the storage before it may be made again.
    progressivePool.free();
    coarsePool.free();
    if (!createPaths(count) || !createWorkers(progressivePool, count) ||
        !createWorkers(coarsePool, count)) {
        progressivePool.free();
        coarsePool.free();
        m_allocationFailure =
            String("Insufficient memory: could not allocate the interactive workers' paths.");
        return;
    }
    const uint2 resolution = camera ? camera->sensor.resolution : uint2{};
    const Vector<diva::RowBand, true> bands =
        diva::rowBands(resolution.y, progressivePool.workerCount());
    for (uint32_t i = 0; i < progressivePool.workerCount(); ++i) {
        VivedThread &worker = progressivePool.worker(i);
        worker.homeWidth = resolution.x;
        // With fewer bands than workers, the surplus workers get height 0 and thus an empty job.
        worker.homeOriginY = i < bands.count ? int32_t(bands[i].first) : 0;
        worker.homeHeight = i < bands.count ? bands[i].count : 0;
    }
    // Coarse samples are not set up per sample: they draw from the generator.
    for (uint32_t i = 0; i < coarsePool.workerCount(); ++i)
        coarsePool.worker(i).sampler.sampleIndex = LdsSystem::PseudoRandomIndex;
}

void Vived::failStart(const String &message)
{
    logError("%s", message.buf());
    failed.store(true);
    // The message is captured by copy because the thread outlives this call. Reporting and
    // finishRender run on the render thread, so a failed start ends the same way as a normal run.
    startRenderThread([this, message] {
        notifyError(message);
        finishRender();
    });
}

void Vived::onStart()
{
    parameters.caustics = CausticsComplexityBased;
    parameters.causticsComplexity = 0.2f;
    // Comes before the failure checks, so observers see a start before the error and the end of a
    // run that could not begin.
    notifyStart();
    if (!m_allocationFailure.isEmpty()) {
        failStart(m_allocationFailure);
        return;
    }
    bool buffers, counts;
    {
        // A display update of the previous run may still read the images and the counts.
        std::lock_guard<std::recursive_mutex> images(imageMutex);
        buffers = createBuffers();
        const uint2 resolution = camera->sensor.resolution;
        // Skipped when the buffers failed. The product is formed in 64 bits so that a large
        // resolution cannot overflow it.
        counts = buffers && pixelSampleCounts.create(uint64_t(resolution.x) * resolution.y);
        if (counts)
            std::memset(pixelSampleCounts.data, 0, pixelSampleCounts.count * sizeof(uint32_t));
    }
    if (!buffers) {
        failStart(String("Insufficient memory: could not allocate VSI buffers."));
        return;
    }
    if (!counts) {
        failStart(String("Insufficient memory: could not allocate the pixel sample counts."));
        return;
    }
    startRenderThread([this] { render(); });
}

// ---- Render ---------------------------------------------------------------------------------

float Vived::elapsedSeconds() const
{
    // Zero ticks mean that no run has begun, which gives 0 seconds. After that the result is at
    // least 1e-9, so a running render never reports zero.
    const uint64_t start = m_startTicks.load();
    if (start == 0)
        return 0.0f;
    return std::max(float(Timer::now() - start) * Timer::s_InvClockFrequency, 1e-9f);
}

// Each message marks the run as failed before observers hear of it; without messages, failed keeps
// its value.
void Vived::reportWorkerErrors()
{
    for (const String &message : m_errors.take()) {
        failed.store(true);
        notifyError(message);
    }
}

// The pools go first so that no worker is still writing when endRender announces the end. Anything
// read from the workers has to be read before this.
void Vived::finishRender()
{
    coarsePool.free();
    progressivePool.free();
    endRender();
}

void Vived::generateDisplayImage(bool isFinal, bool denoise)
{
    // The progressive loop already holds this mutex when it calls here, which works because the
    // mutex is recursive.
    std::lock_guard<std::recursive_mutex> images(imageMutex);
    vsi.header.iterations = iterations.load();
    generateImage(isFinal, denoise);
}

// Homes are measured in cells, not pixels, and rounded up: 1920 x 1080 with 16-pixel cells gives
// 120 x 68. The last row then reaches past the image, and the workers skip the pixels outside.
void Vived::assignCoarseJobs(uint32_t cellSize)
{
    const uint2 resolution = camera->sensor.resolution;
    const uint32_t columns = (resolution.x + cellSize - 1) / cellSize;
    const uint32_t rows = (resolution.y + cellSize - 1) / cellSize;
    const Vector<diva::RowBand, true> bands = diva::rowBands(rows, coarsePool.workerCount());
    for (uint32_t i = 0; i < coarsePool.workerCount(); ++i) {
        VivedDurudoduvThread &worker = coarsePool.worker(i);
        worker.homeOriginX = 0;
        worker.homeWidth = columns;
        worker.homeOriginY = i < bands.count ? int32_t(bands[i].first) : 0;
        worker.homeHeight = i < bands.count ? bands[i].count : 0;
    }
}

void Vived::seedCoarseJobs()
{
    for (uint32_t i = 0; i < coarsePool.workerCount(); ++i) {
        VivedDurudoduvThread &worker = coarsePool.worker(i);
        worker.seedJob(0, 1);
        if (emptyJob(worker))
            worker.numPasses = 0;
    }
}

bool Vived::runCoarse(uint32_t subpass)
{
    // Set before the workers start, since they read it to choose their cell size and action. The
    // homes must already match that cell size.
    coarsePool.coarseSubpass = subpass;
    seedCoarseJobs();
    return coarsePool.start(true);
}

void Vived::render()
{
    PoolRelease<VivedThreadPool, VivedDurudoduvThreadPool> release{progressivePool, coarsePool};
    // Flush-to-zero and denormals-are-zero; the pools' threads inherit the mode.
    _mm_setcsr(_mm_getcsr() | 0x8040u);

    vsi.exposureScale = camera->onGetSensorIso() * 0.01f * camera->onGetShutterSpeed();
    {
        std::lock_guard<std::recursive_mutex> images(imageMutex);
        vsi.clear();
    }
    // From here to the wavelength update the state of the previous run is reset; setting the start
    // ticks makes elapsedSeconds count.
    renderTimer = Timer();
    m_startTicks.store(Timer::now());
    totalSamples = 0;
    iterations = 0;
    passesPerJob = 1;
    m_wavelengthSteps = 0;
    updateWavelengths();
    // Frame times between 1/15 s and 0.1 s count as neither fast nor slow, which keeps the start
    // level from flipping back and forth.
    fastFrameTime = 1.0f / 15.0f;
    slowFrameTime = 0.1f;
    const uint32_t endingMode = parameters.endingMode;
    // Copied because record may change frames.startLevel during the loop below, while this run
    // must finish with the level it began with.
    const uint32_t startLevel = frames.startLevel;
    const auto stop = [this] { return stopRequested.load(); };

    // Coarse levels: level i samples one pixel of every 2^(4 - i) cell and fills the cells.
    static const uint32_t cellSizes[5] = {16, 8, 4, 4, 4};
    // Level i samples in subpass 2i and fills in subpass 2i + 1: starting at level 1 runs
    // subpasses 2 to 8. Level 4 has no fill, as by then each pixel in the region has had its own
    // sample.
    for (uint32_t i = startLevel; i <= 4; ++i) {
        // Levels 3 and 4 keep the homes of level 2 because their cells are also 4 pixels wide. The
        // start level must therefore not exceed 2, or the workers would have no cells.
        if (i <= 2)
            assignCoarseJobs(cellSizes[i]);
        const uint64_t t0 = Timer::now();
        if (!runCoarse(2 * i)) {
            logDevError("Exception");
            reportWorkerErrors();
            return finishRender();
        }
        // The first level ignores a stop until its image has been shown, so even a run that is
        // restarted at once puts something on the screen.
        if (i > startLevel && stop())
            return finishRender();
        if (i == 4)
            showProgress();
        resumedIterations = 0;
        iterations = 1;
        // Must come before the fill subpass, which copies the display colours of the sampled
        // pixels.
        generateDisplayImage(false, false);
        if (i <= 3) {
            if (i > startLevel && stop())
                return finishRender();
            if (!runCoarse(2 * i + 1)) {
                reportWorkerErrors();
                return finishRender();
            }
            // The time covers sampling, image generation and filling of the first level, which is
            // what decides where a later run starts.
            if (i == startLevel) {
                const float d = std::max(float(Timer::now() - t0) * Timer::s_InvClockFrequency,
                                         1e-9f);
                frames.record(d, fastFrameTime, slowFrameTime);
            }
        }
        notifyImage();
        if (stop())
            return finishRender();
    }

    // Progressive phase: one more sample in every pixel per iteration.
    iterations = 1;
    showProgress();
    float lastProgress = 0.0f;
    for (;;) {
        // Changed between pool runs, while no worker is tracing, so an iteration uses one set of
        // wavelengths throughout.
        updateWavelengths();
        for (uint32_t i = 0; i < progressivePool.workerCount(); ++i) {
            VivedThread &worker = progressivePool.worker(i);
            worker.seedJob(iterations.load(), passesPerJob);
            if (emptyJob(worker))
                worker.numPasses = 0;
        }
        renderTimer.resume();
        if (!progressivePool.runAllThreads(true)) {
            reportWorkerErrors();
            break;
        }
        renderTimer.stop();
        // In interactive mode a stop leaves at once, without counting the possibly incomplete
        // iteration or showing it. Otherwise the stop goes on to the final image below.
        if (stop() && interactive.load())
            break;
        iterations += 1;
        const float elapsed = elapsedSeconds();
        if (elapsed > lastProgress + 1.0f) {
            // Truncating keeps updates near whole seconds: one shown at 3.7 s stores 3, so the
            // next may come just after 4 s.
            lastProgress = std::trunc(elapsed);
            showProgress();
        }
        bool done = stop();
        // EndAtFirst takes part in both this test and the next, so whichever limit is reached
        // first ends the render.
        if (!done && (endingMode == EndAtTime || endingMode == EndAtFirst))
            done = elapsed > parameters.renderSeconds;
        if (!done && (endingMode == EndAtLevel || endingMode == EndAtFirst))
            done = iterations.load() >= parameters.targetIterations;
        const bool denoise = denoiserEnabled();
        {
            // Held from generation through notification, so that no other holder of the mutex can
            // change the images in between.
            std::lock_guard<std::recursive_mutex> images(imageMutex);
            vsi.camera.update();
            generateDisplayImage(done, denoise);
            notifyImage();
        }
        level = uint32_t(std::max(levelOf(iterations.load()), 0));
        if (done)
            break;
    }
    // Has to precede finishRender, which frees the workers and their dropped-sample counters with
    // them.
    reportDroppedSamples(progressivePool);
    finishRender();
}

// ---- Workers --------------------------------------------------------------------------------

void VivedThreadPool::onStartThread(VivedThread &worker)
{
    if (owner)
        owner->onStartThread(worker);
}

// Takes one sample at each pixel of the worker's job and raises that pixel's count, which selects
// its next sequence point. The count needs no lock as long as a pixel belongs to one worker's job
// at a time. A stop is looked at after each pixel, so at least one cursor position is handled per
// call.
void Vived::onStartThread(Thread &thread)
{
    auto &worker = static_cast<VivedThread &>(thread);
    if (emptyJob(worker) || uint32_t(worker.numPasses) == 0)
        return;
    // Cleared first so that the check at the end reports what this job raised, not something left
    // from earlier work on the thread.
    worker.clearFpuState();
    const uint32_t w = camera->sensor.resolution.x, h = camera->sensor.resolution.y;
    const Region region = regionOf(*camera);
    LdsSystem::Sampler &sampler = worker.sampler;
    for (;;) {
        progressivePool.onSplitJobIfRequested(worker);
        const uint32_t x = uint32_t(int32_t(worker.cursor.x));
        const uint32_t y = uint32_t(int32_t(worker.cursor.y));
        if (x < w && y < h && (!region.restricted || region.inside(x, y))) {
            const uint64_t p = uint64_t(y) * w + x;
            uint32_t c = pixelSampleCounts[p];
            // Workers split each other's jobs as they come free: the generator's draws are
            // the sample's own, not those left by the pixels the worker took before.
            sampler.restart(ProgressiveSamples, p, c);
            // Indexed with the tables' own width, which is the row length of the scramble array.
            sampler.scramble = tables->pixelScrambles[uint64_t(y) * tables->width + x];
            sampler.dimension1d = 0;
            sampler.dimension2d = 0;
            float2 offset;
            if (usePureRandoms) {
                // Pushes the index into the pseudo-random range, so the later draws of this sample
                // leave the sequences too.
                sampler.sampleIndex = c + LdsSystem::PseudoRandomIndex;
                const float u = float(sampler.nextImportance1d());
                offset = {u, float(sampler.nextImportance1d())};
            } else {
                sampler.sampleIndex = c;
                // Starts at 1 because the radical inverse of 0 is 0 in any base. n is 0 only if
                // the count wraps around, and the offset then stays at its default.
                const uint32_t n = c + 1;
                if (n != 0)
                    offset = {fixedRadicalInverse(7, n), fixedRadicalInverse(23, n)};
            }
            // An offset rounded up to 1 would belong to the neighbouring pixel.
            offset.x = std::min(offset.x, BelowOne);
            offset.y = std::min(offset.y, BelowOne);
            sample(worker, {x, y}, offset);
            // Raised even when the sample was dropped or not started, so the next visit moves on
            // to a new point instead of repeating this one.
            pixelSampleCounts[p] = c + 1;
        }
        if (!worker.advance())
            break;
        if (stopRequested.load())
            return;
    }
    if (!worker.checkFpuState()) {
        // The render thread reports it: the run fails on the error flag.
        m_errors.onThreadError(worker.fpuStatus());
        worker.errorFlag = true;
    }
}

// Copies one display pixel and rebuilds the linear one from its bytes, red lowest: 0xFF8000
// becomes (0, 0.502, 1). The accumulated sums are not touched, so a filled pixel does not count as
// sampled.
void VivedDurudoduvThreadPool::fill(uint64_t source, uint64_t target) const
{
    VsiBuffers &buffers = owner->vsi.buffers;
    const uint32_t bytes = buffers.rgba8Image.data[source];
    buffers.rgba8Image.data[target] = bytes;
    buffers.linearImage.data[target] = {float(bytes & 0xFFu) / 255.0f,
                                        float((bytes >> 8) & 0xFFu) / 255.0f,
                                        float((bytes >> 16) & 0xFFu) / 255.0f};
}

// Each cursor position is one cell whose top left pixel is (X, Y); the subpass decides which of
// its pixels are sampled or filled. Levels 0 and 1 add samples to the cleared sums; from subpass 4
// on, samples overwrite. Subpasses 4, 6 and 8 together visit each pixel of a 4 x 4 cell once (1 +
// 3 + 12), so one coarse sample remains per pixel.
void VivedDurudoduvThreadPool::onStartThread(VivedDurudoduvThread &worker)
{
    static const uint32_t cellSizes[9] = {16, 16, 8, 8, 4, 4, 4, 4, 4};
    if (!owner || coarseSubpass > 8 || emptyJob(worker))
        return;
    Vived &solver = *owner;
    const uint32_t B = cellSizes[coarseSubpass];
    const uint32_t w = solver.camera->sensor.resolution.x, h = solver.camera->sensor.resolution.y;
    const Region region = regionOf(*solver.camera);
    const auto inside = [&](uint32_t x, uint32_t y) {
        return x < w && y < h && region.inside(x, y);
    };
    const auto index = [w](uint32_t x, uint32_t y) { return uint64_t(y) * w + x; };
    // Coarse samples draw from the generator alone, restarted per pixel and subpass: the
    // last one of each pixel stays in the image as its first sample.
    const auto sampleAt = [&](uint32_t x, uint32_t y) {
        if (!inside(x, y))
            return;
        worker.sampler.restart(CoarseSamples, index(x, y), coarseSubpass);
        solver.sample(worker, {x, y}, {0.5f, 0.5f});
    };
    const auto overwriteAt = [&](uint32_t x, uint32_t y) {
        if (!inside(x, y))
            return;
        worker.sampler.restart(CoarseSamples, index(x, y), coarseSubpass);
        solver.sampleOverwrite(worker, {x, y});
    };
    const auto fillFrom = [&](uint32_t sx, uint32_t sy, uint32_t x0, uint32_t y0, uint32_t size) {
        // A source outside the image or region was not sampled and has no colour to spread.
        if (!inside(sx, sy))
            return;
        for (uint32_t y = y0; y < y0 + size; ++y)
            for (uint32_t x = x0; x < x0 + size; ++x)
                if (inside(x, y) && !(x == sx && y == sy))
                    fill(index(sx, sy), index(x, y));
    };
    const auto stopped = [&] {
        if (!solver.stopRequested.load())
            return false;
        // Clears the remaining passes as well, so the worker is left without work once the subpass
        // returns.
        worker.numPasses = 0;
        return true;
    };
    // The pixels of a 4 x 4 cell that subpasses 4 and 6 did not take: all but (1,1), (3,0), (2,2)
    // and (0,3).
    static const uint32_t lastTwelve[12][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {3, 1},
                                               {0, 2}, {1, 2}, {3, 2}, {1, 3}, {2, 3}, {3, 3}};
    for (;;) {
        onSplitJobIfRequested(worker);
        const uint32_t X = B * uint32_t(int32_t(worker.cursor.x));
        const uint32_t Y = B * uint32_t(int32_t(worker.cursor.y));
        switch (coarseSubpass) {
        case 0:
            sampleAt(X + 7, Y + 7);
            break;
        case 1:
            fillFrom(X + 7, Y + 7, X, Y, 16);
            break;
        case 2:
            sampleAt(X + 3, Y + 3);
            break;
        case 3:
            fillFrom(X + 3, Y + 3, X, Y, 8);
            break;
        case 4:
            // Replaces instead of adding, since a restart at a finer level and a full run must
            // leave the same number of samples in a pixel.
            overwriteAt(X + 1, Y + 1);
            break;
        case 5:
            fillFrom(X + 1, Y + 1, X, Y, 4);
            break;
        case 6:
            if (stopped())
                return;
            overwriteAt(X + 3, Y);
            if (stopped())
                return;
            overwriteAt(X + 2, Y + 2);
            if (stopped())
                return;
            overwriteAt(X, Y + 3);
            break;
        // Splits the cell into four 2 x 2 blocks, each filled from the one pixel in it that
        // subpass 4 or 6 sampled.
        case 7:
            // Never cut short: the level's image is shown after it, and a block left
            // unfilled would show black.
            fillFrom(X + 1, Y + 1, X, Y, 2);
            fillFrom(X + 3, Y, X + 2, Y, 2);
            fillFrom(X, Y + 3, X, Y + 2, 2);
            fillFrom(X + 2, Y + 2, X + 2, Y + 2, 2);
            break;
        default:
            for (const auto &offset : lastTwelve) {
                if (stopped())
                    return;
                overwriteAt(X + offset[0], Y + offset[1]);
            }
            break;
        }
        if (!worker.advance())
            return;
    }
}

// ---- Per-sample work ------------------------------------------------------------------------

bool Vived::prepareImportanceSample(VivedThread &thread, uint2 pixel, float2 offset)
{
    thread.filmPosition = {Numeric::pixelPosition(pixel.x, offset.x),
                           Numeric::pixelPosition(pixel.y, offset.y)};
    ImportanceTree &tree = thread.paths->tree;
    tree.reset();
    tree.reservedRandomDepth = InvalidId;
    tree.freeRandomDepth = InvalidId;
    LdsSystem::Sampler &sampler = thread.sampler;
    double2 lens;
    if (sampler.sampleIndex < LdsSystem::PseudoRandomIndex) {
        lens = sampler.nextImportanceSample2d(sampler.scramble);
        // Brings a scrambled value in [1, 2) back into [0, 1).
        if (lens.x >= 1.0)
            lens.x -= 1.0;
        if (lens.y >= 1.0)
            lens.y -= 1.0;
    } else {
        const double first = sampler.pseudoRandom();
        lens = {first, sampler.pseudoRandom()};
    }
    // The first node taken after the reset; recordSample relies on finding it at index 0.
    ImportanceNode &aperture = tree.take(nullptr, 1);
    if (aperture.depth != 1 ||
        !aperture.generateOnCamera(thread.branch, tree, *camera, thread.filmPosition, lens))
        return false;
    thread.exposureCompensation = tree.inverseCameraResponse(aperture, *camera);
    return true;
}

// Traces on from the aperture, evaluates the finished tree into one value per wavelength and turns
// these into XYZ with the colour matching weights. It needs a tree prepared by a successful
// prepareImportanceSample for the same pixel.
void Vived::recordSample(VivedThread &thread, uint2 pixel, bool overwrite)
{
    ImportanceTree &tree = thread.paths->tree;
    ImportanceNode &aperture = tree.at(0);
    traceImportance(thread, aperture);
    SpecF value;
    // Without a child there is nothing to evaluate, but the value is still written below, so an
    // overwrite also replaces the older sample in that case.
    if (aperture.childCount == 1) {
        resetNestedState(tree);
        evaluateImportanceAndIndirectsRecursive(value, thread, tree.at(aperture.children[0]));
    }
    float3 xyz;
    for (uint32_t k = 0; k < tracedWavelengthCount; ++k) {
        xyz.x += value[k] * colorConversion.cmfAtWavelength[k].x;
        xyz.y += value[k] * colorConversion.cmfAtWavelength[k].y;
        xyz.z += value[k] * colorConversion.cmfAtWavelength[k].z;
    }
    // One NaN or infinity would stay in the pixel's sum for the rest of the run, so the sample is
    // left out and counted instead.
    if (!std::isfinite(xyz.x) || !std::isfinite(xyz.y) || !std::isfinite(xyz.z)) {
        ++thread.droppedSamples;
        return;
    }
    // The accumulation buffer is shifted by one in both directions: pixel (0, 0) is stored at (1,
    // 1).
    float3 &cell = vsi.buffers.accum1x1.at(pixel.x + 1, pixel.y + 1);
    if (overwrite)
        cell = xyz;
    else
        cell = {cell.x + xyz.x, cell.y + xyz.y, cell.z + xyz.z};
}

void Vived::sample(VivedThread &thread, uint2 pixel, float2 offset)
{
    // Picks one of the indices 0 to 7. It is the first draw after the sampler's restart, so moving
    // it would shift the later generator draws of the sample.
    MaterialContext::_staticIndexWavelength = int32_t(thread.sampler.uniformUint() & 7u);
    if (prepareImportanceSample(thread, pixel, offset))
        recordSample(thread, pixel, false);
}

// Same path as sample, but fixed to the pixel's centre and replacing the stored sum instead of
// adding to it.
void Vived::sampleOverwrite(VivedThread &thread, uint2 pixel)
{
    MaterialContext::_staticIndexWavelength = int32_t(thread.sampler.uniformUint() & 7u);
    if (prepareImportanceSample(thread, pixel, {0.5f, 0.5f}))
        recordSample(thread, pixel, true);
}

} // namespace qx::vantu

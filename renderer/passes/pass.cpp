/*
 * Runs the life of a render pass, from sampler table and emitter list through worker threads to
 * the finished image. onCreateThreads builds the workers and deals them bands of rows; it has to
 * come before onStart, which refuses to sample without workers. onStart makes the records and
 * launches render() on its own thread, which runs the workers once per wavelength set, converts
 * records to pixels and publishes the image. Derived passes supply the sampling and the
 * conversion. threadsLock guards the worker list against progress reports while workers are
 * created or freed.
 */
#include "renderer/passes/pass.h"

#include "foundation/devlog.h"
#include "foundation/logging.h"
#include "foundation/os.h"
#include "renderer/cameras/camera.h"
#include "renderer/core/numeric.h"
#include "renderer/core/threadimageregion.h"
#include "renderer/core/vantuobserver.h"
#include "renderer/environment/atmosphere.h"
#include "renderer/scene/scene.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>

namespace qx::vantu {

namespace {

// Room of a worker's camera-path tree: a camera vertex, the first hit and, in the shadow
// pass, the bounce with the surfaces it passes through.
constexpr uint32_t s_treeCapacity = 64;

// The radical inverse of i in base b, in 32-bit fixed point.
float radicalInverse(uint32_t i, uint32_t b)
{
    // Mirrors the base-b digits of i behind the point. For i = 8 and b = 7 the digits are 1 and 1,
    // giving 1/7 + 1/49, about 0.163.
    uint32_t v = i;
    uint32_t scale = 4294967295u;
    uint64_t sum = 0;
    for (;;) {
        scale /= b;
        sum += uint64_t(scale) * (v % b);
        if (v < b)
            break;
        v /= b;
    }
    // The factor is the reciprocal of 4294967295, the starting scale.
    return float(double(sum) * 2.328306437080797e-10);
}
} // namespace

float2 passSubpixelOffset(uint32_t i)
{
    // Rounding to float could reach 1, which belongs to the next pixel; the cap is the largest
    // float below 1. The bases share no factor, so the two coordinates do not repeat in step.
    return {std::min(radicalInverse(i, 7), 0.99999994f),
            std::min(radicalInverse(i, 23), 0.99999994f)};
}

ThreadPoolPass::ThreadPoolPass(Pass &owner) : SolverThreadPool<ThreadPass>(owner), m_owner(owner)
{
}

void ThreadPoolPass::onManagerWakeUp()
{
    // quiet is raised while workers are created or freed. The thread doing so holds threadsLock,
    // and a report made then would spin on that lock in onProgress.
    if (!quiet.load())
        m_owner.showProgress();
}

Pass::Pass(vantu_sdk::Node passNode) : Solver(std::move(passNode)), threadPool(*this)
{
    useProductionBuffers = false;
    threadPool.setManagerTimeout(1000);
}

Pass::~Pass()
{
    joinRenderThread();
    free();
}

bool Pass::takeSamplesParameter(const SolverParameter &parameter)
{
    if (!(parameter.name == "numSamples"))
        return false;
    numSamples = uint32_t(leadingInt(parameter.value));
    return true;
}

uint2 Pass::resolution() const
{
    return camera ? camera->sensor.resolution : uint2{};
}

bool Pass::regionActive() const
{
    if (!camera)
        return false;
    const Sensor &sensor = camera->sensor;
    return sensor.regionStart.x != 0 || sensor.regionStart.y != 0 ||
           sensor.regionSize.x != sensor.resolution.x || sensor.regionSize.y != sensor.resolution.y;
}

void Pass::onCreate()
{
    const uint2 size = resolution();
    // A missing table is tolerated and costs only sample quality; an image without pixels needs
    // none, hence no warning for it.
    if (!randomManager.create(size, 0) && uint64_t(size.x) * size.y != 0)
        logWarning("Pass '%s': no per-pixel sampler table; every pixel uses the same points.",
                   passName().buf());

    // The tracing state is rebuilt from scratch and pointed at the scene and camera before the
    // emitters are gathered with it.
    tracing = TracingScene();
    tracing.scene = renderScene;
    tracing.camera = camera;
    if (!lights.gather(renderScene, tracing))
        logError("Pass '%s': not enough memory for the emitter list.", passName().buf());
}

void Pass::lockThreads()
{
    // A spin lock that is not recursive: a thread that takes it twice waits for itself forever.
    // Keep the locked sections free of calls to onProgress.
    uint32_t spins = 0;
    while (threadsLock.exchange(true, std::memory_order_acquire))
        spinPause(spins);
}

void Pass::onCreateThreads(unsigned count)
{
    threadPool.quiet.store(true);
    lockThreads();
    const bool created = threadPool.create(std::max(count, 1u));
    threadPool.setManagerTimeout(1000);
    unlockThreads();
    threadPool.quiet.store(false);
    if (!created)
        return;
    for (uint32_t i = 0; i < threadPool.workerCount(); ++i) {
        ThreadPass &worker = threadPool.worker(i);
        worker.samplesTaken = 0;
        // A worker whose storage cannot be made is logged but stays in the pool, and the loop goes
        // on to the next one.
        if (!worker.tree.create(s_treeCapacity) ||
            !worker.visibility.create(s_treeCapacity, NestedBranch()))
            logError("Not enough memory for the camera paths of worker %u of pass '%s'.", i,
                     passName().buf());
        worker.sampler = PassRandomManager::Sampler(&randomManager, i);
    }
    onInitializeThreads();
}

void Pass::onInitializeThreads()
{
    // A placeholder until onStart knows the real total: progress reads as practically 0 and the
    // division in onProgress never sees zero.
    workTotal = UINT64_MAX;
    seedBands();
}

void Pass::seedBands()
{
    const uint32_t n = threadPool.workerCount();
    if (n == 0)
        return;
    const uint2 size = resolution();
    uint32_t row = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // The first size.y % n workers take one extra row. Ten rows for 4 workers give 3, 3, 2 and
        // 2, starting at rows 0, 3, 6 and 8. With more workers than rows, the last bands are
        // empty.
        const uint32_t rows = size.y / n + (i < size.y % n ? 1u : 0u);
        ThreadPass &worker = threadPool.worker(i);
        worker.homeOriginX = 0;
        worker.homeOriginY = int32_t(row);
        worker.homeWidth = size.x;
        worker.homeHeight = rows;
        worker.seedJob(0, 1);
        row += rows;
    }
}

void Pass::onStart()
{
    notifyStart();
    const uint2 size = resolution();
    const uint64_t pixels = uint64_t(size.x) * size.y;
    // Without workers (their records could not be made) nothing would sample the image.
    bool ready = threadPool.workerCount() > 0 && createBuffers();
    if (ready && !onResetRecords(pixels)) {
        logError("Not enough memory for the records of pass '%s'.", passName().buf());
        ready = false;
    }
    // The failure is reported from a render thread, so the pass still finishes through free() and
    // endRender() as a normal render does.
    if (!ready) {
        // Nothing to sample into: the pass ends with an error, never writing past its records.
        startRenderThread([this] {
            failed.store(true);
            notifyError(String("Insufficient memory: could not allocate the pass's buffers."));
            free();
            endRender();
        });
        return;
    }
    // Set before the render thread starts, because progress reports divide by it.
    workTotal = onWorkTotal(pixels);
    startRenderThread([this] { render(); });
}

float Pass::wavelengthSetOffset(uint32_t k, uint32_t sets)
{
    // The midpoint of the k-th of sets equal parts of [0, 1]: four sets give 0.125, 0.375, 0.625
    // and 0.875.
    return float((double(k) + 0.5) / double(std::max(sets, 1u)));
}

uint32_t Pass::firstSampleOfSet(uint32_t k, uint32_t sets, uint32_t samplesPerPixel)
{
    // Set k covers the samples from this value up to the value for k + 1. Ten samples in 4 sets
    // start at 0, 2, 5 and 7, and k = 4 gives the end, 10. The product is taken in 64 bits so that
    // it cannot overflow.
    return uint32_t(uint64_t(std::min(k, sets)) * samplesPerPixel / std::max(sets, 1u));
}

float Pass::onProgress()
{
    // The lock keeps the workers from being freed while their counters are summed.
    lockThreads();
    uint64_t taken = 0;
    const uint32_t n = threadPool.workerCount();
    for (uint32_t i = 0; i < n; ++i)
        taken += uint64_t(threadPool.worker(i).samplesTaken);
    unlockThreads();
    if (n == 0)
        return 0.0f;
    return float(taken) / float(workTotal);
}

void Pass::showProgress()
{
    const float fraction = onProgress();
    // A timer that has not started reports zero seconds, as in the report render() makes before
    // starting it.
    const double seconds =
        renderTimer.begin == 0 ? 0.0 : std::max(double(renderTimer.seconds()), 1e-9);
    const vantu_sdk::Progress progress(node ? node->displayName() : String(""), double(fraction));
    progress.record()->kind = vantu_sdk::impl::Progress::Pass;
    progress.record()->elapsed = uint64_t(seconds);
    const String name = passName();
    notifyObservers([&](VantuObserver *observer) { observer->onProgress(name, progress); });
}

void Pass::free()
{
    // The pool stops and joins its workers before the records go.
    threadPool.quiet.store(true);
    lockThreads();
    threadPool.free();
    unlockThreads();
    threadPool.quiet.store(false);
}

ImportanceNode *Pass::startCameraSample(ThreadPass &worker, uint32_t x, uint32_t y, uint32_t s,
                                        uint32_t samplesPerPixel) const
{
    PassRandomManager::Sampler &sampler = worker.sampler;
    sampler.initializePixel({x, y}, s);
    // Index 0 would give the offset (0, 0), the pixel's corner, so the sequence starts at 1. Every
    // pixel uses the same offset for sample s.
    const float2 offset = passSubpixelOffset(s + 1);
    worker.rasterPosition = {Numeric::pixelPosition(x, offset.x), Numeric::pixelPosition(y, offset.y)};
    ImportanceTree &tree = worker.tree;
    tree.reset();
    tree.reservedRandomDepth = InvalidId;
    tree.freeRandomDepth = InvalidId;
    tree.outsideBranch = nullptr;
    // Drawn after initializePixel, which ties the sampler to this pixel and sample.
    const double2 lens = sampler.uniformDouble2();
    ImportanceNode &aperture = tree.take(nullptr, 1);
    if (aperture.depth != 1 ||
        !aperture.generateOnCamera(worker.branch, tree, *camera, worker.rasterPosition, lens))
        return nullptr;
    return &aperture;
}

ImportanceNode *Pass::firstVertex(ThreadPass &worker, ImportanceNode &aperture) const
{
    if (!renderScene)
        return nullptr;
    // The direction comes from worker.branch, which startCameraSample passed to generateOnCamera.
    // Call this after it, on the same worker, before the branch is used for anything else.
    const Ray ray = Ray::make(aperture.position, worker.branch.direction);
    Impact impact;
    renderScene->spacePartition.intersect(impact, ray, 0.0f, true);
    ImportanceTree &tree = worker.tree;
    ImportanceNode &v = tree.take(&aperture, 2);
    if (v.depth < 0)
        return nullptr;
    bool end = false;
    // A miss is handed on as well, so the returned vertex may be an escaped one and callers have
    // to check its flags. The end flag is ignored because the path stops here.
    return tree.generateNodeOnImpact(end, v, worker.sampler, tracing, ray, impact, worker.branch,
                                     nullptr);
}

void Pass::generateOutputThread(unsigned firstRow, unsigned endRow)
{
    Vector2d<float3> &image = vsi.buffers.linearImage;
    const uint32_t width = image.width;
    for (uint32_t y = firstRow; y < endRow && y < image.height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // The same row-major index under which the workers accumulate. Bands cover disjoint
            // rows, so threads never write the same pixel.
            const uint64_t index = uint64_t(y) * width + x;
            image.data[index] = onOutputPixel(index);
        }
}

void Pass::render()
{
    showProgress();
    renderTimer.start();
    // Flush-to-zero and denormals-are-zero; the pool's threads inherit the mode.
    _mm_setcsr(_mm_getcsr() | 0x8040u);
    const uint32_t sets = std::max(onWavelengthSets(), 1u);
    for (uint32_t k = 0; k < sets; ++k) {
        wavelengthSet = k;
        updateSceneWavelengths(wavelengthSetOffset(k, sets));
        // Each worker's tree holds its own aperture material, which has to follow the scene to the
        // new wavelengths before the workers run.
        for (uint32_t i = 0; i < threadPool.workerCount(); ++i)
            threadPool.worker(i).tree.apertureMaterial.onUpdateWavelengths(colorConversion);
        // The first set uses the bands dealt by onInitializeThreads; later sets need them dealt
        // again.
        if (k > 0)
            seedBands();
        // A failed run ends the loop, yet the image is still made from the records gathered so
        // far.
        if (!(k == 0 ? threadPool.start(true) : threadPool.runAllThreads(true))) {
            logDevError("Exception");
            break;
        }
    }
    renderTimer.stop();
    showProgress();

    {
        // Held until the display image is complete, so other holders of the mutex never see it
        // half written. It is released before observers are notified.
        std::lock_guard<std::recursive_mutex> images(imageMutex);
        if (!vsi.buffers.ownLinearImage())
            logError("Cannot make the image of pass '%s'.", passName().buf());
        const uint32_t height = vsi.buffers.linearImage.height;
        // No more bands than rows; an image of height 0 gives n = 0 and skips the band threads.
        const uint32_t n = std::min(std::max(threadPool.workerCount(), 1u), height);
        ThreadImageRegionSystem bands;
        bool banded = false;
        if (n > 0 && bands.createBands(0, 0, vsi.buffers.linearImage.width, height, n)) {
            banded = bands.start([this](ThreadImageRegion &band) {
                generateOutputThread(band.begin.y, band.end.y);
            });
            bands.join();
        }
        // Without band threads the render thread writes the image itself.
        if (!banded)
            generateOutputThread(0, height);
        vsi.displayTransform = displayTransform.load();
        vsi.generateOutputImageRgba8(displayColorSpace(), nullptr, true);
    }
    notifyImage();
    // Without an output path (the scene has already said why) there is no file to write.
    if (!outputFile.isEmpty() || os::devMode())
        writeImage(true, String(""), String(""));
    // The workers go only after the image has been made and written; endRender() comes last.
    free();
    endRender();
}

} // namespace qx::vantu

// The photon-mapping solver: parameters, start and the render thread's step loop.
#include "renderer/solvers/photonmapping.h"

#include "foundation/devlog.h"
#include "foundation/logging.h"
#include "foundation/number.h"
#include "foundation/os.h"
#include "renderer/cameras/camera.h"
#include "renderer/environment/atmosphere.h"
#include "renderer/scene/scene.h"
#include "renderer/solvers/diva.h"
#include "renderer/solvers/divaloop.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <ctime>

namespace qx::vantu::rudevova {

namespace {

// A decimal parameter value; 0 when the text is no number.
long long decimalValue(const String &text)
{
    long long value = 0;
    if (!String::parse(text.trim(true, true), value, String::Radix::Dec))
        return 0;
    return value;
}

} // namespace

Rudevova::Rudevova(vantu_sdk::Node pass) : Solver(std::move(pass)), pool(*this) {}

Rudevova::~Rudevova()
{
    joinRenderThread();
    pool.free();
}

bool Rudevova::onParameter(const SolverParameter &parameter)
{
    pathMode = 4;
    const String &name = parameter.name;
    const String &value = parameter.value;
    const bool on = value == "true";
    if (name == "maxPathDepth") {
        maxPathDepth = std::max(uint32_t(decimalValue(value)), 3u);
    } else if (name == "useImportonsBSDF") {
        useImportonsBSDF = on;
    } else if (name == "useImportonsDL") {
        useImportonsDL = on;
    } else if (name == "disableMis") {
        disableMis = on;
    } else if (name == "usePureRandoms") {
        usePureRandoms = on;
    } else if (name == "uniqueUnion") {
        uniqueUnion = on;
    } else if (name == "depthImportanceContribution") {
        depthImportanceContribution = int32_t(decimalValue(value));
    } else if (name == "depthRadianceContribution") {
        depthRadianceContribution = int32_t(decimalValue(value));
    } else {
        return false;
    }
    return true;
}

void Rudevova::onCreate()
{
    maxRadius = 0.0f;
    setUpTracing();
    radiusImage.release();
    const uint2 region = camera ? camera->sensor.regionSize : uint2{};
    const uint64_t pixels = uint64_t(region.x) * region.y;
    // An empty radius image makes every pixel merge within the smallest radius.
    if (pixels > 0 && pixels <= UINT32_MAX && !radiusImage.create(region.x, region.y))
        logError("Insufficient memory: could not allocate the radius image.");
    sharePaths(pixels, std::max(numThreads, 1u));
}

void Rudevova::sharePaths(uint64_t pixels, uint32_t workers)
{
    // The region's pixels counted in 32 bits, as the paths of a step are indexed.
    const uint32_t paths = uint32_t(pixels);
    pathsPerWorker = workers ? paths / workers : 0;
    pathsRemainder = workers ? paths % workers : 0;
}

void Rudevova::onCreateThreads(unsigned count)
{
    // Developer renders draw the same samples every time; others follow the clock.
    const uint64_t t = os::devMode() ? 0 : iHost;
    if (!createWorkers(std::max(count, 1u), t))
        logError("Insufficient memory: could not allocate the photon-mapping workers.");
    const uint2 region = camera ? camera->sensor.regionSize : uint2{};
    sharePaths(uint64_t(region.x) * region.y, uint32_t(pool.workerCount()));
}

void Rudevova::onStart()
{
    notifyStart();
    // Nothing is written into the render state unless its buffers exist.
    const bool buffers = resumed || createBuffers();
    if (!buffers)
        logError("Insufficient memory: could not allocate VSI buffers.");
    if (buffers && pool.workerCount() > 0) {
        startRenderThread([this] { render(); });
        return;
    }
    startRenderThread([this] {
        pool.free();
        endRender();
    });
}

void Rudevova::onStartThread(Thread &thread)
{
    auto &worker = static_cast<RudevovaThread &>(thread);
    const Index i = Index(worker.index);
    if (job == Job::RadiusPrepass)
        computeDirectRadiiPerThread(radiusImage, i, worker.bandFirst, worker.bandLast);
    else
        estimate(i, jobFirst, false, pathsOf(i));
}

bool Rudevova::runJob(Job which, bool first)
{
    job = which;
    jobFirst = first;
    return pool.runAllThreads(true);
}

void Rudevova::render()
{
    showProgress();
    // Flush-to-zero and denormals-are-zero; the pool's threads inherit the mode.
    _mm_setcsr(_mm_getcsr() | 0x8040u);
    if (tracing.emitterCount == 0)
        pathMode = 0;

    VsiBuffers &buffers = vsi.buffers;
    beginAccumulation();
    renderTimer.start();
    iterationsPerStep = 1;
    float lastProgress = 0.0f;
    wavelengthSet = 0;
    photonWavelengthSet = 0;
    stepsOnOtherWavelengths = 0;
    bool first = true;
    // The wavelengths change before every third step.
    const auto newWavelengthsAt = [](uint32_t n) { return n % 3 == 0; };
    const bool deferPostProcess =
        denoiserEnabled() || (!buffers.production.sampleCounts.empty() &&
                              (vsi.camera.diffractionOn || vsi.camera.bloomOn));
    auto ending = [&] {
        if (stopRequested.load())
            return true;
        const double elapsed = std::max(double(renderTimer.seconds()), 1e-9);
        const bool levelReached = iterations.load() >= parameters.targetIterations;
        switch (parameters.endingMode) {
        case EndAtLevel: return levelReached;
        case EndAtTime: return elapsed > double(parameters.renderSeconds);
        case EndAtFirst: return elapsed > double(parameters.renderSeconds) || levelReached;
        default: return false;
        }
    };

    for (;;) {
        const uint32_t n = iterations.load();
        if (first || newWavelengthsAt(n)) {
            updateSceneWavelengths(diva::wavelengthOffset(wavelengthSet));
            findLightStarts();
            ++wavelengthSet;
        }
        if (first) {
            logDevInfo("-- Preprocessing... ");
            const std::clock_t started = std::clock();
            if (!computeRadii()) {
                reportPoolFailure(s_divaFloatingPointError);
                break;
            }
            logDevInfo("max r: %f", double(maxRadius));
            logDevInfo("-- Preprocess done in %f s",
                       double(float(double(std::clock() - started) / CLOCKS_PER_SEC)));
            first = false;
        }
        // The photons of the last step were shot on the wavelengths before the update (none
        // before the first step): the camera paths would read their power at the wrong
        // wavelengths, a saturated light's colour some tenths of a percent off. A pass of
        // light paths alone shoots them anew. It adds no sample, so it counts as no step and
        // leaves the radii as they are.
        if (photonWavelengthSet != wavelengthSet && !estimateStep(true)) {
            reportPoolFailure(s_divaFloatingPointError);
            break;
        }
        // Photons of a step followed by a wavelength update are never gathered.
        if (!estimateStep(false, !newWavelengthsAt(n + iterationsPerStep))) {
            reportPoolFailure(s_divaFloatingPointError);
            break;
        }
        shrinkRadii(n);
        logDevInfo("Max r: %f", double(maxRadius));
        iterations += iterationsPerStep;

        if (abortRequested.load() || (stopRequested.load() && interactive.load()))
            break;
        if (deliverIteration(ending(), deferPostProcess, lastProgress))
            break;
    }
    reportDroppedSamples(pool);
    showProgress();
    pool.free();
    endRender();
}

String Rudevova::onComputeDevRenderInfoString(bool denoised) const
{
    String info("_VantuId");
    info << parameters.renderId << "_hyp" << "_vcm";
    if (maxPathDepth <= 8)
        info << "_depth" << maxPathDepth;
    if (uniqueUnion)
        info << "_IR( " << String(uint32_t(depthImportanceContribution)) << "-"
             << String(uint32_t(depthRadianceContribution)) << " )";
    if (usePureRandoms)
        info << "_purernd";
    info << "_Level" << formatDouble(double(float(exactLevel(double(iterations.load())))), 2);
    const double seconds = renderTimer.begin != 0 ? double(renderTimer.seconds()) : 0.0;
    info << "_sec" << uint32_t(std::min(std::trunc(std::max(seconds, 0.0)), double(UINT32_MAX)));
    if (denoised)
        info << "_Denoised";
    return info;
}

} // namespace qx::vantu::rudevova

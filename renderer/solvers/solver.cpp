/*
 * Carries a run from start to end for the solvers built on it: settings, render state, images,
 * files, progress and the render thread. start() joins the last run, resets the state, may load a
 * saved one through resume() and then calls the hooks, onStart last. beginAccumulation() and
 * deliverIteration() serve a render loop: the first readies the sums, the second shows images,
 * saves files and says when to finish. startRenderThread() catches what the loop throws and sees
 * that endRender() runs. imageMutex guards the display images, and the lock from lockSdkScene()
 * guards the scene.
 */
#include "renderer/solvers/solver.h"

#include "foundation/file.h"
#include "foundation/fs.h"
#include "foundation/logging.h"
#include "foundation/number.h"
#include "foundation/os.h"
#include "foundation/path.h"
#include "renderer/cameras/camera.h"
#include "renderer/cameras/nodevalues.h"
#include "renderer/cameras/sensor.h"
#include "renderer/core/vantuobserver.h"
#include "renderer/environment/atmosphere.h"
#include "renderer/image/denoiser.h"
#include "renderer/materials/material.h"
#include "renderer/scene/scene.h"
#include "vantu_sdk/evalctx.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/vsiheader.h"

#include <algorithm>
#include <cctype>
#include <cfenv>
#include <climits>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

namespace qx::vantu {

namespace {

namespace values = nodevalues;
using vantu_sdk::Node;

// Runs `here` on this thread while `beside` runs on a thread of its own, and returns once both
// have; one after the other when no thread can be started. What `beside` throws is thrown here.
void runBeside(const std::function<void()> &here, const std::function<void()> &beside)
{
    // Written by the helper and read after its join, so it needs no lock.
    std::exception_ptr failure;
    std::thread helper;
    // When the thread cannot be started the exception is dropped and helper stays unjoinable,
    // which later makes this thread run beside() itself.
    try {
        helper = std::thread([&] {
            try {
                beside();
            } catch (...) {
                failure = std::current_exception();
            }
        });
    } catch (const std::system_error &) {
    }
    try {
        here();
    } catch (...) {
        // The helper refers to locals of this frame, and destroying a joinable std::thread ends
        // the process, so it is joined before the exception goes on. A failure of beside() is lost
        // in that case.
        if (helper.joinable())
            helper.join();
        throw;
    }
    if (!helper.joinable()) {
        beside();
        return;
    }
    helper.join();
    if (failure)
        std::rethrow_exception(failure);
}

// Iteration count from which images or render-state files are written: -1 never, 0 only at
// the end.
int32_t writeFromIterations(const String &value)
{
    // Text that is no number counts as 0, only at the end. "10" gives samplesAtLevel(10) = 31
    // iterations, and levels above 100 are taken as 100, about a million.
    long long level = 0;
    if (!String::parse(value, level, String::Radix::Dec))
        level = 0;
    if (level < 0)
        return -1;
    if (level == 0)
        return 0;
    return Solver::samplesAtLevel(int32_t(std::min(level, 100ll)));
}

// The node's input of that name; empty, and nothing logged, when the node has none.
vantu_sdk::Input optionalInput(const Node &node, const char *name)
{
    return node ? vantu_sdk::Input(node->findInput(String(name))) : vantu_sdk::Input();
}

bool isBeautyPass(const Node &pass)
{
    return pass && pass.isTypeOf(String("beautyPass"));
}

// Doubles rounded half away from zero, stored as u64 after clamping below at 0.
uint64_t roundedCount(double value)
{
    // NaN (a time budget that is not a number) converts to no integer.
    if (!(value > 0.0))
        return 0;
    // 2^64 and above do not fit a uint64_t, and converting them would be undefined, so they become
    // the largest value.
    return value >= 18446744073709551615.0 ? UINT64_MAX : uint64_t(std::round(value));
}

// Calls visit on each of the render scene's four atmosphere slots, in purpose order.
template <class F> void forEachAtmosphere(Scene &scene, F &&visit)
{
    for (Atmosphere *atmosphere : scene.environment.atmospheres)
        visit(atmosphere);
}

} // namespace

// Always in the C locale: the GUI sets the user's locale, in which atof stops at a decimal
// point.
int leadingInt(const String &text)
{
    // Reads like atoi: leading space, one sign, then digits up to the first other character.
    // "12abc" gives 12, and text without digits gives 0.
    const char *p = text.buf();
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    long long value = 0;
    // Held at INT_MAX + 1, so long digit strings cannot overflow. That value negated is exactly
    // INT_MIN, and without the minus sign the saturating cast brings it to INT_MAX.
    for (; *p >= '0' && *p <= '9'; ++p)
        value = std::min(value * 10 + (*p - '0'), 1ll + INT_MAX);
    return saturatingCast<int>(negative ? -value : value);
}

double leadingReal(const String &text)
{
    // Reads like atof but finds the end of the number itself, then hands just that stretch, sign
    // included, to parseDouble. Text after the number is ignored.
    const char *begin = text.buf();
    while (std::isspace(static_cast<unsigned char>(*begin)))
        ++begin;
    const char *p = begin;
    if (*p == '-' || *p == '+')
        ++p;
    const char *mantissa = p;
    uint64_t digitCount = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
        ++digitCount;
    if (*p == '.')
        for (++p; std::isdigit(static_cast<unsigned char>(*p)); ++p)
            ++digitCount;
    if (digitCount == 0) {
        // atof also reads "inf" and "nan", in any case.
        auto startsWith = [mantissa](const char *word) {
            // The text's terminating zero matches no letter, so the comparison stops there and
            // does not read past a short string.
            for (uint64_t i = 0; word[i]; ++i)
                if (std::tolower(static_cast<unsigned char>(mantissa[i])) != word[i])
                    return false;
            return true;
        };
        if (!startsWith("inf") && !startsWith("nan"))
            return 0.0;
        p = mantissa + 3;
    } else if (*p == 'e' || *p == 'E') {
        // An exponent belongs to the number only when a digit follows: "2e3" is read whole, while
        // "2e" and "2e+" end before the letter and give 2.
        const char *exponent = p + 1;
        if (*exponent == '-' || *exponent == '+')
            ++exponent;
        if (std::isdigit(static_cast<unsigned char>(*exponent)))
            for (p = exponent; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
            }
    }
    double value = 0.0;
    return parseDouble(begin, uint64_t(p - begin), value) ? value : 0.0;
}

// ---- Construction ---------------------------------------------------------------------------

Solver::Solver(vantu_sdk::Node pass) : scene(), node(std::move(pass))
{
    vsi.imagePool.setManagerTimeout(1000);
    // An image is a few milliseconds of work: it must not wait for a worker that a busy
    // machine has not scheduled yet.
    vsi.imagePool.setManagerHelps(true);
}

Solver::~Solver()
{
    // The render thread notifies the observers until it returns, so it is joined before their list
    // is emptied.
    joinRenderThread();
    std::lock_guard<std::mutex> lock(observersMutex);
    observers = ds::Vector<VantuObserver *>();
}

void Solver::joinRenderThread()
{
    // The render thread comes first because it starts and joins the level-image thread itself.
    // Once it has returned, nobody else touches m_levelImage.
    if (renderThread.joinable())
        renderThread.join();
    // The render thread waits for its level image before it ends; this only covers a thread
    // that was left without ending.
    if (m_levelImage.joinable())
        m_levelImage.join();
}

String Solver::passName() const
{
    return node ? node->name() : String("");
}

// ---- Parameters -----------------------------------------------------------------------------

void Solver::applyParameter(const SolverParameter &parameter)
{
    // Names not listed here are ignored without a message. Numbers go through leadingInt and
    // leadingReal, so malformed text ends as 0 and is then brought into the setting's range where
    // it has one.
    SolverParameters &p = parameters;
    const String &name = parameter.name;
    const String &value = parameter.value;
    if (name == "endingMode") {
        if (value == "quality") {
            logWarning("quality target not supported yet");
            p.endingMode = EndAtLevel;
        } else if (value == "level") {
            p.endingMode = EndAtLevel;
        } else if (value == "time") {
            p.endingMode = EndAtTime;
        } else if (value == "first") {
            p.endingMode = EndAtFirst;
        } else {
            logError("Invalid 'endingMode' parameter: %s", value.buf());
            p.endingMode = EndAtFirst;
        }
    } else if (name == "causticsComplexity") {
        // A percentage turned into a fraction from 0.01 to 1: "50" gives 0.5, while "0" and text
        // without digits give 0.01.
        const float complexity = float(leadingInt(value)) * 0.01f;
        p.causticsComplexity = std::max(std::min(complexity, 1.0f), 0.01f);
    } else if (name == "caustics") {
        if (value == "complexityBased")
            p.caustics = CausticsComplexityBased;
        else if (value == "directIndirect" || value == "all")
            p.caustics = CausticsAll;
        else if (value == "onlyDirect")
            p.caustics = CausticsOnlyDirect;
        else if (value == "none")
            p.caustics = CausticsNone;
        else
            logError("Invalid 'caustics' parameter: %s", value.buf());
    } else if (name == "bouncesDiffuse" || name == "bouncesSpecular") {
        // Negative counts stand for the maximum: "-1" and "300" both give 256, "4" gives 4.
        const int bounces = leadingInt(value);
        (name == "bouncesDiffuse" ? p.bouncesDiffuse : p.bouncesSpecular) =
            bounces < 0 || bounces > 256 ? 256u : uint32_t(bounces);
    } else if (name == "renderQuality") {
        p.targetQuality = std::max(std::min(leadingInt(value), 100), 1);
    } else if (name == "renderSeconds") {
        p.renderSeconds = float(leadingReal(value));
    } else if (name == "renderLevel") {
        // Level 100 becomes a count far above the 1000000 below which showProgress estimates the
        // time left, so such a render shows no remaining time. Lower levels use the level formula.
        const int level = std::max(std::min(leadingInt(value), 100), 1);
        p.targetIterations = level == 100 ? 1000000000u : uint32_t(samplesAtLevel(level));
    } else if (name == "writeImgFromLevel") {
        p.writeImgFromLevel = writeFromIterations(value);
    } else if (name == "writeVsiFromLevel") {
        p.writeVsiFromLevel = writeFromIterations(value);
    } else if (name == "includeRenderInfo") {
        // The two switches here turn on for exactly "true", while the guiding switches below stay
        // on for everything but "off".
        p.includeRenderInfo = value == "true";
    } else if (name == "keepOutputFiles") {
        p.keepOutputFiles = value == "true";
    } else if (name == "directionalGuiding") {
        p.directionalGuiding = value != "off";
    } else if (name == "dlGuiding") {
        p.dlGuiding = value != "off";
    } else if (name == "daGuiding") {
        p.daGuiding = value != "off";
    } else if (name == "rrGuiding") {
        p.rrGuiding = value != "off";
    }
}

// ---- Levels ---------------------------------------------------------------------------------

double Solver::exactLevel(double iterationCount)
{
    // The inverse of the curve in samplesAtLevel. It grows with the logarithm of the count: 0
    // iterations give about 0.46, 1 gives about 1 and 31 give about 10.15.
    return 9.017027644840859 * std::log(0.065520147662814 * iterationCount + 1.0517644668592305);
}

int32_t Solver::levelOf(uint64_t iterationCount)
{
    // Cut down to the whole level reached: 30 iterations give 9 (from 9.96) and 31 give 10.
    return int32_t(exactLevel(double(iterationCount)));
}

int32_t Solver::samplesAtLevel(int32_t level)
{
    // Rounded up, so the count returned does reach the level: level 10 works out at 30.2 and gives
    // 31.
    const double samples = std::ceil(
        std::exp(double(level) * 0.11090129024636576) * 15.262480865371288 - 16.05253505031644);
    // Levels from 170 on count more samples than an int holds; they saturate.
    return samples < double(std::numeric_limits<int32_t>::max())
               ? int32_t(samples)
               : std::numeric_limits<int32_t>::max();
}

uint32_t Solver::nextWriteIteration(uint32_t iterationCount)
{
    // The count at which the next level is reached. From 31 iterations, level 10.15, it goes to
    // level 11 and so to 36. The limit of 1000 keeps the cast to int32_t in range, and
    // samplesAtLevel saturates long before it.
    const double next = std::round(exactLevel(double(iterationCount)) + 1.0);
    return uint32_t(samplesAtLevel(int32_t(std::min(next, 1000.0))));
}

bool Solver::levelImageDue(uint32_t iterationCount) const
{
    // level is that of the last image shown, so an image falls due when a further whole level is
    // reached. While level is 0, one is due at each iteration.
    const double reached = std::trunc(exactLevel(double(iterationCount)));
    return level == 0 || double(level) < reached;
}

// ---- Notifications --------------------------------------------------------------------------

void Solver::notifyStart()
{
    const String name = passName();
    notifyObservers([&](VantuObserver *observer) { observer->onStart(name); });
}

void Solver::notifyEnd()
{
    // Interactive runs end without an onEnd call.
    if (interactive.load())
        return;
    const String name = passName();
    notifyObservers([&](VantuObserver *observer) { observer->onEnd(name); });
}

void Solver::stopRequest()
{
    // A run that has ended takes no more requests, so observers get no onStop after its end.
    if (ended.load())
        return;
    // One test-and-set: requests from two threads at the same moment still send one onStop.
    if (!stopRequested.exchange(true)) {
        const String name = passName();
        notifyObservers([&](VantuObserver *observer) { observer->onStop(name); });
    }
}

void Solver::abortRequest()
{
    if (ended.load())
        return;
    // Set before stopRequest() raises the stop flag, so a loop that leaves because of that stop
    // also finds the abort. Observers get onAbort first, then onStop.
    if (!abortRequested.exchange(true)) {
        const String name = passName();
        notifyObservers([&](VantuObserver *observer) { observer->onAbort(name); });
    }
    stopRequest();
}

void Solver::notifyError(const String &message)
{
    const String name = passName();
    notifyObservers([&](VantuObserver *observer) { observer->onError(name, message); });
}

void Solver::notifyProgressVsi(float fraction, unsigned steps, unsigned step)
{
    const String text = steps <= 1 ? String("Post-process")
                                   : String::format("Post-process %u/%u", step, steps);
    const vantu_sdk::Progress progress(text, double(fraction));
    const String name = passName();
    notifyObservers([&](VantuObserver *observer) { observer->onProgress(name, progress); });
}

void Solver::showProgress()
{
    const double elapsed = renderTimer.seconds();
    double pixels = 0.0;
    if (camera)
        pixels = double(camera->sensor.regionSize.x) * double(camera->sensor.regionSize.y);
    const uint32_t spp = iterations.load();
    double sppNow = spp;
    double sppStart = resumedIterations;
    // Once samples are counted, progress is measured in samples per pixel of the rendered region.
    // Until then, or without a camera, the iteration count stands in.
    if (totalSamples != 0 && pixels > 0.0) {
        sppNow = double(totalSamples) / pixels;
        sppStart = double(startSamples) / pixels;
    }
    // The work of this run alone. A resumed render brought sppStart with it, and its time is not
    // in elapsed, so counting it would make the speed look too high.
    const double done = sppNow - sppStart;
    const double levelReal = exactLevel(sppNow);
    // The level curve turned round for the next whole level, without the rounding up that
    // samplesAtLevel does.
    const double nextSpp =
        15.262480865371288 * std::exp((std::trunc(levelReal) + 1.0) * 0.11090129024636576) -
        16.05253505031644;
    const bool timed =
        parameters.endingMode == EndAtTime || parameters.endingMode == EndAtFirst;

    // kNever stays in place where no estimate can be made: after an abort, before one sample per
    // pixel is done, or with a very high target.
    double remaining = double(kNever);
    if (!abortRequested.load()) {
        // The time left by level assumes an even speed. Starting at 100 and now at 150 of 300
        // after 50 seconds, the whole run takes 200 * 50 / 50 = 200 seconds, which leaves 150.
        if (timed)
            remaining = double(parameters.renderSeconds) - elapsed;
        else if (done >= 1.0 && parameters.targetIterations < 1000000)
            remaining =
                (double(parameters.targetIterations) - sppStart) * elapsed / done - elapsed;
    }
    double next = double(kNever);
    if (done >= 1.0)
        next = (nextSpp - sppStart) * elapsed / done - elapsed;
    const double fraction = timed ? elapsed / double(parameters.renderSeconds)
                                  : sppNow / double(parameters.targetIterations);
    // Thousands of samples per second. The test avoids dividing by zero on a call made before the
    // timer has moved.
    const double bench = elapsed == 0.0 ? 0.0 : done * pixels / (elapsed * 1000.0);

    const Node &pass = node;
    const vantu_sdk::Progress progress(pass ? pass->displayName() : String(""), fraction);
    vantu_sdk::impl::Progress *record = progress.record();
    record->kind = vantu_sdk::impl::Progress::Solver;
    record->next = roundedCount(next);
    record->remaining = roundedCount(remaining);
    record->bench = roundedCount(bench);
    // The small addition keeps a level that was just reached, but came out as 9.99999, from being
    // shown as the one before.
    record->level = uint32_t(levelReal + 0.0001);
    record->elapsed = uint32_t(std::max(double(previousSeconds) + elapsed, 0.0));
    const String name = passName();
    notifyObservers([&](VantuObserver *observer) { observer->onProgress(name, progress); });
}

// ---- Start and resume -----------------------------------------------------------------------

void Solver::start(Scene &sceneToRender, uint64_t hash)
{
    // The previous run has ended, but its thread may still be telling the observers so; the
    // run state is reset only once it has returned.
    joinRenderThread();

    // Until `ended` is cleared below, a display update on another thread may still take this
    // solver for an ended one and read the state reset here: both hold the image mutex.
    std::unique_lock<std::recursive_mutex> images(imageMutex);

    // 1. Bind.
    renderScene = &sceneToRender;
    // Has to follow the binding above: lockSdkScene() takes the mutex of renderScene and returns
    // an empty lock when there is none.
    std::unique_lock<std::recursive_mutex> sdk = lockSdkScene();
    camera = sceneToRender.camera.get();
    scene = sceneToRender.sdkScene;

    // 2, 3. Workers and host key.
    numThreads = std::max(1u, std::thread::hardware_concurrency());
    if (scene) {
        // At least one worker renders; a count no machine has would only exhaust memory.
        numThreads = uint32_t(std::clamp<int64_t>(scene->numThreads(interactive.load()), 1,
                                                  kMaxWorkers));
    }
    if (!interactive.load()) {
        // The host key separates the shares of different runs in a saved state: resume() looks up
        // the seconds under this key. A fixed key or the 0 of developer mode replaces the clock's
        // value.
        iHost = fixedHostKey ? *fixedHostKey : Timer::now();
        if (os::devMode()) {
            iHost = 0;
            logWarning("Forcing Solver iHost to 0.");
        }
    } else {
        iHost = 0;
        const uint2 resolution = camera ? camera->sensor.resolution : uint2{};
        // Below 4096 pixels one worker does the job: 64 x 63 = 4032 runs on one thread, 64 x 64
        // keeps the count. No camera gives 0 pixels and one thread too.
        if (uint32_t(resolution.x * resolution.y) <= 4095)
            numThreads = 1;
    }

    // 4 to 6. Render state and output files.
    vsi.setScene(scene);
    outputFile = scene && node ? scene->outputPath(node.get()) : String("");
    const String denoisedName = values::readString(optionalInput(node, "denoisedOutputName"));
    const Node overrideNode = values::readNode(optionalInput(node, "denoisedOverridePath"));
    const String override = overrideNode && overrideNode.isTypeOf(String("outputPath"))
                                ? overrideNode->asPath()
                                : String("");
    const String directory = fs::Path::dir(outputFile, false);
    const String extension = fs::Path::ext(outputFile, true);
    // An override path wins over all else. Without an output file there is no denoised one, then
    // comes the given name beside the output with its extension, and last the output's own name
    // with "_denoised".
    if (!override.isEmpty())
        denoisedOutputFile = override;
    else if (outputFile.isEmpty())
        denoisedOutputFile = String("");
    else if (!denoisedName.isEmpty())
        denoisedOutputFile = fs::Path::join(directory, denoisedName + extension);
    else
        denoisedOutputFile = fs::Path::join(
            directory, fs::Path::file(outputFile, false, false) + "_denoised" + extension);

    sdk.unlock();

    // 7. A fresh run.
    vsi.setScene(vantu_sdk::Scene());
    // From here to the unlock the last run's results are wiped. Clearing ended matters to a
    // refused start as well, because the thread wrapper calls endRender() only while the flag is
    // clear.
    nextImageIteration = 0;
    nextVsiIteration = kNever;
    stopRequested.store(false);
    failed.store(false);
    stopped = false;
    aborted = false;
    resumed = false;
    ended.store(false);
    sceneHash = 0;
    vsiPath = String("");
    resumedIterations = 0;
    totalSamples = 0;
    startSamples = 0;
    previousSeconds = 0;
    resumedHostSeconds = 0;
    m_sumsZero = false;
    images.unlock();

    // A size whose buffers cannot exist is refused before the sampler's tables and the
    // render state are built for it; those alone could take minutes and most of the memory.
    if (camera && !Vsi::fits(camera->sensor.resolution, useProductionBuffers)) {
        sdk.lock();
        vsi.setScene(scene);
        sdk.unlock();
        logError("%s", renderStateFailure().buf());
        refuseStart(renderStateFailure());
        return;
    }

    // 8. Resume.
    if (hash != 0 && !os::devMode() && onSupportsResume() && isBeautyPass(node)) {
        // False means that the buffers could not be made. Finding no state to continue returns
        // true, and the run then starts from nothing.
        if (!resume(hash)) {
            refuseStart(renderStateFailure());
            return;
        }
    } else {
        sdk.lock();
        vsi.setScene(scene);
        sdk.unlock();
    }

    // 9 to 11.
    drawRenderId();
    ended.store(false);
    stopRequested.store(false);
    abortRequested.store(false);
    // A setting of -1 turns into the largest uint32_t here, a count no render reaches.
    nextImageIteration = uint32_t(parameters.writeImgFromLevel);
    nextVsiIteration = uint32_t(parameters.writeVsiFromLevel);
    if (camera)
        invResolution = {1.0f / float(camera->sensor.resolution.x),
                         1.0f / float(camera->sensor.resolution.y)};
    onCreate();
    onCreateThreads(numThreads);
    // Started before the render thread exists, which reads it.
    saveTimer.start();
    // Last, because a solver may start its render thread in here, as QmcSolver does, and that
    // thread reads the state set up above.
    onStart();
}

bool Solver::resume(uint64_t hash)
{
    std::unique_lock<std::recursive_mutex> sdk = lockSdkScene();
    vsi.setScene(scene);
    sdk.unlock();
    sceneHash = hash;
    // A state loaded by an earlier run is not continued unless this run reads it again.
    vsi.resumed = false;
    // Without a camera there is nothing to resume into; the derived start reports it.
    if (!camera)
        return true;
    // The buffers must exist before a saved state can be read into them. If they cannot be made,
    // the caller refuses the start.
    if (!createBuffers())
        return false;
    sdk.lock();
    const vantu_sdk::Input modeInput = optionalInput(node, "resume");
    const String mode = modeInput ? modeInput.asString(false, nullptr) : String("");

    const String mainPath = scene ? scene->vsiPath(node.get()) : String("");
    const String tempPath = scene ? scene->vsiTempPath(node.get()) : String("");
    VsiHeader mainHeader, tempHeader;
    // Fills the header even when the file turns out not to be resumable; the iteration counts are
    // needed below to pick the file to overwrite.
    const auto resumable = [&](const String &path, VsiHeader &header) {
        return !path.isEmpty() && header.read(path, nullptr) && header.canResume(node, hash);
    };
    // Both files are examined before the choice, so that both headers are filled.
    const bool mainResumable = resumable(mainPath, mainHeader);
    const bool tempResumable = resumable(tempPath, tempHeader);
    sdk.unlock();

    const VsiHeader *chosen = nullptr;
    if (mainResumable && tempResumable) {
        // The state with more iterations is continued. With 500 in the main file and 400 in the
        // temporary one that is the main file, and equal counts take the temporary one.
        const bool useMain = mainHeader.iterations > tempHeader.iterations;
        vsiPath = useMain ? mainPath : tempPath;
        chosen = useMain ? &mainHeader : &tempHeader;
    } else if (mainResumable || tempResumable) {
        vsiPath = mainResumable ? mainPath : tempPath;
        chosen = mainResumable ? &mainHeader : &tempHeader;
    } else {
        // Nothing to continue: the run's saves overwrite the file with less work in it.
        const bool mainExists = !mainPath.isEmpty() && fs::Path::isFile(mainPath);
        const bool tempExists = !tempPath.isEmpty() && fs::Path::isFile(tempPath);
        // With a single file on disk the saves go to the other path, so the existing state is left
        // alone. With neither, they go to the main path.
        if (mainExists && tempExists)
            vsiPath = mainHeader.iterations < tempHeader.iterations ? mainPath : tempPath;
        else if (mainExists)
            vsiPath = tempPath;
        else
            vsiPath = mainPath;
        return true;
    }

    // A read that fails part way leaves part of a state behind.
    m_sumsZero = false;
    // A failed read is logged inside and is no reason to refuse the run. As m_sumsZero is false by
    // now, createBuffers() will make the buffers anew instead of keeping the half-read ones.
    resumed = readResumeBody(mode);
    if (!resumed)
        return true;
    const VsiBuffers::Production &production = vsi.buffers.production;
    uint64_t samples = 0;
    for (uint64_t i = 0; i < production.sampleCounts.count; ++i)
        samples += production.sampleCounts[i];
    // Both get the same value, so showProgress starts this run's share of the work at zero.
    totalSamples = startSamples = samples;
    resumedHostSeconds = 0;
    if (vsi.solver)
        for (uint64_t i = 0; i < production.hostKeys.count && i < production.hostSeconds.count;
             ++i)
            if (production.hostKeys[i] == vsi.solver->iHost)
                resumedHostSeconds = production.hostSeconds[i];
    previousSeconds = 0;
    for (uint64_t i = 0; i < production.hostSeconds.count; ++i)
        previousSeconds += production.hostSeconds[i];
    resumedIterations = uint32_t(vsi.header.iterations);
    // Makes the image of the loaded state without telling the observers; they get one when the
    // render delivers its own.
    generateImage(false, false);
    logInfo("Resume VSI: %s [%llu %llu]", vsiPath.buf(), (unsigned long long)chosen->iterations,
            (unsigned long long)chosen->sceneHash);
    return true;
}

void Solver::refuseStart(const String &message)
{
    failed.store(true);
    // Observers see a refused start as a normal short run: the start here, the error from the
    // render thread, then the end, which the wrapper in startRenderThread() sends because the body
    // does not call endRender().
    notifyStart();
    startRenderThread([this, message] { notifyError(message); });
}

String Solver::renderStateFailure() const
{
    return String::format("Not enough memory for the render state of pass '%s'.", passName().buf());
}

bool Solver::readResumeBody(const String &mode)
{
    String errorText("");
    // Cleared before the read, so an early failure does not leave an older state marked as loaded.
    vsi.resumed = false;
    vsi.header.iterations = 0;
    File file;
    VsiHeader header;
    bool loaded = false;
    // The header is read again, this time with the file kept open, because the body is read from
    // that same open file.
    if (header.read(vsiPath, file, &errorText)) {
        bool hashOk = true;
        std::unique_lock<std::recursive_mutex> sdk = lockSdkScene();
        const bool sameScene = header.sameScene(node, sceneHash);
        sdk.unlock();
        if (!sameScene) {
            // In this mode, whatever the case of its letters, a state of another scene is taken
            // with a warning. Otherwise the mismatch ends the read before the body.
            if (mode.compareNoCase(String("byName")) == 0) {
                logWarning("Forcing-loading VSI hash %llu with scene hash %llu.",
                           (unsigned long long)header.sceneHash, (unsigned long long)sceneHash);
            } else {
                errorText = String::format("VSI/scene hash mismatch: %llu/%llu.",
                                           (unsigned long long)header.sceneHash,
                                           (unsigned long long)sceneHash);
                hashOk = false;
            }
        }
        if (hashOk) {
            String bodyError;
            loaded = vsi.readBody(header, file, &bodyError);
            if (!loaded)
                errorText = String("Failed to read VSI data.");
        }
    }
    file.close();
    if (!loaded && !errorText.isEmpty())
        logError("VSI: %s", errorText.buf());
    return loaded;
}

void Solver::drawRenderId()
{
    // 0 means no id. It stays so for interactive runs, outside developer mode and when the counter
    // file cannot be opened, in which case no file is created either.
    parameters.renderId = 0;
    if (interactive.load() || !os::devMode())
        return;
    String directory;
    fs::getVantuOutputDir(directory);
    const String path = directory + "/idRender.txt";
    File file;
    if (!file.open(path, File::Mode::Read, File::Format::Text))
        return;
    // A counter ending in a line break, as text editors leave it, still counts.
    unsigned long long n = 0;
    const bool parsed = String::parse(file.read().trim(), n, String::Radix::Dec);
    // A file holding 41 gives the id 42 and is rewritten as 42. Unreadable text is replaced by 0,
    // so the next run gets 1, and a count above 999999 is written back unchanged with the id left
    // at 0.
    if (!parsed)
        n = 0;
    else if (n <= 999999)
        parameters.renderId = uint32_t(++n);
    // Closed here because the same path is opened for writing next.
    file.close();
    File out;
    if (out.open(path, File::Mode::Write, File::Format::Text)) {
        out.write(String(uint64_t(n)));
        out.close();
    }
}

// ---- Images ---------------------------------------------------------------------------------

vantu_sdk::Image Solver::currentImage()
{
    auto *image = new vantu_sdk::impl::Image();
    VsiBuffers &buffers = vsi.buffers;
    // The 8-bit and the linear image must agree in size, as one width and height describe both.
    // Otherwise the image goes out without pixels, and notifyImage() drops it.
    if (!buffers.linearImage.empty() && buffers.rgba8Image.width == buffers.linearImage.width &&
        buffers.rgba8Image.height == buffers.linearImage.height) {
        // Only the production images are written by whole images alone; the interactive
        // solvers' workers write into theirs while they render.
        if (useProductionBuffers)
            image->pixels = std::make_shared<const VsiBuffers::LentImages>(buffers.lendImages());
        image->width = buffers.linearImage.width;
        image->height = buffers.linearImage.height;
        image->rgba = reinterpret_cast<const uint8_t *>(buffers.rgba8Image.data);
        image->rgb = reinterpret_cast<const float *>(buffers.linearImage.data);
        if (camera) {
            const Sensor &sensor = camera->sensor;
            // The region is recorded only for a cropped render; a full frame leaves those fields
            // as they were constructed.
            const bool whole = sensor.regionStart.x == 0 && sensor.regionStart.y == 0 &&
                               sensor.regionSize.x == sensor.resolution.x &&
                               sensor.regionSize.y == sensor.resolution.y;
            if (!whole) {
                image->regionSize[0] = int32_t(sensor.regionSize.x);
                image->regionSize[1] = int32_t(sensor.regionSize.y);
                image->regionOrigin[0] = int32_t(sensor.regionStart.x);
                image->regionOrigin[1] = int32_t(sensor.regionStart.y);
            }
        }
    }
    return vantu_sdk::Image(image);
}

void Solver::notifyImage()
{
    {
        // imageMutex is taken before mutex. Code that needs both must keep this order, or two
        // threads could wait for each other. The display image also stays unchanged while the
        // observers look at it.
        std::lock_guard<std::recursive_mutex> images(imageMutex);
        std::lock_guard<std::mutex> lock(mutex);
        const vantu_sdk::Image image = currentImage();
        if (!image.usable())
            return;
        const String name = passName();
        notifyObservers([&](VantuObserver *observer) { observer->onImage(name, image); });
        // Serves a request left by requestImage() with the image just shown. Clearing the path
        // makes one request write one file.
        if (!pendingImagePath.isEmpty()) {
            vsi.writeImage(pendingImagePath, pendingImageDepth, pendingImageColorSpace);
            pendingImagePath = String("");
        }
    }
    reportEvaluationCut();
}

void Solver::reportEvaluationCut() const
{
    // The samples only marked where a chain of nodes was cut short; the image that shows it
    // comes with the warning, once a render.
    vantu_sdk::reportEvaluationCut(scene.get());
}

void Solver::requestImage(const String &path, uint64_t depth, const String &colorSpace)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A second request before the next image replaces the first. The file is written later by the
    // thread that calls notifyImage().
    pendingImagePath = path;
    pendingImageDepth = depth;
    pendingImageColorSpace = colorSpace;
}

bool Solver::writeImageFile(const String &path, uint64_t depth, const String &colorSpace)
{
    // Keeps another thread from remaking the display image while it is being written to the file.
    std::lock_guard<std::recursive_mutex> images(imageMutex);
    return vsi.writeImage(path, depth, colorSpace);
}

String Solver::displayColorSpace() const
{
    // The mutex is recursive, which matters here: prepareImage() calls this while it already holds
    // the lock.
    const auto sdkLock = lockSdkScene();
    const vantu_sdk::Scene &sdk = renderScene ? renderScene->sdkScene : scene;
    return sdk ? sdk->colorSpace() : String("sRGB");
}

bool Solver::denoiserEnabled() const
{
    const auto sdk = lockSdkScene();
    if (!isBeautyPass(node))
        return false;
    if (!interactive.load())
        return values::readBool(optionalInput(node, "denoise"));
    const Node settings(scene ? scene->settings(false) : nullptr);
    const int64_t v = settings ? values::read<long long>(optionalInput(settings, "iprDenoise"), 0ll)
                               : 0;
    // A negative setting turns the interactive denoiser off. Otherwise it starts once the exact
    // level has passed the setting: 5 waits until the level is above 5, 0 works from the first
    // iteration.
    if (v < 0)
        return false;
    return double(v) < exactLevel(double(iterations.load()));
}

std::unique_lock<std::recursive_mutex> Solver::lockSdkScene() const
{
    return renderScene ? std::unique_lock<std::recursive_mutex>(renderScene->sdkSceneMutex)
                       : std::unique_lock<std::recursive_mutex>();
}

String Solver::prepareImage(Sensor &sensor)
{
    // Everything that the image needs from the scene is fetched here under the lock, so the
    // conversion itself can run without holding it.
    const auto sdk = lockSdkScene();
    vsi.displayTransform = displayTransform.load();
    vsi.setScene(scene);
    sensor.createTonemapping(vsi.camera.sensor());
    return displayColorSpace();
}

void Solver::generateImage(bool postProcess, bool denoise)
{
    std::lock_guard<std::recursive_mutex> images(imageMutex);
    // Without a camera the sensor's default operator applies.
    Sensor fallback;
    // fallback lives until the end of this method, which covers the use of its tone mapping by the
    // calls below.
    Sensor &sensor = camera ? camera->sensor : fallback;
    const String colorSpace = prepareImage(sensor);
    // Filled sample counts mean that the solver renders into the production buffers. Empty ones
    // mean the plain accumulation image.
    if (!vsi.buffers.production.sampleCounts.empty()) {
        vsi.generateProduction(colorSpace, *sensor.tonemapping, postProcess, denoise);
        return;
    }
    generateImage1x1(colorSpace, *sensor.tonemapping, denoise);
}

void Solver::generateImage1x1(const String &colorSpace, const vsi::Tonemapping &tonemapping,
                              bool denoise)
{
    Vector2d<float3> &linear = vsi.buffers.linearImage;
    if (!vsi.buffers.ownLinearImage())
        return;
    const uint32_t w = linear.width, h = linear.height;
    if (w == 0 || h == 0)
        return;
    Vsi::ThreadPoolGenerateImage1x1 &pool = vsi.imagePool;
    // At most one worker per row, and at least one, since an image without rows has returned
    // above.
    const uint32_t n = std::min(std::max(1u, std::thread::hardware_concurrency()), h);
    // The workers of the last image are kept: making the threads again for every image cost
    // more than converting it, and on a loaded machine many times more.
    if (pool.workerCount() != n) {
        pool.free();
        if (!pool.create(n))
            return;
    }
    pool.setManagerTimeout(1000);
    pool.vsi = &vsi;
    pool.tonemapping = &tonemapping;
    // An empty accumulation (no iteration yet) is shown black, not divided by zero.
    const uint64_t count = vsi.header.iterations;
    // The accumulation holds a sum over iterations, so the mean and the exposure become one
    // factor: an exposure of 2 after 8 iterations gives 0.25.
    pool.scale = count == 0 ? vsi.exposureScale : vsi.exposureScale / float(count);
    pool.exposure = vsi.exposureScale;
    pool.baseSamples = 0;
    pool.pixelSamples = onPixelSampleCounts(pool.baseSamples);
    uint32_t row = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // Bands of whole rows, the remainder spread over the first workers: 10 rows on 4 workers
        // make 3, 3, 2 and 2, starting at rows 0, 3, 6 and 8.
        const uint32_t rows = h / n + (i < h % n ? 1 : 0);
        ThreadImage &worker = pool.worker(i);
        worker.cursor.x = 0;
        worker.cursor.y = int32_t(row);
        worker.rectStart.x = 0;
        worker.rectStart.y = int32_t(row);
        worker.rectEnd.x = int32_t(w);
        worker.rectEnd.y = int32_t(row + rows);
        worker.rectSize.x = w;
        worker.rectSize.y = rows;
        worker.homeOriginX = 0;
        worker.homeOriginY = int32_t(row);
        worker.homeWidth = w;
        worker.homeHeight = rows;
        worker.passStart = 0;
        worker.numPasses = rows == 0 ? 0 : 1;
        worker.ownerWords[0] = 0;
        row += rows;
    }
    // If the workers fail, the 8-bit image is not remade from a linear image that may be half
    // converted.
    if (!pool.startWorkers() || !pool.runAllThreads(true))
        return;

    // The filter reads and writes the same pixels, so it needs no second image. Each step is
    // checked and the first error skips the rest; the conversion below runs either way.
    if (denoise) {
        DenoiseDevice device;
        device.commit();
        bool ok = checkDevice(device);
        if (ok) {
            DenoiseFilter filter(device, "RT");
            float *pixels = reinterpret_cast<float *>(linear.data);
            filter.setSharedImage("color", pixels, w, h, 0, 0, 0);
            ok = checkDevice(device);
            if (ok) {
                filter.setSharedImage("output", pixels, w, h, 0, 0, 0);
                ok = checkDevice(device);
            }
            if (ok) {
                // The pixels went through the tone mapping above, so the filter is told that they
                // are not high dynamic range.
                filter.set1b("hdr", false);
                ok = checkDevice(device);
            }
            if (ok) {
                filter.commit();
                ok = checkDevice(device);
            }
            if (ok) {
                filter.execute();
                checkDevice(device);
            }
        }
    }
    vsi.generateOutputImageRgba8(colorSpace, nullptr, true);
}

String Solver::computeDevOutputPath(const String &devFolder, const String &info,
                                    bool withInfo) const
{
    String path;
    fs::getVantuOutputDir(path);
    if (!devFolder.isEmpty())
        path = path + "/" + devFolder;
    // With the folder "a" and the info "_x" the result is a/output_x.png under the output folder;
    // without info it is a/output.png, and later images replace it.
    path = path + "/output";
    if (withInfo)
        path = path + info;
    return path + ".png";
}

void Solver::writeImage(bool isFinal, const String &devFolder, const String &suffix)
{
    if (interactive.load())
        return;
    String path = outputFile;
    if (!suffix.isEmpty())
        path = fs::Path::join(fs::Path::dir(outputFile, false),
                              fs::Path::file(outputFile, false, false) + suffix +
                                  fs::Path::ext(outputFile, true));
    // In developer mode the path built from the pass's output file is replaced altogether, and the
    // suffix moves into the info text.
    if (os::devMode()) {
        const String info = onComputeDevRenderInfoString(false) + suffix;
        path = computeDevOutputPath(devFolder, info, isFinal || parameters.includeRenderInfo);
    }
    // These values hold for a solver without a pass node; with a node, its inputs decide.
    uint64_t depth = 8;
    String colorSpace("sRGB");
    if (node) {
        const auto sdk = lockSdkScene();
        depth = values::read<unsigned long long>(optionalInput(node, "outputDepth"), 0ull);
        colorSpace = values::readString(optionalInput(node, "colorSpace"));
    }
    writeImageFile(path, depth, colorSpace);
}

void Solver::updateDisplayImage(bool postProcess, bool denoise)
{
    std::lock_guard<std::recursive_mutex> images(imageMutex);
    // The image code divides by the header's count, so it has to match the sums on show. Holding
    // the lock across both steps stops another image from coming between them; showImage() takes
    // it again, which the recursive mutex allows.
    vsi.header.iterations = iterations.load();
    showImage(postProcess, denoise);
}

void Solver::showImage(bool postProcess, bool denoise)
{
    std::lock_guard<std::recursive_mutex> images(imageMutex);
    vsi.camera.update();
    generateImage(postProcess, denoise);
    notifyImage();
    // Set after the image is out, so levelImageDue() compares against what was really shown.
    level = uint32_t(std::max(levelOf(iterations.load()), 0));
}

bool Solver::startLevelImage()
{
    // False tells the caller to make the image itself. The copy of the sums covers the production
    // buffers, so the plain 1:1 image cannot be made beside the render.
    if (!camera || vsi.buffers.production.sampleCounts.empty())
        return false;
    std::lock_guard<std::recursive_mutex> images(imageMutex);
    // The workers go on adding to the sums during the conversion, so the image is made from a copy
    // taken now.
    if (!vsi.buffers.snapshot.take(vsi.buffers))
        return false;
    vsi.camera.update();
    const uint32_t n = iterations.load();
    vsi.header.iterations = n;
    const String colorSpace = prepareImage(camera->sensor);
    const vsi::Tonemapping *tonemapping = camera->sensor.tonemapping.get();
    // The image is made in the render thread's floating-point modes, as it was made there.
    fenv_t modes;
    fegetenv(&modes);
    try {
        // n is passed by value because the iteration count moves on meanwhile. The tone mapping is
        // a plain pointer into the sensor, in use until the thread is joined, which
        // deliverIteration() does before it prepares another image.
        m_levelImage = std::thread([this, colorSpace, tonemapping, n, modes] {
            try {
                fesetenv(&modes);
                {
                    // Waits until the starting method has returned and released the mutex.
                    std::lock_guard<std::recursive_mutex> images(imageMutex);
                    vsi.generateProduction(colorSpace, *tonemapping, false, false,
                                           &vsi.buffers.snapshot);
                    notifyImage();
                }
                level = uint32_t(std::max(levelOf(n), 0));
            } catch (...) {
                // An exception must not leave a thread's function, as that would end the process.
                // finishLevelImage() throws it again on the thread that joins.
                m_levelImageFailure = std::current_exception();
            }
        });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void Solver::finishLevelImage()
{
    if (m_levelImage.joinable())
        m_levelImage.join();
    // The stored failure is cleared while it is thrown, so a later call does not report it twice.
    if (m_levelImageFailure)
        std::rethrow_exception(std::exchange(m_levelImageFailure, nullptr));
}

// ---- Render-loop services -------------------------------------------------------------------

void Solver::updateSceneWavelengths(float offset)
{
    // Comes first, since the materials, atmospheres and camera below take their values from it.
    colorConversion.updateWavelengths(offset);
    if (!renderScene)
        return;
    for (Material *material : renderScene->materials)
        if (material)
            material->onUpdateWavelengths(colorConversion);
    forEachAtmosphere(*renderScene, [this](Atmosphere *atmosphere) {
        if (atmosphere)
            atmosphere->onUpdateWavelengths(colorConversion);
    });
    if (camera)
        camera->onUpdateWavelengths(colorConversion);
}

bool Solver::shouldSaveVsi(bool atEnd) const
{
    if (abortRequested.load() || interactive.load() || !onSupportsResume())
        return false;
    const int32_t from = parameters.writeVsiFromLevel;
    if (atEnd) {
        // In developer mode a render stopped within its first minute is not worth a saved state.
        if (os::devMode() && stopRequested.load() && renderTimer.seconds() < 60.0f)
            return false;
        return from >= 0;
    }
    if (stopRequested.load() || os::devMode())
        return false;
    // Half an hour without a save is enough by itself: this stands before the look at
    // writeVsiFromLevel, so it holds for each value of that setting.
    if (saveTimer.begin != 0 && saveTimer.seconds() > 1800.0f)
        return true;
    const uint32_t count = iterations.load();
    // 0 asks for a save at the end alone, and -1 becomes the largest uint32_t, which the count
    // stays below.
    if (from == 0 || count < uint32_t(from))
        return false;
    return count >= nextVsiIteration;
}

// ---- Render thread --------------------------------------------------------------------------

bool Solver::createBuffers()
{
    if (!camera) {
        logError("The solver for pass '%s' has no camera.", passName().buf());
        return false;
    }
    const uint2 resolution = camera->sensor.resolution;
    if (!useProductionBuffers) {
        if (vsi.create1x1(resolution))
            return true;
        logError("%s", renderStateFailure().buf());
        return false;
    }
    // The look for a state to resume made them moments ago: zeroing them again faulted every
    // fresh page in on this thread before the first sample (the workers now touch them).
    const Vector2d<uint32_t> &counts = vsi.buffers.production.sampleCounts;
    if (m_sumsZero && !vsi.resumed && counts.width == resolution.x &&
        counts.height == resolution.y)
        return true;
    const bool ok = vsi.createProduction(resolution, camera->sensor.sharpness, this);
    // Remembers that the sums are known to be zero, so that beginAccumulation() need not clear
    // them again. A loaded state rules that out.
    m_sumsZero = ok && !vsi.resumed;
    if (!ok)
        logError("%s", renderStateFailure().buf());
    return ok;
}

void Solver::logDroppedSamples(uint64_t dropped)
{
    if (dropped)
        logWarning("%llu samples were not finite and were dropped.",
                   static_cast<unsigned long long>(dropped));
}

void Solver::beginAccumulation()
{
    // resumed belongs to the run and vsi.resumed to the buffers. The second decides below whether
    // the sums are kept, and without it the total counted here is set back to 0.
    if (resumed || vsi.resumed) {
        uint64_t sum = 0;
        const Vector2d<uint32_t> &counts = vsi.buffers.production.sampleCounts;
        for (uint64_t i = 0; i < counts.count; ++i)
            sum += counts.data[i];
        totalSamples = sum;
    }
    vsi.exposureScale = camera->onGetShutterSpeed() * (camera->onGetSensorIso() * 0.01f);
    if (vsi.resumed) {
        // Used up here, so that a later call starts from zero instead of continuing the same state
        // twice.
        vsi.resumed = false;
        iterations = uint32_t(vsi.header.iterations);
    } else {
        // The argument is false when createBuffers() left the sums at zero.
        vsi.clear(!m_sumsZero);
        totalSamples = 0;
        resumedIterations = 0;
        iterations = 0;
    }
    // The render writes them from here on.
    m_sumsZero = false;
    m_imageShown = false;
}

bool Solver::deliverIteration(bool ended, bool deferPostProcess, float &lastProgress)
{
    // The last level image is finished before anything below reads the display image or level,
    // which its thread writes. What it threw comes out here.
    finishLevelImage();
    // The copy of the sums serves images between iterations only; the end's images read the
    // sums themselves.
    // The end's images are the last: what they replace is not needed again.
    if (ended) {
        vsi.buffers.snapshot.release();
        vsi.buffers.keepReturnedImages(false);
    }
    const uint32_t n = iterations.load();
    // Interactive renders show each iteration, the others show one when a new level is reached.
    const bool levelImage = !abortRequested.load() && (interactive.load() || levelImageDue(n));
    bool write = false;
    // Short developer runs under five seconds leave no image file. Later, a running render writes
    // from the set level on, and at the end any setting but -1 writes.
    if (!abortRequested.load() && !interactive.load() &&
        !(os::devMode() && renderTimer.seconds() < 5.0f)) {
        const int32_t from = parameters.writeImgFromLevel;
        if (ended)
            write = from >= 0;
        else
            write = !stopRequested.load() && from > 0 && n >= uint32_t(from) &&
                    n >= nextImageIteration;
    }
    const bool save = shouldSaveVsi(ended);
    const float seconds = renderTimer.seconds();
    // Progress goes out about once a second, and with each image. Storing the whole second keeps
    // the rhythm from drifting: shown at 3.7 it stores 3, so the next is due just after 4.
    if (lastProgress + 1.0f < seconds || levelImage || write) {
        lastProgress = std::trunc(seconds);
        showProgress();
    }
    if (levelImage || write) {
        // The first image of a render is awaited with nothing on show: it is made at once,
        // with every core. The others need not hold up the workers.
        const bool beside = overlapLevelImages && m_imageShown && !write && !ended;
        // startLevelImage() is tried only when the image may be made beside the render, and if it
        // declines, the image is made here. Post-processing waits for the last image, and longer
        // still when it is deferred.
        if (!beside || !startLevelImage())
            updateDisplayImage(ended && !deferPostProcess, false);
        m_imageShown = true;
    }
    if (write || save) {
        // The image above may have taken long enough for an abort to arrive, and an aborted render
        // writes no files. Returning true tells the loop to finish.
        if (abortRequested.load())
            return true;
        // With deferred post-processing this file holds the plain image under its own name; the
        // finished one follows at the end without the suffix.
        const String suffix(deferPostProcess ? "_nopost" : "");
        const auto image = [&] {
            if (write)
                writeImage(ended, String(""), suffix);
        };
        const auto state = [&] {
            if (save)
                writeVsi();
        };
        // The image file is written from the display image and the render state from the
        // sums: when both are due, neither waits for the other. At the end of a render the
        // image is made first, with every core: the file's encoding runs on one thread, and
        // the state's packing fills the others beside it, where beside the image it took
        // their cores from it. Together they keep to the render's thread count.
        const bool beside = write && save && numThreads > 1;
        vsi.saveThreads = beside ? numThreads - 1 : numThreads;
        if (beside) {
            runBeside(image, state);
        } else {
            image();
            state();
        }
        // Both counters move on to the next level, so files come once per level rather than at
        // each iteration past the first.
        if (write)
            nextImageIteration = nextWriteIteration(n);
        if (save)
            nextVsiIteration = nextWriteIteration(n);
    }
    if (!ended)
        return false;
    // Stopped before the deferred post-processing, whose time is not part of the render time.
    renderTimer.stop();
    if (abortRequested.load() || !deferPostProcess)
        return true;
    updateDisplayImage(true, denoiserEnabled());
    // Asked again, as an abort may have come in during the post-processing.
    if (!abortRequested.load())
        writeImage(true, String(""), String(""));
    return true;
}

void Solver::writeVsi()
{
    if (abortRequested.load() || interactive.load())
        return;
    // The header is filled right before the save, so that it describes the sums being written and
    // carries the hash that a later resume() compares.
    vsi.header.sceneHash = sceneHash;
    vsi.header.iterations = iterations.load();
    String error;
    const unsigned long long count = iterations.load();
    const unsigned long long hash = sceneHash;
    if (vsi.save(node, vsiPath, &error))
        logInfo("Saved VSI: %s [%llu %llu]", vsiPath.buf(), count, hash);
    else
        logError("Failed to save VSI '%s' at %llu iterations: %s", vsiPath.buf(), count,
                 error.buf());
    // Restarted after a failed save too; otherwise the half-hour rule would try again at each
    // following iteration.
    saveTimer.start();
}

void Solver::endRender()
{
    // A render loop left by an exception may leave its level image in the making; that
    // exception is the render's failure, reported already.
    if (m_levelImage.joinable())
        m_levelImage.join();
    m_levelImageFailure = nullptr;
    renderTimer.stop();
    reportEvaluationCut();
    aborted = abortRequested.load();
    // An abort raises the stop flag as well, so it is taken out here: a run ends as stopped or as
    // aborted, not both.
    stopped = stopRequested.load() && !aborted;
    // A reader that sees the ended flag also sees the final flags.
    ended.store(true);
    // Comes after the flag, so an observer that asks for a stop from onEnd finds the run ended and
    // the request is ignored.
    notifyEnd();
}

void Solver::reportPoolFailure(const char *floatingPointMessage)
{
    // Several workers may fail together; the exchange lets the first one report and keeps the
    // others quiet.
    if (!failed.exchange(true))
        notifyError(String(floatingPointMessage));
}

void Solver::renderFailed(const String &message)
{
    logError("Pass '%s': %s", passName().buf(), message.buf());
    // Marks and reports the failure but does not end the run: the caller has to see to
    // endRender().
    failed.store(true);
    notifyError(message);
}

bool Solver::startRenderThread(std::function<void()> body)
{
    // Assigning to a std::thread that is still joinable would end the process.
    joinRenderThread();
    auto run = [this, body = std::move(body)] {
        try {
            body();
        } catch (const std::exception &error) {
            renderFailed(String(error.what()));
        } catch (...) {
            renderFailed(String("The render failed."));
        }
        // A body that finished properly has called endRender() itself; the test keeps observers
        // from getting a second onEnd.
        if (!ended.load())
            endRender();
    };
    // The render thread runs jobs of its pools beside their workers, so it evaluates the
    // scene's chains of nodes as deep as they do: it gets their stack.
    try {
        renderThread = defaultThreadLauncher()(std::move(run));
    } catch (const std::system_error &error) {
        // Without a thread the error and the end are sent from the calling thread, so observers
        // that saw the start also see how the run finished.
        renderFailed(String::format("The render thread could not start: %s.", error.what()));
        endRender();
        return false;
    }
    return true;
}

} // namespace qx::vantu

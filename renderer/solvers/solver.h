#pragma once

#include "foundation/string.h"
#include "renderer/core/basictypes.h"
#include "renderer/core/colorconversion.h"
#include "renderer/core/observersystem.h"
#include "renderer/core/thread.h"
#include "renderer/core/threadpool.h"
#include "renderer/core/timer.h"
#include "renderer/image/vsi.h"
#include "renderer/solvers/solverparameter.h"
#include "vantu_sdk/image.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace qx::vantu {

class Camera;
class Scene;
struct Sensor;

// The base settings of every solver, parsed from the parameters the renderer hands it
// (Solver::applyParameter).
struct SolverParameters {
    // Iteration counts from which images and the render-state file are written while
    // rendering: -1 never, 0 only at the end.
    int32_t writeImgFromLevel = 125;
    int32_t writeVsiFromLevel = 125;
    bool includeRenderInfo = false;
    // Solver::EndingMode.
    uint32_t endingMode = 1;
    // Solver::CausticsMode.
    uint32_t caustics = 1;
    float causticsComplexity = 0.25f;
    uint32_t bouncesDiffuse = 256;
    uint32_t bouncesSpecular = 256;
    float renderSeconds = 300.0f;
    // Samples per pixel at which a level-ended render stops.
    uint32_t targetIterations = 0xFFFFFFFFu;
    // Developer render number, drawn by start.
    uint32_t renderId = 0;
    bool directionalGuiding = true;
    bool dlGuiding = true;
    bool daGuiding = true;
    bool rrGuiding = true;
    // "renderQuality", 1 to 100, and "keepOutputFiles", which the engine hands every solver.
    int32_t targetQuality = 100;
    bool keepOutputFiles = false;
};

// The base of every pass solver. The renderer builds one solver per render pass, offers it
// every parameter (onParameter first, then applyParameter), subscribes its observers and runs
// it through start on the render-queue thread. start binds the pass to the render scene,
// decides the worker count and output files, resumes from the pass's render-state file where
// it can, and hands over to the derived solver: onCreate, onCreateThreads, onStart. onStart
// starts the render thread (startRenderThread), which renders, keeps the counters, reports
// through the notifications below and ends with endRender.
//
// Threads: the render-queue thread runs start; the render thread owns the counters, timers
// and render state while the pass renders; the pool workers run onStartThread; the renderer's
// threads make requests (stopRequest, abortRequest, requestImage) and, once `ended` is set,
// regenerate and deliver the image (updateDisplayImage). Observers are called on the notifying
// thread under the observer lock.
class Solver : public ObserverSystem {
public:
    enum EndingMode : uint32_t { EndAtLevel = 1, EndAtTime = 2, EndAtFirst = 3 };
    enum CausticsMode : uint32_t {
        CausticsComplexityBased = 0,
        CausticsAll = 1,
        CausticsOnlyDirect = 3,
        CausticsNone = 4
    };
    // 32 bits all set: unknown, never, none.
    static constexpr uint32_t kNever = 0xFFFFFFFFu;
    // The most workers a solver starts.
    static constexpr int64_t kMaxWorkers = 1024;

    // Joins the render thread, then empties the observer list. A derived solver whose render
    // thread uses its own members calls joinRenderThread in its destructor first.
    virtual ~Solver();
    Solver(const Solver &) = delete;
    Solver &operator=(const Solver &) = delete;

    // ---- What derived solvers implement ----

    // True when the solver continues renders from a render-state file.
    virtual bool onSupportsResume() const = 0;
    // True when the solver took the parameter itself; false leaves it to applyParameter.
    virtual bool onParameter(const SolverParameter &parameter) = 0;
    // First call of start's hand-over; the run state is set.
    virtual void onCreate() {}
    // Builds `count` workers.
    virtual void onCreateThreads(unsigned count) = 0;
    // Must: notifyStart; unless `resumed`, create the render-state buffers (createBuffers);
    // start the render thread (startRenderThread).
    virtual void onStart() = 0;
    // The job of one worker of the solver's pool (see SolverThreadPool).
    virtual void onStartThread(Thread &worker) = 0;
    // The developer tag appended to developer-mode file names; empty by default.
    virtual String onComputeDevRenderInfoString(bool denoised) const { return String(); }

    // ---- Settings ----

    // Applies one base parameter to `parameters`; names it does not know are ignored.
    void applyParameter(const SolverParameter &parameter);

    // ---- Start and resume ----

    // Runs the pass on the render scene: binds it, decides the worker count, host key and
    // output files, resets the run state, resumes from the pass's render-state file when the
    // hash, the mode and the solver allow it, then onCreate, onCreateThreads(numThreads),
    // starts saveTimer and calls onStart. A previous run's render thread is joined first.
    // Problems are logged; nothing is thrown.
    void start(Scene &sceneToRender, uint64_t hash);

    // ---- Notifications (one observer call on every subscribed observer) ----

    // The pass node's name; empty without a pass node.
    String passName() const;
    void notifyStart();
    // Only when not interactive.
    void notifyEnd();
    // On a running solver, the first request of a run sends onStop; an ended solver ignores
    // requests.
    void stopRequest();
    // As stopRequest with onAbort, then stopRequest: an abort always implies a stop.
    void abortRequest();
    void notifyError(const String &message);
    // Sends the render's progress (fraction, level, elapsed, estimates, speed).
    void showProgress();
    // Sends the progress of post-process step `step` of `steps` of the final image.
    void notifyProgressVsi(float fraction, unsigned steps, unsigned step);
    // Sends the display image; then carries out a pending image request and clears it, holding
    // `mutex`, and reports a chain of nodes cut short (reportEvaluationCut). No image (zero
    // size or a missing buffer): nothing is sent and a pending request waits.
    void notifyImage();
    // Stores an image request that the next delivered image carries out (replacing an earlier
    // one). Callable from any thread.
    void requestImage(const String &path, uint64_t depth, const String &colorSpace);
    // Writes the display image to an image file now (Vsi::writeImage), never while the image
    // is being generated. Callable from any thread.
    bool writeImageFile(const String &path, uint64_t depth, const String &colorSpace);

    // ---- Images and output ----

    // Rebuilds linearImage and rgba8Image of the render state from its accumulation:
    // production buffers through the final-image pipeline, 1:1 buffers through the render
    // state's image pool (and the denoiser when asked).
    virtual void generateImage(bool postProcess, bool denoise);
    // Whether the displayed image of this pass is to be denoised now.
    virtual bool denoiserEnabled() const;
    // The SDK scene's colour space; "sRGB" without one.
    String displayColorSpace() const;
    // Writes the pass's output image (nothing in interactive mode); suffix goes before the
    // extension.
    void writeImage(bool isFinal, const String &devFolder, const String &suffix);
    // The developer-mode path of writeImage: <output dir>[/devFolder]/output[info].png.
    String computeDevOutputPath(const String &devFolder, const String &info, bool withInfo) const;
    // The display sequence of a finished iteration or of an ended pass: VsiCamera::update,
    // the header's iterations, generateImage, notifyImage, then `level`.
    void updateDisplayImage(bool postProcess, bool denoise);

    // ---- Render-loop services ----

    // Sets the traced wavelengths for offset u in [0, 1) and hands them to every material
    // (emitters included), atmosphere and the camera of the render scene.
    void updateSceneWavelengths(float offset);
    // Whether the render-state file is to be written now; atEnd: the render has reached its
    // ending condition.
    bool shouldSaveVsi(bool atEnd) const;
    // Whether a fresh level image is due after `iterations` samples per pixel: when no level
    // was displayed yet or a new level was reached.
    bool levelImageDue(uint32_t iterationCount) const;

    // Render level of an iteration count, unrounded: 9.017... ln(0.0655... n + 1.0517...).
    static double exactLevel(double iterationCount);
    // The level truncated: 4096 give 50, 256 give 25, 0 give 0.
    static int32_t levelOf(uint64_t iterationCount);
    // Iteration count of a level: N(1) = 1, N(20) = 125, N(50) = 3891, N(100) = 1000001.
    static int32_t samplesAtLevel(int32_t level);
    // The iteration count of the next scheduled write: N(round(level(n) + 1)).
    static uint32_t nextWriteIteration(uint32_t iterationCount);

    // ---- State ----

    // Render level of the last displayed image.
    uint32_t level = 0;
    // Level images between iterations are made while the next iteration renders (see
    // deliverIteration); the render loop then calls finishLevelImage after each pool run.
    bool overlapLevelImages = false;
    std::atomic<bool> interactive{false};
    // The renderer's display-transform switch; generateImage hands it to the render state.
    std::atomic<bool> displayTransform{false};
    // Guards the display images of the render state: their generation, delivery and the
    // image files written from them. Taken before `mutex`.
    std::recursive_mutex imageMutex;
    // Guards image delivery and the pending image request.
    std::mutex mutex;
    String pendingImagePath;
    uint64_t pendingImageDepth = 0;
    String pendingImageColorSpace;
    String outputFile;
    String denoisedOutputFile;
    // The render-state file resumed from, or the one the run's saves write.
    String vsiPath;
    vantu_sdk::Scene scene;
    vantu_sdk::Node node;
    uint32_t numThreads = 1;
    std::thread renderThread;
    Vsi vsi;
    uint32_t resumedIterations = 0;
    Scene *renderScene = nullptr;
    Camera *camera = nullptr;
    float2 invResolution;
    // Samples over all pixels, resumed ones included, and their amount at the start.
    uint64_t totalSamples = 0;
    uint64_t startSamples = 0;
    // Samples per pixel completed so far.
    std::atomic<uint32_t> iterations{0};
    // Seconds of every run recorded in the resumed file, and of this host's run there.
    uint64_t previousSeconds = 0;
    uint64_t resumedHostSeconds = 0;
    uint32_t nextImageIteration = 0;
    uint32_t nextVsiIteration = kNever;
    Timer saveTimer;
    Timer renderTimer;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> abortRequested{false};
    // The render failed; the render queue runs no further pass.
    std::atomic<bool> failed{false};
    bool stopped = false;
    bool aborted = false;
    // The render state gets production buffers rather than the 1:1 set.
    bool useProductionBuffers = true;
    // Hash of the SDK scene of this run; 0: none, no resume.
    uint64_t sceneHash = 0;
    // Key of this run: a raw monotonic clock reading (0 in developer and interactive mode).
    uint64_t iHost = 0;
    // A key that start gives the run in place of the clock's reading outside interactive mode,
    // for renders that must be repeatable (the solvers seed their samples with the key); the
    // key 0 of developer mode takes precedence.
    std::optional<uint64_t> fixedHostKey;
    bool resumed = false;
    // Set last by the render thread.
    std::atomic<bool> ended{false};
    SolverParameters parameters;
    ColorConversion colorConversion;

protected:
    explicit Solver(vantu_sdk::Node pass);

    // Allocates the render state's buffers for the camera resolution: production buffers when
    // useProductionBuffers, else 1:1. False, logged, without a camera or memory. Production
    // sums this start has made and nothing has written since are kept as they are.
    bool createBuffers();
    // The first step of a production render: a resumed render takes its sample total from the
    // render state's per-pixel counts and its iteration count from the state's header; a fresh
    // one clears the accumulation (but for sums this start has just made). Also sets the
    // render state's exposure from the camera.
    void beginAccumulation();
    // The outputs after one iteration of a production render: progress at most once a second,
    // the level image, the image file and the render-state file on their schedules, and once
    // the render has `ended`, the final image (post-processed and denoised here when
    // deferPostProcess held post-processing back until the end). True when the render loop
    // must leave: the render ended or was aborted.
    //
    // With overlapLevelImages, a level image that no file waits for, after the render's first,
    // is made from a copy of the sums on a thread of its own, which delivers it (notifyImage,
    // then `level`) while the loop runs the next iteration. The images and their order are
    // those made in place: the loop waits for the image (finishLevelImage) before anything else
    // it tells the observers, and this call waits for it first too. An image file and a
    // render-state save that are both due are written beside each other, once the image is
    // made and delivered.
    bool deliverIteration(bool ended, bool deferPostProcess, float &lastProgress);
    // Waits until the level image being made beside the iteration has been delivered; throws
    // what making it threw. Render thread only.
    void finishLevelImage();
    // Writes the render-state file with the scene hash and iteration count (not after an
    // abort or in interactive mode), logs the outcome and restarts the save timer.
    virtual void writeVsi();
    // The samples in each pixel of a 1:1 accumulation whose pixels may hold different counts:
    // pixel p (row order) holds base + the answer's entry p. Null, the default: every pixel
    // holds the header's iteration count.
    virtual const uint32_t *onPixelSampleCounts(uint32_t &base) const { return nullptr; }
    // Logs, once at the end of a render, how many samples the pool's workers dropped because
    // they were not finite (their droppedSamples).
    template <class Pool> void reportDroppedSamples(Pool &pool) const
    {
        uint64_t dropped = 0;
        for (uint32_t i = 0; i < uint32_t(pool.workerCount()); ++i)
            dropped += pool.worker(i).droppedSamples;
        logDroppedSamples(dropped);
    }
    // Starts the render thread running body (joining a previous one first). What body throws
    // is caught: the solver fails and reports it through notifyError. A body that returns or
    // throws without endRender is ended by the thread. A thread that cannot be created is
    // logged and reported, and the solver ends failed. False then.
    bool startRenderThread(std::function<void()> body);
    // The last steps of every render: stops renderTimer, aborted and stopped from the requests,
    // ended, then notifyEnd unless interactive.
    void endRender();
    void joinRenderThread();
    static void logDroppedSamples(uint64_t dropped);
    // Logs the first evaluation of the scene's nodes that was refused for its depth since the
    // render was prepared, unless told already (after each image and at the end).
    void reportEvaluationCut() const;
    // After a pool run that returned false: fails the solver and, unless a job that threw has
    // already sent its own message, reports the floating-point text.
    void reportPoolFailure(const char *floatingPointMessage);

private:
    // False when the render state's buffers could not be made (logged).
    bool resume(uint64_t hash);
    // Ends a start that cannot render: the usual start, error and end notifications, on the
    // render thread, with nothing allocated.
    void refuseStart(const String &message);
    String renderStateFailure() const;
    // Logs the message, fails the solver and sends the message to the observers.
    void renderFailed(const String &message);
    // Reads the chosen file's body into the render state; true when it was loaded.
    bool readResumeBody(const String &mode);
    void drawRenderId();
    // The display settings an image is made with: the display transform, the render state's
    // scene settings and the sensor's tone mapping; answers the display colour space.
    String prepareImage(Sensor &sensor);
    // Holds the render scene's SDK-scene lock (nothing before the solver is bound to one)
    // around reads of the SDK scene that may overlap the engine's copies of edits.
    std::unique_lock<std::recursive_mutex> lockSdkScene() const;
    // updateDisplayImage without setting the render state's iteration count.
    void showImage(bool postProcess, bool denoise);
    // Starts making the level image of this iteration from a copy of the sums (see
    // deliverIteration); false, with nothing started, when the copy or its thread cannot be made.
    bool startLevelImage();
    // The image to send: a production image is lent (the observers may keep it, and the next
    // image is made in fresh buffers); any other is a view for the notification only.
    vantu_sdk::Image currentImage();
    void generateImage1x1(const String &colorSpace, const vsi::Tonemapping &tonemapping,
                          bool denoise);

    // The production sums hold zeros only: this start made (or zeroed) them, and neither a
    // render-state read nor a render has written them since.
    bool m_sumsZero = false;
    // The level image made beside the iteration, what it threw, and whether this render has
    // shown an image yet (its first is made at once, with every core).
    std::thread m_levelImage;
    std::exception_ptr m_levelImageFailure;
    bool m_imageShown = false;
};

// The worker pool of a solver: every job runs the solver's onStartThread between the
// floating-point check's clear and check; a failed check sends the worker's fpuStatus as an
// error and marks the run failed. Errors of the pool's threads (a thread that could not
// start, a job that threw) fail the solver and reach its observers.
template <class T> class SolverThreadPool : public ThreadPoolImage<T>, private IThreadErrorObserver {
public:
    explicit SolverThreadPool(Solver &solver) : m_solver(solver) { this->setErrorObserver(this); }
    ~SolverThreadPool() override { this->free(); }

protected:
    void onStartThread(T &worker) override
    {
        worker.clearFpuState();
        m_solver.onStartThread(worker);
        if (!worker.checkFpuState()) {
            m_solver.notifyError(worker.fpuStatus());
            worker.errorFlag = true;
        }
    }

private:
    void onThreadError(const String &message) override
    {
        m_solver.failed.store(true);
        m_solver.notifyError(message);
    }

    Solver &m_solver;
};

} // namespace qx::vantu

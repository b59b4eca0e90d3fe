#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/spectrum.h"
#include "renderer/core/threadpool.h"
#include "renderer/core/vector.h"
#include "renderer/solvers/interactivesampler.h"
#include "renderer/solvers/pathvertex.h"
#include "renderer/solvers/solver.h"
#include "renderer/solvers/subpathtracing.h"
#include "renderer/solvers/tracingscene.h"
#include "renderer/solvers/treeconnection.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace qx::vantu {

class Atmosphere;
class Vived;

// The path storage of one worker index: its camera-path tree and shadow-ray record. Worker i
// of the coarse pool and worker i of the progressive pool share it (the pools never run at
// once), and the solver keeps it across restarts with the same worker count: making it is
// most of the cost of a start.
struct VivedPaths {
    ImportanceTree tree;
    ConnectionVisibility visibility;
};

// One worker of the interactive solver: its path storage, sampler and the state of the
// current pixel sample.
class VivedThread : public ThreadImage {
public:
    VivedPaths *paths = nullptr;
    TreeConnection connection;
    LdsSystem::Sampler sampler;
    NodeBranch branch;
    // The film position of the current sample, in pixels.
    float2 filmPosition;
    // Per lane: one over (aperture value x camera-vertex weight x exposure), 0 when tiny.
    SpecF exposureCompensation;
    // Samples whose value was not finite: dropped, never accumulated.
    uint64_t droppedSamples = 0;
};

// A worker of the coarse levels.
class VivedDurudoduvThread : public VivedThread {};

// Collects the failures of the interactive solver's worker threads, so that the render
// thread, not the failing worker, reports them.
class VivedErrors : public IThreadErrorObserver {
public:
    void onThreadError(const String &message) override;
    // The messages since the last call, oldest first.
    ds::Vector<String> take();

private:
    std::mutex m_mutex;
    ds::Vector<String> m_messages;
};

// The pool of the progressive phase: every worker adds one sample to every pixel of its band.
class VivedThreadPool : public ThreadPoolImage<VivedThread> {
public:
    ~VivedThreadPool() override { free(); }
    Vived *owner = nullptr;

protected:
    void onStartThread(VivedThread &worker) override;
};

// The pool of the coarse levels; coarseSubpass (0 to 8) says what its workers do in the next
// run.
class VivedDurudoduvThreadPool : public ThreadPoolImage<VivedDurudoduvThread> {
public:
    ~VivedDurudoduvThreadPool() override { free(); }
    Vived *owner = nullptr;
    uint32_t coarseSubpass = 0;

protected:
    void onStartThread(VivedDurudoduvThread &worker) override;

private:
    void fill(uint64_t source, uint64_t target) const;
};

// The interactive progressive solver of the beauty pass: coarse images of 8 x 8 (or 4 x 4)
// blocks first, each block coloured by one camera sample, then one more sample in every pixel
// per iteration until it is stopped or its time runs out. Camera paths only (direct lighting
// and emitter hits weighted by the power heuristic). The engine keeps the solver across the
// restarts of interactive editing; the solver uses them to choose the coarseness of its first
// image from the duration of the first level of the last eight renders.
class Vived : public Solver {
public:
    explicit Vived(vantu_sdk::Node pass);
    ~Vived() override;

    bool onSupportsResume() const override { return false; }
    bool onParameter(const SolverParameter &parameter) override;
    void onCreate() override;
    void onCreateThreads(unsigned count) override;
    void onStart() override;
    void onStartThread(Thread &worker) override;
    String onComputeDevRenderInfoString(bool denoised) const override;
    // The coarse levels' sample in every pixel and its progressive samples: a render stopped
    // part-way through an iteration has pixels a sample behind the iteration count.
    const uint32_t *onPixelSampleCounts(uint32_t &base) const override;

    // The body of the render thread.
    void render();

    // One sample of pixel (x, y) at the sub-pixel offset, added to the accumulation.
    void sample(VivedThread &thread, uint2 pixel, float2 offset);
    // One sample at the pixel centre written over the accumulation pixel.
    void sampleOverwrite(VivedThread &thread, uint2 pixel);
    // Sets the sample up and builds its camera vertex; false when the camera gives no ray.
    bool prepareImportanceSample(VivedThread &thread, uint2 pixel, float2 offset);

    // Grows the camera-path tree below vertex from the thread's current branch.
    void traceImportance(VivedThread &thread, ImportanceNode &vertex) const;
    // Adds the contributions of vertex and its subtree to result.
    void evaluateImportanceAndIndirectsRecursive(SpecF &result, VivedThread &thread,
                                                 const ImportanceNode &vertex) const;
    // The contribution of one vertex (already times its throughput); false when none.
    bool evaluateImportanceNode(SpecF &result, VivedThread &thread,
                                const ImportanceNode &vertex) const;
    // The power-heuristic weight of emitter hit v against direct lighting from u.
    float emitterHitWeight(const ImportanceNode &v, const NodeTree &u) const;

    // Moves the traced wavelengths one step along the render's sequence.
    void updateWavelengths();

    // The wavelength offset of step counter value n: the radical inverse of the Gray code of
    // n, in single precision below 1.
    static float wavelengthOffset(uint32_t n);
    // The first coarse level after a render whose first level took `seconds`: the history of
    // frameTimes (count entries, oldest first) is updated and the level moves between 1 and 2
    // when all eight durations were below fast or above slow.
    struct FrameHistory {
        float frameTimes[8] = {};
        uint32_t count = 0;
        uint32_t startLevel = 1;
        void record(float seconds, float fastFrameTime, float slowFrameTime);
    };

    VivedThreadPool progressivePool;
    VivedDurudoduvThreadPool coarsePool;
    uint32_t maxPathDepth = 16;
    uint32_t depthImportanceContribution = 0;
    bool usePureRandoms = false;
    bool disableMis = false;
    bool uniqueUnion = false;
    // Shared with every interactive solver of the same resolution (LdsSystem::sharedTables).
    std::shared_ptr<const LdsSystem::Tables> tables;
    Vector<uint32_t, true> pixelSampleCounts;
    uint32_t passesPerJob = 1;
    FrameHistory frames;
    float fastFrameTime = 1.0f / 15.0f;
    float slowFrameTime = 0.1f;

    // The render scene as the camera paths read it.
    TracingScene tracing;
    TracingSceneLights lights;

private:
    // Makes the path storage of `count` workers unless it is there. False when memory runs out.
    bool createPaths(unsigned count);
    // Builds the workers of one pool over the path storage. False when memory runs out.
    template <class Pool> bool createWorkers(Pool &pool, unsigned count);
    void assignCoarseJobs(uint32_t cellSize);
    void seedCoarseJobs();
    // Runs the coarse pool for one sub-pass; false when a worker failed.
    bool runCoarse(uint32_t subpass);
    // Reports the failures the workers recorded, on the render thread.
    void reportWorkerErrors();
    void generateDisplayImage(bool isFinal, bool denoise);
    void recordSample(VivedThread &thread, uint2 pixel, bool overwrite);
    float elapsedSeconds() const;
    // The ended flag, after both pools have let go of the buffers.
    void finishRender();
    // Reports the memory that could not be allocated and ends the run without rendering.
    void failStart(const String &message);

    VivedErrors m_errors;
    Vector<VivedPaths> m_paths;
    String m_allocationFailure;
    // Monotonic clock reading at the start of the render; 0 before the first.
    std::atomic<uint64_t> m_startTicks{0};
    // The wavelength steps of this render, from 0 at its start. One counter for the whole
    // process made a render's wavelengths depend on the renders before it and on the timing
    // of any other interactive solver rendering at the same time (the material preview).
    uint32_t m_wavelengthSteps = 0;
};

} // namespace qx::vantu

#pragma once

#include "renderer/cameras/camera.h"
#include "renderer/core/basictypes.h"
#include "renderer/core/spectrum.h"
#include "renderer/core/vector.h"
#include "renderer/materials/emitter.h"
#include "renderer/passes/passrandommanager.h"
#include "renderer/solvers/pathvertex.h"
#include "renderer/solvers/solver.h"
#include "renderer/solvers/tracingscene.h"
#include "renderer/solvers/treeconnection.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace qx::vantu {

class Atmosphere;

// One worker of an auxiliary pass: its camera-path tree, its pixel sampler, the branch it
// traces and the samples it has taken; the shadow pass adds its connection records.
class ThreadPass : public ThreadImage {
public:
    ThreadPass() : sampler(nullptr, 0) {}

    ImportanceTree tree;
    PassRandomManager::Sampler sampler;
    NodeBranch branch;
    // Read by progress reports on other threads while the worker counts.
    Relaxed<uint64_t> samplesTaken{0};
    // The raster position of the current camera sample.
    float2 rasterPosition;
    TreeConnection connection;
    ConnectionVisibility visibility;
    // One over the camera response of the current sample, for emitters of a source colour.
    SpecF inverseResponse;
};

class Pass;

// The worker pool of a pass: the solver pool whose manager (the pass's render thread) reports
// the pass's progress whenever it wakes, as each worker finishes and at least every second.
class ThreadPoolPass : public SolverThreadPool<ThreadPass> {
public:
    explicit ThreadPoolPass(Pass &owner);
    ~ThreadPoolPass() override { free(); }

    // Set while the pass shuts the pool down under its lock: the manager's waits then report
    // nothing (the report would wait for that lock).
    std::atomic<bool> quiet{false};

protected:
    void onManagerWakeUp() override;

private:
    Pass &m_owner;
};

// The base of the auxiliary pass solvers. A pass shoots a fixed number of camera rays per
// pixel on the worker pool, each worker over its own band of rows, accumulates one small record
// per pixel from the first surface each ray meets, then turns the records into the pass's
// image in row bands, hands it to the observers once and writes its output file. A pass never
// resumes and takes no stop or abort request: once started, it renders to the end.
class Pass : public Solver {
public:
    ~Pass() override;

    bool onSupportsResume() const override { return false; }
    // Builds the sampler table for the camera resolution (seed 0) and the tracing view of the
    // render scene.
    void onCreate() override;
    // Builds `count` workers and their row bands.
    void onCreateThreads(unsigned count) override;
    // Image buffers, records, work total, then the render thread. A pass whose buffers cannot
    // be allocated ends at once with an error instead of sampling into nothing.
    void onStart() override;
    // The row bands: the first height mod n workers get one row more than the others.
    virtual void onInitializeThreads();
    // How many sets of traced wavelengths a pixel's samples are spread over: the pool runs
    // once per set, with the scene's wavelengths offset to the middle of the set's share of
    // each stratum. Passes whose records do not depend on wavelength keep one set.
    virtual uint32_t onWavelengthSets() const { return 1; }
    // Fraction of the work done.
    virtual float onProgress();
    // Sends the pass's progress: its fraction and whole elapsed seconds.
    void showProgress();
    // Stops and releases the workers; the records and the sampler table stay.
    void free();

    // "numSamples" with the atoi rule (0 for text without leading digits); false for others.
    bool takeSamplesParameter(const SolverParameter &parameter);

    uint32_t numSamples = 32;
    // The set of traced wavelengths the pool runs with, of onWavelengthSets().
    uint32_t wavelengthSet = 0;
    PassRandomManager randomManager;
    ThreadPoolPass threadPool;
    // Guards the worker array against re-creation, progress reading and release at once.
    std::atomic<bool> threadsLock{false};
    uint64_t workTotal = UINT64_MAX;

    // The render scene as the camera paths read it.
    TracingScene tracing;
    TracingSceneLights lights;

protected:
    explicit Pass(vantu_sdk::Node passNode);

    // Allocates the records of pixelCount pixels in their start state; false when memory runs
    // out.
    virtual bool onResetRecords(uint64_t pixelCount) = 0;
    // The amount of work of a whole render, in samples.
    virtual uint64_t onWorkTotal(uint64_t pixelCount) const
    {
        return uint64_t(numSamples) * pixelCount;
    }
    // The output colour of the record of pixel `index`.
    virtual float3 onOutputPixel(uint64_t index) const = 0;

    // The render thread: wavelengths, the workers, the image in bands, delivery and output.
    void render();
    // Writes the output pixels of rows firstRow to endRow - 1.
    void generateOutputThread(unsigned firstRow, unsigned endRow);

    // The shared worker job: for every pixel of the worker's rows (only those inside an active
    // camera region when honoursRegion) and each of samplesPerPixel samples, starts the
    // camera sample and, when the camera gives a ray, calls sample(x, y, aperture).
    template <class F>
    void sampleJob(ThreadPass &worker, bool honoursRegion, uint32_t samplesPerPixel, F &&sample);
    // The first vertex of the aperture's ray: one ray, no pass-through, no medium. Null when
    // the surface is to be passed through or no vertex is made.
    ImportanceNode *firstVertex(ThreadPass &worker, ImportanceNode &aperture) const;

    // The wavelength offset of set k of `sets`, and the first of the samplesPerPixel samples of
    // a pixel that set k takes (k = sets gives samplesPerPixel): the samples go to the sets in
    // order, in shares that differ by at most one.
    static float wavelengthSetOffset(uint32_t k, uint32_t sets);
    static uint32_t firstSampleOfSet(uint32_t k, uint32_t sets, uint32_t samplesPerPixel);

    // The camera render region is smaller than the frame.
    bool regionActive() const;
    uint2 resolution() const;

private:
    // Gives every worker its row band as a fresh job.
    void seedBands();
    void lockThreads();
    void unlockThreads() { threadsLock.store(false, std::memory_order_release); }
    // Starts the camera sample s of pixel (x, y) up to the aperture vertex; null when the
    // camera gives no ray.
    ImportanceNode *startCameraSample(ThreadPass &worker, uint32_t x, uint32_t y, uint32_t s,
                                      uint32_t samplesPerPixel) const;
};

// The sub-pixel offset of the camera sample with index i (> 0): radical inverses of i in
// bases 7 and 23 in 32-bit fixed point, each below 1.
float2 passSubpixelOffset(uint32_t i);

// The grey or colour of a mean limited to [0, 1].
inline float clampUnit(float value)
{
    return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
}

template <class F>
void Pass::sampleJob(ThreadPass &worker, bool honoursRegion, uint32_t samplesPerPixel, F &&sample)
{
    MaterialContext::_staticIndexWavelength = 3;
    if (!camera || int32_t(worker.rectEnd.x) <= int32_t(worker.rectStart.x) ||
        int32_t(worker.rectEnd.y) <= int32_t(worker.rectStart.y))
        return;
    const Sensor &sensor = camera->sensor;
    const uint2 origin = sensor.regionStart, size = sensor.regionSize;
    const bool region = honoursRegion && regionActive();
    const uint32_t sets = std::max(onWavelengthSets(), 1u);
    const uint32_t set = std::min(wavelengthSet, sets - 1);
    const uint32_t first = firstSampleOfSet(set, sets, samplesPerPixel);
    const uint32_t end = firstSampleOfSet(set + 1, sets, samplesPerPixel);
    while (uint32_t(worker.numPasses) > 0) {
        threadPool.onSplitJobIfRequested(worker);
        const uint32_t x = uint32_t(int32_t(worker.cursor.x));
        const uint32_t y = uint32_t(int32_t(worker.cursor.y));
        const bool outside = region && (x < origin.x || x - origin.x >= size.x || y < origin.y ||
                                        y - origin.y >= size.y);
        if (!outside && x < sensor.resolution.x && y < sensor.resolution.y) {
            for (uint32_t s = first; s < end; ++s)
                if (ImportanceNode *aperture = startCameraSample(worker, x, y, s, samplesPerPixel))
                    sample(x, y, *aperture);
            worker.samplesTaken = uint64_t(worker.samplesTaken) + (end - first);
        }
        if (!worker.advance())
            break;
    }
}

} // namespace qx::vantu

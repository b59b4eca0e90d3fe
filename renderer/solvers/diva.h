#pragma once

#include "renderer/core/vector.h"
#include "renderer/solvers/divaloop.h"
#include "renderer/solvers/divaparameters.h"
#include "renderer/solvers/divatracer.h"
#include "renderer/solvers/guiding.h"
#include "renderer/solvers/ldssystemdiva2.h"
#include "renderer/solvers/solver.h"
#include "renderer/solvers/tracingscene.h"

#include <cstdint>
#include <thread>

namespace qx::vantu {

// The production solver of the beauty pass: a spectral path tracer whose "divaMode" selects
// pure path tracing, path tracing with direct lighting, path tracing with multiple importance
// sampling, light tracing or bidirectional path tracing. Every iteration takes one sample per
// pixel on the worker pool; between iterations the render thread merges the guiding
// statistics, shows and writes images and saves the render state.
class Diva : public Solver {
public:
    explicit Diva(vantu_sdk::Node pass);
    ~Diva() override;

    bool onSupportsResume() const override { return true; }
    bool onParameter(const SolverParameter &parameter) override
    {
        return divaParameters.apply(parameter);
    }
    void onCreate() override;
    void onCreateThreads(unsigned count) override;
    void onStart() override;
    void onStartThread(Thread &worker) override;
    String onComputeDevRenderInfoString(bool denoised) const override;

    // Writes the render-state file, never in developer mode.
    void writeVsi() override;
    // The render thread's body: iterations until the pass's ending condition, a stop or an
    // abort, or a failed worker.
    void render();

    DivaParameters divaParameters;
    LdsSystemDiva2 samples;
    guiding::Manager guiding;
    // The render scene as the tracer reads it: emitter list, environments, and the
    // guided-emitter indices.
    TracingScene tracing;
    TracingSceneLights lights;
    Vector<int32_t, true> guidingIndices;
    DivaTracer tracer;
    SolverThreadPool<DivaThread> pool;
    // The caustic photons of the last iteration and the per-pixel gather radii.
    CausticPhotons caustics;
    // The pixels of the current pool run (or rows of the radius pre-pass), handed out in chunks.
    diva::PixelChunks chunks;
    uint32_t passesPerIteration = 1;
    uint64_t pixelsPerThread = 0;

private:
    // Pixels per chunk: a fraction of a millisecond of one worker's time, so that the workers
    // finish a run within about that of each other.
    static constexpr uint32_t kChunkWidth = 64;

    DivaTracer::Setup tracerSetup() const;
    // Waits for the sampler's scramble that onCreate started beside the workers' creation.
    void joinScramble();
    // Iterations run and counted; the samples the workers took in the last run.
    uint64_t collectSamples();
    // The gather radii of the render region, one plain thread per worker band; false when a
    // thread could not be started.
    bool computeCausticsDirectRadii();
    // Moves the caustic records of the last pool run into the photon grid.
    void collectCaustics();

    std::thread m_scramble;
};

// The error text of a worker whose floating-point state check failed.
extern const char *const s_divaFloatingPointError;

} // namespace qx::vantu

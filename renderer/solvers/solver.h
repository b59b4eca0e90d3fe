#pragma once

#include "foundation/string.h"
#include "renderer/core/observersystem.h"
#include "renderer/image/vsi.h"
#include "renderer/solvers/solverparameter.h"
#include "vantu_sdk/image.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace qx::vantu {

class Scene;

// The base of every pass solver: renders one render pass on a thread of its own, reports to
// its observers and keeps the settings the engine hands every solver.
class Solver {
public:
    // What ends a production render.
    enum EndingMode : int32_t { EndAtLevel = 1, EndAtTime = 2, EndAtFirst = 3 };
    // Which caustic paths are followed.
    enum CausticsMode : int32_t {
        CausticsComplexityBased = 0,
        CausticsAll = 1,
        CausticsOnlyDirect = 3,
        CausticsNone = 4
    };

    explicit Solver(vantu_sdk::Node pass = vantu_sdk::Node());
    // Joins the render thread. A solver whose render() uses members of its own class joins
    // in its own destructor (joinRender), before those members go.
    virtual ~Solver();
    Solver(const Solver &) = delete;
    Solver &operator=(const Solver &) = delete;

    // Seconds the current run has rendered: 0 before it starts, else the time from its start
    // to its end (or to now while it runs), at least 1e-9.
    virtual double renderSeconds() const = 0;
    // True when the solver took the parameter itself; false leaves it to the shared settings.
    virtual bool onParameter(const SolverParameter &parameter) { return false; }
    // Whether the pass's image is denoised.
    virtual bool denoiserEnabled() const { return false; }
    // Progress of the final image's post-process: the fraction of the step `step` of `steps`.
    virtual void notifyProgressVsi(float progress, unsigned steps, unsigned step) {}
    // Shows the progress reached.
    virtual void showProgress() {}
    // Rebuilds the display image of the pass from its accumulation buffers.
    virtual bool generateImage(bool final, bool denoise) { return false; }
    // Re-reads the camera, lens, sensor and post-effect settings the final image uses.
    virtual void updateCamera() {}

    // Clears the ended, request and failed flags, takes the render scene's SDK scene and the
    // hash and launches the render on the solver's thread; returns without waiting. False,
    // logged and with the solver ended and failed, when the thread cannot start.
    bool start(Scene &scene, uint64_t hash);
    // The first request of each kind in a run, on a solver that has not ended, sends onStop
    // or onAbort to the observers.
    void stopRequest();
    void abortRequest();
    // Sends the current image to the observers; then writes a pending image request and
    // clears it.
    void notifyImage();
    // Leaves an image request that the next notifyImage writes, replacing an earlier one.
    void requestImage(const String &path, uint64_t bits, const String &colorSpace);
    // The pass node's name; empty without a pass node.
    String passName() const;

    // Sample count at render level 1 to 100: N(100) is 1000001, N(50) 3891, N(1) 1.
    static int32_t samplesAtLevel(int32_t level);
    // The render level that iterations have reached: 4096 give 50, 256 give 25, 0 give 0.
    static int32_t levelOf(uint64_t iterations);

    vantu_sdk::Node pass;
    // The scene of the pass; null until the solver starts.
    vantu_sdk::Scene sdkScene{nullptr};
    // The hash the solver was started with; 0 until it starts.
    uint64_t sceneHash = 0;
    std::atomic<bool> ended{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> abortRequested{false};
    // Set by a solver that met an error it cannot recover from; ends the render queue's run.
    std::atomic<bool> failed{false};
    std::atomic<bool> interactive{false};
    std::atomic<bool> displayTransform{false};
    std::atomic<uint32_t> iterations{0};
    // The iteration count of the displayed image.
    uint64_t displayedIterations = 0;
    int32_t renderLevel = 0;
    Vsi vsi;
    ObserverSystem observers;

    // Settings every solver shares, from the pass's parameters.
    int32_t endingMode = EndAtFirst;
    int32_t targetQuality = 100;
    float targetSeconds = 0.0f;
    int32_t targetSamples = 1;
    // Sample counts from which images and the render-state file are written while rendering:
    // -1 never, 0 only at the end.
    int32_t writeImageFromSamples = 0;
    int32_t writeVsiFromSamples = 0;
    int32_t causticsMode = CausticsComplexityBased;
    float causticsComplexity = 0.01f;
    int32_t bouncesDiffuse = 256;
    int32_t bouncesSpecular = 256;
    bool directionalGuiding = true;
    bool directLightingGuiding = true;
    bool rouletteGuiding = true;
    bool includeRenderInfo = false;
    bool keepOutputFiles = false;

    // Key of the current render run (a raw monotonic clock reading taken at its start).
    uint64_t iHost = 0;

protected:
    // The render, on the solver's thread, between onStart and onEnd. Whatever it throws
    // fails the solver and is reported through onError.
    virtual void render(Scene &scene) {}
    void joinRender();

private:
    struct ImageRequest {
        String path;
        uint64_t bits = 0;
        String colorSpace;
    };

    void run(Scene &scene);
    vantu_sdk::Image currentImage() const;

    // Guards the image request and the image handed out.
    std::mutex m_lock;
    ImageRequest m_imageRequest;
    std::thread m_thread;
};

} // namespace qx::vantu

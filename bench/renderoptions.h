#pragma once

// The options of a scene render (scenerender.h renders them), apart from the engine so that
// what a reference render takes over can be checked without one.

#include <cstdint>
#include <string>
#include <vector>

namespace qx::bench {

// What to render and how long.
struct SceneRenderOptions {
    // A .vsa, .vsx or .vsz scene file.
    std::string scene;
    // "production" (the scene's own beauty pass solver), "interactive" or "photon".
    std::string solver = "production";
    // The production solver's mode: "bpt", "ppt", "ptdl", "ptmis" or "lt"; empty keeps the
    // scene's.
    std::string mode;
    // The image size; 0 keeps the camera's resolution.
    uint32_t width = 0;
    uint32_t height = 0;
    // The budget: a time in seconds, or samples per pixel (rounded up to the next quality
    // level of the solver). With both, whichever ends first; with neither, the scene's own.
    double seconds = 0.0;
    uint32_t samples = 0;
    // Render threads; 0 uses every hardware thread.
    int32_t threads = 0;
    // Where the images (<outputName>.png and .exr) and the render state go; required, so that
    // no render writes into or resumes from the user's output folder.
    std::string outputDir;
    // The images' base name; empty uses the scene file's name without extension.
    std::string outputName;
    // With a reference (same size, linear RGB), the time at which a delivered image's RMSE
    // first falls below rmseTarget times the reference's mean is measured.
    const std::vector<float> *reference = nullptr;
    double rmseTarget = 0.05;
    // Whether the ray throughput of the scene's space partition is measured after the render
    // (beside raw Embree on the same triangles when the scene holds only meshes).
    bool measureRays = false;
    // Whether the renderer's information lines are shown (warnings and errors always are).
    bool verbose = false;
    // A render that has not ended after this many seconds is aborted and reported as failed;
    // one that does not stop within 10 s of the abort ends the program with exit code 1.
    double timeout = 600.0;
    // Whether the pass's final image is also made denoised from the same render state (after
    // the undenoised images are written), with the denoiser's guides kept per pixel.
    bool denoised = false;
    // A render-state file of the same scene and size whose final images are made instead of
    // the render's own (the render is then only the setting for them: give it one sample).
    // Its figures stay the render's, but for the samples per pixel, which are the state's.
    std::string stateFile;
};

// The options of a reference render of the options' scene: a plain render of the same look
// (the scene at the same size, on as many threads) with the bidirectional production mode for
// `seconds`, of its own budget, with no render state, denoising, reference or ray measurement
// taken over. The caller names where its images go.
SceneRenderOptions referenceRenderOptions(const SceneRenderOptions &options, double seconds);

} // namespace qx::bench

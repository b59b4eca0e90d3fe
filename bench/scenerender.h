#pragma once

// Rendering scene files through the engine facade, headless, the way the user interface will:
// read the file, pick the solver, mode, resolution and budget, render into an output folder of
// our own, and keep the figures and the final linear image. Benchmarks of solvers call
// renderSceneFile; referenceImage keeps a long render of a scene outside the repository so
// that the time to an error target can be measured against it.

#include "referencecopies.h"
#include "renderoptions.h"
#include "scenerays.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qx::bench {

// The figures of one render; times in seconds.
struct SceneRenderResult {
    bool ok = false;
    // Why the render failed, as a sentence.
    std::string error;
    // The final image: linear RGB, three floats per pixel, row after row.
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<float> rgb;
    // Each pixel's estimate before the final image's tone curve, clamp and filter (the sum of
    // its accumulated X, Y and Z over its sample count); empty for the interactive solver,
    // which accumulates apart.
    std::vector<float> radiance;
    // Reading the scene file, and reading its bytes (and inflating a zipped scene's files)
    // without making a scene of them.
    double loadSeconds = 0.0;
    double bareReadSeconds = 0.0;
    // From start until the pass renders (the scene's preparation), from start to the first
    // delivered image, and from the pass's start to its end.
    double startSeconds = 0.0;
    double firstImageSeconds = -1.0;
    // The process's age when the render started (processAgeSeconds; negative: unknown).
    double processAgeAtStart = -1.0;
    double renderSeconds = 0.0;
    // Samples per pixel rendered, and pixel samples per second.
    double samplesPerPixel = 0.0;
    double samplesPerSecond = 0.0;
    // From start until an image met the RMSE target (a fraction of the reference's mean);
    // negative when none did.
    double secondsToTarget = -1.0;
    double rmseTarget = 0.0;
    // The RMSE of the final image against the reference, relative to its mean; negative
    // without a reference.
    double relativeRmse = -1.0;
    // The same on the means of 4 x 4 pixel blocks (blockRmse), relative to the reference's
    // mean; negative without a reference.
    double relativeBlockRmse = -1.0;
    // The ray throughput, when measured.
    RayFigures rays;
    // Peak resident memory of the process during load and render (with the files the render
    // writes itself, before the benchmark writes its own), in bytes.
    uint64_t peakMemory = 0;
    // The images written.
    std::string pngPath;
    std::string exrPath;
    // With options.denoised: the denoised final image (linear RGB like rgb), the seconds the
    // denoiser added to the final image (on the clock and in processor time), the PNG of it, and
    // the denoiser's albedo and normal guides averaged per pixel (three floats per pixel; 0 where
    // no sample hit a surface).
    std::vector<float> denoisedRgb;
    double denoiseSeconds = 0.0;
    double denoiseCpuSeconds = 0.0;
    std::string denoisedPngPath;
    std::vector<float> albedo;
    std::vector<float> normal;
};

// Renders the scene file as the options say; false with result.error set when the file does
// not read, has no camera or beauty pass, or the render reports an error or does not end.
bool renderSceneFile(const SceneRenderOptions &options, SceneRenderResult &result);

// Root-mean-square difference of two linear RGB images of equal size, over every channel;
// NaN when the sizes differ or the images are empty.
double rmse(const std::vector<float> &image, const std::vector<float> &reference);
// Mean of every channel of a linear RGB image; 0 when empty.
double meanValue(const std::vector<float> &image);

// The folder of reference renders: $VANTU_BENCH_REFERENCES, else ~/.cache/vantu/bench.
std::string referenceFolder();
// The reference image of the options' scene at their size: read from the reference folder
// when a reference of that scene file's contents and size is there, else rendered once with
// the bidirectional production mode for `seconds` and stored. False when neither works.
// Renders differ in their random streams, so a reference of another `copy` number is an
// independent render of the same scene: two of them measure a reference's own noise.
bool referenceImage(const SceneRenderOptions &options, double seconds, std::vector<float> &rgb,
                    uint32_t copy = 0);
// The reference of copies 0 to count - 1 of the options' scene (each read or rendered as
// referenceImage does), their mean and its noise. False when a copy cannot be had.
bool referenceCopies(const SceneRenderOptions &options, double seconds, uint32_t count,
                     ReferenceCopies &reference);

// One line of figures for a render: samples per second, time to the RMSE target, final RMSE,
// peak memory, load and first-image times.
std::string describe(const SceneRenderResult &result);

} // namespace qx::bench

// Figures of the denoiser on real renders: the Cornell-style and the spheres examples rendered
// bidirectionally through the engine facade at 4, 16 and 64 samples per pixel, each final image
// made with and without the denoiser from the same render state and compared with a long
// bidirectional reference of the scene (the mean of two independent renders, made once and kept
// in the reference folder). Per row: the RMSE before and after and their ratio; the same with
// the reference's own noise taken out (half the mean squared difference of its two renders,
// halved again for their mean, is subtracted from each squared error), which is the error
// against the converged image; the RMSE over the pixels the reference does not clamp; the
// largest shift of a surface's channel mean against the reference before and after and the
// shift the denoiser itself made; and the denoiser's time (clock and processor) per megapixel
// of output. The images are kept in the reference folder's "denoise" folder to be looked at.

#include "bench.h"
#include "scenerender.h"

#include "renderer/image/denoiser.h"
#include "renderer/image/vsicamera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace qx::bench {
namespace {

namespace stdfs = std::filesystem;

constexpr double ReferenceSeconds = 240.0;
// Regions smaller than this fraction of the image are left out of the mean comparison.
constexpr double MinRegionFraction = 0.002;
// Reference values from this level up count as clamped.
constexpr float ClampLevel = 0.9f;

struct Example {
    const char *file;
    uint32_t width, height;
};

// Labels of the image's surfaces: 4-connected pixels of one quantised albedo and one dominant
// normal axis (so a sphere gives a few regions, a wall one). The pixels next to another label
// are left out: their mean mixes surfaces. 0 is no region.
std::vector<uint32_t> surfaceRegions(const SceneRenderResult &result)
{
    const uint32_t w = result.width, h = result.height;
    const uint64_t n = uint64_t(w) * h;
    std::vector<uint32_t> keys(n, 0), labels(n, 0);
    if (result.albedo.size() != n * 3 || result.normal.size() != n * 3)
        return labels;
    for (uint64_t i = 0; i < n; ++i) {
        const float *a = &result.albedo[3 * i];
        const float *v = &result.normal[3 * i];
        const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (!(length > 0.5f))
            continue;
        int axis = 0;
        for (int c = 1; c < 3; ++c)
            if (std::fabs(v[c]) > std::fabs(v[axis]))
                axis = c;
        uint32_t key = uint32_t(axis * 2 + (v[axis] < 0.0f ? 1 : 0)) + 1;
        for (int c = 0; c < 3; ++c)
            key = key * 9 + uint32_t(std::clamp(a[c], 0.0f, 1.0f) * 8.0f + 0.5f);
        keys[i] = key;
    }
    std::vector<uint64_t> stack;
    uint32_t next = 0;
    for (uint64_t start = 0; start < n; ++start) {
        if (!keys[start] || labels[start])
            continue;
        labels[start] = ++next;
        stack.assign(1, start);
        while (!stack.empty()) {
            const uint64_t i = stack.back();
            stack.pop_back();
            const uint32_t x = uint32_t(i % w), y = uint32_t(i / w);
            const uint64_t around[4] = {x > 0 ? i - 1 : i, x + 1 < w ? i + 1 : i, y > 0 ? i - w : i,
                                        y + 1 < h ? i + w : i};
            for (uint64_t j : around)
                if (keys[j] == keys[start] && !labels[j]) {
                    labels[j] = next;
                    stack.push_back(j);
                }
        }
    }
    std::vector<uint32_t> inner(n, 0);
    for (uint32_t y = 1; y + 1 < h; ++y)
        for (uint32_t x = 1; x + 1 < w; ++x) {
            const uint64_t i = uint64_t(y) * w + x;
            if (labels[i] && labels[i - 1] == labels[i] && labels[i + 1] == labels[i] &&
                labels[i - w] == labels[i] && labels[i + w] == labels[i])
                inner[i] = labels[i];
        }
    return inner;
}

// The largest shift of a region's channel mean from the reference's, as a fraction of the
// region's brightest reference channel mean; counts the regions compared.
double worstRegionShift(const std::vector<uint32_t> &labels, const std::vector<float> &image,
                        const std::vector<float> &reference, uint32_t &regions)
{
    uint32_t count = 0;
    for (uint32_t label : labels)
        count = std::max(count, label);
    std::vector<double> sums(uint64_t(count + 1) * 6, 0.0);
    std::vector<uint64_t> pixels(count + 1, 0);
    for (uint64_t i = 0; i < labels.size(); ++i) {
        if (!labels[i])
            continue;
        ++pixels[labels[i]];
        for (int c = 0; c < 3; ++c) {
            sums[labels[i] * 6 + c] += image[3 * i + c];
            sums[labels[i] * 6 + 3 + c] += reference[3 * i + c];
        }
    }
    double worst = 0.0;
    regions = 0;
    for (uint32_t label = 1; label <= count; ++label) {
        if (double(pixels[label]) < MinRegionFraction * double(labels.size()))
            continue;
        ++regions;
        const double *s = &sums[label * 6];
        const double brightest = std::max({s[3], s[4], s[5]});
        if (!(brightest > 0.0))
            continue;
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::fabs(s[c] - s[3 + c]) / brightest);
    }
    return worst;
}

// RMSE over the pixels whose reference has no channel near the clamp at 1: where the reference
// clamps (the light, a caustic), a noisy image clamped sample by sample is darker in the mean,
// and no filter of it brings that light back.
double unclampedRmse(const std::vector<float> &image, const std::vector<float> &reference)
{
    double sum = 0.0;
    uint64_t count = 0;
    for (uint64_t p = 0; p + 2 < reference.size(); p += 3) {
        if (std::max({reference[p], reference[p + 1], reference[p + 2]}) >= ClampLevel)
            continue;
        for (int c = 0; c < 3; ++c) {
            const double d = double(image[p + c]) - double(reference[p + c]);
            sum += d * d;
        }
        count += 3;
    }
    return count ? std::sqrt(sum / double(count)) : 0.0;
}

double processorSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The filter alone on one full working tile of the final image (2048 x 1208 sub-pixels, 1024 x
// 604 output pixels): noisy shading over a few facets with their guides, before any render
// starts threads of its own, so that the processor time is the filter's.
void measureFullTile()
{
    constexpr uint32_t W = 2048, H = 1208;
    const uint64_t n = uint64_t(W) * H;
    std::vector<float> colour(3 * n), albedo(3 * n), normal(3 * n);
    std::mt19937 rng(5);
    std::normal_distribution<float> gauss(0.0f, 0.1f);
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t x = uint32_t(i % W), y = uint32_t(i / W);
        const int facet = (x / 300 + y / 200) % 3;
        for (int k = 0; k < 3; ++k) {
            albedo[3 * i + k] = 0.3f + 0.2f * float(facet);
            normal[3 * i + k] = k == facet ? 1.0f : 0.0f;
            colour[3 * i + k] = std::max(0.0f, albedo[3 * i + k] * (0.8f + gauss(rng)));
        }
    }
    qx::vantu::DenoiseDevice device;
    device.commit();
    qx::vantu::DenoiseFilter filter(device, "RT");
    filter.setSharedImage("color", colour.data(), W, H, 0, 12, 0);
    filter.setSharedImage("albedo", albedo.data(), W, H, 0, 12, 0);
    filter.setSharedImage("normal", normal.data(), W, H, 0, 12, 0);
    filter.setSharedImage("output", colour.data(), W, H, 0, 12, 0);
    filter.set1b("hdr", false);
    filter.commit();
    const double start = now(), cpu = processorSeconds();
    filter.execute();
    const double seconds = now() - start, cpuSeconds = processorSeconds() - cpu;
    const double megapixels = double(W / 2) * double(H / 2) * 1e-6;
    char line[200];
    std::snprintf(line, sizeof line,
                  "filter on a full tile (%ux%u output pixels): %.3f s/Mpixel (processor %.3f "
                  "s/Mpixel)%s",
                  W / 2, H / 2, seconds / megapixels, cpuSeconds / megapixels,
                  qx::vantu::checkDevice(device) ? "" : ", failed");
    report("denoise", line);
}

} // namespace

VANTU_BENCHMARK(denoise)
{
    measureFullTile();
    const Example examples[] = {{"cornellbox.vsa", 256, 256}, {"spheres.vsa", 360, 240}};
    const std::string output = (stdfs::path(referenceFolder()) / "denoise").string();
    for (const Example &example : examples) {
        const std::string stem = stdfs::path(example.file).stem().string();
        SceneRenderOptions options;
        options.scene = (stdfs::path(VANTU_EXAMPLES_DIR) / example.file).string();
        options.width = example.width;
        options.height = example.height;
        options.outputDir = output;
        std::vector<float> reference, second;
        const std::string name = "denoise " + stem;
        if (!referenceImage(options, ReferenceSeconds, reference) ||
            !referenceImage(options, ReferenceSeconds, second, 1) ||
            second.size() != reference.size()) {
            report(name.c_str(), "no reference image");
            continue;
        }
        // The mean of two independent renders has a quarter of their squared difference as
        // its noise variance.
        const double referenceVariance = std::pow(rmse(reference, second), 2) / 4.0;
        for (size_t i = 0; i < reference.size(); ++i)
            reference[i] = 0.5f * (reference[i] + second[i]);
        const auto converged = [referenceVariance](double error) {
            return std::sqrt(std::max(0.0, error * error - referenceVariance));
        };
        for (uint32_t samples : {4u, 16u, 64u}) {
            options.samples = samples;
            options.outputName = stem + "-" + std::to_string(samples);
            options.denoised = true;
            // The reference's mode: the scene's own may leave out light paths (caustics)
            // that the reference has, which no denoiser can put back.
            options.mode = "bpt";
            SceneRenderResult result;
            if (!renderSceneFile(options, result) || result.rgb.size() != reference.size() ||
                result.denoisedRgb.size() != reference.size()) {
                report(name.c_str(), "failed: " + result.error);
                continue;
            }
            const double before = rmse(result.rgb, reference);
            const double after = rmse(result.denoisedRgb, reference);
            const double convergedBefore = converged(before), convergedAfter = converged(after);
            const double unclampedBefore = unclampedRmse(result.rgb, reference);
            const double unclampedAfter = unclampedRmse(result.denoisedRgb, reference);
            const std::vector<uint32_t> labels = surfaceRegions(result);
            uint32_t regions = 0;
            const double shiftBefore = worstRegionShift(labels, result.rgb, reference, regions);
            const double shiftAfter =
                worstRegionShift(labels, result.denoisedRgb, reference, regions);
            const double ownShift =
                worstRegionShift(labels, result.denoisedRgb, result.rgb, regions);
            const double megapixels = double(result.width) * result.height * 1e-6;
            char line[800];
            std::snprintf(
                line, sizeof line,
                "%ux%u, %.0f spp: RMSE %.5f -> %.5f (x%.3f), without the reference's noise "
                "(%.5f) %.5f -> %.5f (x%.3f), where the reference is below "
                "%.1f %.5f -> %.5f (x%.3f), worst region mean shift "
                "from the reference %.2f%% -> %.2f%%, by the denoiser %.2f%% (%u "
                "regions), denoiser %.3f s/Mpixel (processor %.3f s/Mpixel) (%s)",
                result.width, result.height, result.samplesPerPixel, before, after, after / before,
                std::sqrt(referenceVariance), convergedBefore, convergedAfter,
                convergedAfter / convergedBefore, double(ClampLevel), unclampedBefore,
                unclampedAfter, unclampedAfter / unclampedBefore, 100.0 * shiftBefore,
                100.0 * shiftAfter, 100.0 * ownShift, regions, result.denoiseSeconds / megapixels,
                result.denoiseCpuSeconds / megapixels, result.denoisedPngPath.c_str());
            report(name.c_str(), line);
        }
    }
}

} // namespace qx::bench

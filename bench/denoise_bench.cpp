// Figures of the denoiser on real renders: the Cornell-style and the spheres examples rendered
// bidirectionally through the engine facade at 4, 16 and 64 samples per pixel, each final image
// made with and without the denoiser from the same render state and compared with a long
// bidirectional reference of the scene (the mean of K independent renders, made once and kept
// in the reference folder; K is $VANTU_BENCH_REFERENCE_COPIES, 2 when unset). Per row: the RMSE
// before and after and their ratio; the same with the reference's own noise taken out (the
// variance of the copies' mean, from their spread, is subtracted from each squared error),
// which is the error against the converged image; the RMSE over the pixels the reference does
// not clamp; the
// largest shift of a surface's channel mean against the reference before and after and the
// shift the denoiser itself made; and the denoiser's time (clock and processor) per megapixel
// of output. Then one line per region with its channel means against the reference, noisy and
// denoised, the move the denoiser made, the reference's own noise there and how far the move
// went away from the reference, with a summary line of the largest move away; and for the
// spheres their squared error split by part of the image and by kind. The images, and a
// picture of both images' errors per render, are kept in the reference folder's "denoise"
// folder to be looked at. `denoise_filter` times the filter
// alone on a full working tile. With $VANTU_DENOISE_STATES naming a folder of render states
// (<scene>-<samples>.vsi, as the renders leave them), those are denoised instead of new
// renders, so that two builds of the denoiser are compared on the very same samples; the
// images then go to that folder's "denoised" folder.

#include "bench.h"
#include "scenerender.h"

#include "foundation/number.h"
#include "renderer/image/denoiser.h"
#include "renderer/image/vsicamera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace qx::bench {
namespace {

namespace stdfs = std::filesystem;

constexpr double ReferenceSeconds = 240.0;
// Copies of the reference when $VANTU_BENCH_REFERENCE_COPIES does not say.
constexpr uint32_t DefaultReferenceCopies = 2;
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

// The named parts of the spheres example: the sky (no surface), the two spheres, their
// outlines (a band across each silhouette), the ground around the spheres (their shadows and
// caustics) and the open ground, and the horizon: the pixels within a few of a change between
// ground and sky, where the plane's far edge meets the sky. The spheres' guides are those of
// what they reflect or refract, so the spheres are found by where the camera sees them: centres
// 0.6 to either side at 4.06 ahead on the optical axis, radius 0.5, a 36 mm wide sensor behind
// the 40 mm lens (image pixels for a 360 x 240 image, scaled for others).
enum SpheresPart : uint8_t {
    NoPart,
    Sky,
    Horizon,
    OpenGround,
    GroundNear,
    Gold,
    Glass,
    Outline,
    PartCount
};
const char *const PartNames[PartCount] = {"",           "sky",         "horizon",
                                          "open ground", "ground near", "gold sphere",
                                          "glass sphere", "outlines"};
constexpr int HorizonReach = 3;
constexpr double SphereCentreX[2] = {121.0 / 360.0, 239.0 / 360.0}, SphereRadius = 48.7 / 360.0;
constexpr double OutlineHalfWidth = 1.5 / 360.0, NearReach = 2.5;

std::vector<uint8_t> spheresParts(const SceneRenderResult &result)
{
    const uint32_t w = result.width, h = result.height;
    const uint64_t n = uint64_t(w) * h;
    std::vector<uint8_t> parts(n, NoPart);
    if (result.normal.size() != n * 3)
        return parts;
    for (uint64_t i = 0; i < n; ++i) {
        const float *v = &result.normal[3 * i];
        const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        parts[i] = length > 0.5f ? OpenGround : Sky;
    }
    std::vector<uint8_t> out = parts;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint64_t i = uint64_t(y) * w + x;
            const uint8_t own = parts[i];
            bool near = false;
            for (int dy = -HorizonReach; dy <= HorizonReach && !near; ++dy)
                for (int dx = -HorizonReach; dx <= HorizonReach; ++dx) {
                    const int64_t qx = int64_t(x) + dx, qy = int64_t(y) + dy;
                    if (qx >= 0 && qy >= 0 && qx < w && qy < h &&
                        parts[uint64_t(qy) * w + uint64_t(qx)] != own) {
                        near = true;
                        break;
                    }
                }
            if (near)
                out[i] = Horizon;
            for (int sphere = 0; sphere < 2; ++sphere) {
                const double dx = (x + 0.5) / w - SphereCentreX[sphere];
                const double dy = (y + 0.5 - 0.5 * h) / w;
                const double r = std::sqrt(dx * dx + dy * dy);
                if (std::fabs(r - SphereRadius) <= OutlineHalfWidth)
                    out[i] = Outline;
                else if (r < SphereRadius)
                    out[i] = sphere == 0 ? Gold : Glass;
                else if (out[i] == OpenGround && r < NearReach * SphereRadius && dy > 0.0)
                    out[i] = GroundNear;
            }
        }
    return out;
}

// A part's squared error (summed over pixels and channels) split by kind. The error's local
// mean over the part's own pixels in a small box is its bias: blur of edges and texture, a
// moved level, the soft blotches a filter leaves. What remains is noise: at the outliers
// (pixels far outside the part's spread of it, the fireflies) or broad. The reference's own
// noise is in both images' errors alike.
struct ErrorSplit {
    uint64_t pixels = 0;
    double total = 0.0, bias = 0.0, broad = 0.0, outliers = 0.0, referenceNoise = 0.0;
};
constexpr int BiasRadius = 3;
// Outliers: a residual beyond this many times the part's robust standard deviation of them.
constexpr double OutlierSigmas = 5.0;

std::vector<ErrorSplit> splitError(const std::vector<uint8_t> &parts, uint32_t w, uint32_t h,
                                   const std::vector<float> &image,
                                   const std::vector<float> &reference,
                                   const std::vector<float> &referenceVariance)
{
    const uint64_t n = uint64_t(w) * h;
    std::vector<ErrorSplit> split(PartCount);
    std::vector<float> error(3 * n), residual(3 * n);
    for (uint64_t i = 0; i < 3 * n; ++i)
        error[i] = image[i] - reference[i];
    std::vector<std::vector<float>> spread(PartCount);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint64_t i = uint64_t(y) * w + x;
            const uint8_t part = parts[i];
            double mean[3] = {0.0, 0.0, 0.0};
            int count = 0;
            for (int64_t qy = std::max<int64_t>(0, int64_t(y) - BiasRadius);
                 qy <= std::min<int64_t>(h - 1, int64_t(y) + BiasRadius); ++qy)
                for (int64_t qx = std::max<int64_t>(0, int64_t(x) - BiasRadius);
                     qx <= std::min<int64_t>(w - 1, int64_t(x) + BiasRadius); ++qx) {
                    const uint64_t j = uint64_t(qy) * w + uint64_t(qx);
                    if (parts[j] != part)
                        continue;
                    for (int c = 0; c < 3; ++c)
                        mean[c] += error[3 * j + c];
                    ++count;
                }
            ErrorSplit &s = split[part];
            ++s.pixels;
            for (int c = 0; c < 3; ++c) {
                const double e = error[3 * i + c], m = mean[c] / count;
                residual[3 * i + c] = float(e - m);
                s.total += e * e;
                s.bias += m * m;
                s.referenceNoise += referenceVariance[3 * i + c];
            }
            spread[part].push_back(std::fabs(residual[3 * i]) + std::fabs(residual[3 * i + 1]) +
                                   std::fabs(residual[3 * i + 2]));
        }
    std::vector<double> limit(PartCount, 0.0);
    for (int part = 0; part < PartCount; ++part) {
        std::vector<float> &values = spread[part];
        if (values.empty())
            continue;
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        limit[part] = OutlierSigmas * 1.4826 * values[values.size() / 2];
    }
    for (uint64_t i = 0; i < n; ++i) {
        const float *r = &residual[3 * i];
        const double energy = double(r[0]) * r[0] + double(r[1]) * r[1] + double(r[2]) * r[2];
        const bool outlier = std::fabs(r[0]) + std::fabs(r[1]) + std::fabs(r[2]) > limit[parts[i]];
        (outlier ? split[parts[i]].outliers : split[parts[i]].broad) += energy;
    }
    return split;
}

// The channel means of each region (labels from 1, 0 is none) in the images; regions smaller
// than MinRegionFraction of the image are left out. Per region: the pixel count, the means of
// the reference (the mean of its copies) and the deviation of those means (from the spread of
// the copies' own means over the region), then per image its means.
struct RegionMeans {
    uint32_t label = 0;
    uint64_t pixels = 0;
    double reference[3] = {0.0, 0.0, 0.0};
    double referenceDeviation[3] = {0.0, 0.0, 0.0};
    double noisy[3] = {0.0, 0.0, 0.0};
    double denoised[3] = {0.0, 0.0, 0.0};
};

template <typename Label>
std::vector<RegionMeans>
regionMeans(const std::vector<Label> &labels, const std::vector<float> &noisy,
            const std::vector<float> &denoised, const ReferenceCopies &reference)
{
    uint32_t count = 0;
    for (Label label : labels)
        count = std::max<uint32_t>(count, label);
    const size_t copies = reference.copies.size();
    std::vector<RegionMeans> regions(count + 1);
    // Per region, each copy's channel sums.
    std::vector<double> copySums(size_t(count + 1) * copies * 3, 0.0);
    for (uint64_t i = 0; i < labels.size(); ++i) {
        RegionMeans &r = regions[labels[i]];
        ++r.pixels;
        for (int c = 0; c < 3; ++c) {
            r.reference[c] += reference.mean[3 * i + c];
            r.noisy[c] += noisy[3 * i + c];
            r.denoised[c] += denoised[3 * i + c];
            for (size_t k = 0; k < copies; ++k)
                copySums[(labels[i] * copies + k) * 3 + c] += reference.copies[k][3 * i + c];
        }
    }
    std::vector<RegionMeans> kept;
    std::vector<double> copyMeans(copies);
    for (uint32_t label = 1; label <= count; ++label) {
        RegionMeans r = regions[label];
        if (double(r.pixels) < MinRegionFraction * double(labels.size()))
            continue;
        r.label = label;
        for (int c = 0; c < 3; ++c) {
            r.reference[c] /= double(r.pixels);
            r.noisy[c] /= double(r.pixels);
            r.denoised[c] /= double(r.pixels);
            for (size_t k = 0; k < copies; ++k)
                copyMeans[k] = copySums[(label * copies + k) * 3 + c] / double(r.pixels);
            r.referenceDeviation[c] = std::sqrt(varianceOfMean(copyMeans.data(), copies));
        }
        kept.push_back(r);
    }
    return kept;
}

// One line per region and channel figures in % of the reference's mean: where the noisy and the
// denoised means lie against the reference, the move the denoiser made (denoised minus noisy),
// and the reference's own noise for the region (the deviation of its copies' mean). A move away
// from the reference is how much further the denoised mean lies from it than the noisy one; a
// move towards it (light restored, empty sub-pixels filled) counts as none. Then one line for
// the largest of each.
void reportRegionMeans(const std::string &name, const std::vector<RegionMeans> &regions,
                       const std::function<std::string(uint32_t)> &regionName)
{
    static const char Channels[] = "RGB";
    report(name.c_str(), "  region means, R G B in % of the reference: noisy and denoised "
                         "against the reference, moved by the denoiser, the reference's noise; "
                         "away: how much further from the reference the denoiser took it");
    struct Worst {
        double value = 0.0;
        const RegionMeans *region = nullptr;
        int channel = 0;
    } worstMove, worstAway;
    for (const RegionMeans &r : regions) {
        double noisy[3], denoised[3], move[3], noise[3], away[3];
        for (int c = 0; c < 3; ++c) {
            const double percent = 100.0 / std::max(r.reference[c], 1e-6);
            noisy[c] = percent * (r.noisy[c] - r.reference[c]);
            denoised[c] = percent * (r.denoised[c] - r.reference[c]);
            move[c] = denoised[c] - noisy[c];
            noise[c] = percent * r.referenceDeviation[c];
            away[c] = std::max(0.0, std::fabs(denoised[c]) - std::fabs(noisy[c]));
            if (std::fabs(move[c]) > worstMove.value)
                worstMove = {std::fabs(move[c]), &r, c};
            if (away[c] > worstAway.value)
                worstAway = {away[c], &r, c};
        }
        char line[480];
        std::snprintf(line, sizeof line,
                      "  %-28s %6llu px, reference %.4f %.4f %.4f: noisy %+.2f %+.2f %+.2f, "
                      "denoised %+.2f %+.2f %+.2f, moved %+.2f %+.2f %+.2f, reference noise "
                      "%.2f %.2f %.2f, away %.2f",
                      regionName(r.label).c_str(), (unsigned long long)r.pixels, r.reference[0],
                      r.reference[1], r.reference[2], noisy[0], noisy[1], noisy[2], denoised[0],
                      denoised[1], denoised[2], move[0], move[1], move[2], noise[0], noise[1],
                      noise[2], std::max({away[0], away[1], away[2]}));
        report(name.c_str(), line);
    }
    const auto where = [&](const Worst &w) {
        return w.region ? regionName(w.region->label) + ", " + Channels[w.channel] : std::string();
    };
    char line[400];
    std::snprintf(line, sizeof line,
                  "  largest move away from the reference: %.2f%% (%s); largest move by the "
                  "denoiser: %.2f%% (%s)",
                  worstAway.value, where(worstAway).c_str(), worstMove.value,
                  where(worstMove).c_str());
    report(name.c_str(), line);
}

// A picture to look at: the noisy and denoised images on top, their errors against the
// reference below (grey is none, 4 times enlarged, each channel's sign and size its own).
bool writeErrorPicture(const std::string &path, uint32_t w, uint32_t h,
                       const std::vector<float> &noisy, const std::vector<float> &denoised,
                       const std::vector<float> &reference)
{
    const uint32_t pw = 2 * w, ph = 2 * h;
    std::vector<uint8_t> pixels(uint64_t(pw) * ph * 3);
    const auto encode = [](double v) {
        v = std::clamp(v, 0.0, 1.0);
        v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
        return uint8_t(v * 255.0 + 0.5);
    };
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const uint64_t i = 3 * (uint64_t(y) * w + x) + c;
                const auto at = [&](uint32_t px, uint32_t py) -> uint8_t & {
                    return pixels[3 * (uint64_t(py) * pw + px) + c];
                };
                at(x, y) = encode(noisy[i]);
                at(w + x, y) = encode(denoised[i]);
                const auto error = [&](float v) {
                    return uint8_t(std::clamp(127.5 + 4.0 * 255.0 * (v - reference[i]), 0.0, 255.0));
                };
                at(x, h + y) = error(noisy[i]);
                at(w + x, h + y) = error(denoised[i]);
            }
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    std::fprintf(file, "P6\n%u %u\n255\n", pw, ph);
    const bool ok = std::fwrite(pixels.data(), 1, pixels.size(), file) == pixels.size();
    return std::fclose(file) == 0 && ok;
}

// The filter alone on one full working tile of the final image (2048 x 1208 sub-pixels, 1024 x
// 604 output pixels): noisy shading over a few facets with their guides.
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
    // A digest of the output's bits (FNV-1a), so that a change of the filter's arithmetic shows
    // and a change of its scheduling alone does not.
    uint64_t digest = 14695981039346656037ull;
    for (const float value : colour) {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        digest = (digest ^ bits) * 1099511628211ull;
    }
    char line[240];
    std::snprintf(line, sizeof line,
                  "filter on a full tile (%ux%u output pixels): %.3f s/Mpixel (processor %.3f "
                  "s/Mpixel), output %016llx%s",
                  W / 2, H / 2, seconds / megapixels, cpuSeconds / megapixels,
                  static_cast<unsigned long long>(digest),
                  qx::vantu::checkDevice(device) ? "" : ", failed");
    report("denoise", line);
}

} // namespace

// The filter alone, three times (the least is the figure: other work on the cores only adds),
// without `denoise`'s renders: run under `taskset -c` for its scaling with the cores.
VANTU_BENCHMARK(denoise_filter)
{
    for (int run = 0; run < 3; ++run)
        measureFullTile();
}

VANTU_BENCHMARK(denoise)
{
    const Example examples[] = {{"cornellbox.vsa", 256, 256}, {"spheres.vsa", 360, 240}};
    const char *states = std::getenv("VANTU_DENOISE_STATES");
    const bool stored = states && *states;
    uint32_t copies = DefaultReferenceCopies;
    if (const char *text = std::getenv("VANTU_BENCH_REFERENCE_COPIES"); text && *text) {
        // The reference's noise is told by the copies' spread: one copy cannot tell it.
        if (!parseInteger(text, std::strlen(text), copies) || copies < 2) {
            report("denoise", std::string("VANTU_BENCH_REFERENCE_COPIES must be a whole number "
                                          "from 2, not '") +
                                  text + "'");
            return;
        }
    }
    const std::string output = stored ? (stdfs::path(states) / "denoised").string()
                                      : (stdfs::path(referenceFolder()) / "denoise").string();
    for (const Example &example : examples) {
        const std::string stem = stdfs::path(example.file).stem().string();
        SceneRenderOptions options;
        options.scene = (stdfs::path(VANTU_EXAMPLES_DIR) / example.file).string();
        options.width = example.width;
        options.height = example.height;
        options.outputDir = output;
        ReferenceCopies references;
        const std::string name = "denoise " + stem;
        if (!referenceCopies(options, ReferenceSeconds, copies, references)) {
            report(name.c_str(), "no reference image");
            continue;
        }
        const std::vector<float> &reference = references.mean;
        const std::vector<float> &referenceNoise = references.variance;
        const double referenceVariance = references.meanVariance;
        const auto converged = [referenceVariance](double error) {
            return std::sqrt(std::max(0.0, error * error - referenceVariance));
        };
        for (uint32_t samples : {4u, 16u, 64u}) {
            options.samples = samples;
            options.outputName = stem + "-" + std::to_string(samples);
            if (stored) {
                options.stateFile =
                    (stdfs::path(states) / (options.outputName + ".vsi")).string();
                options.samples = 1;
            }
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
                "(%.5f, %u copies) %.5f -> %.5f (x%.3f), where the reference is below "
                "%.1f %.5f -> %.5f (x%.3f), worst region mean shift "
                "from the reference %.2f%% -> %.2f%%, by the denoiser %.2f%% (%u "
                "regions), denoiser %.3f s/Mpixel (processor %.3f s/Mpixel) (%s)",
                result.width, result.height, result.samplesPerPixel, before, after, after / before,
                std::sqrt(referenceVariance), copies, convergedBefore, convergedAfter,
                convergedAfter / convergedBefore, double(ClampLevel), unclampedBefore,
                unclampedAfter, unclampedAfter / unclampedBefore, 100.0 * shiftBefore,
                100.0 * shiftAfter, 100.0 * ownShift, regions, result.denoiseSeconds / megapixels,
                result.denoiseCpuSeconds / megapixels, result.denoisedPngPath.c_str());
            report(name.c_str(), line);

            const bool spheres = stem == "spheres";
            const uint32_t w = result.width, h = result.height;
            if (spheres) {
                const std::vector<uint8_t> parts = spheresParts(result);
                const std::vector<ErrorSplit> noisy =
                    splitError(parts, w, h, result.rgb, reference, referenceNoise);
                const std::vector<ErrorSplit> denoised =
                    splitError(parts, w, h, result.denoisedRgb, reference, referenceNoise);
                double all = 0.0;
                for (const ErrorSplit &s : noisy)
                    all += s.total;
                report(name.c_str(), "  squared error by part, in % of the noisy image's: total "
                                     "(bias / broad noise / outliers), the reference's noise");
                for (int part = 1; part < PartCount; ++part) {
                    const auto share = [all](double v) { return 100.0 * v / all; };
                    const ErrorSplit &a = noisy[part], &b = denoised[part];
                    std::snprintf(line, sizeof line,
                                  "  %-13s %6llu px: noisy %6.2f (%5.2f / %5.2f / %5.2f), "
                                  "denoised %6.2f (%5.2f / %5.2f / %5.2f), reference %5.2f",
                                  PartNames[part], (unsigned long long)a.pixels, share(a.total),
                                  share(a.bias), share(a.broad), share(a.outliers),
                                  share(b.total), share(b.bias), share(b.broad),
                                  share(b.outliers), share(a.referenceNoise));
                    report(name.c_str(), line);
                }
                reportRegionMeans(name,
                                  regionMeans(parts, result.rgb, result.denoisedRgb, references),
                                  [](uint32_t part) { return std::string(PartNames[part]); });
            } else {
                // A surface by its mean albedo and normal.
                const auto describeRegion = [&](uint32_t label) {
                    double a[3] = {0, 0, 0}, v[3] = {0, 0, 0};
                    for (uint64_t i = 0; i < labels.size(); ++i)
                        if (labels[i] == label)
                            for (int c = 0; c < 3; ++c) {
                                a[c] += result.albedo[3 * i + c];
                                v[c] += result.normal[3 * i + c];
                            }
                    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                    const double sum = std::max(a[0] + a[1] + a[2], 1e-9);
                    char text[80];
                    std::snprintf(text, sizeof text, "albedo %.2f:%.2f:%.2f, n %+.1f %+.1f %+.1f",
                                  a[0] / sum, a[1] / sum, a[2] / sum, v[0] / length,
                                  v[1] / length, v[2] / length);
                    return std::string(text);
                };
                reportRegionMeans(name,
                                  regionMeans(labels, result.rgb, result.denoisedRgb, references),
                                  describeRegion);
            }
            const std::string picture =
                (stdfs::path(output) / (stem + "-" + std::to_string(samples) + "-errors.ppm"))
                    .string();
            if (!writeErrorPicture(picture, w, h, result.rgb, result.denoisedRgb, reference))
                report(name.c_str(), "  the error picture could not be written: " + picture);
        }
    }
}

} // namespace qx::bench

#include "renderer/image/denoiser.h"

#include "../solvers/divascene.h"
#include "foundation/parallel.h"
#include "renderer/cameras/tonemapping.h"
#include "renderer/image/vsi.h"
#include "renderer/image/vsicamera.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace qx::vantu {
namespace {

using Plane = std::vector<float>; // three floats per pixel

// A synthetic render with known guides: the reference colour (albedo times a smooth
// irradiance), a noisy render of it and the albedo and normal images a renderer would give.
// Until the solvers exist this stands in for a noisy render and a long reference of an
// example scene.
struct Scene {
    uint32_t width = 96, height = 96;
    Plane reference, noisy, albedo, normal;
    std::vector<bool> edge; // pixels next to a discontinuity of albedo or normal
};

Scene makeScene(int kind, float noise, uint32_t seed)
{
    Scene s;
    const uint64_t n = uint64_t(s.width) * s.height;
    s.reference.resize(3 * n);
    s.noisy.resize(3 * n);
    s.albedo.resize(3 * n);
    s.normal.resize(3 * n);
    s.edge.assign(n, false);
    const float colours[2][3] = {{0.8f, 0.35f, 0.2f}, {0.2f, 0.5f, 0.9f}};
    std::vector<int> region(n);
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x) {
            const uint64_t i = uint64_t(y) * s.width + x;
            int a, facet;
            float irradiance;
            if (kind == 0) {
                // Checker of albedo over two facets lit differently.
                a = ((x / 24) + (y / 24)) % 2;
                facet = y < s.height / 2 ? 0 : 1;
                irradiance = facet == 0 ? 0.6f + 0.3f * float(x) / float(s.width)
                                        : 0.25f + 0.1f * std::sin(float(x) * 0.1f);
            } else {
                // A lit disc on a dim background.
                const float dx = float(x) - 48.0f, dy = float(y) - 48.0f;
                facet = dx * dx + dy * dy < 30.0f * 30.0f ? 1 : 0;
                a = facet;
                irradiance = facet ? 0.9f - 0.3f * (dx * dx + dy * dy) / 900.0f : 0.2f;
            }
            region[i] = a * 2 + facet;
            const float nz[2][3] = {{0.0f, 0.0f, 1.0f}, {0.0f, 0.8f, 0.6f}};
            for (int c = 0; c < 3; ++c) {
                s.albedo[3 * i + c] = colours[a][c];
                s.normal[3 * i + c] = nz[facet][c];
                s.reference[3 * i + c] = colours[a][c] * irradiance;
            }
        }
    std::mt19937 rng(seed);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    for (uint64_t i = 0; i < n; ++i) {
        // Monte Carlo noise: mostly in the intensity, a little per channel.
        const float common = gauss(rng);
        for (int c = 0; c < 3; ++c)
            s.noisy[3 * i + c] =
                s.reference[3 * i + c] * (1.0f + noise * common) + 0.1f * noise * gauss(rng);
    }
    for (uint32_t y = 1; y + 1 < s.height; ++y)
        for (uint32_t x = 1; x + 1 < s.width; ++x) {
            const uint64_t i = uint64_t(y) * s.width + x;
            s.edge[i] = region[i] != region[i - 1] || region[i] != region[i + 1] ||
                        region[i] != region[i - s.width] || region[i] != region[i + s.width];
        }
    return s;
}

double rmse(const Plane &a, const Plane &b, const std::vector<bool> *only = nullptr)
{
    double sum = 0.0;
    uint64_t count = 0;
    for (uint64_t p = 0; p < a.size() / 3; ++p) {
        if (only && !(*only)[p])
            continue;
        for (int c = 0; c < 3; ++c) {
            const double d = double(a[3 * p + c]) - double(b[3 * p + c]);
            sum += d * d;
        }
        count += 3;
    }
    return std::sqrt(sum / double(count));
}

// The call sequence of the final image: a device, the "RT" filter denoising in place.
bool denoise(Scene &s, Plane &colour, bool guides)
{
    DenoiseDevice device;
    device.commit();
    DenoiseFilter filter(device, "RT");
    const uint64_t row = uint64_t(s.width) * 12;
    filter.setSharedImage("color", colour.data(), s.width, s.height, 0, 12, row);
    if (guides) {
        filter.setSharedImage("albedo", s.albedo.data(), s.width, s.height, 0, 12, row);
        filter.setSharedImage("normal", s.normal.data(), s.width, s.height, 0, 12, row);
    }
    filter.setSharedImage("output", colour.data(), s.width, s.height, 0, 12, row);
    filter.set1b("hdr", false);
    filter.set1i("alignement", 1);
    filter.set1i("overlap", 32);
    filter.commit();
    filter.execute();
    return checkDevice(device);
}

TEST(Denoiser, HalvesTheErrorOfANoisyRenderAndKeepsEdges)
{
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind);
        Scene s = makeScene(kind, 0.3f, 7 + kind);
        Plane colour = s.noisy;
        ASSERT_TRUE(denoise(s, colour, true));
        const double before = rmse(s.noisy, s.reference);
        const double after = rmse(colour, s.reference);
        EXPECT_LT(after, 0.5 * before) << before << " -> " << after;
        // Edges of albedo and normal stay sharp: their pixels improve as much as the rest.
        const double edgeBefore = rmse(s.noisy, s.reference, &s.edge);
        const double edgeAfter = rmse(colour, s.reference, &s.edge);
        EXPECT_LT(edgeAfter, 0.5 * edgeBefore) << edgeBefore << " -> " << edgeAfter;

        // Without guides the same filter blurs across the edges more.
        Plane unguided = s.noisy;
        ASSERT_TRUE(denoise(s, unguided, false));
        EXPECT_LT(edgeAfter, rmse(unguided, s.reference, &s.edge));
    }
}

TEST(Denoiser, ANoiselessImageStaysAsItIs)
{
    Scene s = makeScene(0, 0.0f, 1);
    Plane colour = s.reference;
    ASSERT_TRUE(denoise(s, colour, true));
    // The noise is measured per pixel: the curvature of the lighting reads as a trace of it,
    // and the image moves by far less than one step of an 8-bit output (0.004).
    EXPECT_LT(rmse(colour, s.reference), 1e-4);
}

// The filter's passes share their rows and blocks among the pool's threads in whatever order
// they come free; a part that read what another part had already written would give other
// values when the parts run one after another on one thread (as they do inside a part of an
// outer loop, or on a single core).
TEST(Denoiser, TheOutputDoesNotDependOnHowTheWorkIsShared)
{
    for (int kind : {0, 1}) {
        Scene s = makeScene(kind, 0.5f, 11);
        Plane shared = s.noisy, alone = s.noisy;
        ASSERT_TRUE(denoise(s, shared, true));
        bool ok = false;
        runInParallel(1, [&](uint64_t) { ok = denoise(s, alone, true); });
        ASSERT_TRUE(ok);
        uint64_t differ = 0;
        for (uint64_t i = 0; i < shared.size(); ++i)
            differ += std::memcmp(&shared[i], &alone[i], sizeof(float)) != 0;
        EXPECT_EQ(differ, 0u) << "scene " << kind;
    }
}

TEST(Denoiser, ErrorsAreReportedWithTheDeviceTexts)
{
    struct Case {
        DenoiseError error;
        const char *text;
    };
    const Case cases[] = {
        {DenoiseError::Unknown, "An OIDN 'Unknown' error occurred: 'why'"},
        {DenoiseError::InvalidArgument, "An OIDN 'InvalidArgument' error occurred: 'why'"},
        {DenoiseError::InvalidOperation, "An OIDN 'InvalidOperation' error occurred: 'why'"},
        {DenoiseError::OutOfMemory, "An OIDN 'OutOfMemory' error occurred: 'why'"},
        {DenoiseError::UnsupportedHardware, "An OIDN 'UnsupportedHardware' error occurred: 'why'"},
        {DenoiseError::Cancelled, "An OIDN 'Cancelled' error occurred: 'why'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        qx::test::LogCapture log;
        DenoiseDevice device;
        device.setError(c.error, "why");
        EXPECT_FALSE(checkDevice(device));
        ASSERT_EQ(log.texts(LogType::Error), std::vector<std::string>{c.text});
        // Fetching clears the error.
        EXPECT_TRUE(checkDevice(device));
    }

    qx::test::LogCapture log;
    DenoiseDevice device;
    EXPECT_TRUE(checkDevice(device));
    DenoiseFilter unknown(device, "RTLightmap");
    EXPECT_FALSE(checkDevice(device));
    // A filter used without a committed device or without images refuses to run and leaves
    // the colour as it was.
    Scene s = makeScene(0, 0.3f, 3);
    Plane colour = s.noisy;
    DenoiseFilter filter(device, "RT");
    filter.setSharedImage("color", colour.data(), s.width, s.height, 0, 12, 0);
    filter.commit();
    EXPECT_FALSE(checkDevice(device));
    device.commit();
    filter.execute();
    EXPECT_FALSE(checkDevice(device));
    EXPECT_EQ(colour, s.noisy);
    EXPECT_EQ(log.texts(LogType::Error).size(), 3u);
}

// Guides of a w x h image: an even albedo and no normals, for the test to fill in.
Scene guidesOnly(uint32_t w, uint32_t h, float albedo)
{
    Scene s;
    s.width = w;
    s.height = h;
    s.albedo.assign(3 * w * h, albedo);
    s.normal.assign(3 * w * h, 0.0f);
    return s;
}

// A flat surface facing +y lit by columns: each sub-pixel's colour is its column's level plus
// Gaussian noise of the given deviation (the same draws for every deviation of one seed).
Plane litByColumns(Scene &s, float deviation, unsigned seed,
                   const std::function<float(uint32_t column)> &level)
{
    const uint32_t w = s.width, h = s.height;
    Plane colour(3 * w * h);
    std::mt19937 rng(seed);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    for (uint32_t i = 0; i < w * h; ++i) {
        s.normal[3 * i + 1] = 1.0f;
        const float value = level(i % w);
        for (int k = 0; k < 3; ++k)
            colour[3 * i + k] = value + deviation * gauss(rng);
    }
    return colour;
}

// A constant colour stays that colour whatever the guides hold: pixels without guides (no
// sample, or nothing hit) and black albedo neither give nor take a different scale.
TEST(Denoiser, AnEvenColourKeepsItsValueWhateverTheGuides)
{
    enum Layout { AllGuided, EveryThirdUnguided, BlackAlbedo, HalfUnguided, UnevenScale };
    struct Case {
        const char *name;
        Layout layout;
        float3 colour;
    };
    const Case cases[] = {
        {"red wall", AllGuided, {0.228f, 0.021f, 0.014f}},
        {"red wall, every third pixel without guides",
         EveryThirdUnguided,
         {0.228f, 0.021f, 0.014f}},
        {"black albedo", BlackAlbedo, {0.05f, 0.4f, 0.9f}},
        {"left half without guides", HalfUnguided, {0.6f, 0.6f, 0.6f}},
        // Guides divided by the pixel's count instead of each sub-pixel's: 2, 1, 1 and 0 of a
        // pixel's 4 samples give half, a quarter, a quarter and none of the albedo.
        {"albedo at uneven scales", UnevenScale, {0.228f, 0.021f, 0.014f}},
    };
    const uint32_t w = 48, h = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scene s = guidesOnly(w, h, 0.0f);
        Plane colour(3 * w * h);
        for (uint32_t i = 0; i < w * h; ++i) {
            colour[3 * i] = c.colour.x;
            colour[3 * i + 1] = c.colour.y;
            colour[3 * i + 2] = c.colour.z;
            const uint32_t subPixel = (i / w) % 2 * 2 + i % 2;
            const float scales[4] = {0.5f, 0.25f, 0.25f, 0.0f};
            const bool guided = c.layout == EveryThirdUnguided ? i % 3 != 0
                                : c.layout == HalfUnguided     ? i % w >= w / 2
                                : c.layout == UnevenScale      ? subPixel != 3
                                                               : true;
            if (!guided)
                continue;
            const float albedo[3] = {0.8f, 0.08f, 0.05f};
            const float scale = c.layout == BlackAlbedo   ? 0.0f
                                : c.layout == UnevenScale ? scales[subPixel]
                                                          : 1.0f;
            for (int k = 0; k < 3; ++k)
                s.albedo[3 * i + k] = scale * albedo[k];
            s.normal[3 * i + 2] = 1.0f;
        }
        ASSERT_TRUE(denoise(s, colour, true));
        for (uint32_t i = 0; i < w * h; ++i) {
            ASSERT_NEAR(colour[3 * i], c.colour.x, 1e-5f) << i;
            ASSERT_NEAR(colour[3 * i + 1], c.colour.y, 1e-5f) << i;
            ASSERT_NEAR(colour[3 * i + 2], c.colour.z, 1e-5f) << i;
        }
    }
}

// A step of the lighting on one surface (a shadow's edge: the guides see nothing) stays a step:
// without noise exactly, with noise within a pixel of the edge, whatever the draws (a pilot
// followed too closely rings beside the step for some draws and not for others).
TEST(Denoiser, AStepEdgeStaysAStep)
{
    const uint32_t w = 64, h = 64, edge = 32;
    const float dark = 0.2f, bright = 0.8f;
    struct Case {
        float noise;
        unsigned seed;
    };
    std::vector<Case> cases = {{0.0f, 11}};
    for (unsigned seed : {11u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u})
        cases.push_back({0.05f, seed});
    for (const Case &c : cases) {
        const float noise = c.noise;
        SCOPED_TRACE(testing::Message() << "noise " << noise << ", seed " << c.seed);
        Scene s = guidesOnly(w, h, 0.7f);
        Plane colour =
            litByColumns(s, noise, c.seed, [&](uint32_t x) { return x < edge ? dark : bright; });
        ASSERT_TRUE(denoise(s, colour, true));
        // Column means: each over 64 rows and 3 channels, a standard error of noise / 14.
        std::vector<double> columns(w, 0.0);
        for (uint32_t i = 0; i < w * h; ++i)
            for (int k = 0; k < 3; ++k)
                columns[i % w] += colour[3 * i + k] / double(3 * h);
        if (noise == 0.0f) {
            for (uint32_t x = 0; x < w; ++x)
                EXPECT_NEAR(columns[x], x < edge ? dark : bright, 1e-5) << x;
            continue;
        }
        // The step is done within one column on either side (half an output pixel): the
        // columns beside it stay on their own side, and further out the levels hold.
        EXPECT_LT(columns[edge - 1], dark + 0.4 * (bright - dark));
        EXPECT_GT(columns[edge], bright - 0.4 * (bright - dark));
        for (uint32_t x = 0; x < w; ++x) {
            if (x + 2 < edge || x > edge + 1) {
                EXPECT_NEAR(columns[x], x < edge ? dark : bright, 0.01) << x;
            }
        }
    }
}

// A soft shadow's edge on one noisy surface (the guides see nothing: only the lighting's own
// level tells the fit where the edge lies) keeps its shape: within 8 sub-pixels of the ramp the
// denoised error is at most a fifth of the noise's deviation (a pilot from the noisy image
// alone leaves about 0.23 of it there).
TEST(Denoiser, APenumbraKeepsItsShape)
{
    const uint32_t w = 96, h = 96, x0 = 44, x1 = 52;
    const float dark = 0.2f, bright = 0.8f, deviation = 0.1f;
    const auto level = [&](uint32_t x) {
        return x < x0    ? dark
               : x >= x1 ? bright
                         : dark + (bright - dark) * float(x - x0) / float(x1 - x0);
    };
    double squares = 0.0, count = 0.0;
    for (unsigned seed : {3u, 4u, 5u, 6u}) {
        Scene s = guidesOnly(w, h, 0.7f);
        Plane colour = litByColumns(s, deviation, seed, level);
        ASSERT_TRUE(denoise(s, colour, true));
        for (uint32_t i = 0; i < w * h; ++i) {
            const uint32_t x = i % w;
            if (x + 8 < x0 || x >= x1 + 8)
                continue;
            for (int k = 0; k < 3; ++k)
                squares += std::pow(colour[3 * i + k] - level(x), 2);
            count += 3.0;
        }
    }
    EXPECT_LT(std::sqrt(squares / count), 0.2 * deviation);
}

// A thin shadow on one noisy surface (the guides see nothing): wider windows than the shadow
// fill it with the light around it, unless the fit's own bias is taken off where its mean
// differs from the input's by more than the noise allows. Each level is the mean over a band
// of columns and all rows (a standard error of about 0.005 before the filter).
TEST(Denoiser, AThinShadowKeepsItsDepth)
{
    const uint32_t w = 96, h = 64, x0 = 44, x1 = 52;
    const float lit = 0.8f, shadow = 0.15f;
    Scene s = guidesOnly(w, h, 0.7f);
    Plane colour =
        litByColumns(s, 0.1f, 17, [&](uint32_t x) { return x >= x0 && x < x1 ? shadow : lit; });
    ASSERT_TRUE(denoise(s, colour, true));
    const auto level = [&](uint32_t from, uint32_t to) {
        double sum = 0.0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = from; x < to; ++x)
                for (int k = 0; k < 3; ++k)
                    sum += colour[3 * (y * w + x) + k];
        return sum / double(3 * h * (to - from));
    };
    // The shadow's middle and its rims inside and outside.
    EXPECT_NEAR(level(x0 + 2, x1 - 2), shadow, 0.03);
    EXPECT_NEAR(level(x0, x0 + 2), shadow, 0.06);
    EXPECT_NEAR(level(x1 - 2, x1), shadow, 0.06);
    EXPECT_NEAR(level(x0 - 2, x0), lit, 0.06);
    EXPECT_NEAR(level(x1, x1 + 2), lit, 0.06);
}

// Light above 1 spread by the filter: an image on one flat surface, lit pixels at a value above
// 1 and the rest at 0.3, denoised as it is and cut at 1. The difference is the spread light;
// it is split into what lands where `near` holds and elsewhere, beside the excess put in.
struct SpreadLight {
    double excess = 0.0, near = 0.0, far = 0.0;
};

template <typename Lit, typename Near>
SpreadLight spreadLight(uint32_t w, uint32_t h, float value, Lit lit, Near near)
{
    Scene s = guidesOnly(w, h, 0.7f);
    Plane colour(3 * w * h), cut(3 * w * h);
    SpreadLight light;
    for (uint32_t i = 0; i < w * h; ++i) {
        s.normal[3 * i + 2] = 1.0f;
        const bool on = lit(i % w, i / w, i);
        for (int k = 0; k < 3; ++k) {
            colour[3 * i + k] = on ? value : 0.3f;
            cut[3 * i + k] = std::min(colour[3 * i + k], 1.0f);
        }
        light.excess += on ? 3.0 * (value - 1.0) : 0.0;
    }
    EXPECT_TRUE(denoise(s, colour, true));
    EXPECT_TRUE(denoise(s, cut, true));
    for (uint32_t i = 0; i < w * h; ++i)
        for (int k = 0; k < 3; ++k)
            (near(i % w, i / w) ? light.near : light.far) += colour[3 * i + k] - cut[3 * i + k];
    return light;
}

// Light above 1 stays where it is dense: a patch of a caustic most of whose pixels exceed 1
// keeps its light near instead of lighting the surface around it, a lone bright pixel spreads
// its own wide; none of it is lost. The fit sees the light only up to 1, so the same image cut
// at 1 gives the light spread by the difference.
TEST(Denoiser, LightAbove1SpreadsAsFarAsItIsSparse)
{
    const uint32_t w = 64, h = 64;
    for (bool dense : {true, false}) {
        SCOPED_TRACE(dense);
        // The lit pixels: a square with every fifth pixel below 1, or the middle one.
        const uint32_t p0 = dense ? 26 : 32, p1 = dense ? 38 : 33;
        // With pixels below 1 in the patch, none lies wholly inside light.
        const SpreadLight light = spreadLight(
            w, h, 1.6f,
            [&](uint32_t x, uint32_t y, uint32_t i) {
                return x >= p0 && x < p1 && y >= p0 && y < p1 && (!dense || i % 5 != 0);
            },
            // The light spread within 3 pixels of the lit ones, and beyond.
            [&](uint32_t x, uint32_t y) {
                return x + 3 >= p0 && x < p1 + 3 && y + 3 >= p0 && y < p1 + 3;
            });
        const double excess = light.excess, far = light.far;
        EXPECT_NEAR(light.near + far, excess, 1e-3 * excess);
        if (dense)
            EXPECT_LT(far, 0.1 * excess);
        else
            EXPECT_GT(far, 0.5 * excess);
    }
}

// A caustic of narrow height (a bar of focused light, one pixel in four of its rows above 1):
// its light is spread along the bar, not across it onto the surface above and below, which
// the light does not reach. The same image cut at 1 gives the light spread by the difference.
TEST(Denoiser, LightAbove1OfANarrowBarStaysInItsRows)
{
    const uint32_t w = 96, h = 96, top = 46, bottom = 50, reach = 3;
    std::mt19937 rng(11);
    std::uniform_int_distribution<uint32_t> pick(0, 3);
    const SpreadLight light = spreadLight(
        w, h, 3.0f,
        [&](uint32_t, uint32_t y, uint32_t) { return y >= top && y < bottom && pick(rng) == 0; },
        // The light within a few rows of the bar, and beyond.
        [&](uint32_t, uint32_t y) { return y + reach >= top && y < bottom + reach; });
    const double excess = light.excess, far = light.far;
    EXPECT_NEAR(light.near + far, excess, 1e-3 * excess);
    EXPECT_LT(far, 0.1 * excess) << far / excess;
}

// The light above 1 of a lit surface stays out of the shadow beside it: no guide tells the
// shadow from the lit ground (one surface, a step of the lighting), its lighting's level does.
// Lit columns at 0.6 with one pixel in eight at 2.0 beside a shadow at 0.1; the same image cut
// at 1 gives the light spread by the difference.
TEST(Denoiser, LightAbove1StaysOutOfAShadowBesideIt)
{
    const uint32_t w = 96, h = 96, edge = 48;
    Scene s = guidesOnly(w, h, 0.7f);
    Plane colour = litByColumns(s, 0.05f, 3, [&](uint32_t x) { return x < edge ? 0.6f : 0.1f; });
    std::mt19937 rng(5);
    std::uniform_int_distribution<uint32_t> pick(0, 7);
    Plane cut = colour;
    double excess = 0.0;
    for (uint32_t i = 0; i < w * h; ++i)
        if (i % w < edge && pick(rng) == 0) {
            for (int k = 0; k < 3; ++k) {
                colour[3 * i + k] = 2.0f;
                cut[3 * i + k] = 1.0f;
            }
            excess += 3.0;
        }
    ASSERT_TRUE(denoise(s, colour, true));
    ASSERT_TRUE(denoise(s, cut, true));
    double shadow = 0.0;
    for (uint32_t i = 0; i < w * h; ++i)
        if (i % w >= edge)
            for (int k = 0; k < 3; ++k)
                shadow += colour[3 * i + k] - cut[3 * i + k];
    EXPECT_LT(shadow, 0.01 * excess) << shadow / excess;
}

// A lone bright pixel beside the outline of another surface: its light spreads over its own
// surface only, whichever guide tells the two apart, and over both where no guide is given. The
// outline lies within the widest tent and across the spread's work tiles.
TEST(Denoiser, LightAbove1StaysOnItsSurface)
{
    const uint32_t w = 96, h = 96, bx = 31, by = 40, outline = 36;
    struct Case {
        const char *name;
        bool albedoDiffers, normalDiffers, guides;
    };
    const Case cases[] = {{"albedo", true, false, true},
                          {"normal", false, true, true},
                          {"no guides", false, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scene s = guidesOnly(w, h, 0.7f);
        Plane colour(3 * w * h), cut(3 * w * h);
        for (uint32_t i = 0; i < w * h; ++i) {
            const bool other = i % w >= outline;
            s.normal[3 * i + (other && c.normalDiffers ? 0 : 2)] = 1.0f;
            if (other && c.albedoDiffers)
                s.albedo[3 * i] = 0.2f;
            for (int k = 0; k < 3; ++k) {
                colour[3 * i + k] = i == by * w + bx ? 4.0f : 0.3f;
                cut[3 * i + k] = std::min(colour[3 * i + k], 1.0f);
            }
        }
        ASSERT_TRUE(denoise(s, colour, c.guides));
        ASSERT_TRUE(denoise(s, cut, c.guides));
        double own = 0.0, other = 0.0;
        for (uint32_t i = 0; i < w * h; ++i)
            for (int k = 0; k < 3; ++k)
                (i % w >= outline ? other : own) += colour[3 * i + k] - cut[3 * i + k];
        const double excess = 3.0 * 3.0;
        EXPECT_NEAR(own + other, excess, 1e-3 * excess);
        if (c.guides)
            EXPECT_EQ(other, 0.0);
        else
            EXPECT_GT(other, 0.1 * excess);
    }
}

// The means of an image's four corner squares of the given side (over their pixels and
// channels): top left, top right, bottom left, bottom right.
std::vector<double> cornerMeans(const Plane &image, uint32_t w, uint32_t h, uint32_t side)
{
    std::vector<double> means;
    for (uint32_t cy : {0u, h - side})
        for (uint32_t cx : {0u, w - side}) {
            double sum = 0.0;
            for (uint32_t y = cy; y < cy + side; ++y)
                for (uint32_t x = cx; x < cx + side; ++x)
                    for (int k = 0; k < 3; ++k)
                        sum += image[3 * (y * w + x) + k];
            means.push_back(sum / (3.0 * side * side));
        }
    return means;
}

// Lone bright samples scattered over one surface (a caustic that a rough surface scatters:
// one sub-pixel in 150 above 1, the rest even) add up to an even glow, not a soft spot around
// each: the excess of each is spread far enough that every pixel gathers the light of many.
// Tents of 25 x 25 sub-pixels gather about 2.5 samples each (a glow deviating by about 0.6 of
// its level), tents of 65 x 65 about 16 (0.25). The same image cut at 1 gives the light spread
// by the difference.
TEST(Denoiser, LoneBrightSamplesBecomeAnEvenGlow)
{
    const uint32_t w = 160, h = 160, margin = 32;
    const float ground = 0.3f, bright = 4.0f;
    Scene s = guidesOnly(w, h, 0.7f);
    Plane colour(3 * w * h), cut(3 * w * h);
    std::mt19937 rng(23);
    std::uniform_int_distribution<uint32_t> pick(0, 149);
    for (uint32_t i = 0; i < w * h; ++i) {
        s.normal[3 * i + 2] = 1.0f;
        const bool on = pick(rng) == 0;
        for (int k = 0; k < 3; ++k) {
            colour[3 * i + k] = on ? bright : ground;
            cut[3 * i + k] = std::min(colour[3 * i + k], 1.0f);
        }
    }
    ASSERT_TRUE(denoise(s, colour, true));
    ASSERT_TRUE(denoise(s, cut, true));
    // Away from the image's border, where the tents are whole.
    double sum = 0.0, squares = 0.0, n = 0.0;
    for (uint32_t y = margin; y < h - margin; ++y)
        for (uint32_t x = margin; x < w - margin; ++x) {
            const uint32_t i = 3 * (y * w + x);
            const double glow = colour[i] - cut[i];
            sum += glow;
            squares += glow * glow;
            n += 1.0;
        }
    const double mean = sum / n, deviation = std::sqrt(std::max(0.0, squares / n - mean * mean));
    EXPECT_GT(mean, 0.0);
    EXPECT_LT(deviation, 0.4 * mean) << mean << " +- " << deviation;
}

// A small image whose corners are darker than its middle (the corners of a box lit from
// above): the filter reaches only a few pixels, so the corners keep their own level instead of
// taking the middle's.
TEST(Denoiser, CornersOfASmallImageKeepTheirLevel)
{
    const uint32_t w = 64, h = 64, corner = 8;
    Scene s = guidesOnly(w, h, 0.7f);
    Plane truth(3 * w * h), colour(3 * w * h);
    std::mt19937 rng(5);
    std::normal_distribution<float> gauss(0.0f, 0.1f);
    for (uint32_t i = 0; i < w * h; ++i) {
        s.normal[3 * i + 2] = 1.0f;
        const float dx = (float(i % w) + 0.5f) / float(w) - 0.5f;
        const float dy = (float(i / w) + 0.5f) / float(h) - 0.5f;
        const float value = 0.8f - 1.2f * (dx * dx + dy * dy);
        for (int k = 0; k < 3; ++k) {
            truth[3 * i + k] = value;
            colour[3 * i + k] = value + gauss(rng);
        }
    }
    ASSERT_TRUE(denoise(s, colour, true));
    // Means over the corner squares: 192 values each, a standard error of 0.007 before the
    // filter; the middle is 0.6 brighter than the corners.
    const std::vector<double> got = cornerMeans(colour, w, h, corner);
    const std::vector<double> want = cornerMeans(truth, w, h, corner);
    for (size_t c = 0; c < got.size(); ++c)
        EXPECT_NEAR(got[c], want[c], 0.03) << c;
}

// The truth with Monte Carlo noise of the given relative deviation: one draw per pixel for all
// its channels.
Plane withNoise(const Plane &truth, float deviation, std::mt19937 &rng)
{
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    Plane colour(truth.size());
    for (size_t i = 0; i < truth.size() / 3; ++i) {
        const float noise = deviation * gauss(rng);
        for (int k = 0; k < 3; ++k)
            colour[3 * i + k] = truth[3 * i + k] * (1.0f + noise);
    }
    return colour;
}

// The mean of relative errors over independent draws of the noise, and its standard error.
struct MeanError {
    double mean = 0.0, standardError = 0.0;
};

MeanError meanError(const std::vector<double> &errors)
{
    MeanError m;
    for (double e : errors)
        m.mean += e / double(errors.size());
    double spread = 0.0;
    for (double e : errors)
        spread += (e - m.mean) * (e - m.mean) / double(errors.size() - 1);
    m.standardError = std::sqrt(spread / double(errors.size()));
    return m;
}

// A noisy surface darkening into the image's corners (where a floor meets two walls): the mean
// of a corner region as small as the smallest the benchmark compares (24 x 24 sub-pixels) stays
// the truth's within its standard error, taken from the spread of the corners' means over
// independent draws of the noise. The windows that reach a corner are cut by the border; fitted
// without the position terms, each would carry the level of its centroid, further in and
// brighter, to the corner.
TEST(Denoiser, ACornerRegionKeepsItsMean)
{
    const uint32_t w = 64, h = 64, side = 24, draws = 16;
    Scene s = guidesOnly(w, h, 0.7f);
    Plane truth(3 * w * h);
    // A third of the full level at the corner, full level about 30 sub-pixels away.
    const auto rise = [](float distance) {
        return 1.0f / (1.0f + std::exp((4.0f - distance) / 8.0f));
    };
    for (uint32_t i = 0; i < w * h; ++i) {
        s.normal[3 * i + 1] = 1.0f;
        const float x = float(i % w) + 0.5f, y = float(i / w) + 0.5f;
        const float value =
            0.1f + 0.4f * rise(std::min(x, float(w) - x)) * rise(std::min(y, float(h) - y));
        for (int k = 0; k < 3; ++k)
            truth[3 * i + k] = value;
    }
    const std::vector<double> want = cornerMeans(truth, w, h, side);
    std::mt19937 rng(23);
    // Each corner region's relative error in each draw.
    std::vector<double> errors;
    for (uint32_t draw = 0; draw < draws; ++draw) {
        Plane colour = withNoise(truth, 0.1f, rng);
        ASSERT_TRUE(denoise(s, colour, true));
        const std::vector<double> got = cornerMeans(colour, w, h, side);
        for (size_t c = 0; c < got.size(); ++c)
            errors.push_back(got[c] / want[c] - 1.0);
    }
    const MeanError m = meanError(errors);
    EXPECT_LT(std::fabs(m.mean), 3.0 * m.standardError)
        << m.mean << ", standard error " << m.standardError;
}

// A wedge of floor between a block's face and a wall (three surfaces, told apart by their
// normals and the wall by its albedo too), lit by the wall's bounce light: brightest along the
// wall, falling off over 12 sub-pixels. The wedge is narrower than a window, so every window
// holding it also holds one or both of its neighbours; its mean (without the pixels beside an
// edge) stays the truth's within its standard error over independent draws of the noise. Fitted
// with the slopes its neighbours give the windows, the wedge's light runs from the wall's side
// into its middle and the mean comes out too bright.
TEST(Denoiser, AWedgeBetweenTwoSurfacesKeepsItsMean)
{
    const uint32_t w = 64, h = 64, blockX = 20, draws = 24;
    Scene s = guidesOnly(w, h, 0.0f);
    Plane truth(3 * w * h);
    std::vector<bool> inside(w * h, false);
    const float white[3] = {0.7f, 0.56f, 0.52f}, green[3] = {0.1f, 0.45f, 0.1f};
    for (uint32_t i = 0; i < w * h; ++i) {
        const uint32_t x = i % w, wallX = blockX + 4 + i / w / 2;
        const uint32_t surface = x < blockX ? 0 : x < wallX ? 1 : 2;
        const float *albedo = surface == 2 ? green : white;
        // Along the wall the bounce light doubles the wedge's level.
        const float bounce = std::exp((float(x + 1) - float(wallX)) / 12.0f);
        const float light = surface == 0   ? 0.3f
                            : surface == 1 ? 0.2f * (1.0f + bounce)
                                           : 0.4f - 0.003f * float(x - wallX);
        for (int k = 0; k < 3; ++k) {
            s.albedo[3 * i + k] = albedo[k];
            truth[3 * i + k] = albedo[k] * light;
        }
        s.normal[3 * i + surface] = 1.0f;
        inside[i] = surface == 1 && x > blockX && x + 1 < wallX;
    }
    std::mt19937 rng(29);
    std::vector<double> errors;
    for (uint32_t draw = 0; draw < draws; ++draw) {
        Plane colour = withNoise(truth, 0.1f, rng);
        ASSERT_TRUE(denoise(s, colour, true));
        double got = 0.0, want = 0.0;
        for (uint32_t i = 0; i < w * h; ++i)
            for (int k = 0; inside[i] && k < 3; ++k) {
                got += colour[3 * i + k];
                want += truth[3 * i + k];
            }
        errors.push_back(got / want - 1.0);
    }
    const MeanError m = meanError(errors);
    EXPECT_LT(std::fabs(m.mean), 3.0 * m.standardError)
        << m.mean << ", standard error " << m.standardError;
}

// The final image of a small render (a Lambert sphere under a uniform dome, its silhouette
// against the unguided dome), denoised, against a reference of 32 times the samples: the
// denoiser cuts the RMSE of 16 samples per pixel to a third or less.
TEST(Denoiser, CutsTheErrorOfARealRenderToAThird)
{
    test::DivaScene box;
    box.buildDome(0.7f, 0.5);
    constexpr uint32_t W = test::DivaScene::Width, H = test::DivaScene::Height;
    VsiBuffers::Production &production = box.buffers.production;
    ASSERT_TRUE(production.albedoSums.create(2 * W, 2 * H));
    ASSERT_TRUE(production.normalSums.create(2 * W, 2 * H));
    vsi::Linear identity{1.0f};
    float exposure = 0.0f;

    // The final image of spp samples per pixel with the seed, made without and with the
    // denoiser.
    const auto finalImages = [&](uint32_t spp, uint32_t seed, Plane &plain, Plane &denoised) {
        production.albedoSums.create(2 * W, 2 * H);
        production.normalSums.create(2 * W, 2 * H);
        const double mean = box.render(DivaMode::PathTracingMis, spp, seed);
        if (exposure == 0.0f)
            exposure = float(0.9 / mean); // X + Y + Z of about 0.9: values near 0.3
        Vsi vsi;
        ASSERT_TRUE(vsi.createProduction({W, H}, 0.0f, nullptr));
        vsi.exposureScale = exposure;
        VsiBuffers &to = vsi.buffers;
        const auto copy = [](const auto &from, auto &into) {
            for (uint32_t i = 0; i < from.count; ++i)
                into.data[i] = from.data[i];
        };
        copy(box.buffers.newProduction.xyzSums, to.newProduction.xyzSums);
        copy(box.buffers.newProduction.subpixelSums, to.newProduction.subpixelSums);
        copy(production.sampleCounts, to.production.sampleCounts);
        copy(production.albedoSums, to.production.albedoSums);
        copy(production.normalSums, to.production.normalSums);
        for (bool denoise : {false, true}) {
            vsi.generateProduction(String("linear"), identity, false, denoise);
            Plane &out = denoise ? denoised : plain;
            out.resize(3 * W * H);
            for (uint32_t i = 0; i < W * H; ++i) {
                out[3 * i] = vsi.buffers.linearImage.data[i].x;
                out[3 * i + 1] = vsi.buffers.linearImage.data[i].y;
                out[3 * i + 2] = vsi.buffers.linearImage.data[i].z;
            }
        }
    };

    Plane noisy, denoised, reference1, reference2, unused;
    finalImages(16, 1, noisy, denoised);
    finalImages(256, 2, reference1, unused);
    finalImages(256, 3, reference2, unused);
    Plane reference(noisy.size());
    for (size_t i = 0; i < reference.size(); ++i)
        reference[i] = 0.5f * (reference1[i] + reference2[i]);
    // The reference's own noise adds to both errors: the two independent halves measure it
    // (their difference has four times the variance of their mean).
    const double referenceVariance = std::pow(rmse(reference1, reference2), 2) / 4.0;
    const double before = std::pow(rmse(noisy, reference), 2) - referenceVariance;
    const double after = std::pow(rmse(denoised, reference), 2) - referenceVariance;
    EXPECT_LT(after, before / 9.0)
        << before << " -> " << after << ", reference " << referenceVariance;
}

} // namespace
} // namespace qx::vantu

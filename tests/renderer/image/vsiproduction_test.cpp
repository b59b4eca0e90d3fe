#include "renderer/image/vsi.h"

#include "renderer/cameras/tonemapping.h"
#include "renderer/core/threadimageregion.h"
#include "renderer/image/vsitestsupport.h"
#include "support/logcapture.h"
#include "support/pageresidency.h"
#include "support/recordingobserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <random>
#include <tuple>
#include <vector>

namespace qx::vantu {
namespace {

// CIE XYZ (v, v, v) in linear sRGB.
float3 greyToRgb(float v)
{
    return {(3.2404542f - 1.5371385f - 0.4985314f) * v, (-0.969266f + 1.8760108f + 0.041556f) * v,
            (0.0556434f - 0.2040259f + 1.0572252f) * v};
}

// Records the progress the final image reports: post-process steps as (fraction, steps,
// step) read back from their texts ("Post-process" or "Post-process <step>/<steps>"), and the
// render progress shown.
class ProgressSolver : public test::FakeSolver {
public:
    ProgressSolver() : FakeSolver(1) { addObserver(&m_observer); }

    std::vector<std::tuple<float, unsigned, unsigned>> reports;
    int shown = 0;

private:
    struct Observer : test::RecordingObserver {
        explicit Observer(ProgressSolver &solver) : solver(solver) {}
        void onProgress(const String &, const vantu_sdk::Progress &progress) override
        {
            const std::string label = test::text(progress.record()->text);
            const float fraction = float(progress.record()->value);
            unsigned step = 0, steps = 1;
            if (label == "Post-process" ||
                std::sscanf(label.c_str(), "Post-process %u/%u", &step, &steps) == 2)
                solver.reports.emplace_back(fraction, steps, step);
            else
                ++solver.shown;
        }
        ProgressSolver &solver;
    };
    Observer m_observer{*this};
};

class VsiProduction : public ::testing::Test {
protected:
    void make(uint32_t w, uint32_t h)
    {
        ASSERT_TRUE(m_vsi.createProduction({w, h}, 0.0f, nullptr));
        m_vsi.exposureScale = 0.5f;
    }
    // Pixel (x, y) with n samples of XYZ sums xyz, split evenly over its sub-pixels.
    void pixel(uint32_t x, uint32_t y, float3 xyz, uint32_t n)
    {
        m_vsi.buffers.newProduction.xyzSums.at(x, y) = xyz;
        m_vsi.buffers.production.sampleCounts.at(x, y) = n;
        const float quarter = (xyz.x + xyz.y + xyz.z) * 0.25f;
        for (uint32_t j = 0; j < 2; ++j)
            for (uint32_t i = 0; i < 2; ++i)
                m_vsi.buffers.newProduction.subpixelSums.at(2 * x + i, 2 * y + j) = quarter;
    }
    void toneMap(uint2 origin, uint2 size, Vsi::EnumTonemappingMode mode)
    {
        ThreadImageRegion band;
        band.begin.x = origin.x;
        band.begin.y = origin.y;
        band.end.x = origin.x + size.x;
        band.end.y = origin.y + size.y;
        m_vsi.generateProductionRegionTM(band, m_identity, m_vsi.exposureScale, origin, mode);
    }
    // Makes the denoised image and returns its mean per channel; no value passes 1.
    std::array<double, 3> denoisedMean(bool postProcess)
    {
        qx::test::LogCapture log;
        m_vsi.generateProduction(String("linear"), m_identity, postProcess, true);
        EXPECT_EQ(log.texts(LogType::Error), std::vector<std::string>{});
        const Vector2d<float3> &image = m_vsi.buffers.linearImage;
        std::array<double, 3> sums = {0.0, 0.0, 0.0};
        for (uint32_t i = 0; i < image.count; ++i) {
            EXPECT_LE(std::max({image.data[i].x, image.data[i].y, image.data[i].z}), 1.0f);
            sums[0] += image.data[i].x;
            sums[1] += image.data[i].y;
            sums[2] += image.data[i].z;
        }
        for (double &sum : sums)
            sum /= double(image.count);
        return sums;
    }
    static void expectNear(const float3 &a, const float3 &b, float tolerance = 1e-5f)
    {
        EXPECT_NEAR(a.x, b.x, tolerance);
        EXPECT_NEAR(a.y, b.y, tolerance);
        EXPECT_NEAR(a.z, b.z, tolerance);
    }

    Vsi m_vsi;
    vsi::Linear m_identity{1.0f};
};

TEST_F(VsiProduction, ToneMappingNormalisesShiftsAndClampsSubPixels)
{
    make(4, 3);
    // n = 3 samples of XYZ sums 3: each sub-pixel is exposure / n x the sums = 0.5 grey.
    pixel(1, 1, {3.0f, 3.0f, 3.0f}, 3);
    // Pure Y gives a negative red, shifted so that the smallest component is 0.
    pixel(2, 1, {0.0f, 6.0f, 0.0f}, 1);
    // No samples: black whatever the sums hold.
    pixel(3, 1, {3.0f, 3.0f, 3.0f}, 0);
    // Bright: clamped in the clamped tile only.
    pixel(0, 2, {9.0f, 9.0f, 9.0f}, 1);
    const Vector2d<float3> &out = m_vsi.buffers.newProduction.tileOut;
    const Vector2d<float3> &hdr = m_vsi.buffers.newProduction.tileHdr;
    const Vector2d<float3> &ldr = m_vsi.buffers.newProduction.tileLdr;
    toneMap({0, 1}, {4, 2}, Vsi::Ldr);
    for (uint32_t j = 0; j < 2; ++j)
        for (uint32_t i = 0; i < 2; ++i) {
            expectNear(out.at(2 + i, j), greyToRgb(0.5f));
            expectNear(out.at(4 + i, j), {0.0f, 1.0f, 1.0f});
            expectNear(out.at(6 + i, j), {0.0f, 0.0f, 0.0f}, 0.0f);
            expectNear(out.at(i, 2 + j), {1.0f, 1.0f, 1.0f}, 0.0f);
        }
    toneMap({0, 1}, {4, 2}, Vsi::HdrAndLdr);
    expectNear(hdr.at(4, 1),
               {0.0f, (1.8760108f + 1.5371385f) * 3.0f, (-0.2040259f + 1.5371385f) * 3.0f});
    expectNear(hdr.at(0, 2), greyToRgb(4.5f));
    expectNear(ldr.at(0, 2), {1.0f, 1.0f, 1.0f}, 0.0f);
    expectNear(hdr.at(2, 0), greyToRgb(0.5f));
}

TEST_F(VsiProduction, PixelsWithFewerSamplesThanSubPixelsSpreadTheirLightEvenly)
{
    // All of a pixel's light landed in its top-left sub-pixel; the pixel's mean is 0.6 grey.
    // With fewer than four samples that says nothing about the picture, so every sub-pixel
    // shows the mean; from four samples on the measured split stands (the lit sub-pixel is 2.4
    // and clamps). Splitting a single sample would clamp it and darken the pixel to 0.25.
    struct Case {
        uint32_t samples;
        float topLeft, others;
    };
    for (const Case &c : {Case{1, 0.6f, 0.6f}, Case{3, 0.6f, 0.6f}, Case{4, 1.0f, 0.0f}}) {
        SCOPED_TRACE(c.samples);
        make(2, 2);
        const float sums = 1.2f * float(c.samples); // exposure 0.5 x sums / n = 0.6
        pixel(0, 0, {sums, sums, sums}, c.samples);
        auto &subpixels = m_vsi.buffers.newProduction.subpixelSums;
        subpixels.at(0, 0) = 3.0f * sums;
        subpixels.at(1, 0) = subpixels.at(0, 1) = subpixels.at(1, 1) = 0.0f;
        toneMap({0, 0}, {1, 1}, Vsi::Ldr);
        const Vector2d<float3> &out = m_vsi.buffers.newProduction.tileOut;
        const float3 rgbTopLeft = c.topLeft == 1.0f ? float3{1.0f, 1.0f, 1.0f}
                                                    : greyToRgb(c.topLeft);
        expectNear(out.at(0, 0), rgbTopLeft);
        expectNear(out.at(1, 0), greyToRgb(c.others));
        expectNear(out.at(1, 1), greyToRgb(c.others));
    }
}

TEST_F(VsiProduction, EdgeResolveMixesTheClampedEndsOfAColourEdge)
{
    make(8, 8);
    Vector2d<float3> &hdr = m_vsi.buffers.newProduction.tileHdr;
    Vector2d<float3> &ldr = m_vsi.buffers.newProduction.tileLdr;
    const Vector2d<float3> &out = m_vsi.buffers.newProduction.tileOut;
    const uint2 size2{16, 16};
    // Bright (clamped) on the left, dark on the right, a sub-pixel column halfway along the
    // colour line between them.
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            const float v = x < 8 ? 2.0f : x == 8 ? 1.05f : 0.1f;
            hdr.at(x, y) = {v, v, v};
            ldr.at(x, y) = {std::min(v, 1.0f), std::min(v, 1.0f), std::min(v, 1.0f)};
        }
    // A clamped centre with a negative zero in a flat neighbourhood: the blend adds a zero.
    ldr.at(12, 10).x = -0.0f;
    for (uint32_t y = 0; y < 16; ++y)
        m_vsi.resolveEdgesRow(y, 0, 16, size2);
    EXPECT_NEAR(out.at(8, 5).x, 0.55f, 0.02f);
    // Flat neighbourhoods and the tile border keep the clamped value.
    EXPECT_EQ(out.at(3, 5).x, 1.0f);
    EXPECT_EQ(out.at(12, 5).x, 0.1f);
    EXPECT_EQ(out.at(8, 0).x, 1.0f);
    EXPECT_EQ(out.at(8, 15).x, 1.0f);
    EXPECT_EQ(out.at(12, 10).x, 0.0f);
    EXPECT_FALSE(std::signbit(out.at(12, 10).x));
    EXPECT_EQ(out.at(12, 10).y, 0.1f);
}

TEST_F(VsiProduction, TheFinalImageIsSeamlessAcrossTiles)
{
    // 961 columns make two tiles overlapping by 64 pixels; a ramp must come out unbroken.
    make(961, 2);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 961; ++x) {
            const float v = 0.2f + 0.5f * float(x) / 961.0f;
            pixel(x, y, {2 * v, 2 * v, 2 * v}, 1);
        }
    m_vsi.generateProduction(String("linear"), m_identity, false, false);
    for (uint32_t x = 1; x + 1 < 961; ++x) {
        const float v = 0.2f + 0.5f * float(x) / 961.0f;
        SCOPED_TRACE(x);
        expectNear(m_vsi.buffers.linearImage.at(x, 1), greyToRgb(v), 2e-5f);
        ASSERT_TRUE(!::testing::Test::HasFailure());
    }
    const uint32_t word = m_vsi.buffers.rgba8Image.at(0, 0);
    EXPECT_EQ(word >> 24, 255u);
    EXPECT_NEAR(double(word & 255u), greyToRgb(0.2f).x * 256.0, 1.0);
}

TEST_F(VsiProduction, StripsOfRowsGiveTheImageOfWholeTiles)
{
    // 1090 rows make two region rows with overlapping tiles; a strip height that divides
    // neither region leaves a short last strip. Bright speckles give the edge resolve work on
    // every strip border.
    const uint32_t W = 9, H = 1090;
    make(W, H);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            const uint32_t k = (x * 73856093u) ^ (y * 19349663u);
            const float v = (k % 7 == 0) ? 6.0f : 0.1f + float(k % 97) / 97.0f;
            pixel(x, y, {2.0f * v, 2.2f * v, 1.6f * v}, 1 + k % 5);
            m_vsi.buffers.newProduction.subpixelSums.at(2 * x, 2 * y) *= 2.5f;
        }
    for (const bool postProcess : {false, true}) {
        SCOPED_TRACE(postProcess);
        m_vsi.stripRows = 100000;
        m_vsi.generateProduction(String("linear"), m_identity, postProcess, false);
        const std::vector<float3> whole(m_vsi.buffers.linearImage.data,
                                        m_vsi.buffers.linearImage.data + W * H);
        // Twice: the working tiles let their memory go after each image and must serve the
        // next one as well.
        for (const uint32_t strip : {37u, 37u}) {
            m_vsi.stripRows = strip;
            m_vsi.generateProduction(String("linear"), m_identity, postProcess, false);
            for (uint32_t i = 0; i < W * H; ++i) {
                const float3 a = m_vsi.buffers.linearImage[i], b = whole[i];
                ASSERT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z)
                    << "strip " << strip << ", pixel " << i % W << ", " << i / W;
            }
        }
    }
}

// An image made from a copy of the sums is the image of the sums as they were copied, for a
// second copy into the same storage as well; the copy stays resident for that next take, which
// would otherwise fault all of it in again beside the render's workers. Rows of several pages,
// two region rows, and two columns of tiles (whose rows are read once per column).
TEST_F(VsiProduction, AnImageFromACopyOfTheSumsIsTheImageOfTheSums)
{
    struct Case {
        uint32_t width, height, strip;
    };
    const Case cases[] = {{600, 1090, 37}, {961, 40, 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        make(c.width, c.height);
        m_vsi.stripRows = c.strip;
        VsiBuffers::Snapshot copy;
        for (uint32_t round = 0; round < 2; ++round) {
            for (uint32_t y = 0; y < c.height; ++y)
                for (uint32_t x = 0; x < c.width; ++x) {
                    const uint32_t k = (x * 73856093u) ^ (y * 19349663u) ^ (round * 83492791u);
                    const float v = 0.1f + float(k % 97) / 50.0f;
                    pixel(x, y, {2.0f * v, 2.2f * v, 1.6f * v}, 1 + k % 9);
                    m_vsi.buffers.newProduction.subpixelSums.at(2 * x, 2 * y + 1) *= 1.5f;
                }
            m_vsi.generateProduction(String("linear"), m_identity, false, false);
            const Vector2d<float3> &image = m_vsi.buffers.linearImage;
            const std::vector<float3> expected(image.data, image.data + image.count);
            ASSERT_TRUE(copy.take(m_vsi.buffers));
            // What the next iteration adds after the copy must not show.
            for (uint32_t y = 0; y < c.height; ++y)
                for (uint32_t x = 0; x < c.width; ++x)
                    pixel(x, y, {1.0f, 1.0f, 1.0f}, 50);
            m_vsi.generateProduction(String("linear"), m_identity, false, false, &copy);
            EXPECT_TRUE(qx::test::pageResidency(copy.xyzSums).all());
            EXPECT_TRUE(qx::test::pageResidency(copy.subpixelSums).all());
            for (uint32_t i = 0; i < image.count; ++i) {
                const float3 a = image[i], b = expected[i];
                ASSERT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z)
                    << "round " << round << ", pixel " << i % c.width << ", " << i / c.width;
            }
        }
    }
}

TEST_F(VsiProduction, EffectsAndDenoisingKeepAnEvenImageAndReportTheirSteps)
{
    struct Case {
        bool diffraction, bloom, postProcess, denoise;
        unsigned steps;
    };
    const Case cases[] = {
        {false, false, false, false, 1}, {false, false, true, true, 1},
        {false, true, true, false, 2},   {true, false, true, false, 2},
        {true, true, true, true, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.steps * 100 + c.diffraction * 10 + c.bloom);
        ProgressSolver solver;
        m_vsi.camera.diffractionOn = c.diffraction;
        m_vsi.camera.bloomOn = c.bloom;
        ASSERT_TRUE(m_vsi.createProduction({5, 4}, 0.0f, &solver));
        m_vsi.exposureScale = 0.5f;
        EXPECT_EQ(m_vsi.buffers.cameraEffects.allocated(), c.diffraction || c.bloom);
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 5; ++x)
                pixel(x, y, {3.0f, 3.0f, 3.0f}, 3);
        qx::test::LogCapture log;
        m_vsi.generateProduction(String("linear"), m_identity, c.postProcess, c.denoise);
        // The camera has no scene: no diffraction kernels, and a bloom kernel that adds
        // nothing, so the effect paths give the plain image.
        for (uint64_t i = 0; i < m_vsi.buffers.linearImage.count; ++i)
            expectNear(m_vsi.buffers.linearImage[i], greyToRgb(0.5f));
        EXPECT_EQ(log.texts(LogType::Error), std::vector<std::string>{});
        if (!c.postProcess) {
            EXPECT_TRUE(solver.reports.empty());
            EXPECT_EQ(solver.shown, 0);
            continue;
        }
        EXPECT_EQ(solver.shown, 1);
        ASSERT_FALSE(solver.reports.empty());
        for (const auto &report : solver.reports)
            EXPECT_EQ(std::get<1>(report), c.steps);
        // The tile phase reports step 0 and comes last.
        EXPECT_EQ(solver.reports.back(), std::make_tuple(0.0f, c.steps, 0u));
    }
    m_vsi.camera.diffractionOn = m_vsi.camera.bloomOn = false;
}

// A red wall stays red under the denoiser however its samples fell on the sub-pixels: each
// sub-pixel's guides are the mean of the samples it recorded (the fourth normal component
// counts them), and a pixel without samples gives its lit neighbours nothing and stays black.
TEST_F(VsiProduction, DenoisingKeepsAnEvenColourWhateverTheSamplesPerSubPixel)
{
    struct Case {
        const char *name;
        uint32_t counts[4]; // recorded samples of sub-pixels (0, 0), (1, 0), (0, 1), (1, 1)
        float3 albedo;
        bool blackNeighbour;
        // The sub-pixels' shares of the pixel's light, in parts (0: the sub-pixel got no
        // sample); all alike when empty.
        std::vector<float> lightParts;
    };
    const Case cases[] = {
        {"even", {1, 1, 1, 1}, {0.8f, 0.08f, 0.05f}, false, {}},
        {"uneven with an empty sub-pixel", {2, 1, 1, 0}, {0.8f, 0.08f, 0.05f}, false, {}},
        {"black albedo", {2, 1, 1, 0}, {0.0f, 0.0f, 0.0f}, false, {}},
        {"pixels without samples", {1, 2, 0, 1}, {0.8f, 0.08f, 0.05f}, true, {}},
        // The sub-pixels with samples carry the light of those without: the denoiser, which
        // fills those, must not count it twice.
        {"a sub-pixel without samples or light",
         {2, 1, 1, 0},
         {0.8f, 0.08f, 0.05f},
         false,
         {1, 1, 1, 0}},
        {"two of them", {2, 0, 0, 2}, {0.8f, 0.08f, 0.05f}, false, {1, 0, 0, 1}},
        {"the sky: no guides, light in three sub-pixels", {0, 0, 0, 0}, {}, false, {1, 1, 0, 1}},
    };
    const uint32_t w = 12, h = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make(w, h);
        auto &production = m_vsi.buffers.production;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const bool black = c.blackNeighbour && (x + y) % 5 == 0;
                // A red of (0.228, 0.021, 0.014) in linear sRGB, from 4 samples.
                pixel(x, y, {0.4121f, 0.2486f, 0.0435f}, black ? 0 : 4);
                if (black)
                    continue;
                if (!c.lightParts.empty()) {
                    const float S = 0.4121f + 0.2486f + 0.0435f;
                    const float parts =
                        std::accumulate(c.lightParts.begin(), c.lightParts.end(), 0.0f);
                    for (uint32_t k = 0; k < 4; ++k)
                        m_vsi.buffers.newProduction.subpixelSums.at(2 * x + k % 2, 2 * y + k / 2) =
                            S * c.lightParts[k] / parts;
                }
                for (uint32_t k = 0; k < 4; ++k) {
                    const float n = float(c.counts[k]);
                    const uint32_t sx = 2 * x + k % 2, sy = 2 * y + k / 2;
                    production.albedoSums.at(sx, sy) =
                        half3::fromFloat({c.albedo.x * n, c.albedo.y * n, c.albedo.z * n});
                    production.normalSums.at(sx, sy) = half4::fromFloat({0.0f, 0.0f, n, n});
                }
            }
        m_vsi.generateProduction(String("linear"), m_identity, false, false);
        const Vector2d<float3> &image = m_vsi.buffers.linearImage;
        const std::vector<float3> plain(image.data, image.data + image.count);
        qx::test::LogCapture log;
        m_vsi.generateProduction(String("linear"), m_identity, false, true);
        EXPECT_EQ(log.texts(LogType::Error), std::vector<std::string>{});
        // Split unevenly, the plain image is even only inside: its reduction repeats the border
        // rows and columns. The denoised one is even everywhere.
        const float3 inside = plain[(h / 2) * w + w / 2];
        for (uint32_t i = 0; i < image.count; ++i) {
            SCOPED_TRACE(i);
            expectNear(image.data[i], c.lightParts.empty() ? plain[i] : inside);
        }
    }
}

// A caustic seen with few samples: in each pixel one sub-pixel, at random, got all of the
// light, four times the pixel's mean and above 1 once tone-mapped; or the sub-pixels got random
// shares of it, up to three times the mean. Clamped before the filter it would lose much of its
// light; the denoised image keeps the mean, with and without the camera effects' edge resolve,
// which blends the sub-pixels between a brighter and a darker one as if they lay on an edge: on
// one surface they are noise and keep their light.
TEST_F(VsiProduction, DenoisingKeepsTheLightOfBrightSubPixels)
{
    const uint32_t w = 24, h = 20;
    struct Case {
        uint32_t bright; // 1: one sub-pixel of a pixel got its light; 0: shares
        float mean;      // the pixel's grey level
    };
    for (const Case &c : {Case{1, 0.4f}, Case{0, 0.5f}})
        for (bool postProcess : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.bright << " bright, " << postProcess);
            const float3 mean = greyToRgb(c.mean);
            make(w, h);
            auto &production = m_vsi.buffers.production;
            std::mt19937 rng(3);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    // 4 samples of XYZ sums 8 x mean.
                    const float sum = 8.0f * c.mean;
                    pixel(x, y, {sum, sum, sum}, 4);
                    // One sub-pixel, or shares of 0 to 3 parts in each.
                    const uint32_t first = rng() % 4;
                    float parts[4] = {0.0f, 0.0f, 0.0f, 0.0f}, total = 0.0f;
                    for (uint32_t k = 0; k < 4; ++k) {
                        parts[k] = c.bright == 1 ? (k == first ? 1.0f : 0.0f) : float(rng() % 4);
                        total += parts[k];
                    }
                    for (uint32_t k = 0; k < 4; ++k) {
                        const uint32_t sx = 2 * x + k % 2, sy = 2 * y + k / 2;
                        m_vsi.buffers.newProduction.subpixelSums.at(sx, sy) =
                            total > 0.0f ? 3.0f * sum * parts[k] / total : 0.75f * sum;
                        production.albedoSums.at(sx, sy) = half3::fromFloat({0.5f, 0.5f, 0.5f});
                        production.normalSums.at(sx, sy) =
                            half4::fromFloat({0.0f, 0.0f, 1.0f, 1.0f});
                    }
                }
            const std::array<double, 3> denoised = denoisedMean(postProcess);
            // Clamped first, the mean would be near 0.25 (one) in every channel.
            EXPECT_NEAR(denoised[0], mean.x, 0.02 * mean.x);
            EXPECT_NEAR(denoised[1], mean.y, 0.02 * mean.y);
            EXPECT_NEAR(denoised[2], mean.z, 0.02 * mean.z);
        }
}

// A render of 4 samples per pixel: each sample lands in a sub-pixel at random, so about a third
// of the sub-pixels get none, and the sub-pixels that got samples carry the pixel's light. The
// denoised image keeps the mean of the pixels' light: filling the empty sub-pixels from their
// surroundings while the others still carried their light made it half as bright again.
TEST_F(VsiProduction, DenoisingKeepsTheLightOfPixelsWithEmptySubPixels)
{
    const uint32_t w = 32, h = 24;
    const float mean = 0.15f;
    for (bool postProcess : {false, true}) {
        SCOPED_TRACE(postProcess);
        make(w, h);
        auto &production = m_vsi.buffers.production;
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> brightness(0.5f, 1.5f);
        double expected[3] = {0.0, 0.0, 0.0};
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                float light[4] = {0.0f, 0.0f, 0.0f, 0.0f}, total = 0.0f;
                uint32_t counts[4] = {0, 0, 0, 0};
                for (int sample = 0; sample < 4; ++sample) {
                    const uint32_t k = rng() % 4;
                    // XYZ sums of (v, v, v): 4 samples of v = 2 mean give the pixel's mean.
                    const float v = 2.0f * mean * brightness(rng);
                    light[k] += v;
                    total += v;
                    ++counts[k];
                }
                pixel(x, y, {total, total, total}, 4);
                for (uint32_t k = 0; k < 4; ++k) {
                    const uint32_t sx = 2 * x + k % 2, sy = 2 * y + k / 2;
                    const float n = float(counts[k]);
                    m_vsi.buffers.newProduction.subpixelSums.at(sx, sy) = 3.0f * light[k];
                    production.albedoSums.at(sx, sy) =
                        half3::fromFloat({0.5f * n, 0.5f * n, 0.5f * n});
                    production.normalSums.at(sx, sy) = half4::fromFloat({0.0f, 0.0f, n, n});
                }
                const float3 rgb = greyToRgb(0.5f * total / 4.0f);
                expected[0] += rgb.x;
                expected[1] += rgb.y;
                expected[2] += rgb.z;
            }
        const std::array<double, 3> denoised = denoisedMean(postProcess);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(denoised[k] * (w * h) / expected[k], 1.0, 0.02) << k;
    }
}

TEST_F(VsiProduction, TheOneToOnePoolConvertsEveryPixelOnce)
{
    ASSERT_TRUE(m_vsi.create1x1({9, 7}));
    Vector2d<float3> &accum = m_vsi.buffers.accum1x1;
    for (uint32_t y = 0; y < 7; ++y)
        for (uint32_t x = 0; x < 9; ++x)
            accum.at(x + 1, y + 1) = {float(x), float(y), 1.0f};
    Vsi::ThreadPoolGenerateImage1x1 &pool = m_vsi.imagePool;
    ASSERT_TRUE(pool.create(3));
    // Worker 0 holds the whole image; the others can only get work by stealing.
    for (Index i = 0; i < pool.workerCount(); ++i) {
        ThreadImage &w = pool.worker(i);
        w.homeOriginX = w.homeOriginY = 0;
        w.homeWidth = i == 0 ? 9 : 0;
        w.homeHeight = i == 0 ? 7 : 0;
        w.seedJob(0, i == 0 ? 1 : 0);
    }
    pool.vsi = &m_vsi;
    pool.tonemapping = &m_identity;
    pool.scale = 0.1f;
    ASSERT_TRUE(pool.start(true));
    for (uint32_t y = 0; y < 7; ++y)
        for (uint32_t x = 0; x < 9; ++x) {
            float3 rgb = {3.2404542f * x - 1.5371385f * y - 0.4985314f,
                          -0.969266f * x + 1.8760108f * y + 0.041556f,
                          0.0556434f * x - 0.2040259f * y + 1.0572252f};
            rgb = {rgb.x * 0.1f, rgb.y * 0.1f, rgb.z * 0.1f};
            const float m = std::min(rgb.x, std::min(rgb.y, rgb.z));
            if (m < 0.0f)
                rgb = {rgb.x - m, rgb.y - m, rgb.z - m};
            expectNear(m_vsi.buffers.linearImage.at(x, y),
                       {std::min(rgb.x, 1.0f), std::min(rgb.y, 1.0f), std::min(rgb.z, 1.0f)});
        }
    pool.free();

    // Without the accumulation the image stays as it is.
    m_vsi.buffers.accum1x1.release();
    m_vsi.buffers.linearImage.at(0, 0) = {7.0f, 7.0f, 7.0f};
    ASSERT_TRUE(pool.create(1));
    pool.worker(0).homeWidth = 9;
    pool.worker(0).homeHeight = 7;
    pool.worker(0).seedJob(0, 1);
    ASSERT_TRUE(pool.start(true));
    EXPECT_EQ(m_vsi.buffers.linearImage.at(0, 0).x, 7.0f);
    pool.free();
}

TEST_F(VsiProduction, MissingBuffersAreReportedNotRead)
{
    qx::test::LogCapture log;
    m_vsi.generateProduction(String("linear"), m_identity, true, true);
    EXPECT_EQ(log.texts(LogType::Error).size(), 1u);
}

} // namespace
} // namespace qx::vantu

#include "renderer/image/vsigenerate.h"

#include "renderer/core/threadimageregion.h"
#include "renderer/image/colorconfig.h"
#include "renderer/image/vsi.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace qx::vantu {
namespace {

TEST(VsiGenerate, ReductionWeightsFollowTheSharpness)
{
    struct Case {
        float sharpness;
        float corner, edge, centre;
    };
    const Case cases[] = {{0.0f, 0.02497f, 0.05404f, 0.11695f},
                          {100.0f, 0.00224f, 0.02142f, 0.20491f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sharpness);
        VsiGenerate::FilterReducing filter;
        filter.compute(c.sharpness);
        double sum = 0.0;
        for (int i = 0; i < 16; ++i)
            sum += filter.weights[i];
        EXPECT_NEAR(sum, 1.0, 1e-6);
        for (int i : {0, 3, 12, 15})
            EXPECT_NEAR(filter.weights[i], c.corner, 5e-6);
        for (int i : {1, 2, 4, 7, 8, 11, 13, 14})
            EXPECT_NEAR(filter.weights[i], c.edge, 5e-6);
        for (int i : {5, 6, 9, 10})
            EXPECT_NEAR(filter.weights[i], c.centre, 5e-6);
    }
}

// A Vsi whose linear image is w x h and whose working tile holds value everywhere.
class Reduction : public ::testing::Test {
protected:
    void make(uint32_t w, uint32_t h, float3 value)
    {
        ASSERT_TRUE(m_vsi.buffers.linearImage.create(w, h));
        ASSERT_TRUE(m_vsi.buffers.newProduction.tileOut.create(Vsi::TileWidth, Vsi::TileHeight));
        for (uint64_t i = 0; i < m_vsi.buffers.newProduction.tileOut.count; ++i)
            m_vsi.buffers.newProduction.tileOut[i] = value;
        m_filter.compute(0.0f);
    }
    Vsi m_vsi;
    VsiGenerate::FilterReducing m_filter;
};

TEST_F(Reduction, AUniformTileKeepsItsValueAndIsClampedToOne)
{
    struct Case {
        float in, out;
    };
    const Case cases[] = {{0.5f, 0.5f}, {3.0f, 1.0f}, {0.0f, 0.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        make(7, 5, {c.in, c.in, c.in});
        // Two bands, as the band threads split the rows.
        m_vsi.reduceAfterTM(m_filter, {0, 0}, {0, 0}, {7, 2});
        m_vsi.reduceAfterTM(m_filter, {0, 0}, {0, 2}, {7, 5});
        for (uint64_t i = 0; i < m_vsi.buffers.linearImage.count; ++i) {
            EXPECT_NEAR(m_vsi.buffers.linearImage[i].x, c.out, 1e-6);
            EXPECT_NEAR(m_vsi.buffers.linearImage[i].z, c.out, 1e-6);
        }
    }
}

TEST_F(Reduction, AnIsolatedBrightSubPixelIsDamped)
{
    make(4, 4, {0.1f, 0.1f, 0.1f});
    // Sub-pixel (2, 2) is S(1, 1) of output pixel (1, 1).
    m_vsi.buffers.newProduction.tileOut.at(2, 2) = {1.0f, 1.0f, 1.0f};
    m_vsi.reduceAfterTM(m_filter, {0, 0}, {0, 0}, {4, 4});
    // phi = 0.1 (every neighbour a tenth as bright) gives the neighbours' level.
    EXPECT_NEAR(m_vsi.buffers.linearImage.at(1, 1).y, 0.1f, 1e-6);
    // For pixel (0, 0) it is S(3, 3), which is not damped.
    EXPECT_NEAR(m_vsi.buffers.linearImage.at(0, 0).y, 0.1f + 0.9f * m_filter.weights[15], 1e-6);

    // Two neighbours at least as bright: no damping. The band's own sub-pixels are clamped
    // to 1; the column left of the band is used as stored.
    make(4, 4, {0.1f, 0.1f, 0.1f});
    Vector2d<float3> &tile = m_vsi.buffers.newProduction.tileOut;
    tile.at(2, 2) = {1.0f, 1.0f, 1.0f};
    tile.at(1, 1) = tile.at(3, 3) = {2.0f, 2.0f, 2.0f};
    m_vsi.reduceAfterTM(m_filter, {0, 0}, {1, 1}, {2, 2});
    const float *w = m_filter.weights;
    EXPECT_NEAR(m_vsi.buffers.linearImage.at(1, 1).y, 0.1f + 1.9f * w[0] + 0.9f * (w[5] + w[10]),
                1e-6);
}

TEST(VsiGenerate, TilesOverlapTheirNeighbours)
{
    struct Case {
        uint32_t size, maxRegion;
        std::vector<uint32_t> spans; // region start, length, tile start, length, ...
    };
    const Case cases[] = {
        {960, 960, {0, 960, 0, 960}},
        {961, 960, {0, 481, 0, 513, 481, 480, 449, 512}},
        {1080, 540, {0, 540, 0, 572, 540, 540, 508, 572}},
        {2000, 960, {0, 667, 0, 699, 667, 667, 635, 731, 1334, 666, 1302, 698}},
        {1, 960, {0, 1, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<uint32_t> spans;
        for (const TileSpan &s : tileSpans(c.size, c.maxRegion))
            spans.insert(spans.end(), {s.regionStart, s.regionLength, s.tileStart, s.tileLength});
        EXPECT_EQ(spans, c.spans);
    }
    EXPECT_TRUE(tileSpans(0, 960).empty());
}

// Runs run on this thread, or nested inside the second band of a phase of two, where the pool
// runs a phase's bands one after another on the band's thread.
template <class F> void runAlone(bool nested, const F &run)
{
    if (nested)
        runImageBands(0, 0, 1, 2, 2, [&](ThreadImageRegion &outer) {
            if (outer.index == 1)
                run();
        });
    else
        run();
}

// The bands shape the image (each dithers its own rows), so they must stay the split of the
// thread count asked for, whatever threads run them, also from inside another band's work.
TEST(VsiGenerate, ImageBandsSplitTheRowsAsAskedAndCoverEachOnce)
{
    struct Case {
        uint32_t y, height, threads;
        std::vector<uint32_t> bands; // begin, end of each band by index
    };
    const Case cases[] = {
        {0, 17, 4, {0, 5, 5, 9, 9, 13, 13, 17}},
        {10, 3, 8, {10, 11, 11, 12, 12, 13}},
        {2, 6, 0, {2, 8}},
        {0, 0, 4, {}},
    };
    for (bool nested : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << c.height << " rows, " << c.threads
                                              << " threads" << (nested ? ", nested" : ""));
            std::vector<uint32_t> bands(c.bands.size(), ~0u);
            std::vector<int> covered(c.height, 0);
            const auto run = [&] {
                runImageBands(3, c.y, 7, c.height, c.threads, [&](ThreadImageRegion &band) {
                    EXPECT_EQ(band.begin.x, 3u);
                    EXPECT_EQ(band.end.x, 10u);
                    ASSERT_LT(2 * band.index + 1, bands.size());
                    bands[2 * band.index] = band.begin.y;
                    bands[2 * band.index + 1] = band.end.y;
                    for (uint32_t row = band.begin.y; row < band.end.y; ++row)
                        ++covered[row - c.y];
                });
            };
            runAlone(nested, run);
            EXPECT_EQ(bands, c.bands);
            EXPECT_EQ(covered, std::vector<int>(c.height, 1));
        }
    }
}

// The edge resolve's rows cost unevenly and its bands steal rows from each other: each row of
// the rectangle still runs exactly once with its full width, on the process's pool and from
// inside another band's work (where the bands run one after another on one thread).
TEST(VsiGenerate, StealingBandsCoverEachRowOnce)
{
    struct Case {
        uint32_t y, height, threads;
    };
    const Case cases[] = {{0, 97, 8}, {5, 3, 8}, {2, 40, 1}, {0, 0, 4}};
    for (bool nested : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << c.height << " rows, " << c.threads << " threads"
                                              << (nested ? ", nested" : ""));
            std::vector<std::atomic<int>> covered(c.height);
            const auto run = [&] {
                runImageBandsWithStealing(
                    3, c.y, 7, c.height, c.threads, [&](uint32_t row, uint32_t x0, uint32_t x1) {
                        EXPECT_EQ(x0, 3u);
                        EXPECT_EQ(x1, 10u);
                        ASSERT_GE(row, c.y);
                        ASSERT_LT(row - c.y, c.height);
                        // Uneven rows: every fifth is slow.
                        if (row % 5 == 0)
                            std::this_thread::sleep_for(std::chrono::microseconds(200));
                        ++covered[row - c.y];
                    });
            };
            runAlone(nested, run);
            for (uint32_t i = 0; i < c.height; ++i)
                EXPECT_EQ(covered[i].load(), 1) << "row " << c.y + i;
        }
    }
}

TEST(VsiGenerate, PostProcessStepsNumberDiffractionBloomAndTiles)
{
    struct Case {
        bool diffraction, bloom, denoise;
        unsigned total, diffractionStep, bloomStep;
    };
    const Case cases[] = {
        {true, true, true, 4, 2, 3},  {true, true, false, 3, 1, 2},  {false, false, true, 1, 0, 0},
        {true, false, true, 3, 2, 2}, {false, true, false, 2, 1, 1},
    };
    for (const Case &c : cases) {
        const PostProcessSteps steps = postProcessSteps(c.diffraction, c.bloom, c.denoise);
        EXPECT_EQ(steps.total, c.total);
        if (c.diffraction) {
            EXPECT_EQ(steps.diffraction, c.diffractionStep);
        }
        if (c.bloom) {
            EXPECT_EQ(steps.bloom, c.bloomStep);
        }
    }
}

class EightBit : public ::testing::Test {
protected:
    void make(uint32_t w, uint32_t h)
    {
        ASSERT_TRUE(m_vsi.buffers.linearImage.create(w, h));
        ASSERT_TRUE(m_vsi.buffers.rgba8Image.create(w, h));
    }
    void fill(float3 value)
    {
        for (uint64_t i = 0; i < m_vsi.buffers.linearImage.count; ++i)
            m_vsi.buffers.linearImage[i] = value;
    }
    uint32_t channel(uint64_t i, int c) const
    {
        return (m_vsi.buffers.rgba8Image[i] >> (8 * c)) & 255u;
    }
    Vsi m_vsi;
};

TEST_F(EightBit, ValuesAreQuantisedWithTheirBytesInOrder)
{
    struct Case {
        float value;
        uint32_t byte;
    };
    const Case cases[] = {{1.0f, 255}, {0.0f, 0}, {-0.5f, 0}, {2.0f, 255}};
    make(9, 7);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        fill({c.value, 0.0f, 1.0f});
        ASSERT_TRUE(m_vsi.generateOutputImageRgba8(String("linear")));
        for (uint64_t i = 0; i < m_vsi.buffers.rgba8Image.count; ++i) {
            EXPECT_EQ(channel(i, 0), c.byte);
            EXPECT_EQ(channel(i, 1), 0u);
            EXPECT_EQ(channel(i, 2), 255u);
            EXPECT_EQ(channel(i, 3), 255u);
        }
    }
}

// The bands follow the machine's thread count, so they are also given here. Errors take
// several rows to build up (the image's first rows stay undithered, as in any error
// diffusion); a band of a few rows that started without them was left undithered, and the
// mean of a small image fell by a fifth of a level.
TEST_F(EightBit, DitheringKeepsTheMeanOfEveryAreaWhateverTheBands)
{
    const uint32_t width = 64, height = 48;
    const float values[3] = {0.5f, 0.2f, 0.73f};
    make(width, height);
    fill({values[0], values[1], values[2]});
    const auto dither = [&](uint32_t rows) {
        if (rows == 0) {
            EXPECT_TRUE(m_vsi.generateOutputImageRgba8(String("linear")));
        } else {
            for (uint32_t k = 0, n = height / rows; k < n; ++k) {
                ThreadImageRegion band;
                placeBand(band, k, n, 0, 0, width, height);
                m_vsi.generateOutputImageRegionRgba8(band, m_vsi.buffers.linearImage,
                                                     String("linear"));
            }
        }
        return std::vector<uint32_t>(m_vsi.buffers.rgba8Image.data,
                                     m_vsi.buffers.rgba8Image.data + width * height);
    };
    const auto mean = [&](const std::vector<uint32_t> &image, int c, uint32_t first,
                          uint32_t end) {
        double sum = 0.0;
        for (uint32_t i = first * width; i < end * width; ++i)
            sum += (image[i] >> (8 * c)) & 255u;
        return sum / ((end - first) * width);
    };
    const std::vector<uint32_t> whole = dither(height);
    const uint32_t bandRows[] = {0, 1, 3, 4, 48};
    for (const uint32_t rows : bandRows) {
        SCOPED_TRACE(rows);
        const std::vector<uint32_t> image = dither(rows);
        for (int c = 0; c < 3; ++c) {
            const double exact = values[c] * 255.99985;
            for (const uint32_t byte : image) {
                const uint32_t b = (byte >> (8 * c)) & 255u;
                EXPECT_TRUE(b == uint32_t(exact) || b == uint32_t(exact) + 1 ||
                            b + 1 == uint32_t(exact));
            }
            EXPECT_NEAR(mean(image, c, 0, height), exact, 0.15);
            // Each band of a few rows as dark or bright as the same rows dithered in one piece
            // (a single row's mean varies more from one dithering to another).
            for (uint32_t first = 0; rows > 1 && first < height; first += rows)
                EXPECT_NEAR(mean(image, c, first, first + rows),
                            mean(whole, c, first, first + rows), 0.1)
                    << "rows from " << first;
        }
        for (uint64_t i = 0; i < m_vsi.buffers.rgba8Image.count; ++i)
            EXPECT_TRUE(channel(i, 0) == 127 || channel(i, 0) == 128);
    }
}

TEST_F(EightBit, TheDisplaySwitchAndAFailedConversionFallBackToLinear)
{
    make(5, 4);
    fill({0.2f, 0.4f, 0.6f});
    ASSERT_TRUE(m_vsi.generateOutputImageRgba8(String("linear")));
    Vector2d<uint32_t> linear;
    ASSERT_TRUE(linear.create(5, 4));
    for (uint64_t i = 0; i < linear.count; ++i)
        linear[i] = m_vsi.buffers.rgba8Image[i];

    const auto sameAsLinear = [&] {
        for (uint64_t i = 0; i < linear.count; ++i)
            if (linear[i] != m_vsi.buffers.rgba8Image[i])
                return false;
        return true;
    };
    ASSERT_TRUE(m_vsi.generateOutputImageRgba8(String("sRGB")));
    EXPECT_FALSE(sameAsLinear());
    m_vsi.displayTransform = false;
    ASSERT_TRUE(m_vsi.generateOutputImageRgba8(String("sRGB")));
    EXPECT_TRUE(sameAsLinear());
    // Image files keep their colour space whatever the display does.
    ASSERT_TRUE(m_vsi.generateOutputImageRgba8(String("sRGB"), nullptr, false));
    EXPECT_FALSE(sameAsLinear());
    {
        qx::test::LogCapture quiet;
        ASSERT_TRUE(m_vsi.generateOutputImageRgba8(String("no such space"), nullptr, false));
    }
    EXPECT_TRUE(sameAsLinear());
}

// The bands convert their rows a few at a time: the bytes equal those of the image converted
// whole, across chunk and band borders (the dithering of each band starts from the converted
// rows above it).
TEST_F(EightBit, RowsConvertedInPiecesGiveTheImageConvertedWhole)
{
    make(37, 301);
    for (uint64_t i = 0; i < m_vsi.buffers.linearImage.count; ++i) {
        const float t = float(i % 997) / 997.0f;
        m_vsi.buffers.linearImage[i] = {t, 1.0f - t, 0.25f + 0.5f * t * t};
    }
    Vector2d<float3> whole;
    ASSERT_TRUE(whole.create(37, 301));
    ASSERT_TRUE(colorConfigTransformRgb(m_vsi.buffers.linearImage, whole, String("sRGB")));
    ASSERT_TRUE(m_vsi.generateOutputImageRgba8(String("linear"), &whole));
    std::vector<uint32_t> expected(m_vsi.buffers.rgba8Image.data,
                                   m_vsi.buffers.rgba8Image.data + m_vsi.buffers.rgba8Image.count);
    ASSERT_TRUE(m_vsi.generateOutputImageRgba8(String("sRGB"), nullptr, false));
    for (uint64_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(m_vsi.buffers.rgba8Image[i], expected[i]) << "pixel " << i;
}

// Images of changing sizes, one after another: each shows only its own pixels.
TEST_F(EightBit, AnImageOfAnotherSizeShowsOnlyItsOwnPixels)
{
    struct Case {
        uint32_t width, height;
        float value;
        uint32_t byte;
    };
    const Case cases[] = {{9, 7, 1.0f, 255}, {4, 12, 0.0f, 0}, {16, 3, 1.0f, 255}, {2, 2, 0.0f, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        make(c.width, c.height);
        fill({c.value, c.value, c.value});
        ASSERT_TRUE(m_vsi.generateOutputImageRgba8(String("linear")));
        for (uint64_t i = 0; i < m_vsi.buffers.rgba8Image.count; ++i)
            for (int channelIndex = 0; channelIndex < 3; ++channelIndex)
                ASSERT_EQ(channel(i, channelIndex), c.byte) << "pixel " << i;
    }
}

} // namespace
} // namespace qx::vantu

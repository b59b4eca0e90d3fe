#include "renderer/solvers/ldssystemdiva2.h"

#include "foundation/compression.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace qx::vantu {
namespace {

using Sampler = LdsSystemDiva2::Sampler;

// A 4 x 3 sample system with the embedded table and a sampler of worker 1 on it.
struct SamplerSetup {
    SamplerSetup()
    {
        EXPECT_TRUE(system.create(7, 4, 3));
        sampler.create(&system, 7, 1);
    }
    LdsSystemDiva2 system;
    Sampler sampler;
};

TEST(LdsSystemDiva2, EmbeddedTableIsStratifiedInEveryDimension)
{
    const float2 *table = LdsSystemDiva2::embeddedTable();
    ASSERT_NE(table, nullptr);
    for (uint32_t d = 0; d < LdsSystemDiva2::Dimensions; ++d) {
        SCOPED_TRACE(d);
        const float2 *points = table + d * 4096;
        for (uint32_t k = 1; k <= 6; ++k) {
            const uint32_t side = 1u << k, prefix = side * side;
            std::set<uint32_t> cells;
            for (uint32_t s = 0; s < prefix; ++s) {
                ASSERT_LT(points[s].x, 1.0f - 1.0f / 64.0f + 1e-6f);
                const uint32_t x = uint32_t(points[s].x * float(side) + 1e-4f);
                const uint32_t y = uint32_t(points[s].y * float(side) + 1e-4f);
                cells.insert(y * side + x);
            }
            EXPECT_EQ(cells.size(), prefix) << "prefix of " << prefix;
        }
    }
}

TEST(LdsSystemDiva2, DrawsReadTheEmbeddedTableExactly)
{
    // The sampler reads a compact copy of the table: every point must come back bit for bit.
    const float2 *table = LdsSystemDiva2::embeddedTable();
    ASSERT_NE(table, nullptr);
    LdsSystemDiva2 system;
    ASSERT_TRUE(system.create(1, 2, 2));
    for (uint32_t d = 0; d < LdsSystemDiva2::Dimensions; ++d)
        for (uint32_t k = 0; k < LdsSystemDiva2::SamplesPerDimension; ++k) {
            const float2 expected = table[d * LdsSystemDiva2::SamplesPerDimension + k];
            const float2 read = system.entry(d, k);
            ASSERT_EQ(std::memcmp(&read.x, &expected.x, sizeof(float)), 0) << d << " " << k;
            ASSERT_EQ(std::memcmp(&read.y, &expected.y, sizeof(float)), 0) << d << " " << k;
        }
}

TEST(LdsSystemDiva2, DamagedTableBytesAreRefused)
{
    // A valid table: 64 stored (kind 0) blocks whose cells are a permutation.
    std::vector<uint8_t> bytes;
    for (uint32_t d = 0; d < 64; ++d) {
        const uint8_t header[21] = {'.', '0', '.', 0x00, 0x40, 0, 0, 0, 0, 0, 0, '.',
                                    0x00, 0x40, 0, 0, 0, 0, 0, 0, '.'};
        bytes.insert(bytes.end(), header, header + 21);
        for (uint32_t s = 0; s < 4096; ++s) {
            const uint8_t cell[4] = {uint8_t(s % 64), 0, uint8_t(s / 64), 0};
            bytes.insert(bytes.end(), cell, cell + 4);
        }
    }
    Vector<float2, true> table;
    ASSERT_TRUE(LdsSystemDiva2::decodeTable(bytes.data(), bytes.size(), table));
    EXPECT_FLOAT_EQ(table[4095].x, 63.0f * 0.015624998f);

    struct Case {
        const char *what;
        uint64_t offset;
        uint8_t value;
        uint64_t size;
    };
    const uint64_t whole = bytes.size();
    const Case cases[] = {
        {"truncated", 0, '.', whole - 1},
        {"trailing byte", 0, '.', 0},
        {"framing", 2, '-', whole},
        {"unknown kind", 1, '7', whole},
        {"wrong block size", 4, 0x41, whole},
        {"cell beyond 63", 21, 64, whole},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> damaged = bytes;
        damaged[c.offset] = c.value;
        if (c.size == 0)
            damaged.push_back(0);
        else
            damaged.resize(c.size);
        Vector<float2, true> out;
        EXPECT_FALSE(LdsSystemDiva2::decodeTable(damaged.data(), damaged.size(), out));
        EXPECT_TRUE(out.empty());
    }
}

TEST(LdsSystemDiva2, ScrambleTableIsAShuffleOfTheSeededStream)
{
    LdsSystemDiva2 a, b, c;
    ASSERT_TRUE(a.create(42, 5, 4));
    ASSERT_TRUE(b.create(42, 5, 4));
    ASSERT_TRUE(c.create(43, 5, 4));
    ASSERT_EQ(a.scramble.count, 20u);
    std::vector<uint32_t> first(a.scramble.begin(), a.scramble.end());
    EXPECT_EQ(first, std::vector<uint32_t>(b.scramble.begin(), b.scramble.end()));
    EXPECT_NE(first, std::vector<uint32_t>(c.scramble.begin(), c.scramble.end()));

    // The standard PCG32 seeding with initial state 42 on the stream of increment
    // 0x233436ef27a1, then the shuffle: the same values in another order.
    Rng reference{(0x233436ef27a1ull + 42) * 6364136223846793005ull + 0x233436ef27a1ull,
                  0x233436ef27a1ull};
    std::vector<uint32_t> drawn;
    for (int i = 0; i < 20; ++i)
        drawn.push_back(reference.uniformUint());
    EXPECT_NE(first, drawn);
    std::sort(first.begin(), first.end());
    std::sort(drawn.begin(), drawn.end());
    EXPECT_EQ(first, drawn);
}

TEST(LdsSystemDiva2, ScrambleValueIsRedrawnEvery4096Samples)
{
    SamplerSetup setup;
    const uint2 pixel{3, 2};
    uint32_t &slot = setup.system.scramble[2 * 4 + 3];
    struct Case {
        uint32_t sampleIndex;
        bool redraws;
    };
    const Case cases[] = {{0, true}, {1, false}, {4095, false}, {4096, true}, {8192, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sampleIndex);
        slot = 0x12345678u;
        setup.sampler.initializePixel(pixel, c.sampleIndex);
        EXPECT_EQ(slot != 0x12345678u, c.redraws);
        // The first dimension of the pixel sample is the scramble value's low five bits.
        EXPECT_EQ(setup.sampler.camera.next, (slot & 31u) + 3u)
            << "jitter, lens and first-bounce value took three dimensions";
        EXPECT_EQ(setup.sampler.camera.pending, uint16_t(((slot & 31u) + 2u) | 0x8000u))
            << "the first-bounce value leaves its y pending";
    }
}

// The table point that the stream's next draw reads, for a stream copied before the draw.
float2 nextPoint(const LdsSystemDiva2 &system, Sampler::Stream stream, uint32_t dimension)
{
    stream.state *= Sampler::Multiplier;
    return system.entry(dimension, stream.state + stream.sampleIndex);
}

bool withinCell(double value, float corner)
{
    return value >= double(corner) && value < double(corner) + 1.0 / 64.0;
}

TEST(LdsSystemDiva2, DrawsReadTheTableThroughTheScrambledStream)
{
    SamplerSetup setup;
    Sampler &sampler = setup.sampler;
    sampler.initializePixel({1, 1}, 5);
    // The first single draw reads the y left pending by the first-bounce value.
    Sampler::Stream before = sampler.camera;
    const float2 pendingPoint = nextPoint(setup.system, before, before.pending);
    EXPECT_TRUE(withinCell(sampler.uniformDouble(), pendingPoint.y));
    EXPECT_EQ(sampler.camera.pending, 0);
    // Two more: x and then y of the next dimension, from two table rows.
    before = sampler.camera;
    const uint32_t d = before.next;
    const float2 first = nextPoint(setup.system, before, d);
    EXPECT_TRUE(withinCell(sampler.uniformDouble(), first.x));
    before = sampler.camera;
    const float2 second = nextPoint(setup.system, before, d);
    EXPECT_TRUE(withinCell(sampler.uniformDouble(), second.y));
    EXPECT_EQ(sampler.camera.pending, 0);
    EXPECT_EQ(sampler.camera.next, d + 1);

    // A pair always takes a fresh dimension, leaving a pending y alone.
    sampler.uniformDouble();
    const uint16_t pending = sampler.camera.pending;
    before = sampler.camera;
    const float2 point = nextPoint(setup.system, before, before.next);
    const double2 pair = sampler.uniformDouble2();
    EXPECT_TRUE(withinCell(pair.x, point.x));
    EXPECT_TRUE(withinCell(pair.y, point.y));
    EXPECT_EQ(sampler.camera.pending, pending);

    // Dimensions wrap at 64.
    sampler.camera.next = 63;
    sampler.uniformDouble2();
    before = sampler.camera;
    const float2 wrapped = nextPoint(setup.system, before, 0);
    const double2 again = sampler.uniformDouble2();
    EXPECT_EQ(before.next, 64);
    EXPECT_TRUE(withinCell(again.x, wrapped.x));

    EXPECT_EQ(sampler.uniformUint(100), 0u);
    EXPECT_EQ(sampler.uniformFloat(), 0.0f);
    EXPECT_EQ(sampler.uniformFloat2().x, 0.0f);
    EXPECT_EQ(sampler.uniformFloat2().y, 0.0f);
}

// The stream formula written out over the float table and a copy of the generator: a run of
// single and paired draws on the camera stream, then on the light stream, then on the camera
// stream again, gives the same doubles bit for bit.
TEST(LdsSystemDiva2, DrawsFollowTheStreamFormulaExactly)
{
    const float2 *table = LdsSystemDiva2::embeddedTable();
    ASSERT_NE(table, nullptr);
    SamplerSetup setup;
    Sampler &sampler = setup.sampler;
    Rng rng;
    const auto jitter = [&rng] { return float(rng.uniformUint()) * 3.6379786e-12f; };
    const auto point = [table](uint32_t dimension, const Sampler::Stream &s) {
        return table[(dimension & 63) * 4096 + ((s.state + s.sampleIndex) & 4095)];
    };
    const auto single = [&](Sampler::Stream &s) {
        s.state *= Sampler::Multiplier;
        float value;
        if (s.pending != 0) {
            value = point(s.pending, s).y;
            s.pending = 0;
        } else {
            value = point(s.next, s).x;
            s.pending = uint16_t(s.next | 0x8000u);
            ++s.next;
        }
        return double(value + jitter());
    };
    const auto pair = [&](Sampler::Stream &s) {
        s.state *= Sampler::Multiplier;
        const float2 p = point(s.next, s);
        const float x = p.x + jitter();
        const float y = p.y + jitter();
        ++s.next;
        return double2{x, y};
    };
    uint32_t choice = 99u;
    const auto run = [&](Sampler::Stream expected) {
        for (int k = 0; k < 300; ++k) {
            choice = choice * 1664525u + 1013904223u;
            if (choice >> 31) {
                const double want = single(expected);
                ASSERT_EQ(sampler.uniformDouble(), want) << k;
            } else {
                const double2 want = pair(expected);
                const double2 got = sampler.uniformDouble2();
                ASSERT_EQ(got.x, want.x) << k;
                ASSERT_EQ(got.y, want.y) << k;
            }
        }
    };
    sampler.initializePixel({2, 1}, 4097);
    rng = sampler.generator;
    run(sampler.camera);
    sampler.setUpLightStream();
    rng = sampler.generator;
    run(sampler.light);
    sampler.cameraActive = true;
    rng = sampler.generator;
    run(sampler.camera);
}

TEST(LdsSystemDiva2, EveryDrawLiesInTheUnitInterval)
{
    SamplerSetup setup;
    Sampler &sampler = setup.sampler;
    for (uint32_t sample = 0; sample < 300; ++sample) {
        sampler.initializePixel({sample % 4, sample % 3}, sample * 37);
        double values[] = {sampler.jitter.x, sampler.jitter.y, sampler.lensPair.x,
                           sampler.lensPair.y, sampler.firstBouncePair.x,
                           sampler.firstBouncePair.y, sampler.firstBounceValue};
        for (int k = 0; k < 70; ++k) {
            const double2 pair = sampler.uniformDouble2();
            for (double v : {sampler.uniformDouble(), pair.x, pair.y, sampler.uniformRandomDouble()})
                ASSERT_TRUE(v >= 0.0 && v < 1.0) << v;
        }
        for (double v : values)
            ASSERT_TRUE(v >= 0.0 && v < 1.0) << v;
    }
}

TEST(LdsSystemDiva2, FirstBouncePairIsAScrambledZeroTwoSequence)
{
    // Without scrambling, every 2^k points of the sequence fill the elementary intervals of
    // each shape 2^-a x 2^-(k-a) once.
    for (uint32_t k = 1; k <= 8; ++k) {
        const uint32_t n = 1u << k;
        for (uint32_t a = 0; a <= k; ++a) {
            std::set<uint32_t> cells;
            for (uint32_t i = 0; i < n; ++i) {
                const double2 p = scrambledSobol02(i, 0, 0);
                cells.insert(uint32_t(p.x * double(1u << a)) << 16 |
                             uint32_t(p.y * double(1u << (k - a))));
            }
            EXPECT_EQ(cells.size(), n) << "k " << k << " a " << a;
        }
    }
    EXPECT_EQ(scrambledSobol02(1, 0, 0).x, 0.5);
    EXPECT_EQ(scrambledSobol02(1, 0, 0).y, 0.5);
    EXPECT_EQ(scrambledSobol02(3, 0, 0).y, 0.25);
    // A scramble word near 2^64 rounds to 2^64; the point stays below 1.
    EXPECT_LT(scrambledSobol02(0, ~0ull, ~0ull).x, 1.0);
}

// The point written out bit by bit: bit-reversed index and the second Sobol' dimension as
// 64-bit words, each scrambled word converted to double as a whole and scaled. Scrambled
// words whose low bits lie at, just below and just above half a unit of the double's
// precision show the rounding.
TEST(LdsSystemDiva2, FirstBouncePairIsTheScaledScrambledWord)
{
    const auto sequenceWords = [](uint32_t index) {
        uint64_t reversed = 0, sobol = 0;
        uint64_t v = 1ull << 63;
        for (uint32_t bit = 0; bit < 32; ++bit, v ^= v >> 1)
            if ((index >> bit) & 1u) {
                reversed |= 1ull << (63 - bit);
                sobol ^= v;
            }
        return std::pair{reversed, sobol};
    };
    const auto scaled = [](uint64_t word) {
        return std::min(double(word) * 0x1p-64, 0.99999999999999989);
    };
    std::vector<uint64_t> words = {
        0, 1, ~0ull, 1ull << 63, (1ull << 53) - 1, 1ull << 53, (1ull << 53) + 1};
    for (uint64_t high : {0x80000000ull, 0x80000001ull, 0xfffffffeull, 0x00300001ull})
        for (uint64_t low : {0x3ffull, 0x400ull, 0x401ull, 0xc00ull, 0x7ffull, 0x800ull})
            words.push_back(high << 32 | low);
    std::vector<uint32_t> indices = {0, 1, 2, 3, 4095, 65536, 65539, 0x80000000u, ~0u};
    Rng rng;
    for (int k = 0; k < 3000; ++k)
        indices.push_back(rng.uniformUint() >> (k % 32));
    for (size_t i = 0; i < indices.size(); ++i) {
        const uint32_t index = indices[i];
        const auto [reversed, sobol] = sequenceWords(index);
        // Scrambles that make the scrambled words given ones, then random scrambles.
        for (size_t w = i % 5; w < words.size(); w += 5) {
            const uint64_t x = words[w], y = words[words.size() - 1 - w];
            const double2 got = scrambledSobol02(index, x ^ reversed, y ^ sobol);
            ASSERT_EQ(got.x, scaled(x)) << index << " " << x;
            ASSERT_EQ(got.y, scaled(y)) << index << " " << y;
        }
        const uint64_t sx = uint64_t(rng.uniformUint()) << 32 | rng.uniformUint();
        const uint64_t sy = uint64_t(rng.uniformUint()) << 32 | rng.uniformUint();
        const double2 got = scrambledSobol02(index, sx, sy);
        ASSERT_EQ(got.x, scaled(reversed ^ sx)) << index;
        ASSERT_EQ(got.y, scaled(sobol ^ sy)) << index;
    }
}

TEST(LdsSystemDiva2, LightPathsShareOneScrambleFor4096Paths)
{
    // Light paths are numbered sample index x 12 pixels + pixel on the 4 x 3 system: path n
    // reads table sample n AND 4095, and the paths of one block of 4096 numbers share a
    // scramble value.
    SamplerSetup setup;
    Sampler &sampler = setup.sampler;
    const auto lightOf = [&](uint2 pixel, uint32_t sampleIndex) {
        sampler.initializePixel(pixel, sampleIndex);
        sampler.setUpLightStream();
        EXPECT_FALSE(sampler.cameraActive);
        return std::make_pair(sampler.light, sampler.lightScramble);
    };
    const auto [first, scramble] = lightOf({0, 0}, 0);
    EXPECT_EQ(first.sampleIndex, 0u);
    EXPECT_EQ(first.next, scramble & 31u);
    EXPECT_EQ(first.state, scramble >> 5);
    struct Case {
        uint2 pixel;
        uint32_t sampleIndex;
        uint32_t tableSample;
        bool sameBlock;
    };
    // 341 x 12 + 3 = 4095 is the block's last path, 4096 the next block's first.
    const Case cases[] = {{{1, 0}, 0, 1, true},
                          {{2, 1}, 7, 90, true},
                          {{3, 0}, 341, 4095, true},
                          {{0, 1}, 341, 0, false},
                          {{3, 2}, 700, (700 * 12 + 11) & 4095, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tableSample);
        const auto [light, value] = lightOf(c.pixel, c.sampleIndex);
        EXPECT_EQ(light.sampleIndex, c.tableSample);
        EXPECT_EQ(value == scramble, c.sameBlock);
    }

    // Light draws come from the light stream and leave the camera stream as it was.
    sampler.initializePixel({0, 0}, 3);
    const Sampler::Stream camera = sampler.camera;
    sampler.setUpLightStream();
    sampler.uniformDouble2();
    sampler.uniformDouble();
    EXPECT_EQ(sampler.camera.state, camera.state);
    EXPECT_EQ(sampler.camera.next, camera.next);
}

TEST(LdsSystemDiva2, PixelSamplesDrawAlikeWhicheverWorkerTakesThem)
{
    // The workers take chunks of pixels as they come free: the draws of a pixel sample, its
    // light path's included, must not depend on the worker or on what it sampled before.
    LdsSystemDiva2 system;
    ASSERT_TRUE(system.create(9, 4, 4));
    Sampler a, b;
    a.create(&system, 9, 0);
    b.create(&system, 9, 5);
    // Worker b has sampled other pixels and light paths before.
    for (uint32_t k = 0; k < 37; ++k) {
        b.initializePixel({k % 4, (k / 4) % 4}, k);
        b.uniformDouble2();
        b.setUpLightStream();
        b.uniformRandomDouble();
    }
    struct Case {
        uint2 pixel;
        uint32_t sampleIndex;
    };
    const Case cases[] = {{{1, 2}, 3}, {{3, 3}, 4096}, {{0, 0}, 0}, {{2, 1}, 9000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sampleIndex);
        a.initializePixel(c.pixel, c.sampleIndex);
        b.initializePixel(c.pixel, c.sampleIndex);
        EXPECT_EQ(a.jitter.x, b.jitter.x);
        EXPECT_EQ(a.lensPair.y, b.lensPair.y);
        EXPECT_EQ(a.firstBouncePair.x, b.firstBouncePair.x);
        for (uint32_t k = 0; k < 4; ++k) {
            EXPECT_EQ(a.uniformDouble(), b.uniformDouble());
            EXPECT_EQ(a.uniformRandomDouble(), b.uniformRandomDouble());
        }
        a.setUpLightStream();
        b.setUpLightStream();
        for (uint32_t k = 0; k < 4; ++k) {
            const double2 x = a.uniformDouble2(), y = b.uniformDouble2();
            EXPECT_EQ(x.x, y.x);
            EXPECT_EQ(x.y, y.y);
        }
    }
    // Another seed draws other samples.
    LdsSystemDiva2 other;
    ASSERT_TRUE(other.create(10, 4, 4));
    Sampler c;
    c.create(&other, 10, 0);
    a.initializePixel({1, 1}, 5);
    c.initializePixel({1, 1}, 5);
    EXPECT_NE(a.uniformRandomDouble(), c.uniformRandomDouble());
}

TEST(LdsSystemDiva2, WorkersDrawFromTheirOwnStreams)
{
    LdsSystemDiva2 system;
    ASSERT_TRUE(system.create(9, 2, 2));
    Sampler a, b;
    a.create(&system, 9, 0);
    b.create(&system, 9, 1);
    // PCG32 with initial state 9 on stream 2i + 1.
    EXPECT_EQ(a.generator.inc, 1u);
    EXPECT_EQ(b.generator.inc, 3u);
    EXPECT_EQ(b.generator.state, (3u + 9u) * 6364136223846793005ull + 3u);
    EXPECT_NE(a.uniformUint(), b.uniformUint());
}

TEST(LdsSystemDiva2, LoadingAPixelsCellsAheadChangesNoDraw)
{
    // The renderer starts loading the next pixel's cells while the current one is traced:
    // that must neither step the generator nor touch the scramble table, also for a pixel
    // past the table and for a sample that redraws its scramble value.
    SamplerSetup plain, ahead;
    struct Case {
        uint2 pixel;
        uint32_t sampleIndex;
    };
    const Case cases[] = {{{1, 1}, 3}, {{3, 2}, 4096}, {{0, 0}, 0}, {{4, 2}, 5}, {{9, 9}, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sampleIndex);
        const std::vector<uint32_t> scramble(ahead.system.scramble.begin(),
                                             ahead.system.scramble.end());
        ahead.sampler.prefetchPixelCells(c.pixel, c.sampleIndex);
        EXPECT_TRUE(std::equal(scramble.begin(), scramble.end(), ahead.system.scramble.begin()));
        const uint2 pixel{std::min(c.pixel.x, 3u), std::min(c.pixel.y, 2u)};
        plain.sampler.initializePixel(pixel, c.sampleIndex);
        ahead.sampler.initializePixel(pixel, c.sampleIndex);
        for (uint32_t k = 0; k < 6; ++k) {
            EXPECT_EQ(ahead.sampler.uniformDouble(), plain.sampler.uniformDouble());
            const double2 a = ahead.sampler.uniformDouble2(), b = plain.sampler.uniformDouble2();
            EXPECT_EQ(a.x, b.x);
            EXPECT_EQ(a.y, b.y);
        }
        EXPECT_EQ(ahead.sampler.jitter.x, plain.sampler.jitter.x);
        EXPECT_EQ(ahead.sampler.generator.state, plain.sampler.generator.state);
    }
}

} // namespace
} // namespace qx::vantu

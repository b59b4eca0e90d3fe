/*
 * Checks how the energy tables are unpacked, indexed and applied to BSDF weights, and how a
 * preparation behaves when its data is damaged. The tables are static members shared by the whole
 * process: the suite loads them once, and the lookup and adjustment tests then compare results
 * with values read straight from the cells. The preparation tests pass their own mutex, state and
 * streams, so a failure stays in that local state, yet they still write to the same shared tables.
 * A test that takes the tables away must therefore put them back before it ends.
 */
#include "bsdftesting.h"
#include "foundation/compression.h"
#include "renderer/materials/bsdfmsa.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

// The one-time load of the energy tables and the two adjustment functions that read them.

namespace qx::vantu {
namespace {

using WhiteFurnace = BsdfMSA::WhiteFurnace;

// Compared as the complete list of logged errors, so a failed preparation must log this line
// exactly once and nothing else.
const char *const s_failure = "Failed to initialize internal BSDF data.";

// Loads the real tables before the first test, since most tests here read cells directly and would
// index empty vectors without them.
class BsdfDataTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(BsdfData::Prepare()); }

    // The error lines logged while f runs.
    template <class F> static std::vector<std::string> errorsOf(const F &f)
    {
        // The capture exists just for this call, so errors logged before or after f do not count.
        // The texts are copied out before it is destroyed.
        qx::test::LogCapture capture;
        f();
        return capture.texts(LogType::Error);
    }
};

// A conductor table is one block of 256 x 256 = 65536 cells, roughness in rows and cosine in
// columns. A dielectric table has 16 such blocks in a row, one per slice of the index ratio.
TEST_F(BsdfDataTest, TablesHoldTheirCellsAndSharedSingles)
{
    EXPECT_EQ(WhiteFurnace::S_vDataConductorCosAngle.count, 65536u);
    EXPECT_EQ(WhiteFurnace::S_vDataConductorUniform.count, 65536u);
    EXPECT_EQ(WhiteFurnace::S_vDataDielectricEnter.count, 16u * 65536u);
    EXPECT_EQ(WhiteFurnace::S_vDataDielectricExit.count, 16u * 65536u);
    // The picks are the first cell, the end of the first row, a cell inside (row 128, column 17)
    // and the last cell.
    for (uint32_t k : {0u, 255u, 128u * 256u + 17u, 65535u}) {
        const float single = WhiteFurnace::S_vDataConductorCosAngle[k].single;
        EXPECT_EQ(WhiteFurnace::S_vDataConductorUniform[k].single, single);
        for (uint32_t s : {0u, 7u, 15u}) {
            // Cell k of slice s lies at s * 65536 + k. The single value does not depend on the
            // slice, so the same conductor value must appear in the first, a middle and the last
            // one.
            EXPECT_EQ(WhiteFurnace::S_vDataDielectricEnter[s * 65536u + k].single, single);
            EXPECT_EQ(WhiteFurnace::S_vDataDielectricExit[s * 65536u + k].single, single);
        }
    }
    // Smooth surfaces reflect every visible normal above the surface and lose nothing.
    EXPECT_FLOAT_EQ(WhiteFurnace::S_vDataConductorCosAngle[255].single, 1.0f);
    // Cell 255 is row 0, column 255: the lowest roughness seen at the steepest cosine.
    EXPECT_EQ(WhiteFurnace::S_vDataConductorCosAngle[255].multiple, 0.0f);
}

// Pins the mapping from an index ratio to one of 16 slices, and from a cosine or roughness to one
// of 256 bins. A shift here would make the adjustments read neighbouring cells without an error.
TEST_F(BsdfDataTest, SlicesAndBins)
{
    EXPECT_EQ(WhiteFurnace::S_aIorsMapping[0], 0);
    EXPECT_EQ(WhiteFurnace::S_aIorsMapping[127], 15);
    struct Case {
        float ratio;
        uint32_t slice;
    };
    // Several ratios sit on both sides of a boundary: 2.0002 is still slice 7 while 2.0002344 is
    // 8, and 3.66882 is 14 while 3.6688218 is 15. A ratio of 5 stays in the last slice instead of
    // running past it.
    const Case cases[] = {{1.0f, 0},        {1.05f, 0},     {1.0905237f, 1},  {1.5f, 4},
                          {3.6688218f, 15}, {3.66882f, 14}, {4.0009375f, 15}, {5.0f, 15},
                          {2.0002344f, 8},  {2.0002f, 7},   {1.3f, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ratio);
        EXPECT_EQ(WhiteFurnace::slice(c.ratio), c.slice);
    }
    // The ends matter most: 1.0 has to give 255, as 256 would be the first cell of the next row.
    // The middle fits a scale of 255 cut to an integer, 127.5 to 127; a scale of 256 would give
    // 128.
    EXPECT_EQ(WhiteFurnace::cosineBin(1.0), 255u);
    EXPECT_EQ(WhiteFurnace::cosineBin(0.0), 0u);
    EXPECT_EQ(WhiteFurnace::cosineBin(0.5), 127u);
    EXPECT_EQ(WhiteFurnace::roughnessBin(1.0f), 255u);
    EXPECT_EQ(WhiteFurnace::roughnessBin(0.0f), 0u);
}

TEST_F(BsdfDataTest, SmoothOrIndexMatchedInterfacesTakeTheFallback)
{
    const double3 a{0.0, 0.6, 0.8};
    const double3 b{0.6, 0.0, 0.8};
    SpecF weight = test::filledSpec(0.5f);
    SpecF reverse = test::filledSpec(0.25f);
    // One smooth axis is enough: 0.002 beside 0.5 takes the fallback, which leaves both density
    // factors at 1 and both weights as they came in.
    float2 factors = WhiteFurnace::AdjustConductor(weight, reverse, test::filledSpec(1.0f), a, b,
                                                   {0.002f, 0.5f}, false, false, 1.0, 1.0);
    EXPECT_EQ(factors.x, 1.0f);
    EXPECT_EQ(factors.y, 1.0f);
    EXPECT_EQ(weight[3], 0.5f);
    EXPECT_EQ(reverse[3], 0.25f);

    struct Case {
        const char *name;
        float2 roughness;
        float etaI, etaO, nonRefractive;
        double3 a;
    };
    // Each row has one reason for the fallback: a smooth axis, indices that differ by 0.5 %, or a
    // non-zero nonRefractive value with a on the other side of the surface.
    const Case cases[] = {
        {"smooth axis", {0.002f, 0.5f}, 1.0f, 1.5f, 0.0f, a},
        {"index-matched within 1 %", {0.5f, 0.5f}, 1.005f, 1.0f, 0.0f, a},
        {"sheet transmission", {0.5f, 0.5f}, 1.0f, 1.5f, 1.5f, {0.0, 0.6, -0.8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        weight = test::filledSpec(0.5f);
        reverse = test::filledSpec(0.25f);
        // Unlike the conductor version, this one takes a scale for the weights, here 2. The
        // fallback skips the tables but still applies it, so 0.5 becomes 1 and 0.25 becomes 0.5.
        factors = WhiteFurnace::AdjustDielectric(weight, reverse, c.a, b, c.roughness, c.etaI,
                                                 c.etaO, c.nonRefractive, 2.0f, false, true);
        EXPECT_EQ(factors.x, 1.0f);
        EXPECT_EQ(factors.y, 1.0f);
        EXPECT_EQ(weight[0], 1.0f);
        EXPECT_EQ(reverse[0], 0.5f);
    }
}

TEST_F(BsdfDataTest, WithoutTablesTheAdjustmentsChangeNothing)
{
    // A BSDF used before the render-time preparation loaded the tables: no compensation,
    // never a read of empty tables.
    Vector<WhiteFurnaceFactor> tables[4];
    Vector<WhiteFurnaceFactor> *live[4] = {
        &WhiteFurnace::S_vDataConductorCosAngle, &WhiteFurnace::S_vDataConductorUniform,
        &WhiteFurnace::S_vDataDielectricEnter, &WhiteFurnace::S_vDataDielectricExit};
    // Swapping leaves the live tables empty and keeps the data in the local vectors without
    // copying it. The second swap at the end restores them for the tests that follow.
    for (int i = 0; i < 4; ++i)
        live[i]->swap(tables[i]);
    const double3 a{0.0, 0.6, 0.8};
    const double3 b{0.6, 0.0, 0.8};
    for (const bool nearSpecular : {false, true}) {
        SpecF weight = test::filledSpec(0.5f);
        SpecF reverse = test::filledSpec(0.25f);
        const float2 factors = WhiteFurnace::AdjustConductor(
            weight, reverse, test::filledSpec(1.0f), a, b, {0.5f, 0.5f}, true, nearSpecular, 1.0,
            1.0);
        // These checks are EXPECT and not ASSERT on purpose of order: an ASSERT would return
        // before the tables are swapped back and leave them empty for later tests.
        EXPECT_EQ(factors.x, 1.0f);
        EXPECT_EQ(weight[2], 0.5f);
        EXPECT_EQ(reverse[2], 0.25f);
    }
    SpecF weight = test::filledSpec(0.5f);
    SpecF reverse = test::filledSpec(0.25f);
    // The scale of 2 has to reach the weights even without tables, because it is not part of the
    // compensation.
    const float2 factors = WhiteFurnace::AdjustDielectric(weight, reverse, a, b, {0.5f, 0.5f},
                                                          1.0f, 1.5f, 0.0f, 2.0f, true, true);
    EXPECT_EQ(factors.y, 1.0f);
    EXPECT_EQ(weight[0], 1.0f);
    EXPECT_EQ(reverse[0], 0.5f);
    for (int i = 0; i < 4; ++i)
        live[i]->swap(tables[i]);
}

// What a 256 x 256 block (roughness rows, cosine columns) gives at roughness r and cosine c:
// the bilinear blend of the four cells whose bin centres ((k + 0.5) / 256) surround the pair.
WhiteFurnaceFactor blended(const WhiteFurnaceFactor *block, double r, double c)
{
    // Cell centres lie half a cell in, hence the - 0.5: r = 0.44 gives 112.14, so rows 112 and 113
    // with tr = 0.14; c = 0.6 gives 153.1, so columns 153 and 154 with tc = 0.1. Nothing is
    // clamped here: r and c must be at least 0.5 / 256 and below 255.5 / 256, or the indices leave
    // the block or wrap into the next row.
    const double sr = r * 256.0 - 0.5, sc = c * 256.0 - 0.5;
    const uint32_t kr = uint32_t(std::floor(sr)), kc = uint32_t(std::floor(sc));
    const double tr = sr - kr, tc = sc - kc;
    double single = 0.0, multiple = 0.0;
    for (uint32_t i = 0; i < 4; ++i) {
        // The high bit of i picks the row and the low bit the column. For the pair (0.44, 0.6) the
        // weights are 0.774, 0.086, 0.126 and 0.014, which add up to 1.
        const double w = (i / 2 ? tr : 1.0 - tr) * (i % 2 ? tc : 1.0 - tc);
        const WhiteFurnaceFactor &cell = block[(kr + i / 2) * 256 + kc + i % 2];
        single += w * cell.single;
        multiple += w * cell.multiple;
    }
    return {float(single), float(multiple)};
}

// Recomputes the conductor adjustment from the blended cells for both tables and both transport
// directions. The two directions have different cosines, 0.8 and 0.6, so mixing up a and b shows
// in the result.
TEST_F(BsdfDataTest, ConductorAdjustmentReadsItsCells)
{
    const double3 a{0.0, 0.6, 0.8};
    const double3 b{0.8, 0.0, 0.6};
    // Anisotropic (0.2, 0.6) reads the cells about r = (0.1 + 0.5) 0.6 + (0.5 - 0.1) 0.2 = 0.44.
    const double r = 0.44;
    const SpecF f0 = test::filledSpec(0.5f);
    for (const bool nearSpecular : {false, true}) {
        for (const bool radiance : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "nearSpecular " << nearSpecular << " radiance " << radiance);
            // The flag chooses how the added energy is spread, so the table and the cosine terms
            // below have to change together.
            const Vector<WhiteFurnaceFactor> &table = nearSpecular
                                                          ? WhiteFurnace::S_vDataConductorCosAngle
                                                          : WhiteFurnace::S_vDataConductorUniform;
            const WhiteFurnaceFactor B = blended(table.data, r, b.z);
            const WhiteFurnaceFactor A = blended(table.data, r, a.z);
            SpecF weight = test::filledSpec(0.7f);
            SpecF reverse = test::filledSpec(0.6f);
            // Single-scattering densities of a from b and of b from a.
            const double pdf = 1.3, pdfReverse = 0.9;
            const float2 factors = WhiteFurnace::AdjustConductor(
                weight, reverse, f0, a, b, {0.2f, 0.6f}, radiance, nearSpecular, pdf, pdfReverse);
            // Each density is divided by the single value of the direction it starts from: forward
            // from b, hence B, and reverse from a, hence A.
            EXPECT_NEAR(factors.x, 1.0f / B.single, 1e-5f * factors.x);
            EXPECT_NEAR(factors.y, 1.0f / A.single, 1e-5f * factors.y);
            // The energy is that of the camera side's direction (b for camera paths, a for
            // light paths), spread as the camera's sample of the other direction is: a light
            // path's forward half and a camera path's reverse half take it by the ratio of the
            // compensated densities, so that each half describes the camera's value.
            const double densities = (pdf / B.single) / (pdfReverse / A.single);
            double forwardAdded, reverseAdded;
            // For the uniform table the cosine terms are 0.8 / 0.6 = 1.333 and 1 in this branch,
            // and 1 and 0.6 / 0.8 = 0.75 in the other; the nearSpecular table has 0.8 and 0.6 in
            // both. Forward over reverse is a.z / b.z in every case, which a change to one term
            // must keep.
            if (radiance) {
                forwardAdded = A.multiple * (nearSpecular ? a.z : a.z / b.z) / densities;
                reverseAdded = A.multiple * (nearSpecular ? b.z : 1.0);
            } else {
                forwardAdded = B.multiple * (nearSpecular ? a.z : 1.0);
                reverseAdded = B.multiple * (nearSpecular ? b.z : b.z / a.z) * densities;
            }
            // One half is rescaled by the ratio of the singles and the other keeps a scale of 1:
            // the forward half when radiance is set, the reverse half otherwise.
            const double forwardScale = radiance ? double(B.single) / A.single : 1.0;
            const double reverseScale = radiance ? 1.0 : double(A.single) / B.single;
            // The starting weight, 0.7 or 0.6, takes the scale, while the added energy does not;
            // its factor 0.5 is f0.
            EXPECT_NEAR(weight[5], 0.7 * forwardScale + 0.5 * forwardAdded, 1e-5);
            EXPECT_NEAR(reverse[5], 0.6 * reverseScale + 0.5 * reverseAdded, 1e-5);
        }
    }
}

// Checks which table, slice and cosine each direction reads. The enter and exit tables describe
// the two sides of the interface, so picking the wrong one gives a plausible but wrong weight.
TEST_F(BsdfDataTest, DielectricAdjustmentPicksTablesBySide)
{
    const double3 b{0.6, 0.0, 0.8};
    const float2 roughness{0.3f, 0.5f}; // reads about r = 0.4
    struct Case {
        const char *name;
        float etaI, etaO;
        double3 a;
        uint32_t slice;
        bool bExit, aExit;
    };
    // The slice comes from the larger index over the smaller, so 5 to 1 and 1 to 5 both use slice
    // 15. A direction reads the exit table when it lies on the denser side: in a reflection a and
    // b agree, in a refraction they differ. The 1.05 row is just far enough from 1 to read the
    // tables instead of taking the fallback.
    const Case cases[] = {
        {"reflection from the denser side", 5.0f, 1.0f, {0.0, 0.6, 0.8}, 15, true, true},
        {"reflection from the thinner side", 1.0f, 5.0f, {0.0, 0.6, 0.8}, 15, false, false},
        {"reflection at 1.05", 1.05f, 1.0f, {0.0, 0.6, 0.8}, 0, true, true},
        {"refraction out of the denser side", 1.5f, 1.0f, {0.0, 0.28, -0.96}, 4, true, false},
        {"refraction into the denser side", 1.0f, 1.5f, {0.0, 0.28, -0.96}, 4, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Narrows the chosen table to the 65536 cells of the expected slice before blending; 0.4
        // is the mean of the two roughness values.
        const auto cell = [&](bool exit, double cosine) {
            const Vector<WhiteFurnaceFactor> &table =
                exit ? WhiteFurnace::S_vDataDielectricExit : WhiteFurnace::S_vDataDielectricEnter;
            return blended(table.data + c.slice * 65536u, 0.4, cosine);
        };
        const WhiteFurnaceFactor B = cell(c.bExit, b.z);
        // A refracted direction has a negative z, but the columns hold cosines from 0 to 1, so
        // -0.96 is looked up as 0.96.
        const WhiteFurnaceFactor A = cell(c.aExit, std::fabs(c.a.z));
        SpecF weight = test::filledSpec(0.4f);
        SpecF reverse = test::filledSpec(0.3f);
        const float2 factors = WhiteFurnace::AdjustDielectric(
            weight, reverse, c.a, b, roughness, c.etaI, c.etaO, 0.0f, 2.0f, false, true);
        EXPECT_NEAR(factors.x, 1.0f / B.single, 1e-5f * factors.x);
        EXPECT_NEAR(factors.y, 1.0f / A.single, 1e-5f * factors.y);
        // 0.8 is the starting 0.4 times the scale of 2. The multiple-scattering energy is added
        // after that and is not doubled.
        EXPECT_NEAR(weight[2], 0.8f + B.multiple, 1e-5f);
        // The reverse weight takes the same energy, moved to its side by the ratio of the
        // reverse and forward weights (0.3 to 0.4), and both by the ratio of the singles.
        EXPECT_NEAR(reverse[2], A.single / B.single * (0.6f + B.multiple * 0.3f / 0.4f), 1e-5f);
    }
}

// With the last argument false, no energy may be added. The scale is 1 and both directions have
// cosine 0.8, so a change in either weight would have to come from energy that should be switched
// off.
TEST_F(BsdfDataTest, WithoutMultipleScatteringOnlyTheSinglesRescale)
{
    const double3 a{0.0, 0.6, 0.8};
    const double3 b{0.6, 0.0, 0.8};
    for (const bool radiance : {false, true}) {
        SpecF weight = test::filledSpec(0.4f);
        SpecF reverse = test::filledSpec(0.3f);
        const float2 factors = WhiteFurnace::AdjustDielectric(
            weight, reverse, a, b, {0.6f, 0.6f}, 1.0f, 1.5f, 0.0f, 1.0f, radiance, false);
        // a and b share a cell: the single ratio is 1.
        EXPECT_EQ(factors.x, factors.y);
        EXPECT_FLOAT_EQ(weight[0], 0.4f);
        EXPECT_FLOAT_EQ(reverse[0], 0.3f);
    }
}

// Zlib streams of the embedded data with one byte changed, or of something that is not frames.
std::vector<uint8_t> damaged(const BsdfData::Stream &stream, uint64_t position)
{
    std::vector<uint8_t> bytes(stream.data, stream.data + stream.size);
    // XOR with a non-zero constant changes the byte whatever it held, so the damage cannot vanish
    // when the embedded data changes. The position must be below the stream size.
    bytes[position] ^= 0x5a;
    return bytes;
}

// Packs the content into a valid zlib stream, so that inflating succeeds and the failure has to
// come from the frames inside.
std::vector<uint8_t> zlibOf(const std::vector<uint8_t> &content)
{
    const ds::Vector<uint8_t> packed =
        compress(content.data(), content.size(), false, Compression::Zlib);
    return std::vector<uint8_t>(packed.data, packed.data + packed.count);
}

// Sends one kind of damage at a time through a preparation with its own lock and state. It expects
// a single error line, a released lock, and a failure that lasts even when good data follows.
TEST_F(BsdfDataTest, DamagedDataFailsThePreparationEveryTime)
{
    const BsdfData::Stream conductors = BsdfData::conductorStream();
    const BsdfData::Stream dielectrics = BsdfData::dielectricStream();
    // The frames of the conductor table, with the compressed size of the frame made too
    // large, and cut short.
    const ds::Vector<uint8_t> frames = decompress(conductors.data, conductors.size, false, 0);
    // The edits below touch bytes 1 and 19, so a shorter result would be written out of bounds;
    // ASSERT stops the test first.
    ASSERT_GT(frames.count, 21u);
    std::vector<uint8_t> oversized(frames.data, frames.data + frames.count);
    oversized[19] = 0x7f;
    const std::vector<uint8_t> truncated(frames.data, frames.data + frames.count / 2);
    std::vector<uint8_t> wrongType(frames.data, frames.data + frames.count);
    wrongType[1] = '5';

    // These two streams are damaged in the compressed bytes themselves. The dielectric one is hit
    // 8 bytes from its end, ahead of the four-byte checksum that closes a zlib stream.
    const std::vector<uint8_t> brokenStream = damaged(conductors, conductors.size / 2);
    const std::vector<uint8_t> brokenDielectrics = damaged(dielectrics, dielectrics.size - 8);
    const std::vector<uint8_t> notFrames = zlibOf(std::vector<uint8_t>(1000, 'x'));
    const std::vector<uint8_t> oversizedStream = zlibOf(oversized);
    const std::vector<uint8_t> truncatedStream = zlibOf(truncated);
    const std::vector<uint8_t> wrongTypeStream = zlibOf(wrongType);
    struct Case {
        const char *name;
        BsdfData::Stream conductors;
        BsdfData::Stream dielectrics;
    };
    // A row damages one table group and leaves the other intact, so the error can be traced to the
    // stream named in the row.
    const Case cases[] = {
        {"conductor stream does not inflate",
         {brokenStream.data(), brokenStream.size()},
         dielectrics},
        {"dielectric stream does not inflate",
         conductors,
         {brokenDielectrics.data(), brokenDielectrics.size()}},
        {"no stream", {nullptr, 0}, dielectrics},
        {"not a frame", {notFrames.data(), notFrames.size()}, dielectrics},
        {"frame larger than its buffer",
         {oversizedStream.data(), oversizedStream.size()},
         dielectrics},
        {"frame cut short", {truncatedStream.data(), truncatedStream.size()}, dielectrics},
        {"unknown frame type", {wrongTypeStream.data(), wrongTypeStream.size()}, dielectrics},
    };
    // This cell is in slice 5, row 156, column 64 (156 * 256 + 64 = 40000), well inside the last
    // table.
    const WhiteFurnaceFactor before = WhiteFurnace::S_vDataDielectricExit[5 * 65536 + 40000];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new state per case matters because a failure sticks to it: with a shared one, the rows
        // after the first would fail without reading their own streams.
        std::mutex mutex;
        BsdfData::State state;
        // Starts as true, so the false expected below has to come from the call.
        bool result = true;
        EXPECT_EQ(errorsOf([&] {
                      result = BsdfData::Prepare(mutex, state, c.conductors, c.dielectrics);
                  }),
                  std::vector<std::string>{s_failure});
        EXPECT_FALSE(result);
        EXPECT_TRUE(state.called);
        // A failure records both that the preparation ran and that it did not succeed, which is
        // what makes later calls fail.
        EXPECT_FALSE(state.preparedOk);
        // The lock is free again, and later preparations fail too, with the same message.
        ASSERT_TRUE(mutex.try_lock());
        // The lock was taken only to show that it is free; keeping it would block the next
        // preparation on the same mutex.
        mutex.unlock();
        // Both streams are intact this time, so this failure comes from the recorded state and not
        // from the data.
        EXPECT_EQ(
            errorsOf([&] { result = BsdfData::Prepare(mutex, state, conductors, dielectrics); }),
            std::vector<std::string>{s_failure});
        EXPECT_FALSE(result);
        ASSERT_TRUE(mutex.try_lock());
        mutex.unlock();
    }
    // A failed preparation leaves the tables it did not finish untouched.
    const WhiteFurnaceFactor after = WhiteFurnace::S_vDataDielectricExit[5 * 65536 + 40000];
    EXPECT_EQ(after.single, before.single);
    EXPECT_EQ(after.multiple, before.multiple);
}

// Each table group is decoded by the first preparation that asks for it: a damaged stream of
// a group nobody asked for is never read, and once asked for, it fails this and every later
// preparation.
TEST_F(BsdfDataTest, TablesAreDecodedWhenFirstAskedFor)
{
    const BsdfData::Stream conductors = BsdfData::conductorStream();
    const std::vector<uint8_t> broken = damaged(BsdfData::dielectricStream(), 1000);
    const BsdfData::Stream dielectrics{broken.data(), broken.size()};
    std::mutex mutex;
    BsdfData::State state;
    // Asking for no tables succeeds without streams and without an error line, which shows that
    // null streams matter only once a group is needed.
    EXPECT_TRUE(errorsOf([&] {
                    EXPECT_TRUE(BsdfData::Prepare(mutex, state, {nullptr, 0}, {nullptr, 0},
                                                  NoEnergyTables));
                }).empty());
    EXPECT_EQ(state.loaded, uint32_t(NoEnergyTables));
    EXPECT_EQ(WhiteFurnace::S_aIorsMapping[127], 15);

    // The dielectric stream passed here is already damaged; success shows that it is not looked at
    // while only the conductor group is wanted.
    EXPECT_TRUE(BsdfData::Prepare(mutex, state, conductors, dielectrics, ConductorEnergyTables));
    EXPECT_EQ(state.loaded, uint32_t(ConductorEnergyTables));
    // Asked again, nothing is decoded: no stream is needed.
    EXPECT_TRUE(BsdfData::Prepare(mutex, state, {nullptr, 0}, {nullptr, 0},
                                  ConductorEnergyTables));

    EXPECT_EQ(errorsOf([&] {
                  EXPECT_FALSE(BsdfData::Prepare(mutex, state, conductors, dielectrics,
                                                 DielectricEnergyTables));
              }),
              std::vector<std::string>{s_failure});
    // The stream is good now and no table is asked for, yet the call fails because of the earlier
    // failure. The loaded set still names the conductor group, which was finished before that.
    EXPECT_EQ(errorsOf([&] {
                  EXPECT_FALSE(BsdfData::Prepare(mutex, state, conductors,
                                                 BsdfData::dielectricStream(), NoEnergyTables));
              }),
              std::vector<std::string>{s_failure});
    EXPECT_EQ(state.loaded, uint32_t(ConductorEnergyTables));

    // The dielectric tables bring the conductor tables whose singles they carry.
    BsdfData::State fresh;
    // The first state can no longer succeed, so this part needs a new one. Asking for the
    // dielectric group alone must end with both groups marked as loaded.
    EXPECT_TRUE(BsdfData::Prepare(mutex, fresh, conductors, BsdfData::dielectricStream(),
                                  DielectricEnergyTables));
    EXPECT_EQ(fresh.loaded, uint32_t(AllEnergyTables));
}

// Four threads share one lock and one state, so whichever comes first does the decoding and the
// others must wait and then see its success, not a half-filled table.
TEST_F(BsdfDataTest, ConcurrentPreparationsFillOnceAndAllSucceed)
{
    std::mutex mutex;
    BsdfData::State state;
    std::vector<std::thread> threads;
    // char and not bool: std::vector<bool> packs its elements into shared bytes, and threads
    // writing neighbouring results would then race.
    std::vector<char> results(4, 0);
    qx::test::LogCapture capture;
    for (size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value, as the loop changes i while the threads run; the rest is
        // captured by reference and outlives them through the join below.
        threads.emplace_back([&, i] {
            results[i] = BsdfData::Prepare(mutex, state, BsdfData::conductorStream(),
                                           BsdfData::dielectricStream());
        });
    }
    // The results, the state and the log are read only after every thread has been joined, so
    // these reads need no lock.
    for (std::thread &thread : threads)
        thread.join();
    for (char result : results)
        EXPECT_TRUE(result);
    EXPECT_TRUE(state.preparedOk);
    EXPECT_TRUE(capture.texts(LogType::Error).empty());
    ASSERT_TRUE(mutex.try_lock());
    mutex.unlock();
    // The process-wide preparation shares its lock with the render scenes.
    EXPECT_TRUE(BsdfData::Prepare());
    // The same check for the process-wide lock: a preparation that returned while still holding it
    // would block the next user.
    ASSERT_TRUE(s_prepareMutex.try_lock());
    s_prepareMutex.unlock();
}

} // namespace
} // namespace qx::vantu

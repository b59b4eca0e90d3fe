#include "renderer/image/vsi.h"

#include "renderer/image/vsigenerate.h"

#include "support/logcapture.h"
#include "support/pageresidency.h"
#include "vsitestsupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qx::vantu {
namespace {

using test::FakeSolver;

template <class T>
void expectSize(const Vector2d<T> &buffer, uint32_t w, uint32_t h, const char *what)
{
    EXPECT_EQ(buffer.width, w) << what;
    EXPECT_EQ(buffer.height, h) << what;
}

template <class T> bool allZero(const Vector2d<T> &buffer)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(buffer.data);
    for (uint64_t i = 0; i < buffer.count * sizeof(T); ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

TEST(Vsi, ProductionBuffersHaveTheirSizesAndStartEmpty)
{
    FakeSolver solver(42);
    Vsi vsi;
    ASSERT_TRUE(vsi.createProduction({5, 3}, 50.0f, &solver));
    const VsiBuffers &b = vsi.buffers;
    expectSize(b.newProduction.xyzSums, 6, 4, "xyzSums");
    expectSize(b.newProduction.subpixelSums, 11, 7, "subpixelSums");
    expectSize(b.production.normalSums, 10, 6, "normalSums");
    expectSize(b.production.albedoSums, 10, 6, "albedoSums");
    expectSize(b.production.sampleCounts, 5, 3, "sampleCounts");
    expectSize(b.linearImage, 5, 3, "linearImage");
    expectSize(b.rgba8Image, 5, 3, "rgba8Image");
    // The working tiles hold the image's sub-pixels, not the largest tile of any image.
    expectSize(b.newProduction.tileHdr, 10, 6, "tileHdr");
    expectSize(b.newProduction.tileLdr, 10, 6, "tileLdr");
    expectSize(b.newProduction.tileOut, 10, 6, "tileOut");
    EXPECT_FALSE(b.cameraEffects.allocated());
    ASSERT_EQ(b.production.hostKeys.size(), 1u);
    EXPECT_EQ(b.production.hostKeys[0], 42u);
    ASSERT_EQ(b.production.hostSeconds.size(), 1u);
    EXPECT_EQ(b.production.hostSeconds[0], 0u);
    EXPECT_EQ(vsi.solver, &solver);
    EXPECT_EQ(vsi.camera.reductionSharpness, 50.0f);
    EXPECT_TRUE(allZero(b.newProduction.xyzSums));
    EXPECT_TRUE(allZero(b.newProduction.subpixelSums));
    EXPECT_TRUE(allZero(b.production.sampleCounts));
    EXPECT_TRUE(allZero(b.production.normalSums));
    EXPECT_TRUE(allZero(b.production.albedoSums));
}

TEST(Vsi, WorkingTilesCoverTheLargestTileOfTheImage)
{
    struct Case {
        uint32_t w, h, tileW, tileH;
    };
    // One tile up to 960 x 540 pixels; beyond, tiles of at most 960 x 540 with a 32-pixel
    // overlap on each side.
    const Case cases[] = {{5, 3, 10, 6},         {960, 540, 1920, 1080}, {970, 541, 1940, 1082},
                          {1024, 604, 2048, 1208}, {1921, 1081, 2048, 1208},
                          {8000, 6000, 2048, 1208}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const uint2 tile = Vsi::tileSize({c.w, c.h});
        EXPECT_EQ(tile.x, c.tileW);
        EXPECT_EQ(tile.y, c.tileH);
        for (const TileSpan &span : tileSpans(c.w, 960))
            EXPECT_LE(2 * span.tileLength, tile.x);
        for (const TileSpan &span : tileSpans(c.h, 540))
            EXPECT_LE(2 * span.tileLength, tile.y);
    }
}

TEST(Vsi, SameSizeKeepsTheBuffersButNotTheirContents)
{
    FakeSolver solver(42);
    Vsi vsi;
    ASSERT_TRUE(vsi.createProduction({5, 3}, 50.0f, &solver));
    VsiBuffers &b = vsi.buffers;
    const void *sums = b.newProduction.xyzSums.data;
    const void *tile = b.newProduction.tileOut.data;
    b.newProduction.xyzSums.at(1, 1) = {1.0f, 2.0f, 3.0f};
    b.newProduction.subpixelSums.at(2, 2) = 4.0f;
    b.production.sampleCounts.at(0, 0) = 7;
    b.linearImage.at(4, 2) = {0.5f, 0.5f, 0.5f};
    b.rgba8Image.at(4, 2) = 0xff102030u;

    ASSERT_TRUE(vsi.createProduction({5, 3}, 50.0f, &solver));
    EXPECT_EQ(b.newProduction.xyzSums.data, sums);
    EXPECT_EQ(b.newProduction.tileOut.data, tile);
    EXPECT_TRUE(allZero(b.newProduction.xyzSums));
    EXPECT_TRUE(allZero(b.newProduction.subpixelSums));
    EXPECT_TRUE(allZero(b.production.sampleCounts));
    EXPECT_TRUE(allZero(b.linearImage));
    EXPECT_TRUE(allZero(b.rgba8Image));

    ASSERT_TRUE(vsi.createProduction({7, 4}, 50.0f, &solver));
    expectSize(b.newProduction.xyzSums, 8, 5, "xyzSums");
    expectSize(b.newProduction.tileOut, 14, 8, "tileOut");
    expectSize(b.linearImage, 7, 4, "linearImage");
    EXPECT_TRUE(allZero(b.newProduction.xyzSums));
}

// The workers write the sums from their first sample on: a fresh accumulation is in memory
// before they start, not faulted in under them. Each of these sums has a mapping of its own.
TEST(Vsi, FreshSumsAreResidentBeforeTheRenderStarts)
{
    FakeSolver solver(42);
    Vsi vsi;
    ASSERT_TRUE(vsi.createProduction({420, 420}, 50.0f, &solver));
    const VsiBuffers &b = vsi.buffers;
    EXPECT_TRUE(qx::test::pageResidency(b.newProduction.xyzSums).all());
    EXPECT_TRUE(qx::test::pageResidency(b.newProduction.subpixelSums).all());
    EXPECT_TRUE(qx::test::pageResidency(b.production.normalSums).all());
    EXPECT_TRUE(qx::test::pageResidency(b.production.albedoSums).all());
    EXPECT_TRUE(allZero(b.newProduction.xyzSums));
}

// The sums are made resident before the workers start, on the render's path to its first image.
// In huge pages each could first wait for the kernel to compact memory (tens of milliseconds a
// buffer on a busy machine); the workers write them a row at a time, which small pages serve as
// well.
TEST(Vsi, FreshSumsAskForNoHugePages)
{
    FakeSolver solver(42);
    Vsi vsi;
    ASSERT_TRUE(vsi.createProduction({420, 420}, 50.0f, &solver));
    const VsiBuffers &b = vsi.buffers;
    struct Case {
        const char *name;
        const void *data;
    };
    const Case cases[] = {{"xyzSums", b.newProduction.xyzSums.data},
                          {"subpixelSums", b.newProduction.subpixelSums.data},
                          {"normalSums", b.production.normalSums.data},
                          {"albedoSums", b.production.albedoSums.data}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string flags = qx::test::mappingFlags(c.data);
        ASSERT_NE(flags, "?");
        EXPECT_FALSE(qx::test::hasMappingFlag(flags, "hg")) << flags;
    }
}

// An image lent out keeps its pixels while it is held; once its holders let it go, a later
// image is made in its storage (already in memory) with the contents the caller asks for.
TEST(Vsi, ImagesAreMadeInStorageTheirHoldersLetGo)
{
    FakeSolver solver(42);
    Vsi vsi;
    ASSERT_TRUE(vsi.createProduction({5, 3}, 50.0f, &solver));
    VsiBuffers &b = vsi.buffers;
    b.linearImage.at(1, 1) = {1.0f, 2.0f, 3.0f};
    b.rgba8Image.at(1, 1) = 0xff102030u;
    auto first = std::make_unique<VsiBuffers::LentImages>(b.lendImages());
    const void *firstLinear = first->linear->data, *firstRgba8 = first->rgba8->data;

    // Held: the next image has storage of its own and the holder's pixels stay.
    ASSERT_TRUE(b.ownLinearImage(false));
    ASSERT_TRUE(b.ownRgba8Image(true));
    EXPECT_NE(b.linearImage.data, firstLinear);
    EXPECT_NE(b.rgba8Image.data, firstRgba8);
    EXPECT_TRUE(allZero(b.linearImage));
    EXPECT_EQ(b.rgba8Image.at(1, 1), 0xff102030u);
    b.linearImage.at(1, 1) = {4.0f, 5.0f, 6.0f};
    EXPECT_EQ(first->linear->at(1, 1).x, 1.0f);

    // Let go while the second image is lent: the third is made in the first one's storage,
    // zeroed or with the second image's pixels as asked.
    auto second = std::make_unique<VsiBuffers::LentImages>(b.lendImages());
    first.reset();
    ASSERT_TRUE(b.ownLinearImage(true));
    ASSERT_TRUE(b.ownRgba8Image(false));
    EXPECT_EQ(b.linearImage.data, firstLinear);
    EXPECT_EQ(b.rgba8Image.data, firstRgba8);
    EXPECT_EQ(b.linearImage.at(1, 1).x, 4.0f);
    EXPECT_TRUE(allZero(b.rgba8Image));
    EXPECT_EQ(second->linear->at(1, 1).x, 4.0f);
}

TEST(Vsi, EffectPlanesFollowTheCameraSwitches)
{
    struct Case {
        bool diffraction, bloom;
        uint32_t w, h;
    };
    const Case cases[] = {
        {true, false, 10, 6}, {true, true, 10, 6}, {false, true, 5, 3}, {false, false, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.diffraction) + std::to_string(c.bloom));
        Vsi vsi;
        vsi.camera.diffractionOn = c.diffraction;
        vsi.camera.bloomOn = c.bloom;
        ASSERT_TRUE(vsi.createProduction({5, 3}, 0.0f, nullptr));
        const VsiBuffers::CameraEffects &effects = vsi.buffers.cameraEffects;
        expectSize(effects.effectX, c.w, c.h, "X");
        expectSize(effects.effectY, c.w, c.h, "Y");
        expectSize(effects.effectZ, c.w, c.h, "Z");
        EXPECT_TRUE(vsi.buffers.production.hostKeys.empty()); // no solver, no run record
    }
}

TEST(Vsi, ALoadedStateSurvivesReallocationAndClearUntilContinued)
{
    FakeSolver solver(7);
    Vsi vsi;
    ASSERT_TRUE(vsi.createProduction({4, 2}, 0.0f, &solver));
    test::fillAccumulation(vsi, 3);
    for (uint64_t i = 0; i < vsi.buffers.production.sampleCounts.count; ++i)
        vsi.buffers.production.sampleCounts[i] = uint32_t(i + 1);
    vsi.buffers.production.hostKeys[0] = 99; // as a resume leaves the loaded runs
    vsi.resumed = true;

    Vsi reference;
    ASSERT_TRUE(reference.createProduction({4, 2}, 0.0f, nullptr));
    test::fillAccumulation(reference, 3);
    for (uint64_t i = 0; i < reference.buffers.production.sampleCounts.count; ++i)
        reference.buffers.production.sampleCounts[i] = uint32_t(i + 1);

    ASSERT_TRUE(vsi.createProduction({4, 2}, 10.0f, &solver));
    EXPECT_TRUE(test::sameAccumulation(vsi, reference));
    EXPECT_EQ(vsi.buffers.production.hostKeys[0], 99u);
    vsi.clear();
    EXPECT_TRUE(test::sameAccumulation(vsi, reference));

    // A loaded state of another size is dropped instead of being continued out of bounds.
    ASSERT_TRUE(vsi.createProduction({3, 2}, 10.0f, &solver));
    EXPECT_FALSE(vsi.resumed);
    expectSize(vsi.buffers.newProduction.xyzSums, 4, 3, "xyzSums");
    EXPECT_TRUE(allZero(vsi.buffers.newProduction.xyzSums));
    EXPECT_EQ(vsi.buffers.production.hostKeys[0], 7u);

    ASSERT_TRUE(vsi.createProduction({4, 2}, 0.0f, &solver));
    test::fillAccumulation(vsi, 3);
    vsi.clear();
    EXPECT_TRUE(allZero(vsi.buffers.newProduction.xyzSums));
    EXPECT_TRUE(allZero(vsi.buffers.newProduction.subpixelSums));
    EXPECT_TRUE(allZero(vsi.buffers.production.sampleCounts));
    EXPECT_TRUE(allZero(vsi.buffers.production.albedoSums));
    EXPECT_TRUE(allZero(vsi.buffers.production.normalSums));
}

TEST(Vsi, Create1x1KeepsItsBuffersForTheSameSize)
{
    FakeSolver solver(1);
    Vsi vsi;
    vsi.solver = &solver;
    ASSERT_TRUE(vsi.create1x1({6, 4}));
    EXPECT_EQ(vsi.solver, nullptr);
    expectSize(vsi.buffers.accum1x1, 8, 6, "accum1x1");
    expectSize(vsi.buffers.linearImage, 6, 4, "linearImage");
    expectSize(vsi.buffers.rgba8Image, 6, 4, "rgba8Image");
    const float3 *storage = vsi.buffers.accum1x1.data;
    vsi.buffers.accum1x1[9] = {1.0f, 2.0f, 3.0f};
    ASSERT_TRUE(vsi.create1x1({6, 4}));
    EXPECT_EQ(vsi.buffers.accum1x1.data, storage);
    EXPECT_EQ(vsi.buffers.accum1x1[9].y, 2.0f);
    vsi.clear();
    EXPECT_TRUE(allZero(vsi.buffers.accum1x1));

    ASSERT_TRUE(vsi.create1x1({3, 3}));
    expectSize(vsi.buffers.accum1x1, 5, 5, "accum1x1");
    EXPECT_EQ(vsi.resolution1x1.x, 3u);
}

TEST(Vsi, BuffersOf2To32ElementsAreRefusedWithoutAllocating)
{
    qx::test::LogCapture quiet;
    FakeSolver solver(1);
    Vsi vsi;
    ASSERT_TRUE(vsi.createProduction({4, 4}, 0.0f, &solver));
    // 70001 x 70001 elements do not fit 32 bits.
    EXPECT_FALSE(vsi.createProduction({70000, 70000}, 0.0f, &solver));
    EXPECT_TRUE(vsi.buffers.newProduction.xyzSums.empty());
    EXPECT_TRUE(vsi.buffers.linearImage.empty());
    EXPECT_TRUE(vsi.buffers.newProduction.tileOut.empty());

    // The size a failed call recorded does not answer the next call with success.
    EXPECT_FALSE(vsi.create1x1({70000, 70000}));
    EXPECT_FALSE(vsi.create1x1({70000, 70000}));
    EXPECT_TRUE(vsi.buffers.accum1x1.empty());
    EXPECT_TRUE(vsi.create1x1({2, 2}));
}

} // namespace
} // namespace qx::vantu

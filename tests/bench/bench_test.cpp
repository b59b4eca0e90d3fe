#include "bench.h"
#include "renderoptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qx::bench {
namespace {

// An 8 x 4 image of three channels filled by f(x, y, c).
template <class F> std::vector<float> image(F f, uint32_t width = 8, uint32_t height = 4)
{
    std::vector<float> values;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                values.push_back(f(x, y, c));
    return values;
}

TEST(BlockRmse, ComparesTheMeansOfWholeBlocks)
{
    const std::vector<float> reference =
        image([](uint32_t x, uint32_t y, int c) { return 0.5f + 0.01f * float(x + 3 * y + c); });
    const auto offset = [&](auto f) {
        std::vector<float> out = image(f);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] += reference[i];
        return out;
    };
    struct Case {
        const char *name;
        std::vector<float> image;
        double expected;
    };
    const Case cases[] = {
        {"equal", reference, 0.0},
        // An error that a filter spreads within a block leaves the block's mean.
        {"checkerboard",
         offset([](uint32_t x, uint32_t y, int) { return (x + y) % 2 ? 0.25f : -0.25f; }), 0.0},
        {"even offset", offset([](uint32_t, uint32_t, int) { return 0.125f; }), 0.125},
        // One block of two, one channel of three, off by 16 in one pixel: a mean of 1.
        {"one pixel", offset([](uint32_t x, uint32_t y, int c) {
             return x == 5 && y == 2 && c == 1 ? 16.0f : 0.0f;
         }),
         std::sqrt(1.0 / 6.0)},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(blockRmse(c.image, reference, 8, 4), c.expected, 1e-6) << c.name;
}

TEST(BlockRmse, LeavesOutPartialBlocksAndRefusesMismatchedSizes)
{
    // A 6 x 5 image has one whole block; the error outside it does not count.
    const auto f = [](uint32_t x, uint32_t y, int) { return x >= 4 || y >= 4 ? 9.0f : 1.0f; };
    const std::vector<float> a = image(f, 6, 5);
    const std::vector<float> b = image([](uint32_t, uint32_t, int) { return 1.0f; }, 6, 5);
    EXPECT_NEAR(blockRmse(a, b, 6, 5), 0.0, 1e-12);
    EXPECT_TRUE(std::isnan(blockRmse(a, b, 5, 5)));
    EXPECT_TRUE(std::isnan(blockRmse(a, std::vector<float>(3), 6, 5)));
    EXPECT_TRUE(std::isnan(blockRmse(a, b, 6, 5, 8)));
    EXPECT_TRUE(std::isnan(blockRmse(a, b, 6, 5, 0)));
}

TEST(ReferenceRender, IsAPlainRenderOfTheSameLook)
{
    const std::vector<float> someReference(8 * 4 * 3, 0.5f);
    SceneRenderOptions options;
    options.scene = "examples/cornellbox.vsa";
    options.solver = "interactive";
    options.mode = "ptmis";
    options.width = 96;
    options.height = 64;
    options.samples = 8;
    options.threads = 3;
    options.outputDir = "/tmp/elsewhere";
    options.outputName = "mine";
    options.reference = &someReference;
    options.measureRays = true;
    options.timeout = 20.0;
    options.denoised = true;
    options.stateFile = "/tmp/elsewhere/mine.vrs";

    const SceneRenderOptions reference = referenceRenderOptions(options, 30.0);
    // What defines the image stays ...
    EXPECT_EQ(reference.scene, options.scene);
    EXPECT_EQ(reference.width, 96u);
    EXPECT_EQ(reference.height, 64u);
    EXPECT_EQ(reference.threads, 3);
    // ... the long bidirectional render on a budget of its own replaces the rest, and
    // nothing of the caller's state, denoising or measurements comes along.
    EXPECT_EQ(reference.solver, "production");
    EXPECT_EQ(reference.mode, "bpt");
    EXPECT_EQ(reference.samples, 0u);
    EXPECT_EQ(reference.seconds, 30.0);
    EXPECT_EQ(reference.timeout, 50.0);
    EXPECT_EQ(reference.reference, nullptr);
    EXPECT_FALSE(reference.measureRays);
    EXPECT_FALSE(reference.denoised);
    EXPECT_TRUE(reference.stateFile.empty());
    EXPECT_TRUE(reference.outputDir.empty());
    EXPECT_TRUE(reference.outputName.empty());
}

} // namespace
} // namespace qx::bench

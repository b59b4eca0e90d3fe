/*
 * Runs a table of source and target sizes through colorConfigTransformRgb, checking that sRGB
 * encoding happens only when both sizes match and that a refusal returns false, logs nothing and
 * leaves the target untouched.
 */
#include "renderer/image/colorconfig.h"

#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace qx::vantu {
namespace {

TEST(RendererColorConfig, ConvertsOnlyIntoATargetOfTheSourcesSize)
{
    Vector2d<float3> source;
    ASSERT_TRUE(source.create(2, 1));
    source[0] = {0.5f, 0.25f, 0.0f};
    source[1] = {1.0f, 0.0f, 0.125f};

    struct Case {
        const char *what;
        uint32_t sourceWidth, targetWidth, targetHeight;
        bool converted;
    };
    // The 1x2 target holds two pixels, just like the 2x1 source, so a check of pixel counts alone
    // would wrongly accept it.
    const Case cases[] = {
        {"same size", 2, 2, 1, true},
        {"target of another size", 2, 1, 2, false},
        {"empty target", 2, 0, 0, false},
        {"empty source", 0, 2, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Vector2d<float3> from;
        // With sourceWidth 0, create is skipped and the source stays default-constructed.
        if (c.sourceWidth) {
            ASSERT_TRUE(from.create(source.width, source.height));
            from[0] = source[0];
            from[1] = source[1];
        }
        Vector2d<float3> target;
        ASSERT_TRUE(target.create(c.targetWidth, c.targetHeight));
        // No encoded source value is negative, so -1 surviving proves the pixel was not written.
        for (uint32_t i = 0; i < target.count; ++i)
            target[i] = {-1.0f, -1.0f, -1.0f};
        qx::test::LogCapture log;
        EXPECT_EQ(colorConfigTransformRgb(from, target, String("sRGB")), c.converted);
        EXPECT_TRUE(log.entries().empty()) << log.lines();
        // A refused conversion leaves the target as it was.
        EXPECT_EQ(target.width, c.targetWidth);
        EXPECT_EQ(target.height, c.targetHeight);
        if (c.converted) {
            // Linear 0.5 encodes to about 0.735 and 0.125 to about 0.389.
            EXPECT_NEAR(target[0].x, 1.055f * std::pow(0.5f, 1.0f / 2.4f) - 0.055f, 1e-4f);
            EXPECT_NEAR(target[1].z, 1.055f * std::pow(0.125f, 1.0f / 2.4f) - 0.055f, 1e-4f);
        } else {
            for (uint32_t i = 0; i < target.count; ++i)
                EXPECT_EQ(target[i].x, -1.0f) << i;
        }
    }
}

} // namespace
} // namespace qx::vantu

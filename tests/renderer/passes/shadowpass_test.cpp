#include "renderer/passes/shadowpass.h"

#include "passscene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace qx::vantu::test {
namespace {

TEST(ShadowPassTest, RecordsMapToTheMatte)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float4 record; // V, U, H, N
        float3 colour;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0, 1}},    // no sample: blue
        {{3, 5, 2, 0.5f}, {0, 0, 1}}, // N < 1
        {{0, 0, 4, 10}, {1, 1, 1}},   // no light at all on the catchers
        {{nan, 0, 4, 10}, {1, 1, 1}},
        {{1, 0, 4, 10}, {1, 0, 0}},  // the sums disagree without light: red
        {{0, 2, 10, 10}, {0, 0, 0}}, // a fully shadowed catcher covering the pixel
        {{2, 2, 10, 10}, {1, 1, 1}}, // a catcher in the open
        {{0, 2, 5, 10}, {0.5f, 0.5f, 0.5f}},
        {{1, 2, 5, 10}, {0.75f, 0.75f, 0.75f}},
        // More catcher hits than samples (the count the Part keeps) still covers the pixel
        // once: black, never below.
        {{0, 2, 10, 5}, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.record.x) + " " + std::to_string(c.record.y) + " " +
                     std::to_string(c.record.z) + " " + std::to_string(c.record.w));
        expectColour(ShadowPass::matte(c.record), c.colour, 1e-6f, "matte");
    }
}

// A Lambert material that gives a direction for only about half of the samples, as a
// material whose sampling fails at some hits does.
class FlakyLambert : public MaterialLambert {
public:
    void onSample(MaterialSamples &samples, const MaterialContext &context) const override
    {
        if (samples.pair.x < 0.5)
            MaterialLambert::onSample(samples, context);
    }
};

enum Flag : uint32_t {
    Catcher = 1,      // the floor captures shadows
    Occluder = 2,     // a quad between the light and the floor's middle
    CastsShadows = 4, // the floor casts shadows (shadow rays are traced)
    Flaky = 8,        // the floor's material gives no direction for half the samples
};

// A floor at z = 0 under a small square light at z = 2, seen at 45 degrees by a camera that
// aims every sample at the floor's centre; the occluder at z = 1 hides the whole light from
// there without being seen by the camera.
struct ShadowScene {
    explicit ShadowScene(uint32_t flags)
    {
        s.aimCamera({3, 0, 3}, {-1, 0, -1}, 2, 2);
        flaky.initialize(Rgb{0.5f, 0.5f, 0.5f});
        flaky.onPrepare();
        flaky.onUpdateWavelengths(s.conversion);
        Instance *floor = (flags & Flaky) ? s.quad(flaky, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 4.0f)
                                          : s.plane(0.5f, {0, 0, 0}, {1, 0, 0}, {0, 0, 1});
        floor->intersector->onPrecomputeAreas(*floor);
        if (flags & Catcher)
            floor->renderFlags |= RenderFlag::CaptureShadows;
        if (!(flags & CastsShadows))
            floor->renderFlags &= ~RenderFlag::CastShadows;
        if (flags & Occluder)
            s.plane(0.5f, {0, 0, 1}, {1, 0, 0}, {0, 0, -1}, 1.0f);
        s.areaLight(20.0, {0, 0, 2}, {1, 0, 0}, {0, 0, -1}, 0.5f);
        s.build();
    }

    FlakyLambert flaky;
    PassScene s;
};

TEST(ShadowPassTest, TheMatteShowsHowMuchLightTheCatcherReceives)
{
    struct Case {
        const char *what;
        uint32_t flags;
        float grey;
    };
    const Case cases[] = {
        {"catcher in the open", Catcher | CastsShadows, 1.0f},
        {"catcher shadowed", Catcher | CastsShadows | Occluder, 0.0f},
        // Without shadow rays the direct light counts as visible; only the bounce could darken.
        {"catcher casting no shadows", Catcher | Occluder, 1.0f},
        {"no catcher", CastsShadows | Occluder, 1.0f},
        // Half the samples end at the material: they still count once each, so the shadowed
        // catcher stays black instead of dropping below it.
        {"flaky catcher shadowed", Catcher | CastsShadows | Occluder | Flaky, 0.0f},
        {"flaky catcher in the open", Catcher | CastsShadows | Flaky, 1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ShadowScene scene(c.flags);
        ShadowPass pass(scene.s.bindPass("shadowPass", "shadow"));
        scene.s.run(pass);
        const float4 &record = pass.accumulator[3];
        EXPECT_EQ(record.w, 32.0f);
        EXPECT_LE(record.z, record.w);
        EXPECT_EQ(record.z, (c.flags & Catcher) ? 32.0f : 0.0f);
        if ((c.flags & Catcher) && !(c.flags & Flaky))
            EXPECT_GT(record.y, 0.0f) << "light reaches the catcher's place";
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 2; ++x)
                expectColour(PassScene::pixel(pass, x, y), {c.grey, c.grey, c.grey}, 1e-5f,
                             std::to_string(x) + "," + std::to_string(y));
    }
}

TEST(ShadowPassTest, PixelsWithoutSamplesAreBlue)
{
    struct Case {
        const char *what;
        const char *samples;
        double pdf;
    };
    const Case cases[] = {{"no samples", "0", 1.0}, {"camera refuses", "32", 0.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ShadowScene scene(Catcher | CastsShadows);
        scene.s.aimCamera({3, 0, 3}, {-1, 0, -1}, 2, 2, c.pdf);
        ShadowPass pass(scene.s.bindPass("shadowPass", "shadow"));
        EXPECT_TRUE(pass.onParameter(SolverParameter("numSamples", c.samples)));
        scene.s.run(pass);
        expectColour(PassScene::pixel(pass, 1, 1), {0, 0, 1}, 0.0f, "blue");
    }
}

} // namespace
} // namespace qx::vantu::test

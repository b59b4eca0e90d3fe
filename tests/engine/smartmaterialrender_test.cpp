// The smart materials rendered through the whole chain: scene text with a sphere of the
// material, the engine facade (the engine's copy of the scene builds the internal networks as
// it prepares it), the render materials made from the networks and the production solver.

#include "impl/enginefacade.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

// The mean X, Y and Z of every pixel of a finished render, read from the solver's
// accumulation before tone mapping.
struct XyzImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<std::array<double, 3>> pixels;

    double y(uint32_t i) const { return pixels[i][1]; }
};

// Renders, at quality level 10 on two threads, a sphere of radius 1 five units in front of
// the camera of the facade tests, with the material node "m" that materialText defines
// (further nodes may follow), under the white colour dome of the test scene, whose horizon
// takes the given colour.
XyzImage renderSphere(const std::string &materialText, const Rgbad &horizon = Rgbad{1, 1, 1, 1})
{
    const qx::test::ScratchDir output;
    Scene scene = readTestScene();
    const std::string text = "# vantu scene\n"
                             "xform sphereXform:\n"
                             "  .steps[0].xform = mat4(1 0 0 0 0 1 0 0 0 0 1 0 0 0 10 1);\n"
                             "  .material = m;\n"
                             "  .children[*] = ball;\n"
                             "sphere ball:\n"
                             "  .radius = 1;\n" +
                             materialText;
    EXPECT_TRUE(scene->parse(String(text.c_str())));
    EXPECT_TRUE(scene->findNode(String("dome"))->input(String("horizon"))->setRgba(horizon));
    EXPECT_TRUE(scene->findNode(String("sphereXform"))->parentTo(scene->world(true)));
    INode *settings = scene->settings(true);
    EXPECT_TRUE(settings->input(String("outputDir"))->setString(String(output.dir().c_str())));
    EXPECT_TRUE(settings->input(String("outputName"))->setString(String("ball")));
    EXPECT_TRUE(settings->input(String("threads"))->set(2ll));
    INode *beauty = scene->findNode(String("beauty"));
    EXPECT_TRUE(beauty->input(String("stopAt"))->setString(String("level")));
    EXPECT_TRUE(beauty->input(String("targetLevel"))->set(10ull));

    RecordingEngineObserver observer;
    Engine engine;
    renderUntilBeautyStops(engine, observer, scene);
    EXPECT_EQ(observer.count("stopped:beauty"), 1u);
    for (const std::string &event : observer.events())
        EXPECT_NE(event.rfind("error:", 0), 0u) << event;

    XyzImage image;
    const qx::vantu::Solver *solver = engine.engine()->vantu()->solvers()[0];
    const auto &sums = solver->vsi.buffers.newProduction.xyzSums;
    const auto &counts = solver->vsi.buffers.production.sampleCounts;
    image.width = counts.width;
    image.height = counts.height;
    image.pixels.resize(size_t(image.width) * image.height);
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint32_t i = y * image.width + x;
            const auto &sum = sums.data[y * sums.width + x];
            const double n = std::max(1u, counts.data[i]);
            image.pixels[i] = {sum.x / n, sum.y / n, sum.z / n};
        }
    engine.abort(true);
    return image;
}

// Where the sphere lies in the image: the pixels it covers wholly, in rings of increasing
// angle between the sphere's normal and the view (centre, middle, rim), and the pixels that
// see only the dome. Found once from a black sphere.
struct Footprint {
    static constexpr int Rings = 3;
    std::vector<uint32_t> rings[Rings];
    std::vector<uint32_t> dome;
};

const Footprint &footprint()
{
    static const Footprint found = [] {
        Footprint f;
        const XyzImage black = renderSphere("lambert m:\n  .reflectance = rgba(0 0 0 1);\n");
        double brightest = 0.0;
        for (uint32_t i = 0; i < black.pixels.size(); ++i)
            brightest = std::max(brightest, black.y(i));
        std::vector<uint32_t> covered;
        double cx = 0.0, cy = 0.0;
        for (uint32_t i = 0; i < black.pixels.size(); ++i) {
            if (black.y(i) == 0.0) {
                covered.push_back(i);
                cx += i % black.width;
                cy += i / black.width;
            } else if (black.y(i) >= 0.999 * brightest) {
                f.dome.push_back(i);
            }
        }
        if (covered.empty())
            return f;
        cx /= double(covered.size());
        cy /= double(covered.size());
        const double radius = std::sqrt(double(covered.size()) / 3.14159265358979);
        for (uint32_t i : covered) {
            const double dx = i % black.width - cx, dy = i / black.width - cy;
            const double r = std::sqrt(dx * dx + dy * dy) / radius;
            f.rings[r < 0.5 ? 0 : r < 0.8 ? 1 : 2].push_back(i);
        }
        return f;
    }();
    return found;
}

// The mean of Y over the pixels and the standard error of that mean, from the spread of the
// pixels (which also holds the true variation across the ring, so it errs on the wide side).
struct Estimate {
    double mean = 0.0;
    double error = 0.0;
};

Estimate meanY(const XyzImage &image, const std::vector<uint32_t> &pixels)
{
    double sum = 0.0, squares = 0.0;
    for (uint32_t i : pixels) {
        sum += image.y(i);
        squares += image.y(i) * image.y(i);
    }
    const double n = double(pixels.size());
    const double mean = sum / n;
    return {mean, std::sqrt(std::max(0.0, squares / n - mean * mean) / n)};
}

void expectFootprint(const Footprint &f)
{
    for (const std::vector<uint32_t> &ring : f.rings)
        ASSERT_GE(ring.size(), 20u);
    ASSERT_GE(f.dome.size(), 100u);
}

// A white furnace: under a uniform white dome no passive material returns more light than
// the dome sends, at any angle; materials that absorb nothing return all of it.
TEST(SmartMaterialRenderTest, PresetsInAWhiteFurnaceNeverGainEnergy)
{
    const Footprint &f = footprint();
    expectFootprint(f);
    if (HasFatalFailure())
        return;
    struct Case {
        const char *material;
        // Whether the material absorbs nothing, so that it returns the dome's value.
        bool conserves;
    };
    // Each preset at its defaults (their colours absorb), then with white colours and parts
    // that absorb nothing.
    const Case cases[] = {
        {"ceramic m;\n", false},
        {"plastic m;\n", false},
        {"glass m;\n", false},
        {"water m;\n", true},
        {"metal m;\n", false},
        {"urethane m;\n", false},
        {"polypropylene m;\n", false},
        {"principled m;\n", false},
        {"uber m;\n", false},
        {"pbr m;\n", false},
        {"ceramic m:\n  .color = rgba(1 1 1 1);\n", true},
        {"plastic m:\n  .color = rgba(1 1 1 1);\n", true},
        {"glass m:\n  .color = rgba(1 1 1 1);\n", true},
        {"metal m:\n  .type = \"custom\";\n  .color = rgba(1 1 1 1);\n", true},
        {"urethane m:\n  .color = rgba(1 1 1 1);\n", true},
        {"urethane m:\n  .color = rgba(1 1 1 1);\n  .translucence = 1;\n", true},
        {"polypropylene m:\n  .color = rgba(1 1 1 1);\n", true},
        {"polypropylene m:\n  .color = rgba(1 1 1 1);\n  .transparency = 1;\n", true},
        {"principled m:\n  .base.color = rgba(1 1 1 1);\n", true},
        {"principled m:\n  .base.color = rgba(1 1 1 1);\n  .base.metallic = 1;\n", true},
        {"principled m:\n  .transmission.weight = 1;\n", true},
        {"uber m:\n  .base.color = rgba(1 1 1 1);\n", true},
        {"uber m:\n  .transmission.weight = 1;\n  .specular.weight = 0;\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.material);
        const XyzImage image = renderSphere(c.material);
        const Estimate dome = meanY(image, f.dome);
        ASSERT_GT(dome.mean, 0.0);
        for (int ring = 0; ring < Footprint::Rings; ++ring) {
            SCOPED_TRACE("ring " + std::to_string(ring));
            const Estimate sphere = meanY(image, f.rings[ring]);
            EXPECT_GT(sphere.mean, 0.0);
            // Single-precision sums allow a relative 1e-4 beyond the noise.
            EXPECT_LE(sphere.mean, dome.mean * (1.0 + 1e-4) + 4.0 * sphere.error)
                << sphere.mean / dome.mean;
            // Rough microfacet interfaces keep their energy only approximately.
            if (c.conserves) {
                EXPECT_GE(sphere.mean, 0.98 * dome.mean - 4.0 * sphere.error)
                    << sphere.mean / dome.mean;
            }
        }
    }
}

// A principled material that is wholly metallic and smooth, without its coat, shows the
// reflections of the conductor that its base colour names: the same colour at every angle,
// under a dome whose colour changes from the horizon to the zenith.
TEST(SmartMaterialRenderTest, SmoothMetallicPrincipledReflectsLikeItsConductor)
{
    const Footprint &f = footprint();
    expectFootprint(f);
    if (HasFatalFailure())
        return;
    const Rgbad horizon{0.1, 0.2, 0.4, 1};
    const std::string metallic = "principled m:\n"
                                 "  .base.metallic = 1;\n"
                                 "  .base.metallicRoughness = 0;\n"
                                 "  .specular.weight = 0;\n";
    struct Case {
        const char *label;
        std::string principled, conductor;
    };
    const Case cases[] = {
        {"gold from a complex index",
         metallic + "  .base.color |= gold.outColor;\ncomplexIor gold:\n  .type = \"gold\";\n",
         "conductor m:\n  .roughness = 0;\n  .reflectance |= gold.outColor;\n"
         "complexIor gold:\n  .type = \"gold\";\n"},
        {"copper as the metal preset",
         metallic + "  .base.color |= copper.outColor;\n"
                    "complexIor copper:\n  .type = \"copper\";\n",
         "metal m:\n  .type = \"copper\";\n  .roughness = 0;\n"},
        {"a colour", metallic + "  .base.color = rgba(0.9 0.5 0.2 1);\n",
         "conductor m:\n  .roughness = 0;\n  .reflectance = rgba(0.9 0.5 0.2 1);\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const XyzImage principled = renderSphere(c.principled, horizon);
        const XyzImage conductor = renderSphere(c.conductor, horizon);
        for (int ring = 0; ring < Footprint::Rings; ++ring) {
            SCOPED_TRACE("ring " + std::to_string(ring));
            for (int channel = 0; channel < 3; ++channel) {
                SCOPED_TRACE("channel " + std::to_string(channel));
                double a = 0.0, b = 0.0, difference = 0.0, squares = 0.0;
                for (uint32_t i : f.rings[ring]) {
                    const double d = principled.pixels[i][channel] - conductor.pixels[i][channel];
                    a += principled.pixels[i][channel];
                    b += conductor.pixels[i][channel];
                    difference += d;
                    squares += d * d;
                }
                const double n = double(f.rings[ring].size());
                const double mean = difference / n;
                const double error = std::sqrt(std::max(0.0, squares / n - mean * mean) / n);
                EXPECT_GT(b, 0.0);
                EXPECT_NEAR(a / n, b / n, 0.005 * b / n + 4.0 * error);
            }
        }
    }
}

} // namespace
} // namespace qx::vantu_sdk::test

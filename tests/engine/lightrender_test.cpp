// Lights whose colour comes from a spectrum, rendered through the whole chain: scene text, the
// engine facade (the engine's copy of the scene is updated, its lights listed and prepared)
// and each solver of the beauty pass.

#include "impl/enginefacade.h"
#include "renderer/solvers/interactive.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

// Y of every pixel of a finished render, per sample, read from the solver's accumulation
// before tone mapping.
std::vector<double> renderY(const std::string &lightText, const char *engineMode)
{
    const qx::test::ScratchDir output;
    Scene scene = readTestScene();
    // A grey floor 3 units in front of the test scene's camera, facing it, lit by the light
    // 1 unit in front of the floor.
    const std::string text = "# vantu scene\n"
                             "xform floorXform:\n"
                             "  .steps[0].xform = mat4(1 0 0 0 0 -1 0 0 0 0 -1 0 0 0 8 1);\n"
                             "  .material = grey;\n"
                             "  .children[*] = floor;\n"
                             "plane floor:\n"
                             "  .sizeX = 12;\n"
                             "  .sizeY = 12;\n"
                             "lambert grey:\n"
                             "  .reflectance = rgba(0.5 0.5 0.5 1);\n"
                             "beautyPassDev2 dev:\n"
                             "  .stopAt = \"level\";\n"
                             "  .targetLevel = 6u;\n" +
                             lightText;
    EXPECT_TRUE(scene->parse(String(text.c_str())));
    INode *world = scene->world(true);
    EXPECT_TRUE(scene->findNode(String("floorXform"))->parentTo(world));
    EXPECT_TRUE(scene->findNode(String("lightXform"))->parentTo(world));
    EXPECT_TRUE(
        scene->findNode(String("dome"))->input(String("horizon"))->setRgba(Rgbad{0, 0, 0, 1}));
    EXPECT_TRUE(
        scene->findNode(String("dome"))->input(String("zenith"))->setRgba(Rgbad{0, 0, 0, 1}));
    INode *settings = scene->settings(true);
    EXPECT_TRUE(settings->input(String("outputDir"))->setString(String(output.dir().c_str())));
    EXPECT_TRUE(settings->input(String("outputName"))->setString(String("floor")));
    EXPECT_TRUE(settings->input(String("threads"))->set(2ll));
    INode *pass = scene->findNode(String("dev"));
    EXPECT_TRUE(pass->input(String("engineMode"))->setString(String(engineMode)));
    EXPECT_TRUE(settings->input(String("beautyPass"))->setNode(pass));

    RecordingEngineObserver observer;
    Engine engine;
    renderUntilBeautyStops(engine, observer, scene, "dev");
    EXPECT_EQ(observer.count("stopped:dev"), 1u);
    for (const std::string &event : observer.events())
        EXPECT_NE(event.rfind("error:", 0), 0u) << event;

    std::vector<double> y;
    const qx::vantu::Solver *solver = engine.engine()->vantu()->solvers()[0];
    if (const auto *vived = dynamic_cast<const qx::vantu::Vived *>(solver)) {
        const auto &sums = vived->vsi.buffers.accum1x1;
        const double n = std::max(1u, vived->iterations.load());
        for (uint32_t row = 1; row + 1 < sums.height; ++row)
            for (uint32_t column = 1; column + 1 < sums.width; ++column)
                y.push_back(sums.at(column, row).y / n);
    } else {
        const auto &sums = solver->vsi.buffers.newProduction.xyzSums;
        const auto &counts = solver->vsi.buffers.production.sampleCounts;
        for (uint32_t row = 0; row < counts.height; ++row)
            for (uint32_t column = 0; column < counts.width; ++column)
                y.push_back(sums.at(column, row).y / double(std::max(1u, counts.at(column, row))));
    }
    engine.abort(true);
    return y;
}

double mean(const std::vector<double> &values)
{
    double sum = 0.0;
    for (double v : values)
        sum += v;
    return sum / double(values.size());
}

size_t blackPixels(const std::vector<double> &values)
{
    return size_t(std::count(values.begin(), values.end(), 0.0));
}

// A light fed by a flat spd or a 6500 K temperature node is a light source like a white one:
// scaled to the white's luminance, it renders the same image with the same noise in the
// production solver's modes, the interactive solver and photon mapping. Left out of light
// sampling, a panel leaves much of the floor black at this budget and a point light is never
// found at all.
TEST(LightRenderTest, LightsFedBySpectraRenderLikeWhiteOnes)
{
    const std::string spd = "spd source:\n  .type = \"data\";\n  .data = \"380 1\n725 1\";\n";
    const std::string temperature = "temperature source:\n  .value = 6500;\n";
    // A small panel facing the floor, and a point light, each 1 unit in front of the floor.
    const std::string panel = "xform lightXform:\n"
                              "  .steps[0].xform = mat4(1 0 0 0 0 1 0 0 0 0 1 0 0 0 7 1);\n"
                              "  .material = lamp;\n"
                              "  .children[*] = panel;\n"
                              "plane panel:\n  .sizeX = 0.3;\n  .sizeY = 0.3;\n"
                              "emitter lamp:\n  .unit = \"luminance\";\n  .energy = 20000;\n";
    const std::string point = "xform lightXform:\n"
                              "  .steps[0].xform = mat4(1 0 0 0 0 1 0 0 0 0 1 0 0 0 7 1);\n"
                              "  .children[*] = lamp;\n"
                              "pointLight lamp:\n  .intensity = 200000;\n";
    struct Case {
        std::string light;
        std::string fed; // the same light with its colour fed by a spectrum
    };
    const Case cases[] = {
        {panel, panel + "  .color |= source.outColor;\n" + spd},
        {panel, panel + "  .color |= source.outColor;\n" + temperature},
        {point, point + "  .color |= source.outColor;\n" + temperature},
        {point, point + "  .color |= source.outColor;\n" + spd},
    };
    for (const char *mode : {"ptmis", "bpt", "ipr", "ppm"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(mode) + "\n" + c.fed);
            const std::vector<double> white = renderY(c.light, mode);
            const std::vector<double> fed = renderY(c.fed, mode);
            ASSERT_EQ(white.size(), fed.size());
            ASSERT_GT(mean(white), 0.0);
            // The spectrum takes the white's luminance through the Gaussian fit of the
            // luminous efficiency, which the colour-matching functions of the image follow
            // to about 1 %.
            EXPECT_NEAR(mean(fed) / mean(white), 1.0, 0.03);
            EXPECT_LE(blackPixels(fed), blackPixels(white) + white.size() / 100)
                << blackPixels(fed) << " black pixels against " << blackPixels(white);
        }
    }
}

} // namespace
} // namespace qx::vantu_sdk::test

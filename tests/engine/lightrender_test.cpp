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

// Renders the scene text added to the test scene, the named xforms put under the world and the
// dome made black, by the "dev" pass in the engine mode on two threads into a scratch folder
// (through the camera named, or the test scene's); read(solver) takes what is compared from the
// finished render.
template <class Read>
auto renderDev(const std::string &text, std::initializer_list<const char *> xforms,
               const char *engineMode, const char *camera, Read &&read)
{
    const qx::test::ScratchDir output;
    Scene scene = readTestScene();
    EXPECT_TRUE(scene->parse(String(text.c_str())));
    INode *world = scene->world(true);
    for (const char *name : xforms)
        EXPECT_TRUE(scene->findNode(String(name))->parentTo(world)) << name;
    for (const char *side : {"horizon", "zenith"})
        EXPECT_TRUE(
            scene->findNode(String("dome"))->input(String(side))->setRgba(Rgbad{0, 0, 0, 1}));
    INode *settings = scene->settings(true);
    EXPECT_TRUE(settings->input(String("outputDir"))->setString(String(output.dir().c_str())));
    EXPECT_TRUE(settings->input(String("outputName"))->setString(String("render")));
    EXPECT_TRUE(settings->input(String("threads"))->set(2ll));
    if (camera) {
        EXPECT_TRUE(settings->input(String("camera"))->setNode(scene->findNode(String(camera))));
    }
    INode *pass = scene->findNode(String("dev"));
    EXPECT_TRUE(pass->input(String("engineMode"))->setString(String(engineMode)));
    EXPECT_TRUE(settings->input(String("beautyPass"))->setNode(pass));

    RecordingEngineObserver observer;
    Engine engine;
    renderUntilBeautyStops(engine, observer, scene, "dev");
    EXPECT_EQ(observer.count("stopped:dev"), 1u);
    for (const std::string &event : observer.events())
        EXPECT_NE(event.rfind("error:", 0), 0u) << event;
    auto result = read(*engine.engine()->vantu()->solvers()[0]);
    engine.abort(true);
    return result;
}

// Y of every pixel of a finished render, per sample, read from the solver's accumulation
// before tone mapping.
std::vector<double> renderY(const std::string &lightText, const char *engineMode)
{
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
    return renderDev(text, {"floorXform", "lightXform"}, engineMode, nullptr,
                     [](const qx::vantu::Solver &solver) {
                         std::vector<double> y;
                         if (const auto *vived = dynamic_cast<const qx::vantu::Vived *>(&solver)) {
                             const auto &sums = vived->vsi.buffers.accum1x1;
                             const double n = std::max(1u, vived->iterations.load());
                             for (uint32_t row = 1; row + 1 < sums.height; ++row)
                                 for (uint32_t column = 1; column + 1 < sums.width; ++column)
                                     y.push_back(sums.at(column, row).y / n);
                             return y;
                         }
                         const auto &sums = solver.vsi.buffers.newProduction.xyzSums;
                         const auto &counts = solver.vsi.buffers.production.sampleCounts;
                         for (uint32_t row = 0; row < counts.height; ++row)
                             for (uint32_t column = 0; column < counts.width; ++column)
                                 y.push_back(sums.at(column, row).y /
                                             double(std::max(1u, counts.at(column, row))));
                         return y;
                     });
}

double mean(const std::vector<double> &values)
{
    double sum = 0.0;
    for (double v : values)
        sum += v;
    return sum / double(values.size());
}

// The standard error of mean(a) - mean(b) for two renders of one image: from the differences
// of their means over 64 runs of consecutive pixels, in which the image's own structure cancels
// (neighbouring pixels share samples, photons and light paths, so single pixels understate it).
double differenceError(const std::vector<double> &a, const std::vector<double> &b)
{
    constexpr size_t blocks = 64;
    const size_t size = std::min(a.size(), b.size()) / blocks;
    std::vector<double> differences;
    for (size_t k = 0; k < blocks; ++k) {
        double sum = 0.0;
        for (size_t i = k * size; i < (k + 1) * size; ++i)
            sum += a[i] - b[i];
        differences.push_back(sum / double(size));
    }
    const double m = mean(differences);
    double squares = 0.0;
    for (double d : differences)
        squares += (d - m) * (d - m);
    return std::sqrt(squares / double(blocks - 1) / double(blocks));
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
            // to about 1 %, and each mode traces the same few wavelength sets for both
            // (about 1 % more); beyond that the two renders differ by their noise.
            const double ratio = mean(fed) / mean(white);
            const double relativeError = differenceError(fed, white) / mean(white);
            EXPECT_NEAR(ratio, 1.0, 0.02 + 4.0 * relativeError)
                << "relative standard error " << relativeError;
            EXPECT_LE(blackPixels(fed), blackPixels(white) + white.size() / 100)
                << blackPixels(fed) << " black pixels against " << blackPixels(white);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Photon mapping against path tracing, for every kind of emitter and unit

// A box of side 1 (floor at z = 0) open at the front, grey walls and a red one on the left,
// seen by a pinhole camera at manual exposure (ISO 100, 1 s) from inside its opening; the light
// hangs under the ceiling from lightXform at (0, 0.1, 0.9). Camera paths of photon mapping
// take no roulette: in a closed box every one would run to the largest depth.
const char *const s_openBox = R"(# vantu scene
xform boxCameraXform:
  .steps[0].xform = mat4(1 0 0 0 0 0 -1 0 0 1 0 0 0 -0.49 0.5 1);
  .children[*] = boxCamera;
camera boxCamera:
  .lens = boxLens;
  .sensor = boxSensor;
  .resolution = vec2(32, 32);
  .exposureMode = "manual";
  .shutter = 1;
  .pinhole = true;
thinLens boxLens:
  .steps[0].focalLen = 12;
sensor boxSensor:
  .size = vec2(24, 24);
  .iso = 100;
lambert boxGrey:
  .reflectance = rgba(0.6 0.6 0.6 1);
lambert boxRed:
  .reflectance = rgba(0.63 0.065 0.05 1);
xform boxWalls:
  .material = boxGrey;
  .children[*] = boxFloor;
  .children[*] = boxCeiling;
  .children[*] = boxBack;
  .children[*] = boxRight;
  .children[*] = boxLeft;
xform boxFloor:
  .children[*] = boxWall;
xform boxCeiling:
  .steps[0].xform = mat4(1 0 0 0 0 -1 0 0 0 0 -1 0 0 0 1 1);
  .children[*] = boxWall;
xform boxBack:
  .steps[0].xform = mat4(1 0 0 0 0 0 1 0 0 -1 0 0 0 0.5 0.5 1);
  .children[*] = boxWall;
xform boxRight:
  .steps[0].xform = mat4(0 -1 0 0 0 0 1 0 -1 0 0 0 0.5 0 0.5 1);
  .children[*] = boxWall;
xform boxLeft:
  .material = boxRed;
  .steps[0].xform = mat4(0 1 0 0 0 0 1 0 1 0 0 0 -0.5 0 0.5 1);
  .children[*] = boxWall;
plane boxWall:
  .sizeX = 1;
  .sizeY = 1;
beautyPassDev2 dev:
  .stopAt = "level";
)";

// X + Y + Z per sample over square tiles of a render, read from the solver's accumulation
// before tone mapping: light-tracing splats land in pixels whatever their sample counts, so a
// tile's sums are divided by its samples, not averaged per pixel.
std::vector<double> tileMeans(const qx::vantu::Solver &solver, uint32_t tile)
{
    const auto &sums = solver.vsi.buffers.newProduction.xyzSums;
    const auto &counts = solver.vsi.buffers.production.sampleCounts;
    std::vector<double> means;
    for (uint32_t y0 = 0; y0 + tile <= counts.height; y0 += tile)
        for (uint32_t x0 = 0; x0 + tile <= counts.width; x0 += tile) {
            double sum = 0.0, samples = 0.0;
            for (uint32_t y = y0; y < y0 + tile; ++y)
                for (uint32_t x = x0; x < x0 + tile; ++x) {
                    const auto &v = sums.at(x, y);
                    sum += double(v.x) + v.y + v.z;
                    samples += counts.at(x, y);
                }
            means.push_back(samples > 0.0 ? sum / samples : 0.0);
        }
    return means;
}

// The open box with the light, rendered by the engine mode to the level: its tile means.
std::vector<double> renderOpenBox(const std::string &light, const char *engineMode, uint32_t level)
{
    const std::string text =
        s_openBox + ("  .targetLevel = " + std::to_string(level) + "u;\n") + light;
    return renderDev(text, {"boxCameraXform", "boxWalls", "lightXform"}, engineMode, "boxCamera",
                     [](const qx::vantu::Solver &solver) { return tileMeans(solver, 4); });
}

// Photon mapping sees the box as path tracing with multiple importance sampling does, whatever
// lights it: an emitter material on a mesh in each unit and on each analytic shape, an area, a
// point and a spot light. Both render the same 64 tiles; the region's mean difference is
// compared with the standard error of the tiles' differences (the spread of the tiles' own
// levels cancels). Merging within a radius biases the estimate where the disc reaches past a
// wall at the box's edges and corners: one per cent of the mean is allowed for that bias. The
// photons of an emitter of the "source" unit, whose radiance does not follow the exposure, were
// once hundreds of times too bright here.
TEST(LightRenderTest, PhotonMappingAgreesWithPathTracingForEveryEmitter)
{
    // The light under the ceiling, facing down: xform lightXform holds the light.
    const auto withMaterial = [](const std::string &unit, double energy, const std::string &shape) {
        return "xform lightXform:\n"
               "  .steps[0].xform = mat4(1 0 0 0 0 -1 0 0 0 0 -1 0 0 0.1 0.9 1);\n"
               "  .material = lamp;\n"
               "  .children[*] = shape;\n"
               "emitter lamp:\n"
               "  .color = rgba(1 0.5218 0.1333 1);\n"
               "  .unit = \"" +
               unit + "\";\n  .energy = " + std::to_string(energy) + ";\n" + shape;
    };
    // A quad of two triangles, 0.2 x 0.16, facing down from the light's frame (its local +z
    // points down).
    const std::string mesh = "mesh shape:\n"
                             "  .steps[0].points = pos3f[4]{-0.1 -0.08 0 0.1 -0.08 0 "
                             "0.1 0.08 0 -0.1 0.08 0};\n"
                             "  .triangles = vec3u[2]{0 1 2 0 2 3};\n";
    const std::string sphere = "sphere shape:\n  .radius = 0.06;\n";
    const std::string disk = "disk shape:\n  .radius = 0.08;\n";
    const std::string cylinder = "cylinder shape:\n  .radius = 0.04;\n  .height = 0.1;\n";
    const std::string plane = "plane shape:\n  .sizeX = 0.2;\n  .sizeY = 0.16;\n";
    const std::string box = "box shape:\n  .sizeX = 0.1;\n  .sizeY = 0.1;\n  .sizeZ = 0.1;\n";
    const auto light = [](const std::string &type, const std::string &inputs) {
        return "xform lightXform:\n"
               "  .steps[0].xform = mat4(1 0 0 0 0 -1 0 0 0 0 -1 0 0 0.1 0.9 1);\n"
               "  .children[*] = shape;\n" +
               type + " shape:\n  .color = rgba(1 0.5218 0.1333 1);\n" + inputs;
    };
    struct Case {
        const char *what;
        std::string light;
    };
    const Case cases[] = {
        {"mesh, source", withMaterial("source", 20.79, mesh)},
        {"mesh, watts", withMaterial("watts", 5.0, mesh)},
        {"mesh, lumen", withMaterial("lumen", 1000.0, mesh)},
        {"mesh, lux", withMaterial("lux", 30000.0, mesh)},
        {"mesh, candela", withMaterial("candela", 300.0, mesh)},
        {"mesh, luminance", withMaterial("luminance", 10000.0, mesh)},
        {"mesh, exitance", withMaterial("exitance", 150.0, mesh)},
        {"mesh, intensity", withMaterial("intensity", 1.5, mesh)},
        {"mesh, radiance", withMaterial("radiance", 50.0, mesh)},
        {"sphere, source", withMaterial("source", 20.79, sphere)},
        {"disk, source", withMaterial("source", 20.79, disk)},
        {"cylinder, source", withMaterial("source", 20.79, cylinder)},
        {"plane, source", withMaterial("source", 20.79, plane)},
        {"box, source", withMaterial("source", 20.79, box)},
        {"sphere, watts", withMaterial("watts", 5.0, sphere)},
        {"box, lumen", withMaterial("lumen", 1000.0, box)},
        {"area light",
         light("areaLight", "  .sizeX = 0.2;\n  .sizeY = 0.16;\n  .intensity = 300;\n")},
        {"point light", light("pointLight", "  .intensity = 2000;\n")},
        {"spot light", light("spotLight", "  .intensity = 2000;\n  .aperture = 120;\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> pt = renderOpenBox(c.light, "ptmis", 10);
        const std::vector<double> pm = renderOpenBox(c.light, "ppm", 10);
        ASSERT_EQ(pt.size(), pm.size());
        ASSERT_GE(pt.size(), 16u);
        const size_t n = pt.size();
        double reference = 0.0, difference = 0.0;
        for (size_t i = 0; i < n; ++i) {
            reference += pt[i] / double(n);
            difference += (pm[i] - pt[i]) / double(n);
        }
        double spread = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double d = pm[i] - pt[i] - difference;
            spread += d * d / double(n - 1);
        }
        const double error = std::sqrt(spread / double(n));
        EXPECT_GT(reference, 0.0);
        EXPECT_LE(std::fabs(difference), 4.0 * error + 0.01 * reference)
            << "path tracing " << reference << ", photon mapping " << reference + difference
            << " (ratio " << (reference + difference) / reference << "), standard error " << error;
    }
}

} // namespace
} // namespace qx::vantu_sdk::test

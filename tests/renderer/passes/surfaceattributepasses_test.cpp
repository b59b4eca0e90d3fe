#include "renderer/passes/surfaceattributepasses.h"

#include "passscene.h"
#include "renderer/core/colorconversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace qx::vantu::test {
namespace {

using MakePass = std::function<std::unique_ptr<Pass>(vantu_sdk::Node)>;

template <class T> MakePass maker()
{
    return [](vantu_sdk::Node node) { return std::make_unique<T>(std::move(node)); };
}

// A Lambert material that has no albedo to give.
class NoAlbedoLambert : public MaterialLambert {
public:
    bool onAlbedo(SpecF &, const MaterialContext &) const override { return false; }
};

enum class View { Plane, Sky, NoCamera };

// Every pixel sees the same point: a grey plane at distance 3, the sky, or nothing at all (the
// camera refuses every sample). The plane's material and instance carry known ID colours.
struct SurfaceScene {
    explicit SurfaceScene(View view, const Material *material = nullptr)
    {
        s.aimCamera({0, 0, 5}, {0, 0, -1}, 3, 2, view == View::NoCamera ? 0.0 : 1.0);
        if (view != View::Sky) {
            MaterialLambert &grey = s.lambert(0.3f);
            grey.idColor = Rgb{1.0f, 0.5f, 0.0f};
            plane = s.quad(material ? *material : grey, {0, 0, 2}, {1, 0, 0}, {0, 0, 1}, 4.0f);
            plane->passColour[0] = 0.1f;
            plane->passColour[1] = 0.7f;
            plane->passColour[2] = 0.3f;
        }
        s.build();
    }

    PassScene s;
    Instance *plane = nullptr;
};

TEST(SurfaceAttributePassesTest, EachPassShowsItsAttributeOfTheFirstSurface)
{
    struct Case {
        const char *type;
        MakePass make;
        float3 plane;
        float3 sky;
        float3 noCamera;
    };
    const float3 black{}, white{1, 1, 1};
    const Case cases[] = {
        // A grey surface is grey in the albedo. Rays that leave the scene count in the
        // albedo's weight without colour.
        {"albedoPass", maker<AlbedoPass>(), {0.3f, 0.3f, 0.3f}, black, white},
        {"alphaPass", maker<AlphaPass>(), white, black, black},
        {"falsePass", maker<FalsePass>(), black, white, black},
        {"materialPass", maker<MaterialPass>(), {1.0f, 0.5f, 0.0f}, black, black},
        {"objectPass", maker<ObjectPass>(), {0.1f, 0.7f, 0.3f}, black, black},
        {"idPass", maker<IdPass>(), black, black, black},
    };
    for (const Case &c : cases) {
        for (View view : {View::Plane, View::Sky, View::NoCamera}) {
            const float3 expected =
                view == View::Plane ? c.plane : (view == View::Sky ? c.sky : c.noCamera);
            SCOPED_TRACE(std::string(c.type) + " view " + std::to_string(int(view)));
            SurfaceScene scene(view);
            std::unique_ptr<Pass> pass = c.make(scene.s.bindPass(c.type, "attribute"));
            scene.s.run(*pass);
            for (uint32_t y = 0; y < 2; ++y)
                for (uint32_t x = 0; x < 3; ++x)
                    expectColour(PassScene::pixel(*pass, x, y), expected, 1e-6f,
                                 std::to_string(x) + "," + std::to_string(y));
        }
    }
}

TEST(SurfaceAttributePassesTest, TheIdPassKeepsTheNearestInstanceAndItsDistance)
{
    for (View view : {View::Plane, View::Sky}) {
        SCOPED_TRACE(int(view));
        SurfaceScene scene(view);
        IdPass pass(scene.s.bindPass("idPass", "id"));
        scene.s.run(pass);
        const IdPass::Record &record = pass.accumulator[4];
        if (view == View::Plane) {
            EXPECT_EQ(record.id, int32_t(scene.plane->index));
            EXPECT_NEAR(record.distance, 3.0, 1e-9);
        } else {
            EXPECT_EQ(record.id, -1);
            EXPECT_EQ(record.distance, DBL_MAX);
        }
    }
}

TEST(SurfaceAttributePassesTest, AnAlbedoTheMaterialCannotGiveCountsAsWhite)
{
    NoAlbedoLambert material;
    material.initialize(Rgb{0.3f, 0.3f, 0.3f});
    material.onPrepare();
    SurfaceScene scene(View::Plane, &material);
    AlbedoPass pass(scene.s.bindPass("albedoPass", "albedo"));
    scene.s.run(pass);
    expectColour(PassScene::pixel(pass, 2, 1), {1, 1, 1}, 0.0f, "no albedo");
}

// The colour a reflectance shows under a white light once the traced wavelengths have swept
// the spectrum, as the beauty pass shows it relative to a white dome: the mean of its lit
// linear sRGB over many wavelength offsets relative to the mean of the white's.
float3 colourUnderWhite(const Rgb &reflectance)
{
    constexpr int offsets = 2000;
    ColorConversion conversion;
    double lit[3] = {}, white[3] = {};
    for (int j = 0; j < offsets; ++j) {
        conversion.updateWavelengths(float((j + 0.5) / offsets));
        SpecF albedo, emitted, seen;
        conversion.reflectanceToSpec(albedo, reflectance);
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
            const Rgb &row = conversion.emissionRows[i];
            emitted[i] = std::fmax(row.r + row.g + row.b, 0.0f);
            seen[i] = albedo[i] * emitted[i];
        }
        const float3 a = xyzToLinearSrgb(conversion.specToXyz(seen));
        const float3 b = xyzToLinearSrgb(conversion.specToXyz(emitted));
        lit[0] += a.x, lit[1] += a.y, lit[2] += a.z;
        white[0] += b.x, white[1] += b.y, white[2] += b.z;
    }
    return {float(lit[0] / white[0]), float(lit[1] / white[1]), float(lit[2] / white[2])};
}

// A coloured reflectance reads in the albedo pass as the beauty pass shows it under a white
// light, for sample counts that the wavelength sets share evenly or not; converted at one set
// of wavelengths, (0.8, 0.4, 0.2) read (0.767, 0.389, 0.209). Greys stay exact.
TEST(SurfaceAttributePassesTest, TheAlbedoOfAColourIsTheColourItShowsUnderWhiteLight)
{
    struct Case {
        Rgb reflectance;
        uint32_t samples;
    };
    const Case cases[] = {{{0.8f, 0.4f, 0.2f}, 32},  {{0.8f, 0.4f, 0.2f}, 100},
                          {{0.1f, 0.3f, 0.9f}, 64},  {{0.2f, 0.9f, 0.1f}, 32},
                          {{0.5f, 0.5f, 0.5f}, 100}, {{0.9f, 0.9f, 0.9f}, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.reflectance.r << ' ' << c.reflectance.g << ' '
                                        << c.reflectance.b << ", " << c.samples << " samples");
        // Wavelength updates reach the materials the render scene lists, and it owns them.
        auto *material = new MaterialLambert;
        material->initialize(c.reflectance);
        material->onPrepare();
        SurfaceScene scene(View::Plane, material);
        scene.s.scene.materials.add() = material;
        AlbedoPass pass(scene.s.bindPass("albedoPass", "albedo"));
        pass.numSamples = c.samples;
        scene.s.run(pass);
        const Rgb &r = c.reflectance;
        const bool grey = r.r == r.g && r.g == r.b;
        const float3 expected = grey ? float3{r.r, r.r, r.r} : colourUnderWhite(r);
        const float relative = grey ? 1e-5f : 0.005f;
        const float3 albedo = PassScene::pixel(pass, 1, 1);
        EXPECT_NEAR(albedo.x, expected.x, relative * expected.x) << "red";
        EXPECT_NEAR(albedo.y, expected.y, relative * expected.y) << "green";
        EXPECT_NEAR(albedo.z, expected.z, relative * expected.z) << "blue";
    }
}

// The albedo pass fills the whole frame; the other attribute passes leave the pixels outside
// the camera region black.
TEST(SurfaceAttributePassesTest, OnlyTheAlbedoPassSamplesOutsideTheCameraRegion)
{
    struct Case {
        const char *type;
        MakePass make;
        bool everywhere;
    };
    const Case cases[] = {{"albedoPass", maker<AlbedoPass>(), true},
                          {"alphaPass", maker<AlphaPass>(), false},
                          {"materialPass", maker<MaterialPass>(), false},
                          {"objectPass", maker<ObjectPass>(), false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        SurfaceScene scene(View::Plane);
        auto &camera = static_cast<AimedCamera &>(*scene.s.scene.camera);
        camera.sensor.regionStart = {2, 0};
        camera.sensor.regionSize = {1, 2};
        std::unique_ptr<Pass> pass = c.make(scene.s.bindPass(c.type, "attribute"));
        scene.s.run(*pass);
        const float3 inside = PassScene::pixel(*pass, 2, 1);
        EXPECT_GT(inside.x + inside.y + inside.z, 0.5f);
        expectColour(PassScene::pixel(*pass, 0, 1), c.everywhere ? inside : float3{}, 0.0f,
                     "outside");
    }
}

TEST(SurfaceAttributePassesTest, ParametersAndDeveloperNames)
{
    AlbedoPass albedo{vantu_sdk::Node()};
    FalsePass mask{vantu_sdk::Node()};
    struct Case {
        const char *name;
        const char *value;
        bool taken;
        uint32_t samples;
    };
    const Case cases[] = {{"numSamples", "64", true, 64},
                          {"numSamples", "abc", true, 0},
                          {"numSamples", " 12x", true, 12},
                          {"samples", "16", false, 12},
                          {"zMin", "1", false, 12}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        EXPECT_EQ(albedo.onParameter(SolverParameter(c.name, c.value)), c.taken);
        EXPECT_EQ(albedo.numSamples, c.samples);
        EXPECT_FALSE(mask.onParameter(SolverParameter(c.name, c.value)));
    }
    albedo.parameters.renderId = 12;
    EXPECT_EQ(text(albedo.onComputeDevRenderInfoString(true)), "_VantuId12_albedo");
    EXPECT_EQ(text(mask.onComputeDevRenderInfoString(false)), "");
}

TEST(SurfaceAttributePassesTest, AMaterialIdColourFallsBackToTheSceneColour)
{
    MaterialLambert material;
    material.passColour[0] = 0.2f;
    material.passColour[1] = 0.4f;
    material.passColour[2] = 0.6f;
    expectColour(materialIdColour(material), {0.2f, 0.4f, 0.6f}, 0.0f, "black id");
    material.idColor = Rgb{0.0f, 0.0f, 0.25f};
    expectColour(materialIdColour(material), {0.0f, 0.0f, 0.25f}, 0.0f, "own id");
}

} // namespace
} // namespace qx::vantu::test

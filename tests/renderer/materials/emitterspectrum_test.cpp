#include "renderer/materials/emitterspectrum.h"

#include "../scene/sampling.h"
#include "emitterscene.h"
#include "renderer/materials/emitterarea.h"
#include "renderer/materials/emittercone.h"
#include "renderer/materials/emitterdirectional.h"
#include "renderer/materials/emitterpoint.h"
#include "renderer/materials/materiallambert.h"
#include "renderer/scene/quadsurface.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace qx::vantu {
namespace {

using test::EmitterScene;

constexpr double pi = std::numbers::pi;

// Area lights fed by spectral nodes, and what a white Lambert plane under them reflects,
// summed over many choices of traced wavelengths.
class EmitterSpectrumTest : public ::testing::Test {
protected:
    EmitterSpectrumTest()
    {
        plane.initialize({1.0f, 1.0f, 1.0f});
        plane.onPrepare();
    }

    vantu_sdk::Node spd(const char *data)
    {
        const vantu_sdk::Node node = scene.create("spd");
        EmitterScene::set(node, "type", String("data"));
        EmitterScene::set(node, "data", String(data));
        return node;
    }
    vantu_sdk::Node temperature(double kelvin)
    {
        const vantu_sdk::Node node = scene.create("temperature");
        EmitterScene::set(node, "value", kelvin);
        return node;
    }
    // An emitter node whose colour is fed by source (a plain colour without one).
    vantu_sdk::Node light(const vantu_sdk::Node &source, const char *unit = "lumen",
                          double energy = 1000.0)
    {
        const vantu_sdk::Node node = scene.create("emitter");
        EmitterScene::set(node, "unit", String(unit));
        EmitterScene::set(node, "energy", energy);
        if (source) {
            const char *output = "outColor";
            EmitterScene::connect(node, "color", source, output);
        }
        return node;
    }
    std::unique_ptr<EmitterArea> prepared(const vantu_sdk::Node &node)
    {
        auto emitter = std::make_unique<EmitterArea>(node);
        emitter->initialize(node);
        emitter->prepareEmission();
        emitter->onPrepare();
        return emitter;
    }

    // The radiance the emitter sends straight up from a unit quad at the traced wavelengths.
    static SpecF emitted(const EmitterArea &emitter, const Instance &instance)
    {
        SpecF radiance;
        emitter.onTraceRadiance(radiance, test::sampleFacingUp(instance), {0, 0, 1}, nullptr);
        return radiance;
    }

    // CIE XYZ of what the white plane reflects towards the viewer under the light, over 64
    // choices of traced wavelengths; lanes calls back with every lane's wavelength and radiance.
    float3 rendered(EmitterArea &emitter,
                    const std::function<void(float, float)> &lanes = nullptr)
    {
        QuadSurface quad;
        const auto instance = test::placed(quad, Matrix4d());
        float3 sum;
        const int choices = 64;
        for (int j = 0; j < choices; ++j) {
            const ColorConversion conversion = test::conversionAt((j + 0.5f) / choices);
            emitter.onUpdateWavelengths(conversion);
            plane.onUpdateWavelengths(conversion);
            const SpecF radiance = emitted(emitter, *instance);
            SpecF reflected;
            for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
                EXPECT_TRUE(std::isfinite(radiance[i]));
                reflected[i] = plane.reflectance[i] / float(pi) * radiance[i];
                if (lanes)
                    lanes(conversion.wavelengths[i], radiance[i]);
            }
            const float3 xyz = conversion.specToXyz(reflected);
            sum.x += xyz.x / choices;
            sum.y += xyz.y / choices;
            sum.z += xyz.z / choices;
        }
        return sum;
    }

    EmitterScene scene;
    MaterialLambert plane;
};

TEST_F(EmitterSpectrumTest, NarrowSpectrumRendersOnlyItsBand)
{
    const auto emitter = prepared(light(spd("599 0\n600 1\n620 1\n621 0")));
    EXPECT_FALSE(emitter->onRadianceRequireChannelsUV());
    int inside = 0;
    const float3 xyz = rendered(*emitter, [&](float wavelength, float radiance) {
        // The table is resampled on the spectral grid, 345 / 255 nm apart.
        if (wavelength <= 599.0f - 1.36f || wavelength >= 621.0f + 1.36f) {
            EXPECT_EQ(radiance, 0.0f) << wavelength;
        } else if (wavelength > 600.5f && wavelength < 619.5f) {
            EXPECT_GT(radiance, 0.0f) << wavelength;
            ++inside;
        }
    });
    EXPECT_GT(inside, 0);
    const float3 rgb = xyzToLinearSrgb(xyz);
    EXPECT_GT(rgb.x, 0.0f);
    EXPECT_GT(rgb.x, 2.0f * std::max(rgb.y, 0.0f));
    EXPECT_GT(rgb.x, 2.0f * std::max(rgb.z, 0.0f));
}

// With unit "source" and energy 1 a flat spectrum emits its own values: an equal-energy grey.
TEST_F(EmitterSpectrumTest, FlatSourceSpectrumRendersGrey)
{
    const auto emitter = prepared(light(spd("380 1\n725 1"), "source", 1.0));
    EXPECT_FALSE(emitter->emitterFlags & EmitterFlag::SourceColor);
    const float3 xyz = rendered(*emitter, [](float, float radiance) {
        EXPECT_FLOAT_EQ(radiance, 1.0f);
    });
    EXPECT_NEAR(xyz.x / xyz.y, 1.0, 0.05);
    EXPECT_NEAR(xyz.z / xyz.y, 1.0, 0.05);
}

// A 6500 K black body is close to the white point, and scaled to the luminance of the white
// light of the same energy.
TEST_F(EmitterSpectrumTest, TemperatureRendersWhiteAtTheWhiteLuminance)
{
    const auto hot = prepared(light(temperature(6500.0)));
    const float3 xyz = rendered(*hot);
    const double sum = xyz.x + xyz.y + xyz.z;
    // D65 in the 10-degree observer: (0.3138, 0.3310).
    EXPECT_NEAR(xyz.x / sum, 0.3138, 0.01);
    EXPECT_NEAR(xyz.y / sum, 0.3310, 0.01);

    const auto white = prepared(light(vantu_sdk::Node()));
    EXPECT_NEAR(xyz.y, rendered(*white).y, 0.01 * xyz.y);

    // Warm light is red, hot light blue.
    const float3 warm = xyzToLinearSrgb(rendered(*prepared(light(temperature(2000.0)))));
    EXPECT_GT(warm.x, 2.0f * warm.z);
    const float3 cold = xyzToLinearSrgb(rendered(*prepared(light(temperature(15000.0)))));
    EXPECT_GT(cold.z, 1.2f * cold.x);
}

// A spectrum without visible light cannot be scaled to any luminance: it emits nothing, is
// left out of light selection and is reported once.
TEST_F(EmitterSpectrumTest, DarkSpectrumEmitsNothing)
{
    QuadSurface quad;
    const auto instance = test::placed(quad, Matrix4d());
    const vantu_sdk::Node node = light(spd("400 0\n600 0"));
    auto emitter = std::make_unique<EmitterArea>(node);
    emitter->initialize(node);
    qx::test::LogCapture log;
    emitter->prepareEmission();
    EXPECT_NE(log.lines().find("has no visible light"), std::string::npos) << log.lines();
    EXPECT_FALSE(emitter->canEmit(*instance));
    rendered(*emitter, [](float, float radiance) { EXPECT_EQ(radiance, 0.0f); });
}

// Lights take the same spectrum, each with its own scale.
TEST_F(EmitterSpectrumTest, LightsEmitTheSpectrumOfTheirColourNode)
{
    const ColorConversion conversion = test::conversionAt(0.25f);
    const auto expectProportional = [&](Emitter &emitter, const SpecF &radiance) {
        const SpecF reference = emitter.derivedSpectrum.at(conversion);
        ASSERT_TRUE(emitter.derivedSpectrum.bound());
        EXPECT_FALSE(emitter.onRadianceRequireChannelsUV());
        const float scale = radiance[3] / reference[3];
        EXPECT_GT(scale, 0.0f);
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
            EXPECT_NEAR(radiance[i], reference[i] * scale, 1e-5f * radiance[i]);
    };
    const vantu_sdk::Node source = temperature(3000.0);
    for (const char *type : {"pointLight", "spotLight", "directionalLight"}) {
        SCOPED_TRACE(type);
        const vantu_sdk::Node node = scene.create(type);
        EmitterScene::connect(node, "color", source, "outColor");
        std::unique_ptr<Emitter> emitter;
        if (std::string(type) == "pointLight") {
            auto point = std::make_unique<EmitterPoint>(node);
            point->initialize(node);
            emitter = std::move(point);
        } else if (std::string(type) == "spotLight") {
            auto cone = std::make_unique<EmitterCone>(node);
            cone->initialize(node);
            emitter = std::move(cone);
        } else {
            emitter = std::make_unique<EmitterDirectional>(node);
        }
        emitter->sceneRadius = 1.0;
        emitter->sceneDiagonal = 2.0;
        emitter->prepareEmission();
        emitter->onPrepare();
        emitter->onUpdateWavelengths(conversion);
        SpecF radiance;
        if (auto *point = dynamic_cast<EmitterPoint *>(emitter.get()))
            radiance = point->radiance;
        else if (auto *cone = dynamic_cast<EmitterCone *>(emitter.get()))
            radiance = cone->radiance;
        else
            radiance = static_cast<EmitterDirectional *>(emitter.get())->radiance;
        expectProportional(*emitter, radiance);
    }
}

// A texture keeps the colour path: evaluated per hit, UV channels required.
TEST_F(EmitterSpectrumTest, TexturedColourIsNoSpectrum)
{
    const vantu_sdk::Node node = light(scene.create("checker"));
    const auto emitter = prepared(node);
    EXPECT_FALSE(emitter->derivedSpectrum.bound());
    EXPECT_TRUE(emitter->onRadianceRequireChannelsUV());
}

} // namespace
} // namespace qx::vantu

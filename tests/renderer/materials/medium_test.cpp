#include "renderer/materials/medium.h"

#include "materialscene.h"
#include "renderer/cameras/nodevalues.h"
#include "renderer/core/colorconversion.h"
#include "walk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qx::vantu {
namespace {

using test::MaterialScene;

// A medium whose transmittance comes from a dielectric node and whose scattering colour and
// anisotropy come from a scattering node.
struct MediumNodes {
    MediumNodes()
    {
        dielectric = scene.create("dielectric", "dielectric");
        scattering = scene.create("scattering", "scattering");
        medium.transmittanceInput = vantu_sdk::Input(MaterialScene::input(dielectric, "transmittance"));
        medium.scatteringColorInput = vantu_sdk::Input(MaterialScene::input(scattering, "color"));
        medium.anisotropyInput = vantu_sdk::Input(MaterialScene::input(scattering, "anisotropy"));
    }

    MaterialScene scene;
    test::INode *dielectric;
    test::INode *scattering;
    Medium medium;
    ColorConversion conversion;
};

// The lanes in which a grey of that value converts to itself.
template <class F> void forGreyLanes(const ColorConversion &conversion, float grey, F check)
{
    SpecF lanes;
    conversion.reflectanceToSpec(lanes, Rgb{grey, grey, grey});
    int checked = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        if (std::fabs(lanes[i] - grey) < 1e-6f) {
            check(i);
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

TEST(Medium, ClearWhenWhiteWithoutScattering)
{
    MediumNodes nodes;
    nodes.medium.depth = 0.03f;
    MaterialScene::setRgba(nodes.dielectric, "transmittance", 1.0, 1.0, 1.0);
    nodes.medium.updateWavelengths(nodes.conversion, nullptr);
    EXPECT_EQ(nodes.medium.hasAttenuation, 0);
    EXPECT_EQ(nodes.medium.conversion, &nodes.conversion);

    // Above white is white after the clamp.
    MaterialScene::setRgba(nodes.dielectric, "transmittance", 3.0, 1.0, 2.0);
    nodes.medium.updateWavelengths(nodes.conversion, nullptr);
    EXPECT_EQ(nodes.medium.hasAttenuation, 0);

    // White with scattering still has coefficients: full transmittance is held below 1.
    nodes.medium.scatteringMode = Medium::Physical;
    nodes.medium.density = 20.0f;
    nodes.medium.updateWavelengths(nodes.conversion, nullptr);
    EXPECT_EQ(nodes.medium.hasAttenuation, 1);
    forGreyLanes(nodes.conversion, 1.0f, [&](uint32_t i) {
        EXPECT_NEAR(nodes.medium.scattering[i], 20.0f, 1e-5f);
        EXPECT_NEAR(nodes.medium.attenuation[i], 20.0 - std::log(0.999999f) / 0.03, 1e-4);
    });
}

TEST(Medium, AbsorptionFromTransmittanceAtDepth)
{
    MediumNodes nodes;
    nodes.medium.depth = 0.03f;
    MaterialScene::setRgba(nodes.dielectric, "transmittance", 0.5, 0.5, 0.5);
    nodes.medium.updateWavelengths(nodes.conversion, nullptr);
    EXPECT_EQ(nodes.medium.hasAttenuation, 1);
    forGreyLanes(nodes.conversion, 0.5f, [&](uint32_t i) {
        EXPECT_NEAR(nodes.medium.attenuation[i], std::log(2.0) / 0.03, 1e-3);
    });

    // No transmittance at all is opaque; so is any colour at no depth in the physical form.
    MaterialScene::setRgba(nodes.dielectric, "transmittance", 0.0, 0.0, 0.0);
    nodes.medium.updateWavelengths(nodes.conversion, nullptr);
    for (float lane : nodes.medium.attenuation.values)
        EXPECT_EQ(lane, 1e32f);
    MaterialScene::setRgba(nodes.dielectric, "transmittance", 0.5, 0.5, 0.5);
    nodes.medium.scatteringMode = Medium::Physical;
    nodes.medium.density = 5.0f;
    nodes.medium.depth = 0.0f;
    nodes.medium.updateWavelengths(nodes.conversion, nullptr);
    EXPECT_EQ(nodes.medium.hasAttenuation, 1);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(nodes.medium.attenuation[i], 1e32f);
        EXPECT_EQ(nodes.medium.scattering[i], 0.0f);
    }

    // Without depth and without scattering there is no medium.
    nodes.medium.scatteringMode = Medium::None;
    nodes.medium.updateWavelengths(nodes.conversion, nullptr);
    EXPECT_EQ(nodes.medium.hasAttenuation, 0);
}

// A grey fog has one extinction and one scattering coefficient in every lane, at any traced
// wavelengths: the solvers trace a medium whose lanes differ as a chromatic one, whose points
// take no light samples. (A white fog's lanes came out an ulp apart at most wavelength sets:
// its light was left to the hits on the light, and the renders were several times as noisy.)
TEST(Medium, AGreyFogIsTheSameInEveryLane)
{
    MediumNodes nodes;
    nodes.medium.depth = 100.0f;
    nodes.medium.scatteringMode = Medium::Physical;
    nodes.medium.density = 4.0f;
    MaterialScene::setRgba(nodes.scattering, "color", 1.0, 1.0, 1.0);
    for (double grey : {0.999, 0.8}) {
        MaterialScene::setRgba(nodes.dielectric, "transmittance", grey, grey, grey);
        for (uint32_t k = 0; k < 64; ++k) {
            nodes.conversion.updateWavelengths(float(k) / 64.0f);
            nodes.medium.updateWavelengths(nodes.conversion, nullptr);
            ASSERT_EQ(nodes.medium.hasAttenuation, 1);
            for (uint32_t i = 1; i < 8; ++i) {
                ASSERT_EQ(nodes.medium.attenuation[i], nodes.medium.attenuation[0])
                    << grey << ", offset " << k << ", lane " << i;
                ASSERT_EQ(nodes.medium.scattering[i], nodes.medium.scattering[0]);
            }
        }
    }
}

TEST(Medium, ExtinctionOfAComplexIndex)
{
    MediumNodes nodes;
    SpecF k;
    for (uint32_t i = 0; i < 8; ++i)
        k[i] = 0.5f * float(i);
    nodes.medium.scattering[3] = 7.0f;
    nodes.medium.updateWavelengths(nodes.conversion, &k);
    EXPECT_EQ(nodes.medium.hasAttenuation, 1);
    for (uint32_t i = 0; i < 8; ++i) {
        const double expected = 4.0 * M_PI * k[i] / (nodes.conversion.wavelengths[i] * 1e-9);
        EXPECT_NEAR(nodes.medium.attenuation[i], expected, 1e-6 * expected + 1e-9) << i;
    }
    EXPECT_EQ(nodes.medium.scattering[3], 7.0f);
}

TEST(Medium, RadiusForm)
{
    MediumNodes nodes;
    test::INode *subsurface = nodes.scene.create("subsurface", "subsurface");
    MaterialScene::setRgba(subsurface, "radius", 0.5, 0.5, 0.5);
    MaterialScene::set(subsurface, "scale", 0.4);
    MaterialScene::set(subsurface, "anisotropy", 1.0);
    MaterialScene::setRgba(subsurface, "color", 0.8, 0.8, 0.8);
    const vantu_sdk::Node node(subsurface);
    nodes.medium.set(nodevalues::input(node, "radius"), nodevalues::input(node, "scale"),
                     nodevalues::input(node, "color"), nodevalues::input(node, "anisotropy"), 1.0f);
    EXPECT_EQ(nodes.medium.scatteringMode, Medium::Radius);
    EXPECT_FALSE(bool(nodes.medium.transmittanceInput));
    EXPECT_FLOAT_EQ(nodes.medium.density, 0.4f);
    // The scale is read once, by set.
    MaterialScene::set(subsurface, "scale", 0.8);
    nodes.medium.updateWavelengths(nodes.conversion, nullptr);
    EXPECT_EQ(nodes.medium.hasAttenuation, 1);
    EXPECT_FLOAT_EQ(nodes.medium.anisotropy, 0.999999f);
    forGreyLanes(nodes.conversion, 0.5f, [&](uint32_t i) {
        EXPECT_NEAR(nodes.medium.radius[i], 0.002f, 1e-8f);
        EXPECT_NEAR(nodes.medium.attenuation[i], 500.0f, 1e-3f);
    });
}

// A white furnace: a non-absorbing slab (white transmittance, white scattering) returns all the
// light that enters it, up or down, whatever the phase function.
TEST(Medium, NonAbsorbingSlabConservesEnergy)
{
    MediumNodes nodes;
    nodes.medium.depth = 0.03f;
    nodes.medium.density = 100.0f;
    nodes.medium.scatteringMode = Medium::Physical;
    MaterialScene::setRgba(nodes.dielectric, "transmittance", 1.0, 1.0, 1.0);
    double previous = 0.0;
    for (double g : {-0.4, 0.0, 0.6}) {
        SCOPED_TRACE(g);
        MaterialScene::set(nodes.scattering, "anisotropy", g);
        nodes.medium.updateWavelengths(nodes.conversion, nullptr);
        const uint32_t lane = 4;
        ASSERT_NEAR(nodes.medium.scattering[lane], 100.0f, 1e-4f);
        // Two mean free paths thick.
        const test::WalkResult result =
            test::walkSlab(nodes.medium.scattering[lane], nodes.medium.attenuation[lane],
                           nodes.medium.anisotropy, 0.02, 20000);
        EXPECT_EQ(result.unfinished, 0);
        EXPECT_LE(result.reflected + result.transmitted, 1.0);
        EXPECT_GT(result.reflected + result.transmitted, 0.9999);
        // Both sides receive a fair share, and forward scattering sends more light through.
        EXPECT_GT(result.reflected, 0.1);
        EXPECT_GT(result.transmitted, previous + 0.02);
        previous = result.transmitted;
    }
}

} // namespace
} // namespace qx::vantu

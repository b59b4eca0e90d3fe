/*
 * Checks how the subsurface BSDF turns a node's colour, scale and anisotropy into the scattering
 * and attenuation of a random-walk medium. Each case sets up a node, then creates the BSDF,
 * updates its wavelengths and runs an impact, in that order, and reads the results from the
 * context. With a constant colour the context points at spectra shared through the BSDF; with a
 * textured colour it points at its own. The last test sends light through the resulting medium and
 * compares the share that returns with the requested colour.
 */
#include "renderer/materials/bssdfrw.h"

#include "materialscene.h"
#include "renderer/core/colorconversion.h"
#include "renderer/materials/randomwalk.h"
#include "walk.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::vantu {
namespace {

using test::MaterialScene;

// One node, its BSDF and the hit data. Constant inputs have to be set on node before impact is
// called, because impact is what reads them into the medium.
struct Subsurface {
    Subsurface() : placed(lambert, 7)
    {
        node = scene.create("subsurface", "subsurface");
        for (uint32_t i = 0; i < 8; ++i)
            ior[i] = 1.0f + 0.01f * float(i);
        for (float &lane : otherIor.values)
            lane = 1.4f;
    }

    // Creates and updates the BSDF, then runs an impact into context.
    void impact(bool withOther)
    {
        bsdf.create(vantu_sdk::Node(node));
        bsdf.onUpdateWavelengths(conversion);
        // Starts the flag at the opposite of the expected result, so a test passes only if
        // onImpact really sets or clears it.
        context.flags = withOther ? MaterialFlag::IorOtherMissing : 0u;
        bsdf.onImpact(context, placed.instance, uvs, &ior, withOther ? &otherIor : nullptr);
    }

    MaterialScene scene;
    test::INode *node = nullptr;
    BssdfRW bsdf;
    BssdfRW::Context context;
    ColorConversion conversion;
    SpecF ior;
    SpecF otherIor;
    float2 uvs[16];
    MaterialLambert lambert;
    // Declared after lambert because members are built in declaration order and placed is
    // constructed from it.
    test::PlacedInstance placed;
};

TEST(BssdfRW, SimpleOperations)
{
    BssdfRW bsdf;
    EXPECT_FALSE(bsdf.onHasBrdf());
    // Only transmission is reported, since the light has to enter the medium before it can come
    // back.
    EXPECT_TRUE(bsdf.onHasBtdf());
    EXPECT_FALSE(bsdf.onRefractive());
    EXPECT_FALSE(bsdf.onTransparent());
    EXPECT_FALSE(bsdf.onHasTextureReflectance());
    EXPECT_EQ(bsdf.onLowestSmoothness(), 0.0f);
    EXPECT_EQ(bsdf.onHighestSmoothness(), 0.0f);
    EXPECT_EQ(bsdf.onPrepare(), sizeof(BssdfRW::Context));
    EXPECT_EQ(bsdf.onPointerIor(), nullptr);
    // No medium before the first wavelength update.
    EXPECT_EQ(bsdf.onPointerAttenuation(), nullptr);
}

TEST(BssdfRW, DefaultNodeCoefficients)
{
    Subsurface s;
    s.impact(false);
    ASSERT_EQ(s.bsdf.onPointerAttenuation(), &s.bsdf.medium.attenuation);
    // With constant inputs the context borrows the BSDF's spectra, so the BSDF has to outlive it
    // and a new wavelength update changes what it sees.
    EXPECT_EQ(s.context.mediumAttenuation, &s.bsdf.medium.attenuation);
    EXPECT_EQ(s.context.mediumScattering, &s.bsdf.medium.scattering);
    EXPECT_EQ(s.context.mediumMode, Medium::Radius);
    EXPECT_EQ(s.context.mediumValue, 0.0f);
    SpecF white;
    s.conversion.reflectanceToSpec(white, Rgb{1.0f, 1.0f, 1.0f});
    int checked = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        // The expected numbers hold only where white converts to exactly 1. Other lanes are
        // skipped, and the count below makes sure that some were tested.
        if (white[i] != 1.0f)
            continue;
        ++checked;
        EXPECT_FLOAT_EQ(s.bsdf.medium.radius[i], 0.001f);
        // Attenuation is the inverse of the radius: 1 / 0.001 = 1000. The scattering share at
        // colour 1 is 1 - exp(-5.09406 + 2.61188 - 4.31805) = 0.998886.
        EXPECT_NEAR(s.bsdf.medium.attenuation[i], 1000.0f, 1e-3f);
        EXPECT_NEAR(s.bsdf.medium.scattering[i] / s.bsdf.medium.attenuation[i],
                    1.0 - std::exp(-6.80023), 1e-6);
    }
    EXPECT_GT(checked, 0);
    // The far side is index-matched to the arriving one.
    EXPECT_NE(s.context.flags & MaterialFlag::IorOtherMissing, 0u);
    EXPECT_EQ(s.context.iorIncident, &s.ior);
    // This pointer leads into the context itself, so it is good only while the context stays in
    // place.
    EXPECT_EQ(s.context.iorOther, &s.context.ior);
    EXPECT_EQ(s.context.ior[5], s.ior[5]);
    EXPECT_EQ(s.context.extinctionOther, nullptr);
}

TEST(BssdfRW, NodeValues)
{
    {
        SCOPED_TRACE("scale 0");
        Subsurface s;
        // A zero scale would mean dividing by a zero radius; the attenuation stops at 1000000
        // instead.
        MaterialScene::set(s.node, "scale", 0.0);
        s.impact(false);
        for (float lane : s.bsdf.medium.attenuation.values)
            EXPECT_EQ(lane, 1000000.0f);
    }
    {
        SCOPED_TRACE("black colour");
        Subsurface s;
        // Colour 0 makes the exponent 0, so the scattering share is 1 - exp(0) = 0 while the walk
        // still attenuates.
        MaterialScene::setRgba(s.node, "color", 0.0, 0.0, 0.0);
        MaterialScene::set(s.node, "anisotropy", -0.3);
        s.impact(false);
        for (float lane : s.bsdf.medium.scattering.values)
            EXPECT_EQ(lane, 0.0f);
        EXPECT_FLOAT_EQ(s.context.mediumValue, -0.3f);
    }
    {
        SCOPED_TRACE("far side given");
        Subsurface s;
        s.impact(true);
        EXPECT_EQ(s.context.flags & MaterialFlag::IorOtherMissing, 0u);
        EXPECT_EQ(s.context.iorOther, &s.otherIor);
        // With a far side given, the impact supplies no medium.
        EXPECT_EQ(s.context.mediumAttenuation, nullptr);
        EXPECT_EQ(s.context.mediumScattering, nullptr);
    }
}

// A textured colour is evaluated per hit into the context's own spectra.
TEST(BssdfRW, TexturedColourIsReadPerHit)
{
    Subsurface s;
    test::INode *texture = s.scene.create("color", "texture");
    MaterialScene::setRgba(texture, "color", 0.6, 0.6, 0.6);
    MaterialScene::connect(texture, "outColor", s.node, "color");
    // Scale 0.2 corresponds to a radius of 0.002, hence the attenuation of 500 below.
    MaterialScene::set(s.node, "scale", 0.2);
    s.impact(false);
    EXPECT_EQ(s.context.mediumAttenuation, &s.context.mediumSpectra[0]);
    EXPECT_EQ(s.context.mediumScattering, &s.context.mediumSpectra[1]);
    SpecF grey;
    s.conversion.reflectanceToSpec(grey, Rgb{0.6f, 0.6f, 0.6f});
    int checked = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        if (std::fabs(grey[i] - 0.6f) > 1e-6f)
            continue;
        ++checked;
        EXPECT_NEAR(s.context.mediumSpectra[2][i], 0.6f, 1e-6f);
        EXPECT_NEAR(s.context.mediumSpectra[0][i], 500.0f, 1e-3f);
        // The exponent adds up to -3.0489, a scattering share of about 0.9526.
        EXPECT_NEAR(s.context.mediumSpectra[1][i] / s.context.mediumSpectra[0][i],
                    1.0 - std::exp(-5.09406 * 0.6 + 2.61188 * 0.36 - 4.31805 * 0.216), 1e-5);
    }
    EXPECT_GT(checked, 0);
    // A later change of the texture shows at the next hit, without a wavelength update.
    const float before = s.bsdf.medium.scattering[0];
    MaterialScene::setRgba(texture, "color", 0.0, 0.0, 0.0);
    ASSERT_TRUE(texture->nodePrep());
    s.bsdf.onImpact(s.context, s.placed.instance, s.uvs, &s.ior, nullptr);
    EXPECT_EQ(s.context.mediumSpectra[1][0], 0.0f);
    // The BSDF's own medium must stay untouched, which shows that the hit wrote only to the
    // context.
    EXPECT_EQ(s.bsdf.medium.scattering[0], before);
}

TEST(BssdfRW, AlbedoInversion)
{
    SpecF albedo, radius, scattering, attenuation;
    // Lane 0 pairs a black albedo with a zero radius, the case that needs the attenuation limit;
    // lane 7 reaches albedo 1 with radius 0.007.
    for (uint32_t i = 0; i < 8; ++i) {
        albedo[i] = float(i) / 7.0f;
        radius[i] = 0.001f * float(i);
    }
    RandomWalk::AlbedoToScatteringAndAttenuationParametrization(scattering, attenuation, albedo,
                                                                radius);
    EXPECT_EQ(attenuation[0], 1000000.0f);
    EXPECT_EQ(scattering[0], 0.0f);
    for (uint32_t i = 1; i < 8; ++i) {
        const double a = albedo[i];
        EXPECT_NEAR(attenuation[i], 1.0 / radius[i], 1e-2) << i;
        EXPECT_NEAR(scattering[i] / attenuation[i],
                    1.0 - std::exp(-5.09406 * a + 2.61188 * a * a - 4.31805 * a * a * a), 1e-6)
            << i;
    }
}

// A furnace of the subsurface walk: light entering a half-space of the material leaves it again
// in the share the colour asks for, and with colour 1 nearly all of it and never more.
TEST(BssdfRW, WalkReturnsTheColourAsAlbedo)
{
    const uint32_t lane = 4;
    double previous = 0.0;
    for (double colour : {0.3, 0.6, 0.8, 1.0}) {
        SCOPED_TRACE(colour);
        Subsurface s;
        MaterialScene::setRgba(s.node, "color", colour, colour, colour);
        s.impact(false);
        // The depth of 1e30 stands in for a half-space, so nothing may come out at the far side.
        const test::WalkResult result =
            test::walkSlab((*s.context.mediumScattering)[lane], (*s.context.mediumAttenuation)[lane],
                           s.context.mediumValue, 1e30, 20000);
        EXPECT_EQ(result.unfinished, 0);
        EXPECT_EQ(result.transmitted, 0.0);
        if (colour < 1.0) {
            // The tolerance covers both the noise of the random walks and the error of the fitted
            // inversion.
            EXPECT_NEAR(result.reflected, colour, 0.02);
        } else {
            // The fitted inversion stops at a single-scattering albedo of 0.998886, so the
            // half-space keeps about 7 % of the light at colour 1.
            EXPECT_GT(result.reflected, 0.9);
            EXPECT_LE(result.reflected, 1.0);
        }
        // A brighter colour must return more light than the one before it, which a fit wrong in
        // only one range could break.
        EXPECT_GT(result.reflected, previous);
        previous = result.reflected;
    }
}

} // namespace
} // namespace qx::vantu

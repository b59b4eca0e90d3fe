/*
 * Builds a BsdfMSA from nodes of a small material scene and checks first what the build derives
 * from the node inputs, then what an impact writes into the per-hit context. A test creates a
 * node, sets or connects its inputs, builds the BSDF for a role and, where hits matter, runs an
 * impact and reads the context. That order is needed, because the build reads the node and the
 * impact reads the built BSDF. The context holds pointers into the BSDF, into itself and to the
 * caller's spectra, so these must outlive the checks. The transmission tint lives outside both, in
 * a per-thread spectrum, which is why its test starts threads of its own.
 */
#include "renderer/materials/bsdfmsa.h"

#include "bsdftesting.h"
#include "materialscene.h"
#include "renderer/core/colorconversion.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <thread>

// The interface BSDF built from material nodes, and its per-hit context.

namespace qx::vantu {
namespace {

using test::INode;
using test::MaterialScene;

// Everything one case needs. The table-driven tests make a new one per row, so no connection,
// medium or flag carries over from the row before.
struct Nodes {
    // Members are constructed in the order of their declaration, so lambert has to stay declared
    // ahead of placed, which is built from it.
    Nodes() : placed(lambert, 3) {}

    // Creates the interface of a node for a role and updates it to the test wavelengths.
    void build(INode *node, Bsdf::EnumTypeSurface surface)
    {
        // The node is read here, so a test that changes an input afterwards calls build again
        // before it checks the result.
        bsdf.create(vantu_sdk::Node(node), surface);
        bsdf.onUpdateWavelengths(test::testConversion());
    }
    // An impact with the given indices; the context starts with the caller's flags cleared.
    void impact(const SpecF *ior, const SpecF *iorOther, float minRoughness = 0.0f)
    {
        // Clearing the flags first means that a flag found afterwards, such as IorOtherMissing,
        // was set by this impact and not by an earlier one on the same context.
        context.flags = 0;
        context.minRoughness = minRoughness;
        // The context keeps the address of ior as its incident index, so the caller's spectrum
        // must live as long as the context is read. A null iorOther is reported through
        // IorOtherMissing.
        bsdf.onImpact(context, placed.instance, uvs, ior, iorOther);
    }
    // Feeds an input from a connected node instead of setting its value. The BSDF treats such an
    // input as textured: its value counts at the impact, not at the build. The source node is
    // named after the input it feeds.
    INode *number(INode *target, const char *input, double value)
    {
        INode *source = scene.create("number", input);
        MaterialScene::set(source, "value", value);
        MaterialScene::connect(source, "outValue", target, input);
        return source;
    }
    INode *colour(INode *target, const char *input, double r, double g, double b)
    {
        INode *source = scene.create("color", input);
        MaterialScene::setRgba(source, "color", r, g, b);
        MaterialScene::connect(source, "outColor", target, input);
        return source;
    }

    // Declared before bsdf and therefore destroyed after it, so the BSDF goes away before the
    // scene whose nodes it was built from.
    MaterialScene scene;
    BsdfMSA bsdf;
    BsdfMSA::Context context;
    float2 uvs[16];
    MaterialLambert lambert;
    test::PlacedInstance placed;
};

TEST(BsdfMSA, RolesDecideTransmissionAndFarSide)
{
    struct Case {
        const char *type;
        Bsdf::EnumTypeSurface surface;
        bool btdf, refractive, transparent;
        float nonRefractiveIor;
    };
    // A row is either refractive or transparent or, for the conductor, neither, and
    // nonRefractiveIor is nonzero just in the transparent rows. The two layer rows show that the
    // role decides and not the node type: over an opaque base the layer lets light straight
    // through with index 1.35, over a dielectric it refracts and the index is 0.
    const Case cases[] = {
        {"sheet", Bsdf::Sheet, true, false, true, 1.51f},
        {"sheet", Bsdf::SheetBase, true, false, true, 1.51f},
        {"layer", Bsdf::TopOverOpaque, true, false, true, 1.35f},
        {"layer", Bsdf::TopOverDielectric, true, true, false, 0.0f},
        {"dielectric", Bsdf::Substrate, true, true, false, 0.0f},
        {"conductor", Bsdf::Substrate, false, false, false, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << int(c.surface));
        Nodes n;
        n.build(n.scene.create(c.type, "node"), c.surface);
        EXPECT_TRUE(n.bsdf.onHasBrdf());
        EXPECT_EQ(n.bsdf.onHasBtdf(), c.btdf);
        EXPECT_EQ(n.bsdf.onRefractive(), c.refractive);
        EXPECT_EQ(n.bsdf.onTransparent(), c.transparent);
        EXPECT_FLOAT_EQ(n.bsdf.nonRefractiveIor, c.nonRefractiveIor);
        // The size must be that of the whole context, since onImpact fills a BsdfMSA::Context.
        EXPECT_EQ(n.bsdf.onPrepare(), sizeof(BsdfMSA::Context));
        EXPECT_EQ(n.bsdf.onPointerIor(), &n.bsdf.microfacet.ior);
    }
}

TEST(BsdfMSA, DielectricSubstrateTakesItsMedium)
{
    Nodes n;
    INode *glass = n.scene.create("dielectric", "glass");
    MaterialScene::set(glass, "depth", 3.0);
    n.build(glass, Bsdf::Substrate);
    // The node gives its depth in centimetres and the medium keeps metres: 3.0 / 100 = 0.03.
    EXPECT_FLOAT_EQ(n.bsdf.medium.depth, 0.03f);
    EXPECT_EQ(n.bsdf.medium.scatteringMode, Medium::None);
    EXPECT_TRUE(n.bsdf.multiScattering);
    EXPECT_TRUE(n.bsdf.microfacet.dielectric);
    EXPECT_FALSE(n.bsdf.microfacet.hasReflectanceColour);
    // The default transmittance 0.9 over 3 cm absorbs: no tint, an attenuation.
    EXPECT_FALSE(n.bsdf.microfacet.tintTransmission);
    EXPECT_EQ(n.bsdf.onPointerAttenuation(), &n.bsdf.medium.attenuation);

    INode *subsurface = n.scene.create("subsurface", "radius");
    ASSERT_TRUE(MaterialScene::input(glass, "scatteringRadius")->set(subsurface));
    // Building again on the same BSDF has to replace the scattering mode None that the first build
    // left.
    n.build(glass, Bsdf::Substrate);
    EXPECT_EQ(n.bsdf.medium.scatteringMode, Medium::Radius);

    // A clear medium only tints what passes through it.
    MaterialScene::set(glass, "depth", 0.0);
    // Unlinks the subsurface node connected above, so that the last build sees neither a depth nor
    // a scattering radius. The cast gives the null the type of a node pointer.
    ASSERT_TRUE(
        MaterialScene::input(glass, "scatteringRadius")->set(static_cast<INode *>(nullptr)));
    n.build(glass, Bsdf::Substrate);
    // With depth 0 an attenuation of -ln(T) / depth has no finite value, so the colour becomes a
    // factor on the refracted light and no attenuation is offered.
    EXPECT_TRUE(n.bsdf.microfacet.tintTransmission);
    EXPECT_EQ(n.bsdf.onPointerAttenuation(), nullptr);
}

// The Scattering node of a dielectric sets the physical form of its medium, which the hits
// pass on; no albedo leaves the medium without scattering, and a Scattering Radius replaces
// the node. (The node was not read, and the medium never scattered.)
TEST(BsdfMSA, DielectricSubstrateScattersThroughItsScatteringNode)
{
    struct Case {
        const char *name;
        double albedo;
        bool radius;
        uint8_t mode;
    };
    // The last row connects both nodes at once, with the same albedo as the first, so the
    // different mode can come just from the radius.
    const Case cases[] = {{"scattering node", 0.01, false, Medium::Physical},
                          {"no albedo", 0.0, false, Medium::None},
                          {"scattering radius as well", 0.01, true, Medium::Radius}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Nodes n;
        INode *glass = n.scene.create("dielectric", "glass");
        MaterialScene::setRgba(glass, "transmittance", 1.0, 1.0, 1.0);
        INode *fog = n.scene.create("scattering", "fog");
        MaterialScene::set(fog, "albedo", c.albedo);
        MaterialScene::set(fog, "anisotropy", 0.4);
        ASSERT_TRUE(MaterialScene::input(glass, "scattering")->set(fog));
        if (c.radius) {
            ASSERT_TRUE(MaterialScene::input(glass, "scatteringRadius")
                            ->set(n.scene.create("subsurface", "radius")));
        }
        n.build(glass, Bsdf::Substrate);
        const Medium &medium = n.bsdf.medium;
        EXPECT_EQ(medium.scatteringMode, c.mode);
        // No indices are passed, as the checks below read the medium fields of the context alone.
        n.impact(nullptr, nullptr);
        EXPECT_EQ(n.context.mediumMode, c.mode);
        if (c.mode != Medium::Physical)
            continue;
        EXPECT_FLOAT_EQ(medium.density, 10.0f);
        EXPECT_FLOAT_EQ(medium.anisotropy, 0.4f);
        EXPECT_FLOAT_EQ(n.context.mediumValue, 0.4f);
        // With an unconnected transmittance the context points at the spectra stored in the BSDF.
        // A connected one is evaluated per hit into the context's own mediumSpectra instead, as
        // DielectricContextDescribesTheMediumBehind checks.
        EXPECT_EQ(n.context.mediumScattering, &medium.scattering);
        EXPECT_EQ(n.context.mediumAttenuation, &medium.attenuation);
        for (uint32_t i = 0; i < SpecF::size(); ++i) {
            // Scattering is density times colour, so with density 10 the bound of 5 below asks for
            // a scattering colour above 0.5 in each lane.
            EXPECT_FLOAT_EQ(medium.scattering[i], 10.0f * medium.scatteringColor[i]);
            EXPECT_GT(medium.scattering[i], 5.0f);
            // Attenuation counts light scattered out of the path as well as light absorbed, so it
            // may not fall to the scattering value or below.
            EXPECT_GT(medium.attenuation[i], medium.scattering[i]);
        }
    }
}

TEST(BsdfMSA, SmoothnessFollowsTheUntexturedRoughness)
{
    Nodes n;
    INode *metal = n.scene.create("conductor", "metal");
    MaterialScene::set(metal, "roughness", 40.0);
    // Anisotropy makes the two axes differ; without it the lowest and highest smoothness would
    // coincide and the strict comparison below would fail.
    MaterialScene::set(metal, "anisotropy", 50.0);
    n.build(metal, Bsdf::Substrate);
    const float2 r = n.bsdf.microfacet.roughness;
    // Smoothness is 1 - roughness, so the rougher axis gives the lowest value and the smoother
    // axis the highest.
    EXPECT_FLOAT_EQ(n.bsdf.onLowestSmoothness(), 1.0f - std::max(r.x, r.y));
    EXPECT_FLOAT_EQ(n.bsdf.onHighestSmoothness(), 1.0f - std::min(r.x, r.y));
    EXPECT_LT(n.bsdf.onLowestSmoothness(), n.bsdf.onHighestSmoothness());
    EXPECT_FALSE(n.bsdf.onHasTextureReflectance());

    // A connected roughness is not known before the hit, so the bounds must open to the full range
    // 0 to 1, whatever the source holds (0.3 here).
    n.number(metal, "roughness", 0.3);
    n.colour(metal, "reflectance", 0.9, 0.5, 0.2);
    n.build(metal, Bsdf::Substrate);
    EXPECT_EQ(n.bsdf.onLowestSmoothness(), 0.0f);
    EXPECT_EQ(n.bsdf.onHighestSmoothness(), 1.0f);
    EXPECT_TRUE(n.bsdf.onHasTextureReflectance());
}

TEST(BsdfMSA, UnknownRoleChangesOnlyTheFarSideIndex)
{
    Nodes n;
    INode *sheet = n.scene.create("sheet", "sheet");
    n.build(sheet, Bsdf::Sheet);
    const float2 roughness = n.bsdf.microfacet.roughness;
    // Calls create directly on the BSDF already built from the sheet, so whatever this role does
    // not set must still hold the sheet's values.
    n.bsdf.create(vantu_sdk::Node(n.scene.create("dielectric", "glass")), Bsdf::EnumTypeSurface(5));
    // The sheet role had stored 1.51 here, so 0 shows that the field was written again, while the
    // roughness and index input below stay as they were.
    EXPECT_EQ(n.bsdf.nonRefractiveIor, 0.0f);
    EXPECT_TRUE(n.bsdf.microfacet.dielectric);
    EXPECT_EQ(n.bsdf.microfacet.roughness.x, roughness.x);
    EXPECT_TRUE(bool(n.bsdf.microfacet.iorInput));
}

TEST(BsdfMSA, ComplexIndexDecidesConductorOrDielectric)
{
    struct Case {
        const char *material;
        Bsdf::EnumTypeSurface surface;
        bool dielectric;
        float depth;
    };
    // Gold is a conductor just as a substrate. As a top layer the same node is handled as a
    // dielectric and gets the depth FLT_MAX, whereas bk7 is a dielectric with depth 0 in both
    // roles.
    const Case cases[] = {
        {"gold", Bsdf::Substrate, false, 0.0f},
        {"gold", Bsdf::TopOverOpaque, true, FLT_MAX},
        {"bk7", Bsdf::Substrate, true, 0.0f},
        {"bk7", Bsdf::TopOverOpaque, true, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.material << " " << int(c.surface));
        Nodes n;
        INode *node = n.scene.create("complexMaterial", "complex");
        MaterialScene::set(node, "type", c.material);
        // Has to come after the type is set and before build, which takes the spectra from the
        // node's outputs.
        EXPECT_TRUE(node->nodePrep());
        n.build(node, c.surface);
        EXPECT_EQ(n.bsdf.microfacet.dielectric, c.dielectric);
        EXPECT_EQ(n.bsdf.medium.depth, c.depth);
        EXPECT_EQ(n.bsdf.nonRefractiveIor, 0.0f);
        // The spectra come from the node's outputs.
        EXPECT_GT(n.bsdf.microfacet.complexIor.n.values.count, 0u);
        EXPECT_GT(n.bsdf.microfacet.ior[0], 0.0f);
    }
}

TEST(BsdfMSA, TexturedRoughnessRotationAndMinimum)
{
    struct Case {
        const char *name;
        double roughness; // textured
        bool texturedAnisotropy;
        double anisotropy;
        float minRoughness;
        float2 expected;
    };
    // Full anisotropy scales one axis by t = 0.1^(1/4) = 0.562 and the other by 1 / t. Roughness
    // 0.4 becomes 0.225 and 0.711, whose product is still 0.4 squared.
    const float t = std::pow(0.1f, 0.25f);
    // The rows cover the limits applied at the hit: 0 is lifted to 0.001, 2 is cut to 1, an
    // anisotropy below 0 acts as none, and the context's minRoughness raises 0.05 to 0.2 on both
    // axes.
    const Case cases[] = {
        {"zero", 0.0, false, 0.0, 0.0f, {0.001f, 0.001f}},
        {"above one", 2.0, false, 0.0, 0.0f, {1.0f, 1.0f}},
        {"full anisotropy", 0.4, true, 100.0, 0.0f, {0.4f * t, std::min(1.0f, 0.4f / t)}},
        {"negative anisotropy", 0.4, true, -5.0, 0.0f, {0.4f, 0.4f}},
        {"raised to the minimum", 0.05, false, 0.0, 0.2f, {0.2f, 0.2f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Nodes n;
        INode *metal = n.scene.create("conductor", "metal");
        n.number(metal, "roughness", c.roughness);
        if (c.texturedAnisotropy)
            n.number(metal, "anisotropy", c.anisotropy);
        n.build(metal, Bsdf::Substrate);
        const SpecF one = test::filledSpec(1.0f);
        n.impact(&one, nullptr, c.minRoughness);
        EXPECT_NEAR(n.context.roughness.x, c.expected.x, 1e-6f);
        EXPECT_NEAR(n.context.roughness.y, c.expected.y, 1e-6f);
    }

    Nodes n;
    INode *metal = n.scene.create("conductor", "metal");
    n.number(metal, "rotation", 0.25);
    n.build(metal, Bsdf::Substrate);
    const SpecF one = test::filledSpec(1.0f);
    n.impact(&one, nullptr);
    // A textured rotation counts in full turns: 0.25 * 2 pi = pi / 2.
    EXPECT_FLOAT_EQ(n.context.rotation, float(M_PI / 2.0));
}

TEST(BsdfMSA, ConductorContextPointsAtItsOwnIndex)
{
    Nodes n;
    INode *metal = n.scene.create("conductor", "metal");
    n.colour(metal, "reflectance", 1.0, 1.0, 1.0);
    n.build(metal, Bsdf::Substrate);
    const SpecF air = test::filledSpec(1.0f);
    const SpecF other = test::filledSpec(1.7f);
    // Both sides are given, so the missing flag stays clear. The far side is still the metal's own
    // index in the context and not the 1.7 passed in.
    n.impact(&air, &other);
    EXPECT_EQ(n.context.flags & MaterialFlag::IorOtherMissing, 0u);
    EXPECT_EQ(n.context.iorIncident, &air);
    EXPECT_EQ(n.context.iorOther, &n.context.ior);
    EXPECT_EQ(n.context.extinctionOther, &n.context.extinction);
    EXPECT_EQ(n.context.mediumAttenuation, nullptr);
    // White reflects 0.999 wherever the lane's row reaches 1; that is n and k of R = 0.999.
    SpecF white;
    test::testConversion().reflectanceToSpec(white, Rgb{1.0f, 1.0f, 1.0f});
    // Lanes where white stays below 1 are skipped, so the count guards against a loop that
    // compared nothing.
    int checked = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        if (white[i] < 1.0f)
            continue;
        ++checked;
        SpecF R;
        // Turning n and k back into a reflectance checks the pair together, with no need to fix
        // either value.
        Reflectance::FresnelConductorPerpendicularOnVacuum(R, n.context.ior, n.context.extinction);
        EXPECT_NEAR(R[i], 0.999f, 1e-4f) << i;
    }
    EXPECT_GT(checked, 0);
}

TEST(BsdfMSA, DielectricContextDescribesTheMediumBehind)
{
    struct Case {
        const char *name;
        double grey;
    };
    const Case cases[] = {{"black", 0.0}, {"grey", 0.3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Nodes n;
        INode *glass = n.scene.create("dielectric", "glass");
        MaterialScene::set(glass, "depth", 2.0);
        n.colour(glass, "transmittance", c.grey, c.grey, c.grey);
        n.build(glass, Bsdf::Substrate);
        const SpecF air = test::filledSpec(1.0f);
        // With a null far side the flag is raised, and the context's own index, that of the glass,
        // serves as the other one.
        n.impact(&air, nullptr);
        EXPECT_NE(n.context.flags & MaterialFlag::IorOtherMissing, 0u);
        EXPECT_EQ(n.context.iorOther, &n.context.ior);
        EXPECT_EQ(n.context.extinctionOther, nullptr);
        EXPECT_EQ(n.context.mediumAttenuation, &n.context.mediumSpectra[0]);
        EXPECT_EQ(n.context.mediumScattering, nullptr);
        EXPECT_EQ(n.context.mediumMode, Medium::None);
        // The colour reached at the depth (2 cm) per lane: sigma = -ln(T) / depth, and no
        // light at all when T is 0.
        SpecF lanes;
        test::testConversion().reflectanceToSpec(lanes,
                                                 Rgb{float(c.grey), float(c.grey), float(c.grey)});
        for (uint32_t i = 0; i < 8; ++i) {
            // The depth of 2 cm is 0.02 m. A lane at 0.3, for example, gives 1.204 / 0.02 = 60.2
            // per metre. For black the logarithm has no finite value, so lanes below 1e-32 take
            // 1e32.
            const float expected =
                lanes[i] < 1e-32f ? 1e32f : float(-std::log(double(lanes[i])) / 0.02);
            // The tolerance is relative, because the expected values run from tens up to 1e32.
            EXPECT_NEAR(n.context.mediumSpectra[0][i], expected, 1e-4f * expected) << i;
        }
    }
}

TEST(BsdfMSA, MissingIndexTakesTheArrivingSide)
{
    Nodes n;
    INode *layer = n.scene.create("layer", "layer");
    n.build(layer, Bsdf::TopOverDielectric);
    // The input is removed after the build, since create would read it from the node again. The
    // wavelength update is then repeated so that the stored index follows the missing input.
    n.bsdf.microfacet.iorInput = vantu_sdk::Input();
    n.bsdf.onUpdateWavelengths(test::testConversion());
    const SpecF arriving = test::filledSpec(1.33f);
    n.impact(&arriving, nullptr);
    // The arriving spectrum has one value throughout, so a single lane is enough, and a plain copy
    // allows exact comparison.
    EXPECT_EQ(n.context.ior[6], 1.33f);
}

// A clear medium tints light passing through: the colour of the latest impact goes to the
// calling thread's tint and reaches that thread's refraction only.
TEST(BsdfMSA, TransmittanceTintIsPerThread)
{
    Nodes n;
    INode *glass = n.scene.create("dielectric", "glass");
    MaterialScene::set(glass, "depth", 0.0);
    n.colour(glass, "transmittance", 0.25, 0.25, 0.25);
    n.build(glass, Bsdf::Substrate);
    // Stops the test here if the surface does not tint, as the weights compared below would then
    // say nothing.
    ASSERT_TRUE(n.bsdf.microfacet.tintTransmission);
    const SpecF air = test::filledSpec(1.0f);
    const SpecF other = test::filledSpec(1.5f);

    // Evaluates one fixed refraction on the calling thread, so two calls on the same thread can
    // differ just by that thread's tint.
    const auto refractedWeight = [&]() {
        const double3 b{0.0, 0.0, 1.0};
        // Of unit length, as 0.1 squared + 0.99 = 1; the tilt keeps the case off exact normal
        // incidence.
        const double3 m{0.1, 0.0, std::sqrt(0.99)};
        const double eta = 1.0 / 1.5;
        const double c = m.z;
        // Snell's law in vector form, t = s m - eta b. Here c = 0.995 and s = 0.663 - 0.998 =
        // -0.334, so t is about (-0.033, 0, -0.999): a unit vector below the surface.
        const double s = c * eta - std::sqrt(eta * eta * (c * c - 1.0) + 1.0);
        const double3 t{s * m.x, 0.0, s * m.z - eta};
        BsdfContribution out;
        EXPECT_TRUE(n.bsdf.evaluateMicrofacetBtdfWithFM(out, test::filledSpec(0.0f), air, other, t,
                                                        b, m, {0.5f, 0.5f}, false));
        return out.weight;
    };
    SpecF grey;
    test::testConversion().reflectanceToSpec(grey, Rgb{0.25f, 0.25f, 0.25f});
    // A new thread is needed because the test's own thread may hold a tint from an earlier impact.
    // Joining at once keeps the captured locals alive and stops the two threads from using the
    // BSDF together.
    std::thread([&] {
        // A thread that never hit a tinting surface refracts untinted.
        for (float lane : BsdfMSA::s_specColor.values)
            EXPECT_EQ(lane, 1.0f);
        // Must be taken before the impact, which overwrites this thread's tint.
        const SpecF untinted = refractedWeight();
        n.impact(&air, &other);
        EXPECT_EQ(n.context.mediumAttenuation, nullptr);
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(BsdfMSA::s_specColor[i], grey[i]) << i;
        const SpecF tinted = refractedWeight();
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_FLOAT_EQ(tinted[i], untinted[i] * grey[i]) << i;
    }).join();
    // Runs after the first thread has set its grey tint; a tint shared between threads would show
    // here as lanes other than 1.
    std::thread([&] {
        for (float lane : BsdfMSA::s_specColor.values)
            EXPECT_EQ(lane, 1.0f);
    }).join();
}

} // namespace
} // namespace qx::vantu

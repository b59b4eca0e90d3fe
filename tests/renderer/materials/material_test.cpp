/*
 * Tests what the Material base class does without a concrete material: reading opacity, normal and
 * UV inputs from a node, preparing the shading frame at an impact, and letting shadow rays
 * through. Most tests create a node, build a BareMaterial on it, call initializeCommon and then
 * inspect the material or the MaterialContext that an impact fills. Links made after
 * initializeCommon are picked up by decideInputReads, which has to run again whenever they change.
 * The last tests cover the fixed-size sample and evaluation records and the hero lane, which is
 * read from a static member and must be reset after use.
 */
#include "renderer/materials/material.h"

#include "materialscene.h"
#include "renderer/core/randommanager.h"
#include "renderer/materials/materiallambert.h"
#include "renderer/scene/intersector.h"
#include "renderer/scene/vectormath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

using namespace qx::vantu;
using namespace qx::vantu::test;
using qx::vantu::vecmath::dot;

namespace {

// A material that adds nothing to the base, to see the base's own state and operations.
class BareMaterial : public Material {
public:
    explicit BareMaterial(const qx::vantu_sdk::Node &node) : Material(node) {}
    void onPrepare() override {}
    void onUpdateWavelengths(const ColorConversion &) override {}
    void onSample(MaterialSamples &, const MaterialContext &) const override {}
    void onEvaluate(MaterialEvaluate &, const double3 &, const double3 &,
                    const MaterialContext &) const override
    {
    }
};

SpecF filled(float value)
{
    SpecF s;
    for (float &lane : s.values)
        lane = value;
    return s;
}

// Gives the tests a scene for nodes, a placed instance to hit, and the incident index that impacts
// record by address.
class MaterialTest : public ::testing::Test {
protected:
    // The common impact of material at the origin, seen from outgoing, with the given frame.
    bool impact(const Material &material, MaterialContext &context, const double3 &outgoing,
                bool radiancePath, const SpecF *iorOther = nullptr,
                float3 geometricNormal = {0, 0, 1})
    {
        // The instance has to be in the context before the impact; the fixture sets it here so
        // that tests need only supply a frame.
        context.instance = &placed->instance;
        // The qualified name switches off virtual dispatch, so the base implementation runs
        // whatever type of material is passed in.
        return material.Material::onImpact(context, random, outgoing, geometricNormal,
                                           uvs.values, iorIncident, iorOther, radiancePath);
    }

    MaterialScene scene;
    // Must stay declared before placed, whose initializer uses it: members are initialized in the
    // order of their declaration.
    BareMaterial anchor{qx::vantu_sdk::Node()};
    std::unique_ptr<PlacedInstance> placed = std::make_unique<PlacedInstance>(anchor, 1);
    StandardRandomManager random;
    HitUVs uvs;
    // Tests compare the address of this spectrum as well as its lanes, so it has to be passed on
    // by reference and not as a copy.
    SpecF iorIncident = filled(1.0f);
};

TEST_F(MaterialTest, ConstructionDefaultsAndIdColour)
{
    INode *node = scene.create("lambert", "lambert");
    // The red value of 2.0 lies above the range on purpose: it has to arrive as 1.0, while 0.5 and
    // 0.25 pass unchanged.
    MaterialScene::set(node, "id", qx::vantu_sdk::Rgbad{2.0, 0.5, 0.25, 1.0});
    const BareMaterial material{qx::vantu_sdk::Node(node)};
    EXPECT_EQ(material.idColor.r, 1.0f);
    EXPECT_EQ(material.idColor.g, 0.5f);
    EXPECT_EQ(material.idColor.b, 0.25f);
    // From here on the values are those left by the constructor alone, before initializeCommon has
    // run; uvIndex, for one, becomes 0 there even when no texture is connected.
    EXPECT_EQ(material.uvIndex, -1);
    EXPECT_EQ(material.sceneIndex, -1);
    EXPECT_EQ(material.priority, 0);
    EXPECT_EQ(material.lowestSmoothness, -1.0f);
    EXPECT_EQ(material.highestSmoothness, -1.0f);
    EXPECT_EQ(material.componentCount, 0xffffffffu);
    EXPECT_EQ(material.contextSize, 0xffffffffu);
    EXPECT_EQ(material.scatteringKinds, ScatteringKind::Reflection);
    EXPECT_FALSE(material.prepared || material.isEmitter || material.isSubpathOrigin ||
                 material.maybeTransparent);
    EXPECT_EQ(material.opacity, 1.0f);

    // Only nodes of type "material" have an id colour.
    const BareMaterial none{qx::vantu_sdk::Node()};
    EXPECT_EQ(none.idColor.r + none.idColor.g + none.idColor.b, 0.0f);
}

TEST_F(MaterialTest, ConstantOpacityIsAPercentage)
{
    struct Case {
        double percent;
        float opacity;
        bool maybeTransparent;
    };
    // The input is divided by 100, so 50 gives 0.5. Only full opacity clears maybeTransparent; an
    // opacity of 0 keeps it set.
    const Case cases[] = {{50, 0.5f, true}, {100, 1.0f, false}, {0, 0.0f, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.percent);
        INode *node = scene.create("lambert", "lambert");
        MaterialScene::set(node, "opacity", c.percent);
        BareMaterial material{qx::vantu_sdk::Node(node)};
        material.initializeCommon(material.node);
        EXPECT_FLOAT_EQ(material.opacity, c.opacity);
        EXPECT_EQ(material.maybeTransparent, c.maybeTransparent);
        // Without a connection the opacity asked for at a hit has to agree with the constant
        // stored at initialization.
        EXPECT_FLOAT_EQ(material.onImpactOpacity(placed->instance, uvs), c.opacity);
    }
    // A node that is not a material is opaque.
    BareMaterial plain{qx::vantu_sdk::Node()};
    plain.initializeCommon(plain.node);
    EXPECT_EQ(plain.opacity, 1.0f);
    EXPECT_FALSE(plain.maybeTransparent);
}

TEST_F(MaterialTest, ConnectedOpacityIsEvaluatedAtEachHitAndLetsShadowRaysThrough)
{
    INode *node = scene.create("lambert", "lambert");
    INode *number = scene.create("number", "number");
    // The value 1.7 tells the two readings apart: as a fraction it is clamped to 1, as a
    // percentage it would become 0.017.
    MaterialScene::set(number, "value", 1.7);
    MaterialScene::connect(number, "outValue", node, "opacity");
    BareMaterial material{qx::vantu_sdk::Node(node)};
    material.initializeCommon(material.node);
    EXPECT_EQ(material.opacity, 1.0f);
    // The connection alone sets this flag. The value at this moment is opaque, but a connected
    // number can change later, as it does below.
    EXPECT_TRUE(material.maybeTransparent);

    // A texture gives the fraction itself, clamped to [0, 1].
    MaterialContext context;
    context.frame = identityFrame();
    ASSERT_TRUE(impact(material, context, {0, 0, 1}, false));
    EXPECT_EQ(context.opacity, 1.0f);

    MaterialScene::set(number, "value", 0.25);
    ASSERT_TRUE(number->nodePrep());
    ASSERT_TRUE(impact(material, context, {0, 0, 1}, false));
    EXPECT_FLOAT_EQ(context.opacity, 0.25f);
    EXPECT_FLOAT_EQ(material.onImpactOpacity(placed->instance, uvs), 0.25f);

    SpecF transparency;
    // Starts out non-null so that the check further down can see the call reset it to null.
    const SpecF *attenuation = &iorIncident;
    const SpecF other = filled(1.5f);
    // At opacity 0.25 each lane lets 1 - 0.25 = 0.75 through. A non-null result means that the ray
    // goes on, and names the index of refraction it goes on in: the incident one when no other
    // side is given, otherwise the other side's.
    const SpecF *through = material.onImpactTransparency(
        transparency, attenuation, placed->instance, {0, 0, 1}, Impact(), identityFrame(), uvs,
        iorIncident, nullptr, nullptr, -1.0f);
    EXPECT_EQ(through, &iorIncident);
    EXPECT_EQ(attenuation, nullptr);
    for (float lane : transparency.values)
        EXPECT_FLOAT_EQ(lane, 0.75f);
    EXPECT_EQ(material.onImpactTransparency(transparency, attenuation, placed->instance, {0, 0, 1},
                                            Impact(), identityFrame(), uvs, iorIncident, &other,
                                            nullptr, -1.0f),
              &other);

    // A caller that weighs the opacity itself gets no transparency.
    attenuation = &iorIncident;
    // Only the last argument differs from the call before: with 1 instead of -1 the result is null
    // and the lanes are cleared, although the opacity is still 0.25.
    EXPECT_EQ(material.onImpactTransparency(transparency, attenuation, placed->instance, {0, 0, 1},
                                            Impact(), identityFrame(), uvs, iorIncident, &other,
                                            nullptr, 1.0f),
              nullptr);
    EXPECT_EQ(attenuation, nullptr);
    for (float lane : transparency.values)
        EXPECT_EQ(lane, 0.0f);
}

TEST_F(MaterialTest, OpaqueMaterialBlocksShadowRays)
{
    BareMaterial material{qx::vantu_sdk::Node(scene.create("lambert", "lambert"))};
    material.initializeCommon(material.node);
    // The marker 7 shows that an opaque material returns null without writing the lanes, so a
    // caller has to look at the returned pointer before it uses the transparency.
    SpecF transparency = filled(7.0f);
    const SpecF *attenuation = nullptr;
    EXPECT_EQ(material.onImpactTransparency(transparency, attenuation, placed->instance, {0, 0, 1},
                                            Impact(), identityFrame(), uvs, iorIncident, nullptr,
                                            nullptr, -1.0f),
              nullptr);
    EXPECT_EQ(transparency[0], 7.0f);
}

TEST_F(MaterialTest, ImpactRecordsTheIndicesOfBothSides)
{
    const BareMaterial material{qx::vantu_sdk::Node()};
    MaterialContext context;
    context.frame = identityFrame();
    const SpecF other = filled(1.5f);
    // A leftover pointer is planted here, because the impact has to clear the medium of an earlier
    // hit when a context is used again.
    context.mediumAttenuation = &other;
    ASSERT_TRUE(impact(material, context, {0, 0, 1}, false, &other));
    EXPECT_EQ(context.iorIncident, &iorIncident);
    EXPECT_EQ(context.iorOther, &other);
    EXPECT_EQ(context.flags & MaterialFlag::IorOtherMissing, 0u);
    EXPECT_EQ(context.mediumAttenuation, nullptr);

    // With no index for the other side, the context takes the incident one in its place and sets a
    // flag, so iorOther can still be followed and the substitution stays visible.
    ASSERT_TRUE(impact(material, context, {0, 0, 1}, false));
    EXPECT_EQ(context.iorOther, &iorIncident);
    EXPECT_NE(context.flags & MaterialFlag::IorOtherMissing, 0u);
    EXPECT_EQ(context.flags & MaterialFlag::NormalBent, 0u);
}

TEST_F(MaterialTest, OutgoingDirectionMustLieAboveTheShadingFrame)
{
    const BareMaterial material{qx::vantu_sdk::Node()};
    struct Case {
        double z;
        bool accepted;
    };
    // The limit on the cosine is 1e-6 and belongs to the accepted side: 1e-6 passes, 0.9e-6 does
    // not.
    const Case cases[] = {{1e-6, true}, {0.9e-6, false}, {0.5, true}, {-0.5, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.z);
        MaterialContext context;
        context.frame = identityFrame();
        // A marker for the refused cases: outgoingLocal may be written only when the impact
        // succeeds.
        context.outgoingLocal = {7, 7, 7};
        // On an emitter path without a normal map the frame is used as it is.
        const double3 outgoing{std::sqrt(1.0 - c.z * c.z), 0.0, c.z};
        EXPECT_EQ(impact(material, context, outgoing, true), c.accepted);
        if (c.accepted)
            EXPECT_DOUBLE_EQ(context.outgoingLocal.z, c.z);
        else
            EXPECT_EQ(context.outgoingLocal.x, 7.0);
    }
}

TEST_F(MaterialTest, BackFacingShadingNormalIsBentTowardTheOutgoingDirection)
{
    const BareMaterial material{qx::vantu_sdk::Node()};
    // Outgoing 0.8 above the geometric surface, the shading normal facing away (n . w = -0.2).
    const double3 w{0.6, 0.0, 0.8};
    // The angle of w is 53.13 degrees and acos(-0.2) is 101.54, so t is 154.67 degrees. The normal
    // becomes (-0.904, 0, 0.428), and its dot product with w is -0.542 + 0.342 = -0.2.
    const double t = std::atan2(0.8, 0.6) + std::acos(-0.2);
    MaterialContext context;
    context.frame.normal = {float(std::cos(t)), 0.0f, float(std::sin(t))};
    context.frame.tangent = {float(-std::sin(t)), 0.0f, float(std::cos(t))};
    context.frame.bitangent = {0.0f, -1.0f, 0.0f};
    const TangentFrame before = context.frame;

    // On an emitter path the frame is never changed, so the impact fails.
    EXPECT_FALSE(impact(material, context, w, true));
    // Comparing bytes catches even a rounding change, such as normalizing the frame again would
    // cause.
    EXPECT_EQ(std::memcmp(&context.frame, &before, sizeof(TangentFrame)), 0);
    EXPECT_EQ(context.flags & MaterialFlag::NormalBent, 0u);

    ASSERT_TRUE(impact(material, context, w, false));
    EXPECT_NE(context.flags & MaterialFlag::NormalBent, 0u);
    // The normal is turned just far enough to leave the outgoing direction 0.1 degrees above the
    // shading horizon, a cosine of about 0.00175 and well over the 1e-6 that an impact requires.
    EXPECT_NEAR(context.outgoingLocal.z, std::sin(0.1 * std::numbers::pi / 180.0), 2e-5);
    const TangentFrame &f = context.frame;
    // Bending the normal alone would leave the tangents skewed, so the whole frame has to be
    // orthonormal again.
    EXPECT_NEAR(dot(f.normal, f.normal), 1.0f, 1e-5f);
    EXPECT_NEAR(dot(f.normal, f.tangent), 0.0f, 1e-5f);
    EXPECT_NEAR(dot(f.normal, f.bitangent), 0.0f, 1e-5f);
    EXPECT_NEAR(dot(f.tangent, f.bitangent), 0.0f, 1e-5f);
}

TEST_F(MaterialTest, UvChannelFollowsTheNormalMapOrTheReflectanceTexture)
{
    INode *defaultUVs = scene.create("defaultUVs", "defaultUVs");
    INode *named = scene.create("namedUV", "named");
    struct Case {
        const char *input;      // material input fed by the checker
        const char *uvSource;   // what feeds the checker's uvCoord: "" none, "texform", or an
                                // output of defaultUVs, or "named"
        int64_t uvIndex;
        bool checkerIsUvSource; // the normal map's UV source is the checker
    };
    // A direct link to a UV output yields its number, so uv3 gives 3. Behind a texform fed by uv5
    // the index is still 5, but the checker no longer counts as the UV source. A named UV gives -2
    // instead of a channel number, and no link at all gives 0.
    const Case cases[] = {
        {"normal", "", 0, true},       {"normal", "uv3", 3, true},
        {"normal", "texform", 5, false}, {"normal", "named", -2, true},
        {"reflectance", "uv2", 2, false}, {"reflectance", "", 0, false},
        {nullptr, "", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.input ? c.input : "none") + " " + c.uvSource);
        INode *node = scene.create("lambert", "lambert");
        INode *checker = scene.create("checker", "checker");
        if (std::string(c.uvSource) == "texform") {
            INode *texform = scene.create("texform", "texform");
            MaterialScene::connect(defaultUVs, "uv5", texform, "uvCoord");
            MaterialScene::connect(texform, "outUV", checker, "uvCoord");
        } else if (std::string(c.uvSource) == "named") {
            MaterialScene::connect(named, "uv", checker, "uvCoord");
        } else if (c.uvSource[0]) {
            // Any other non-empty entry is itself the name of the defaultUVs output to connect.
            MaterialScene::connect(defaultUVs, c.uvSource, checker, "uvCoord");
        }
        if (c.input)
            MaterialScene::connect(checker, "outColor", node, c.input);
        BareMaterial material{qx::vantu_sdk::Node(node)};
        material.initializeCommon(material.node);
        EXPECT_EQ(material.uvIndex, c.uvIndex);
        EXPECT_EQ(material.uvSourceNode.get() == checker, c.checkerIsUvSource);
        EXPECT_EQ(bool(material.normalInput), c.input && std::string(c.input) == "normal");
    }
}

// Vertex creation leaves a hit's UV channels unwritten for a material that reads none, so the
// decision must see every way a texture reaches an impact, including a connection made after
// the material was built.
TEST_F(MaterialTest, ImpactReadsAreDecidedFromTheInputsAtPreparation)
{
    struct Case {
        const char *input;  // lambert input fed after construction; null: none
        const char *source; // the feeding node's type and output
        const char *output;
        bool alwaysReadsUvs;
        bool readsUvs;
        bool opacityTextured;
    };
    // What counts is the connection and not what feeds it: a plain number on the opacity input
    // already makes the material read UVs. The second row shows that the argument can demand the
    // channels without any connection.
    const Case cases[] = {
        {nullptr, "", "", false, false, false},
        {nullptr, "", "", true, true, false},
        {"reflectance", "checker", "outColor", false, true, false},
        {"opacity", "number", "outValue", false, true, true},
        {"normal", "checker", "outColor", false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.input ? c.input : "none") + (c.alwaysReadsUvs ? " always" : ""));
        INode *node = scene.create("lambert", "lambert");
        BareMaterial material{qx::vantu_sdk::Node(node)};
        material.initializeCommon(material.node);
        if (c.input)
            MaterialScene::connect(scene.create(c.source, c.source), c.output, node, c.input);
        // Runs after the connection was made, because initializeCommon above saw the node without
        // it.
        material.decideInputReads(c.alwaysReadsUvs);
        EXPECT_EQ(material.readsUvs, c.readsUvs);
        EXPECT_EQ(material.opacityTextured, c.opacityTextured);
    }

    // A material without a node cannot tell what it reads.
    BareMaterial bare{qx::vantu_sdk::Node()};
    // Answering true is the cautious choice: channels written needlessly cost time, while channels
    // left out would be read unwritten.
    bare.decideInputReads(false);
    EXPECT_TRUE(bare.readsUvs);
}

// The opacity a texture gives is read at the hit once preparation has seen the connection, and
// the constant again once it is gone.
TEST_F(MaterialTest, OpacityConnectedAfterConstructionIsReadAtTheHit)
{
    INode *node = scene.create("lambert", "lambert");
    // The constant is fully opaque, so an opacity of 0.25 at the hit can only have come from the
    // number connected later.
    MaterialScene::set(node, "opacity", 100.0);
    BareMaterial material{qx::vantu_sdk::Node(node)};
    material.initializeCommon(material.node);
    INode *number = scene.create("number", "number");
    MaterialScene::set(number, "value", 0.25);
    MaterialScene::connect(number, "outValue", node, "opacity");
    ASSERT_TRUE(number->nodePrep());
    material.decideInputReads(false);

    MaterialContext context;
    context.frame = identityFrame();
    ASSERT_TRUE(impact(material, context, {0, 0, 1}, false));
    EXPECT_FLOAT_EQ(context.opacity, 0.25f);
    EXPECT_FLOAT_EQ(material.onImpactOpacity(placed->instance, uvs), 0.25f);

    // Disconnecting is not enough by itself: decideInputReads has to run again before the impact
    // goes back to the stored constant.
    node->input(qx::String("opacity"))->disconnect();
    material.decideInputReads(false);
    ASSERT_TRUE(impact(material, context, {0, 0, 1}, false));
    EXPECT_EQ(context.opacity, 1.0f);
    EXPECT_FALSE(material.readsUvs);
}

TEST_F(MaterialTest, MappedNormalRebuildsTheFrame)
{
    INode *node = scene.create("lambert", "lambert");
    INode *checker = scene.create("checker", "checker");
    // Both colours are the same, so the mapped normal does not depend on which square the UVs of
    // the hit select.
    MaterialScene::setRgba(checker, "color1", 0, 0, 1);
    MaterialScene::setRgba(checker, "color2", 0, 0, 1);
    MaterialScene::connect(checker, "outColor", node, "normal");
    BareMaterial material{qx::vantu_sdk::Node(node)};
    material.initializeCommon(material.node);
    ASSERT_TRUE(material.uvSourceNode);

    // The mapped normal (0, 0, 1) lies along the old tangent: the tangent is rebuilt from the
    // axes.
    MaterialContext context;
    context.frame.normal = {1, 0, 0};
    context.frame.tangent = {0, 0, 1};
    context.frame.bitangent = {0, 1, 0};
    // The new normal is the colour itself in world space. Remapping it from [0, 1] to [-1, 1]
    // would give (-1, -1, 1), and reading it in the old frame would give (1, 0, 0).
    ASSERT_TRUE(impact(material, context, {0, 0, 1}, false));
    const TangentFrame &f = context.frame;
    EXPECT_EQ(f.normal.z, 1.0f);
    EXPECT_FLOAT_EQ(f.tangent.x, 1.0f);
    EXPECT_FLOAT_EQ(f.bitangent.y, 1.0f);
    EXPECT_NEAR(f.tangent.y + f.tangent.z + f.bitangent.x + f.bitangent.z, 0.0f, 1e-7f);
    // Against the old normal (1, 0, 0) the outgoing direction has a cosine of 0. That no bending
    // was needed shows that the mapped normal is in place before the direction is tested.
    EXPECT_EQ(context.flags & MaterialFlag::NormalBent, 0u);
}

TEST_F(MaterialTest, ZeroOrNanMappedNormalFallsBackToTheGeometricNormal)
{
    struct Case {
        const char *name;
        double value; // each component of the vector the checker turns into the normal
    };
    const Case cases[] = {{"zero", 0.0}, {"nan", std::numeric_limits<double>::quiet_NaN()}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        INode *node = scene.create("lambert", "lambert");
        INode *checker = scene.create("checker", "checker");
        // 0 / 0 gives NaN, 0 / 1 zero: a vector the checker passes on as its colour.
        INode *vector = scene.create("vectorOp", "vector");
        MaterialScene::set(vector, "operation", qx::String("divide"));
        MaterialScene::set(vector, "valueB", qx::vantu_sdk::Vec3d{std::isnan(c.value) ? 0.0 : 1.0,
                                                                   std::isnan(c.value) ? 0.0 : 1.0,
                                                                   std::isnan(c.value) ? 0.0 : 1.0});
        MaterialScene::connect(vector, "outVec3", checker, "color1");
        MaterialScene::connect(vector, "outVec3", checker, "color2");
        MaterialScene::connect(checker, "outColor", node, "normal");
        BareMaterial material{qx::vantu_sdk::Node(node)};
        material.initializeCommon(material.node);
        ASSERT_TRUE(material.uvSourceNode);

        // The fallback applies on emitter paths too. There the frame is left alone only when no
        // normal map is connected.
        for (const bool radiancePath : {false, true}) {
            MaterialContext context;
            context.frame = identityFrame();
            // Differs from the frame's own normal (0, 0, 1), so falling back to the geometric
            // normal can be told from keeping the old one. The outgoing direction lies along it,
            // which gives the cosine 0.36 + 0.64 = 1.
            const float3 geometric{0.0f, 0.6f, 0.8f};
            ASSERT_TRUE(impact(material, context, unitVector(0, 0.6, 0.8), radiancePath, nullptr,
                               geometric));
            EXPECT_EQ(context.frame.normal.y, 0.6f);
            EXPECT_EQ(context.frame.normal.z, 0.8f);
            EXPECT_NEAR(context.outgoingLocal.z, 1.0, 1e-6);
            // A sum is NaN as soon as one of its terms is, so one check covers the three
            // components.
            EXPECT_FALSE(std::isnan(context.frame.tangent.x + context.frame.tangent.y +
                                    context.frame.tangent.z));
        }
    }
}

TEST(MaterialRecordsTest, ContributionNeedsBothDensities)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double pdf, pdfReverse;
        bool added;
    };
    // The limit of 1e-6 is inclusive and holds for each density separately. Comparisons with NaN
    // are false, so the condition has to ask whether a density is large enough; asking whether it
    // is too small would let NaN in.
    const Case cases[] = {{1e-6, 1e-6, true},       {0.99e-6, 1e-6, false},
                          {1e-6, 0.99e-6, false},   {nan, 1.0, false},
                          {1.0, nan, false},        {0.5, 0.25, true}};
    MaterialContext context;
    SpecF weight;
    weight[3] = 0.5f;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pdf);
        MaterialEvaluate evaluation;
        EXPECT_EQ(evaluation.addContribution(context, c.pdf, c.pdfReverse, weight, weight, 0.25f),
                  c.added);
        ASSERT_EQ(evaluation.count, c.added ? 1u : 0u);
        if (c.added) {
            const BsdfContribution &entry = evaluation.contributions[0];
            EXPECT_EQ(entry.pdf, c.pdf);
            EXPECT_EQ(entry.pdfReverse, c.pdfReverse);
            EXPECT_EQ(entry.weight[3], 0.5f);
            // The entry keeps the address of the context, which therefore has to outlive the
            // evaluation.
            EXPECT_EQ(entry.context, &context);
            EXPECT_EQ(entry.smoothness, 0.25f);
        }
    }
}

TEST(MaterialRecordsTest, ListsRefuseEntriesBeyondTheirCapacity)
{
    // A canary right behind each record shows any write past its end.
    struct Guarded {
        MaterialEvaluate evaluation;
        MaterialSamples samples;
        uint64_t canary = 0x5EED5EED5EED5EEDull;
    };
    Guarded guarded;
    MaterialContext context;
    const SpecF weight;
    int added = 0, taken = 0;
    // Forty attempts go well past the capacity of 16. The refused ones must leave the count alone,
    // or a loop over the entries would run past the array.
    for (int i = 0; i < 40; ++i) {
        added += guarded.evaluation.addContribution(context, 1.0, 1.0, weight, weight, 0.0f);
        taken += guarded.samples.add() != nullptr;
    }
    EXPECT_EQ(added, 16);
    EXPECT_EQ(taken, 16);
    EXPECT_EQ(guarded.evaluation.count, MaterialEvaluate::Capacity);
    EXPECT_EQ(guarded.samples.count, MaterialSamples::Capacity);
    EXPECT_EQ(guarded.canary, 0x5EED5EED5EED5EEDull);

    // Giving an entry back makes room for one more; a fresh entry is marked unwritten.
    guarded.samples.removeLast();
    MaterialSample *entry = guarded.samples.add();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->marked, 1);
    EXPECT_EQ(entry->smoothness, std::numeric_limits<float>::max());
    EXPECT_EQ(entry->direction.x, std::numeric_limits<double>::max());
    // Compared as an integer because this marker is not the address of a spectrum; it has to be
    // replaced before anyone follows the pointer.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(entry->transmittedIor), 2147483647u);
    MaterialSamples empty;
    // Removing from an empty list must do nothing, since a plain decrement would take the count
    // below zero or wrap it round to a huge value.
    empty.removeLast();
    EXPECT_EQ(empty.count, 0u);
}

TEST(MaterialRecordsTest, HeroLaneIsAnIndexOnlyOnceDrawn)
{
    struct Case {
        int32_t stored;
        uint32_t lane;
    };
    // Lanes run from 0 to 7. Anything outside, such as -1 before a draw, 8 or -7, becomes lane 0,
    // so the result can index a spectrum without a further check.
    const Case cases[] = {{-1, 0}, {0, 0}, {5, 5}, {7, 7}, {8, 0}, {-7, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        MaterialContext::_staticIndexWavelength = c.stored;
        EXPECT_EQ(MaterialContext::heroLane(), c.lane);
    }
    // The index belongs to the class and outlives this test, so it goes back to its undrawn value
    // for whatever runs next.
    MaterialContext::_staticIndexWavelength = -1;
}

} // namespace

/*
 * Checks how a blend turns element percentages into shares and carries those shares through
 * impact, albedo, sampling, evaluation and shadow rays. The fixture builds Lambert sub-materials
 * in a scene, adds them to the blend, prepares it and reserves one context block that holds the
 * blend's part followed by each sub-context. A test calls blendOf first, and impact before it
 * samples, evaluates or reads a context. The fixture's members hold the current blend, its
 * sub-materials and that block, so a later blendOf call replaces the blend.
 */
#include "renderer/materials/materialcomposition.h"

#include "materialscene.h"
#include "renderer/core/randommanager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace qx::vantu;
using namespace qx::vantu::test;

namespace {

// Draws the same number every time.
class FixedRandom : public RandomManager {
public:
    explicit FixedRandom(double value) : value(value) {}
    // Integer draws are a constant 0 and ignore the stored value, so a test steers the outcome
    // through the floating-point draws alone.
    uint32_t uniformUint() override { return 0; }
    uint32_t uniformUint(uint32_t) override { return 0; }
    double uniformDouble() override { return value; }
    double2 uniformDouble2() override { return {value, value}; }
    double uniformRandomDouble() override { return value; }
    double2 uniformRandomDouble2() override { return {value, value}; }
    float uniformFloat() override { return float(value); }
    float2 uniformFloat2() override { return {float(value), float(value)}; }
    double value;
};

// A blend of Lambert materials of the given grey levels, each with its element weight (a
// percentage), prepared and at the test wavelengths.
class MaterialCompositionTest : public ::testing::Test {
protected:
    // Builds the blend in a fixed order. Each sub-material is initialised, prepared and given its
    // wavelengths before it is added, and the blend is prepared once its list is complete, because
    // the normalised or layered shares depend on the whole list. The context is reserved last,
    // when contextSize covers the sub-contexts. The returned reference is valid until the next
    // call, which replaces the blend.
    MaterialComposition &blendOf(bool ordered, const std::vector<double> &weights,
                                 double blendOpacity = 100.0,
                                 const std::vector<double> &greys = {0.2, 0.6})
    {
        INode *blendNode = scene.create("blendMaterial", "blend");
        MaterialScene::set(blendNode, "opacity", blendOpacity);
        IInput *elements = MaterialScene::input(blendNode, "materials");
        blend = std::make_unique<MaterialComposition>(qx::vantu_sdk::Node(blendNode));
        blend->clear();
        blend->ordered = ordered;
        for (size_t i = 0; i < weights.size(); ++i) {
            const std::string name = "sub" + std::to_string(i);
            INode *node = scene.create("lambert", name.c_str());
            // Greys repeat when there are more weights than greys: seven weights with the default
            // pair give 0.2, 0.6, 0.2 and so on.
            const double grey = greys[i % greys.size()];
            MaterialScene::setRgba(node, "reflectance", grey, grey, grey);
            auto sub = std::make_unique<MaterialLambert>(qx::vantu_sdk::Node(node));
            sub->initialize(Rgb{});
            sub->onPrepare();
            sub->onUpdateWavelengths(testConversion());
            IInput *element = elements->appendElement();
            // The weight is stored as a percentage on the element's opacity input, and that same
            // input is handed to the blend, so 30 ends up as a share of 0.3.
            EXPECT_TRUE(element->input(qx::String("opacity"))->set(weights[i]));
            EXPECT_TRUE(blend->addSubMaterial(*sub, qx::vantu_sdk::Input(element->input(
                                                        qx::String("opacity"))),
                                              qx::vantu_sdk::Node(node)));
            // The vector owns the material through a pointer, so its address stays the same when
            // the vector grows. Entries pile up over calls, which is why tests that build a second
            // blend clear the vector first.
            subs.push_back(std::move(sub));
        }
        blend->initializeCommon(qx::vantu_sdk::Node(blendNode));
        blend->onPrepare();
        context.reserve(blend->contextSize);
        return *blend;
    }

    MaterialComposition::Context &blendContext()
    {
        return static_cast<MaterialComposition::Context &>(context.header());
    }
    // Finds a sub-context by the offset the blend assigned to it, so the index follows the order
    // in which materials were added.
    MaterialLambert::Context &subContext(uint32_t i)
    {
        return context.at<MaterialLambert::Context>(blend->subMaterials[i].contextOffset);
    }

    // Runs the impact on the blend directly; the instance was placed with the anchor material and
    // supplies just the hit object. The default direction points straight up, giving a cosine of
    // 1, and a negative z makes the Lambert impacts fail.
    bool impact(const double3 &outgoing = {0.0, 0.0, 1.0})
    {
        return context.impact(*blend, random, placed->instance, outgoing, uvs, ior);
    }

    MaterialScene scene;
    std::unique_ptr<MaterialComposition> blend;
    std::vector<std::unique_ptr<MaterialLambert>> subs;
    ImpactContext context;
    // Must stay declared before the placed instance, whose initialiser uses it: members are
    // constructed in declaration order.
    MaterialLambert anchor;
    std::unique_ptr<PlacedInstance> placed = std::make_unique<PlacedInstance>(anchor, 3);
    StandardRandomManager random;
    HitUVs uvs;
    // One in each lane. Its address also serves as a marker in the shadow ray test.
    SpecF ior{{1, 1, 1, 1, 1, 1, 1, 1}};
};

TEST_F(MaterialCompositionTest, PreparedWeightsNormaliseOrLayer)
{
    struct Case {
        bool ordered;
        double first, second;
        float expectedFirst, expectedSecond, coverage;
    };
    // Unordered weights are divided by their sum when it exceeds 1, so 1 + 1 gives 0.5 each.
    // Ordered weights are layers, each taking its part of what the earlier ones left: 30 and 20
    // give 0.3, then 0.2 * 0.7 = 0.14, covering 0.44.
    const Case cases[] = {{false, 100, 100, 0.5f, 0.5f, 1.0f},
                          {true, 60, 100, 0.6f, 0.4f, 1.0f},
                          {true, 30, 20, 0.3f, 0.14f, 0.44f},
                          // No normalisation below a sum of 1.
                          {false, 30, 20, 0.3f, 0.2f, 0.5f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.ordered << " " << c.first << " " << c.second);
        subs.clear();
        MaterialComposition &b = blendOf(c.ordered, {c.first, c.second});
        EXPECT_FALSE(b.texturedWeights);
        EXPECT_NEAR(b.subMaterials[0].preparedWeight, c.expectedFirst, 1e-6);
        EXPECT_NEAR(b.subMaterials[1].preparedWeight, c.expectedSecond, 1e-6);
        EXPECT_NEAR(b.overallOpacity, c.coverage, 1e-6);
        // Coverage below 0.999 counts as possibly transparent, which leaves room for rounding in
        // sums that should reach 1.
        EXPECT_EQ(b.maybeTransparent, c.coverage < 0.999f);
        EXPECT_EQ(b.componentCount, 2u);
        EXPECT_EQ(b.scatteringKinds, ScatteringKind::Reflection);
        EXPECT_TRUE(b.prepared);
        // The sub-contexts follow the blend's own part without overlapping.
        EXPECT_GE(b.subMaterials[0].contextOffset, sizeof(MaterialComposition::Context));
        EXPECT_GE(b.subMaterials[1].contextOffset,
                  b.subMaterials[0].contextOffset + sizeof(MaterialLambert::Context));
        EXPECT_GE(b.contextSize, b.subMaterials[1].contextOffset + sizeof(MaterialLambert::Context));
    }
}

TEST_F(MaterialCompositionTest, HoldsAtMostSevenMaterials)
{
    MaterialComposition &b = blendOf(false, std::vector<double>(7, 100.0));
    EXPECT_FALSE(b.addSubMaterial(*subs[0], qx::vantu_sdk::Input(), qx::vantu_sdk::Node()));
    EXPECT_EQ(b.subMaterials.count, 7u);
    // blendOf has already prepared the blend, so this second call shows that preparing starts
    // afresh: the component count is 7 again, not 14.
    b.onPrepare();
    EXPECT_EQ(b.componentCount, 7u);
    EXPECT_NEAR(b.subMaterials[6].preparedWeight, 1.0 / 7.0, 1e-6);
}

TEST_F(MaterialCompositionTest, EmptyBlendHasNothingToHit)
{
    MaterialComposition &b = blendOf(false, {});
    EXPECT_EQ(b.componentCount, 0u);
    EXPECT_EQ(b.scatteringKinds, 0u);
    EXPECT_EQ(b.overallOpacity, 0.0f);
    EXPECT_TRUE(b.maybeTransparent);
    // With no sub-material to accept the hit, the impact fails as a whole.
    EXPECT_FALSE(impact());
}

TEST_F(MaterialCompositionTest, ImpactSharesTheOpacityAndMixesTheAlbedo)
{
    blendOf(false, {100, 100}, 50.0, {0.2, 0.6});
    ASSERT_TRUE(impact());
    EXPECT_FLOAT_EQ(blendContext().opacity, 0.5f);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_FLOAT_EQ(blendContext().weights[i], 0.5f);
        // A sub-context's opacity is the blend's opacity times the share: 0.5 * 0.5 = 0.25.
        EXPECT_FLOAT_EQ(subContext(i).opacity, 0.25f);
        EXPECT_EQ(subContext(i).instance, &placed->instance);
    }
    SpecF albedo;
    // The albedo mixes the reflectances by share alone; the blend's opacity of 0.5 is not
    // multiplied in.
    ASSERT_TRUE(blend->onAlbedo(albedo, blendContext()));
    for (uint32_t lane = 0; lane < tracedWavelengthCount; ++lane)
        EXPECT_FLOAT_EQ(albedo[lane], 0.5f * subContext(0).reflectance[lane] +
                                          0.5f * subContext(1).reflectance[lane]);

    // A sub-material that fails its impact keeps its weight but gives nothing.
    ASSERT_FALSE(impact({0.0, 0.0, -1.0}));
    // The earlier impact left a valid instance in this same context, so null shows that the failed
    // impact cleared it.
    EXPECT_EQ(subContext(0).instance, nullptr);
    EXPECT_FLOAT_EQ(blendContext().weights[0], 0.5f);
}

TEST_F(MaterialCompositionTest, SamplingChoosesOneMaterialByWeight)
{
    blendOf(false, {30, 20});
    ASSERT_TRUE(impact());
    struct Case {
        double u;
        int chosen; // -1: no sample
    };
    // The draw is compared with the running sum of the shares 0.3 and 0.2: 0.1 lies below 0.3,
    // 0.35 lies between 0.3 and 0.5, and 0.95 lies past the covered 0.5, so no material is chosen.
    const Case cases[] = {{0.1, 0}, {0.35, 1}, {0.95, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.u);
        FixedRandom fixed(c.u);
        MaterialSamples samples;
        samples.random = &fixed;
        samples.pair = {0.5, 0.25};
        blend->onSample(samples, blendContext());
        if (c.chosen < 0) {
            EXPECT_EQ(samples.count, 0u);
            continue;
        }
        ASSERT_EQ(samples.count, 1u);
        const double weight = c.chosen == 0 ? 0.3 : 0.2;
        // The sampled direction has a cosine of sqrt(0.5), so the Lambert density is about 0.2251.
        // Times the share this gives about 0.0675 for the first material and 0.0450 for the
        // second. The reverse density uses the outgoing direction, whose cosine is 1.
        const double lambertPdf = std::sqrt(0.5) * InvPi;
        EXPECT_NEAR(samples.samples[0].pdf, lambertPdf * weight, 1e-7);
        EXPECT_NEAR(samples.samples[0].pdfReverse, InvPi * weight, 1e-7);
        // Weights are the sub-material's, unchanged.
        EXPECT_EQ(samples.samples[0].weight[0], subContext(uint32_t(c.chosen)).reflectance[0]);
        EXPECT_EQ(samples.samples[0].context, &subContext(uint32_t(c.chosen)));
    }

    // A restricted list is a broken contract: reported, nothing appended.
    FixedRandom fixed(0.1);
    // The draw of 0.1 would choose the first material, so the empty result comes from the
    // restricted flag. The failed assertion prints and lets the program go on, hence the capture
    // of standard output.
    MaterialSamples restricted;
    restricted.random = &fixed;
    restricted.restricted = true;
    testing::internal::CaptureStdout();
    blend->onSample(restricted, blendContext());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nASSERT FAILED\n");
    EXPECT_EQ(restricted.count, 0u);
}

// Each entry's value (weight times density) is its material's value times its share, as when
// sampling chooses the material by its share: the densities take the share, the weights stay
// the material's own.
TEST_F(MaterialCompositionTest, EvaluationWeightsEachMaterialByItsShare)
{
    blendOf(false, {100, 100});
    ASSERT_TRUE(impact());
    // The cosine is 0.8 for this direction and 1 for the outgoing one, so with a share of 0.5 the
    // densities are about 0.1273 forward and 0.1592 in reverse.
    const double3 direction = unitVector(0.0, 0.6, 0.8);
    MaterialEvaluate evaluation;
    blend->onEvaluate(evaluation, direction, {0, 0, 1}, blendContext());
    ASSERT_EQ(evaluation.count, 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        const BsdfContribution &entry = evaluation.contributions[i];
        const float reflectance = subContext(i).reflectance[3];
        EXPECT_NEAR(entry.pdf, 0.8 * InvPi * 0.5, 1e-12);
        EXPECT_NEAR(entry.pdfReverse, InvPi * 0.5, 1e-12);
        EXPECT_FLOAT_EQ(entry.weight[3], reflectance);
        EXPECT_FLOAT_EQ(entry.weightReverse[3], reflectance);
        EXPECT_NEAR(entry.weight[3] * entry.pdf, 0.5 * reflectance * 0.8 * InvPi, 1e-7);
    }

    // A weight below 1e-6 leaves its material out.
    subs.clear();
    // In an ordered blend the first layer at 100 percent leaves nothing, so the second gets a
    // share of 0 and no entry.
    blendOf(true, {100, 100});
    ASSERT_TRUE(impact());
    MaterialEvaluate single;
    blend->onEvaluate(single, direction, {0, 0, 1}, blendContext());
    ASSERT_EQ(single.count, 1u);
    EXPECT_EQ(single.contributions[0].context, &subContext(0));
}

TEST_F(MaterialCompositionTest, ShadowRaysPassTheUncoveredShare)
{
    const Impact hit{};
    const TangentFrame frame = identityFrame();
    struct Case {
        double first, second;
        bool passes;
        float transparency;
    };
    // Opaque Lambert sub-materials block; what the weights leave uncovered passes.
    const Case cases[] = {{30, 20, true, 0.5f}, {100, 100, false, 0.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        subs.clear();
        blendOf(false, {c.first, c.second});
        SpecF transparency;
        // Starts non-null so that the null expected afterwards proves that the call reset it.
        const SpecF *attenuation = &ior;
        // A passing ray gets back the address of the ior that was handed in, and a blocked one
        // gets null. Shares of 0.3 and 0.2 leave 0.5 uncovered, while two weights of 100 normalise
        // to full coverage and leave 0.
        const SpecF *next = blend->onImpactTransparency(transparency, attenuation,
                                                        placed->instance, {0, 0, 1}, hit, frame,
                                                        uvs, ior, nullptr, nullptr, -1.0f);
        EXPECT_EQ(next, c.passes ? &ior : nullptr);
        EXPECT_EQ(attenuation, nullptr);
        for (uint32_t lane = 0; lane < tracedWavelengthCount; ++lane)
            EXPECT_NEAR(transparency[lane], c.transparency, 1e-6);
    }
}

} // namespace

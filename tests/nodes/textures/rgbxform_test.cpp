#include "nodes/textures/rgbxform.h"

#include "nodes/textures/texturetestsupport.h"
#include "support/defaultstack.h"
#include "support/logcapture.h"
#include "support/nodechain.h"
#include "vantu_sdk/evalctx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::nodes::test {
namespace {

struct Amounts {
    double hue = 0, saturation = 0, brightness = 0, contrast = 0;
    bool invert = false;
    double min = 0, max = 1;
};

class RgbXformTest : public ::testing::Test {
protected:
    INode *xform(const Amounts &a, const Rgbad &map)
    {
        INode *node = m_scene.create("rgbXform", "");
        EXPECT_TRUE(input(node, "hue")->set(a.hue));
        EXPECT_TRUE(input(node, "saturation")->set(a.saturation));
        EXPECT_TRUE(input(node, "brightness")->set(a.brightness));
        EXPECT_TRUE(input(node, "contrast")->set(a.contrast));
        EXPECT_TRUE(input(node, "invert")->set(a.invert));
        EXPECT_TRUE(input(node, "min")->set(a.min));
        EXPECT_TRUE(input(node, "max")->set(a.max));
        EXPECT_TRUE(input(node, "map")->set(map));
        EXPECT_TRUE(node->nodePrep());
        return node;
    }

    NodeScene m_scene;
};

TEST_F(RgbXformTest, TransformsAndLimitsTheColour)
{
    struct Case {
        const char *what;
        Amounts amounts;
        Rgbad map;
        vantu_sdk::Vec3d out;
    };
    const double luminance = 0.3086 * 0.2 + 0.6094 * 0.5 + 0.082 * 0.9;
    const Case cases[] = {
        {"defaults", {}, {0.2, 0.5, 1.5, 1}, {0.2, 0.5, 1}},
        {"hue half turn", {.hue = 1, .min = -1, .max = 2}, {1, 0, 0, 1}, {-1.0 / 3, 2.0 / 3, 2.0 / 3}},
        {"hue half turn limited", {.hue = -1}, {1, 0, 0, 1}, {0, 2.0 / 3, 2.0 / 3}},
        {"hue two thirds", {.hue = 2.0 / 3}, {1, 0, 0, 1}, {0, 1, 0}},
        {"grey", {.saturation = -1}, {0.2, 0.5, 0.9, 1}, {luminance, luminance, luminance}},
        {"no contrast", {.brightness = 0.1, .contrast = -1}, {0.2, 0.5, 0.9, 1}, {0.6, 0.6, 0.6}},
        {"double contrast", {.contrast = 1}, {0.4, 0.5, 0.7, 1}, {0.3, 0.5, 0.9}},
        {"brightness", {.brightness = 0.2}, {0.2, 0.5, 0.7, 1}, {0.4, 0.7, 0.9}},
        {"negligible hue", {.hue = 1e-13, .min = -1, .max = 2}, {1.5, 0, 0, 1}, {1.5, 0, 0}},
        {"invert", {.invert = true}, {0.2, 0.5, 1, 0.3}, {0.8, 0.5, 0}},
        {"min above max", {.min = 0.8, .max = 0.2}, {0.1, 0.5, 0.15, 1}, {0.8, 0.2, 0.8}},
        {"wide limits", {.min = -1, .max = 2}, {-0.5, 1.5, 0.5, 1}, {-0.5, 1.5, 0.5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        INode *node = xform(c.amounts, c.map);
        TextureCtx ctx;
        const vantu_sdk::Vec3d v = evalAt<vantu_sdk::Vec3d>(node, "outVector", ctx);
        EXPECT_NEAR(v.x, c.out.x, 1e-12);
        EXPECT_NEAR(v.y, c.out.y, 1e-12);
        EXPECT_NEAR(v.z, c.out.z, 1e-12);
        EXPECT_NEAR(evalAt<double>(node, "outMin", ctx), std::min(std::min(v.x, v.y), v.z), 1e-15);
        EXPECT_NEAR(evalAt<double>(node, "outMax", ctx), std::max(std::max(v.x, v.y), v.z), 1e-15);
        EXPECT_EQ(evalAt<double>(node, "outAverage", ctx),
                  (v.x + v.y + v.z) * 0.3333333333333333);
        const Rgbad color = evalAt<Rgbad>(node, "outColor", ctx);
        EXPECT_EQ(color.r, std::clamp(v.x, 0.0, 1.0));
        EXPECT_EQ(color.g, std::clamp(v.y, 0.0, 1.0));
        EXPECT_EQ(color.b, std::clamp(v.z, 0.0, 1.0));
        EXPECT_EQ(evalAt<double>(node, "outAlpha", ctx), c.map.a);
    }
}

TEST_F(RgbXformTest, AlphaPassesUnlimitedButColourClampsIt)
{
    Amounts a;
    a.invert = true;
    INode *node = xform(a, {0.2, 0.5, 1, 1.5});
    TextureCtx ctx;
    EXPECT_EQ(evalAt<double>(node, "outAlpha", ctx), 1.5);
    EXPECT_EQ(evalAt<Rgbad>(node, "outColor", ctx).a, 1.0);
}

TEST_F(RgbXformTest, AmountsAreTheStoredValuesAtPrep)
{
    Amounts a;
    a.brightness = 0.2;
    INode *node = xform(a, {0.2, 0.2, 0.2, 1});
    // A source connected to brightness is never evaluated; a new stored value waits for Prep.
    INode *source = m_scene.create("color", "source");
    ASSERT_TRUE(source->nodePrep());
    ASSERT_TRUE(input(node, "brightness")->connect(output(source, "outAverage")));
    EXPECT_TRUE(input(node, "brightness")->set(0.4));
    TextureCtx ctx;
    EXPECT_NEAR(evalAt<Rgbad>(node, "outColor", ctx).r, 0.4, 1e-15);
    ASSERT_TRUE(node->nodePrep());
    EXPECT_NEAR(evalAt<Rgbad>(node, "outColor", ctx).r, 0.6, 1e-15);

    INode *other = m_scene.create("checker", "k");
    ctx.ask(other, "outAlpha");
    ctx.m_data = node->data();
    double value;
    EXPECT_FALSE(rgbXformEval(&ctx, &value));
}

// A chain of colour transforms, each reading the one before through a connection, is evaluated
// one call deeper per node. On a thread with the usual stack a read past what the stack takes
// fails (the level answers what its Prep kept) instead of overflowing the stack; a thread that
// says it has a large stack reads every level. The refusal itself logs nothing, as it happens
// in the renderer's per-sample reads too: the scene keeps the first, and its report names the
// chain's top and the node left unevaluated in one warning, once until the record is reset for
// the next render or evaluation. (The level took its Prep value without a word.)
TEST(RgbXformChain, AChainDeeperThanTheStackTakesEndsItsEvaluationShortOfOverflowing)
{
    constexpr int Length = 20000;
    const std::string text = qx::test::rgbXformChainText(Length);
    vantu_sdk::Scene scene;
    {
        qx::test::LogCapture quiet;
        ASSERT_TRUE(scene.loadDefs(String("")));
    }
    ASSERT_TRUE(scene->parse(String(text.c_str())));
    for (int i = 0; i < Length; ++i)
        ASSERT_TRUE(scene->findNode(String(("tex" + std::to_string(i)).c_str()))->nodePrep());
    const IOutput *last = scene->findNode(String(("tex" + std::to_string(Length - 1)).c_str()))
                              ->output(String("outColor"));
    ASSERT_NE(last, nullptr);
    const auto evaluateOnDefaultStack = [last](int times) {
        ASSERT_TRUE(qx::test::onDefaultStack([last, times] {
            for (int i = 0; i < times; ++i) {
                Rgbad colour;
                EXPECT_TRUE(last->eval(colour, nullptr));
            }
        }));
    };
    qx::test::LogCapture log;
    evaluateOnDefaultStack(3);
    EXPECT_TRUE(log.entries().empty()) << log.lines();
    EXPECT_TRUE(vantu_sdk::reportEvaluationCut(scene.get()));
    const std::string top = "tex" + std::to_string(Length - 1);
    const std::string start =
        "The chain of connected nodes that '" + top + "' reads is too deep to be evaluated: 'tex";
    const std::string end =
        "' is not evaluated, and the node reading it takes the value it was prepared with.";
    std::vector<std::string> warnings = log.texts(LogType::Warning);
    ASSERT_EQ(warnings.size(), 1u) << log.lines();
    ASSERT_EQ(warnings[0].rfind(start, 0), 0u) << warnings[0];
    ASSERT_GT(warnings[0].size(), start.size() + end.size());
    EXPECT_EQ(warnings[0].substr(warnings[0].size() - end.size()), end);
    // Somewhere inside the chain: neither at its top nor at its bottom.
    const int refused = std::stoi(warnings[0].substr(start.size()));
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, Length - 1);

    // Told once: the same refusals again are not reported again until the record is reset.
    evaluateOnDefaultStack(1);
    EXPECT_FALSE(vantu_sdk::reportEvaluationCut(scene.get()));
    EXPECT_EQ(log.texts(LogType::Warning).size(), 1u);
    vantu_sdk::resetEvaluationCut(scene.get());
    EXPECT_FALSE(vantu_sdk::reportEvaluationCut(scene.get()));
    evaluateOnDefaultStack(1);
    EXPECT_TRUE(vantu_sdk::reportEvaluationCut(scene.get()));
    warnings = log.texts(LogType::Warning);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[1], warnings[0]);

    vantu_sdk::resetEvaluationCut(scene.get());
    ASSERT_TRUE(qx::test::onStack(size_t(64) << 20, [last] {
        vantu_sdk::setEvaluationStack(size_t(56) << 20);
        Rgbad colour;
        ASSERT_TRUE(last->eval(colour, nullptr));
        EXPECT_NEAR(colour.r, 0.25, 1e-12);
        EXPECT_NEAR(colour.g, 0.5, 1e-12);
        EXPECT_NEAR(colour.b, 0.75, 1e-12);
    }));
    EXPECT_FALSE(vantu_sdk::reportEvaluationCut(scene.get()));
    EXPECT_EQ(log.texts(LogType::Warning).size(), 2u) << log.lines();
}

} // namespace
} // namespace qx::nodes::test

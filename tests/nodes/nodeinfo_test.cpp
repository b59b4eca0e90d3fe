#include "nodes/nodeinfo.h"

#include "support/logcapture.h"
#include "nodes/spectral/temperature.h"
#include "nodes/nodetestsupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qx::nodes::test {
namespace {

using qx::test::LogCapture;

// The record of the worked example, with an input that reads UV coordinates.
struct UvInfo {
    InputEntry<AttrType::Real> value{"value"};
    InputEntry<AttrType::Vec2> uvCoord{"uvCoord"};
    OutputEntry outColor{"outColor"};
    int own = 7;

    auto inputs() { return std::tie(value, uvCoord); }
    auto outputs() { return std::tie(outColor); }
};

class NodeInfoTest : public ::testing::Test {
protected:
    NodeScene m_scene;
};

TEST_F(NodeInfoTest, BuiltInTypesFindTheirProceduresByName)
{
    struct Case {
        const char *type;
        bool procedures;
    };
    // The types based on complexIor that bind nothing of their own run its procedures, and
    // so do the types derived from path.
    const Case cases[] = {{"temperature", true},     {"spd", true},
                          {"complexIor", true},      {"complexLayer", true},
                          {"complexMaterial", true}, {"number", true},
                          {"scalarOp", true},        {"vectorOp", true},
                          {"scalarToVector", true},  {"vectorToScalar", true},
                          {"invert", true},          {"decimalTime", true},
                          {"string", true},          {"dir", true},
                          {"inputPath", true},       {"outputImagePath", true},
                          {"imageDome", true},       {"defaultUVs", true},
                          {"namedUV", true},         {"impactInfo", true},
                          {"dateTime", false},       {"camera", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        INode *node = m_scene.create(c.type, "node");
        EXPECT_EQ(node->hasNodeInit(), c.procedures);
        EXPECT_EQ(node->hasNodePrep(), c.procedures);
        EXPECT_EQ(node->hasNodeEval(), c.procedures);
        EXPECT_EQ(node->hasNodeFree(), c.procedures);
        EXPECT_EQ(node->data() != nullptr, c.procedures);
    }
    INode *modifier = m_scene.create("smoothNormals", "modifier");
    EXPECT_TRUE(modifier->hasNodeModify());
    EXPECT_FALSE(modifier->hasNodeEval());
}

TEST_F(NodeInfoTest, InitCreatesThenRebindsTheSameRecord)
{
    INode *node = m_scene.create("temperature", "temp");
    void *slot = nullptr;
    ASSERT_TRUE(initNodeInfo<UvInfo>(node, &slot) == false); // no uvCoord input yet
    ASSERT_NE(slot, nullptr);
    ASSERT_TRUE(freeNodeInfo<UvInfo>(&slot));
    EXPECT_EQ(slot, nullptr);

    node->createInput(String("uvCoord"), AttrType::Vec2);
    ASSERT_TRUE(initNodeInfo<UvInfo>(node, &slot));
    UvInfo *record = static_cast<UvInfo *>(slot);
    EXPECT_EQ(record->value.input, input(node, "value"));
    EXPECT_EQ(record->outColor.output, output(node, "outColor"));
    EXPECT_FALSE(record->value.constant);
    record->own = 42;

    ASSERT_TRUE(initNodeInfo<UvInfo>(node, &slot));
    EXPECT_EQ(slot, record);
    EXPECT_EQ(record->own, 42);

    // An unconnected input is taken from the record; a UV coordinate is read anew always.
    ASSERT_NE(prepNodeInfo<UvInfo>(node, slot), nullptr);
    EXPECT_TRUE(record->value.constant);
    EXPECT_EQ(record->value.value, 6503.0);
    EXPECT_FALSE(record->uvCoord.constant);
    EXPECT_TRUE(record->uvCoord.isUvCoord);
    EXPECT_FALSE(record->value.isUvCoord);

    EXPECT_TRUE(freeNodeInfo<UvInfo>(&slot));
    EXPECT_EQ(slot, nullptr);
    EXPECT_TRUE(freeNodeInfo<UvInfo>(&slot));
}

TEST_F(NodeInfoTest, ConnectedInputIsReadAnewAtEachEvaluation)
{
    INode *node = m_scene.create("temperature", "temp");
    INode *upstream = m_scene.create("spd", "upstream");
    ASSERT_TRUE(upstream->nodePrep());
    ASSERT_TRUE(input(node, "value")->set(6500.0));
    ASSERT_TRUE(input(node, "value")->connect(output(upstream, "outAverage")));
    ASSERT_TRUE(node->nodePrep());
    // The stored 6500 K would be white; the upstream 0.67 K is held at 1 K, pure red.
    const Rgbad color = eval<Rgbad>(node, "outColor");
    EXPECT_EQ(color.r, 1.0);
    EXPECT_EQ(color.g, 0.0);
    EXPECT_EQ(color.b, 0.0);
}

TEST_F(NodeInfoTest, MissingInputIsReportedAndLeavesTheRecordToFree)
{
    INode *node = m_scene.create("temperature", "temp");
    vantu_sdk::Node(node).removeInput(String("value"));
    void *slot = nullptr;
    LogCapture log;
    EXPECT_FALSE(temperatureInit(node, &slot));
    EXPECT_EQ(log.lines(), "[ERROR] Input 'value' not found on node 'temp'.\n"
                           "[INFO] nodeInit() failed for value\n");
    ASSERT_NE(slot, nullptr);

    log.clear();
    EXPECT_FALSE(temperaturePrep(node, slot));
    EXPECT_EQ(log.lines(), "[ERROR] Cannot prep 'value' due to null input.\n"
                           "[INFO] nodePrep() failed for value\n");
    EXPECT_TRUE(temperatureFree(node, &slot));
    EXPECT_EQ(slot, nullptr);
}

TEST_F(NodeInfoTest, MissingOutputOrMistypedInputFailsInit)
{
    {
        INode *node = m_scene.create("temperature", "noSpectrum");
        ASSERT_TRUE(node->removeOutput(String("outSpectrum")));
        void *slot = nullptr;
        LogCapture log;
        EXPECT_FALSE(temperatureInit(node, &slot));
        EXPECT_EQ(log.lines(), "[ERROR] Output 'outSpectrum' not found on node 'noSpectrum'.\n"
                               "[INFO] nodeInit() failed for outSpectrum\n");
        temperatureFree(node, &slot);
    }
    {
        INode *node = m_scene.create("temperature", "textual");
        vantu_sdk::Node(node).removeInput(String("value"));
        node->createInput(String("value"), AttrType::String);
        void *slot = nullptr;
        LogCapture log;
        EXPECT_FALSE(temperatureInit(node, &slot));
        EXPECT_EQ(log.texts(LogType::Error),
                  std::vector<std::string>{"Wrong type for 'textual.value': String."});
        EXPECT_EQ(log.texts(LogType::Info),
                  std::vector<std::string>{"nodeInit() failed for value"});
        temperatureFree(node, &slot);
    }
}

TEST_F(NodeInfoTest, NullArgumentsAreRefusedWithTheirMessages)
{
    INode *node = m_scene.create("temperature", "temp");
    void *slot = nullptr;
    LogCapture log;
    EXPECT_FALSE(temperatureInit(nullptr, &slot));
    EXPECT_EQ(slot, nullptr);
    EXPECT_FALSE(temperaturePrep(nullptr, node->data()));
    EXPECT_FALSE(temperaturePrep(node, nullptr));
    EXPECT_EQ(log.lines(), "[ERROR] Null node passed to initNodeInfo.\n"
                           "[ERROR] Null node passed to getNodeInfo.\n"
                           "[ERROR] Null data passed to getNodeInfo.\n");
}

TEST_F(NodeInfoTest, EvalAnswersOnlyItsOwnOutputsIntoAResult)
{
    INode *node = m_scene.create("temperature", "temp");
    INode *other = m_scene.create("temperature", "other");
    ASSERT_TRUE(node->nodePrep());
    Rgbad color;
    LogCapture log;
    TestCtx foreign(output(other, "outColor"), node->data());
    EXPECT_FALSE(temperatureEval(&foreign, &color));
    TestCtx own(output(node, "outColor"), node->data());
    EXPECT_FALSE(temperatureEval(&own, nullptr));
    TestCtx noData(output(node, "outColor"), nullptr);
    EXPECT_FALSE(temperatureEval(&noData, &color));
    TestCtx noOutput(nullptr, node->data());
    EXPECT_FALSE(temperatureEval(&noOutput, &color));
    EXPECT_FALSE(temperatureEval(nullptr, &color));
    EXPECT_TRUE(temperatureEval(&own, &color));
    EXPECT_EQ(color.a, 1.0);
    EXPECT_EQ(log.lines(), "");
}

TEST_F(NodeInfoTest, ManyThreadsEvaluateOneNodeAtOnce)
{
    INode *node = m_scene.create("temperature", "temp");
    ASSERT_TRUE(input(node, "value")->set(3200.0));
    ASSERT_TRUE(node->nodePrep());
    std::vector<std::thread> threads;
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, node, &good] {
            for (int i = 0; i < 500; ++i) {
                Rgbad color;
                BufRef spectrum;
                TestCtx colorCtx(output(node, "outColor"), node->data());
                TestCtx spectrumCtx(output(node, "outSpectrum"), node->data());
                good[t] += temperatureEval(&colorCtx, &color) &&
                           temperatureEval(&spectrumCtx, &spectrum) && spectrum.count == 101 &&
                           color.g == 188 * 0.00392156862745098;
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(good, std::vector<int>(4, 500));
}

TEST_F(NodeInfoTest, ColourOutputsAnswerMinimumMaximumAndAverage)
{
    const OutputEntry color{"outColor"}, min{"outMin"}, max{"outMax"}, average{"outAverage"};
    OutputEntry bound[] = {color, min, max, average};
    INode *node = m_scene.create("spd", "spd");
    for (OutputEntry &entry : bound)
        entry.output = output(node, entry.name.buf());
    const Rgbad yellow{1, 1, 0, 1};
    double value = -1;
    ASSERT_TRUE(
        writeColorOutput(bound[1].output, bound[0], bound[1], bound[2], bound[3], yellow, &value));
    EXPECT_EQ(value, 0.0);
    ASSERT_TRUE(
        writeColorOutput(bound[2].output, bound[0], bound[1], bound[2], bound[3], yellow, &value));
    EXPECT_EQ(value, 1.0);
    ASSERT_TRUE(
        writeColorOutput(bound[3].output, bound[0], bound[1], bound[2], bound[3], yellow, &value));
    EXPECT_EQ(value, 0.6666666666666666);
    Rgbad got;
    ASSERT_TRUE(writeColorOutput(bound[0].output, bound[0], bound[1], bound[2], bound[3],
                                 Rgbad{0.2, 0.4, 0.6, 0.5}, &got));
    EXPECT_EQ(got.a, 0.5);
    EXPECT_FALSE(writeColorOutput(output(node, "outUnit"), bound[0], bound[1], bound[2], bound[3],
                                  yellow, &value));
}

} // namespace
} // namespace qx::nodes::test

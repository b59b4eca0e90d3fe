#include "nodes/spectral/spd.h"

#include "nodes/nodetestsupport.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qx::nodes::test {
namespace {

using qx::test::LogCapture;
using qx::test::ScratchDir;

class SpdTest : public ::testing::Test {
protected:
    // An spd node with the inputs given, prepared.
    INode *spd(const char *type, const std::string &data = "", INode *path = nullptr)
    {
        return m_scene.spectral("spd", "lamp", type, data, path);
    }

    INode *fromFile(const std::string &name, const std::string &contents)
    {
        m_dir.put(name, contents);
        return spd("path", "", m_scene.pathNode(m_dir.path(name)));
    }

    static std::string unit(INode *node) { return eval<String>(node, "outUnit").buf(); }

    NodeScene m_scene;
    ScratchDir m_dir;
};

TEST_F(SpdTest, DefaultNodeGivesTheDefaultLamp)
{
    INode *node = m_scene.create("spd", "lamp");
    // Before the first Prep: nothing, no unit, yellow.
    EXPECT_EQ(eval<BufRef>(node, "outSpectrum").count, 0u);
    EXPECT_EQ(unit(node), "");
    ASSERT_TRUE(node->nodePrep());
    const std::vector<Vec2d> spectrum = pairs(node, "outSpectrum");
    ASSERT_EQ(spectrum.size(), 101u);
    EXPECT_EQ(spectrum[0].x, 380.0);
    EXPECT_EQ(spectrum[0].y, 0.0336644892);
    EXPECT_EQ(spectrum[100].x, 780.0);
    EXPECT_EQ(unit(node), "radiance");
    const Rgbad color = eval<Rgbad>(node, "outColor");
    EXPECT_EQ(color.r, 1.0);
    EXPECT_EQ(color.g, 1.0);
    EXPECT_EQ(color.b, 0.0);
    EXPECT_EQ(eval<double>(node, "outMin"), 0.0);
    EXPECT_EQ(eval<double>(node, "outMax"), 1.0);
    EXPECT_EQ(eval<double>(node, "outAverage"), 0.6666666666666666);
}

TEST_F(SpdTest, TypeSelectsLampTextOrFile)
{
    m_dir.put("watts.txt", "wl watts\n400 1\n500 2\n");
    struct Case {
        const char *type;
        const char *data;
        bool withFile;
        uint64_t count;
        const char *unit;
    };
    const Case cases[] = {
        {"ARRI_COMPACT125W_HMI_SPOT", "", false, 101, "radiance"},
        // A lamp name ignores path and data.
        {"Arri_Compact125W_HMI_Spot", "400 1\n", true, 101, "radiance"},
        {"Path", "", true, 0, "radiance"},
        {"Data", "400 1\n", false, 0, "radiance"},
        {"path", "", true, 2, "watts"},
        {"data", "wl watts\n400 1\n500 2", false, 2, "watts"},
        {"data", "\r\n400\t1\r\n\t500  \t 2\r\n", false, 2, "radiance"},
        // Lines of one or three words, or with a comma, are skipped.
        {"data", "400 1\n450 2 3\n460,1\n470\n500 2\n", false, 2, "radiance"},
        {"data", "", false, 0, "radiance"},
        {"path", "", false, 0, "radiance"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " / " + c.data);
        LogCapture log;
        INode *node =
            spd(c.type, c.data, c.withFile ? m_scene.pathNode(m_dir.path("watts.txt")) : nullptr);
        const std::vector<Vec2d> spectrum = pairs(node, "outSpectrum");
        EXPECT_EQ(spectrum.size(), c.count);
        EXPECT_EQ(unit(node), c.unit);
        if (c.count == 2) {
            EXPECT_EQ(spectrum[0].x, 400.0);
            EXPECT_EQ(spectrum[0].y, 1.0);
            EXPECT_EQ(spectrum[1].x, 500.0);
            EXPECT_EQ(spectrum[1].y, 2.0);
        }
        EXPECT_EQ(log.lines(), "");
        EXPECT_EQ(eval<double>(node, "outAverage"), 0.6666666666666666);
    }
}

// The node neither sorts nor merges nor range-checks: rows come out as the text gives them.
TEST_F(SpdTest, RowsKeepTheOrderOfTheTextWithRepeats)
{
    struct Case {
        const char *what;
        const char *contents;
        std::vector<Vec2d> rows;
    };
    const Case cases[] = {
        {"falling wavelengths", "500 1\n400 2\n", {{500, 1}, {400, 2}}},
        {"repeated wavelength", "400 1\n400 2\n500 3\n", {{400, 1}, {400, 2}, {500, 3}}},
        {"zero and negative wavelengths", "0 1\n-400 2\n400 3\n", {{0, 1}, {-400, 2}, {400, 3}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool file : {true, false}) {
            LogCapture log;
            INode *node = file ? fromFile("unsorted.txt", c.contents) : spd("data", c.contents);
            const std::vector<Vec2d> rows = pairs(node, "outSpectrum");
            ASSERT_EQ(rows.size(), c.rows.size());
            for (size_t i = 0; i < rows.size(); ++i) {
                EXPECT_EQ(rows[i].x, c.rows[i].x) << i;
                EXPECT_EQ(rows[i].y, c.rows[i].y) << i;
            }
            EXPECT_EQ(log.lines(), "");
        }
    }
}

TEST_F(SpdTest, DamagedFilesAreRefusedWithAWarning)
{
    std::string manyRows;
    for (int i = 0; i <= 100000; ++i)
        manyRows += std::to_string(300 + i) + " 1\n";
    struct Case {
        const char *what;
        std::string contents;
    };
    const Case cases[] = {
        {"prose only", "Measured by a colleague.\nNo numbers here.\n"},
        {"three numbers and commas", "400 1 2\n410,3\n"},
        {"infinite value", "400 1\n500 inf\n"},
        {"infinite wavelength", "400 1\n1e400 2\n"},
        {"not a number", "400 nan\n500 2\n"},
        {"absurd row count", manyRows},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        INode *node = fromFile("damaged.spd.txt", c.contents);
        EXPECT_EQ(eval<BufRef>(node, "outSpectrum").count, 0u);
        EXPECT_EQ(unit(node), "radiance");
        EXPECT_EQ(log.lines(), std::string("[WARN] ") + node->name().buf() +
                                   ": failed to load SPD file: 'damaged.spd'.\n");
    }
    // A file too large to be a spectrum is refused before anything is read.
    {
        m_dir.put("huge.txt", "400 1\n500 2\n");
        std::filesystem::resize_file(m_dir.path("huge.txt"), 17 * 1024 * 1024);
        LogCapture log;
        INode *node = spd("path", "", m_scene.pathNode(m_dir.path("huge.txt")));
        EXPECT_EQ(eval<BufRef>(node, "outSpectrum").count, 0u);
        EXPECT_EQ(log.lines(), std::string("[WARN] ") + node->name().buf() +
                                   ": failed to load SPD file: 'huge'.\n");
    }
    // The same refusal for pasted text, with its own warning.
    LogCapture log;
    INode *node = spd("data", "500 1\n400 inf\n");
    EXPECT_EQ(eval<BufRef>(node, "outSpectrum").count, 0u);
    EXPECT_EQ(log.lines(),
              std::string("[WARN] ") + node->name().buf() + ": failed to load SPD data.\n");
}

TEST_F(SpdTest, PathsThatNameNoFileAreSilent)
{
    LogCapture log;
    const std::string missing = m_dir.path("missing.txt");
    for (INode *path : {m_scene.pathNode(missing, "missing"), m_scene.pathNode(m_dir.dir(), "dir"),
                        m_scene.create("spd", "notAPath")}) {
        INode *node = m_scene.create("spd", "lamp");
        ASSERT_TRUE(input(node, "type")->set("path"));
        input(node, "path")->set(path);
        ASSERT_TRUE(node->nodePrep());
        EXPECT_EQ(eval<BufRef>(node, "outSpectrum").count, 0u);
    }
    EXPECT_EQ(log.texts(LogType::Warning), std::vector<std::string>());
}

TEST_F(SpdTest, EvalAnswersNothingElse)
{
    INode *node = spd("Arri_Compact125W_HMI_Spot");
    INode *other = m_scene.create("temperature", "temp");
    double value = 0;
    TestCtx foreign(output(other, "outColor"), node->data());
    EXPECT_FALSE(spdEval(&foreign, &value));
    TestCtx own(output(node, "outMin"), node->data());
    EXPECT_FALSE(spdEval(&own, nullptr));
}

} // namespace
} // namespace qx::nodes::test

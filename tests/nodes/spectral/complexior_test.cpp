#include "nodes/spectral/complexior.h"

#include "nodes/nodetestsupport.h"
#include "nodes/spectral/iordata.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::nodes::test {
namespace {

using qx::test::LogCapture;
using qx::test::ScratchDir;

class ComplexIorTest : public ::testing::Test {
protected:
    INode *complexIor(const char *type, const std::string &data = "", INode *path = nullptr)
    {
        return m_scene.spectral("complexIor", "metal", type, data, path);
    }

    INode *fromFile(const std::string &name, const std::string &contents)
    {
        m_dir.put(name, contents);
        return complexIor("path", "", m_scene.pathNode(m_dir.path(name)));
    }

    static void expectColor(INode *node, double r, double g, double b)
    {
        const Rgbad color = eval<Rgbad>(node, "outColor");
        EXPECT_EQ(color.r, r);
        EXPECT_EQ(color.g, g);
        EXPECT_EQ(color.b, b);
        EXPECT_EQ(color.a, 1.0);
    }

    NodeScene m_scene;
    ScratchDir m_dir;
};

TEST_F(ComplexIorTest, BuiltInMaterialsGiveTheirTablesAndColours)
{
    INode *node = m_scene.create("complexIor", "metal");
    ASSERT_TRUE(node->nodePrep());
    const std::vector<Vec2d> n = pairs(node, "outIorN");
    const std::vector<Vec2d> k = pairs(node, "outIorK");
    ASSERT_EQ(n.size(), 200u);
    ASSERT_EQ(k.size(), 200u);
    EXPECT_EQ(n[0].x, 247.97);
    EXPECT_EQ(n[0].y, 1.4943);
    EXPECT_EQ(k.back().x, 6199.2);
    EXPECT_EQ(k.back().y, 38.728);
    expectColor(node, 0.81, 0.35, 0.03);
    EXPECT_EQ(eval<double>(node, "outMin"), 0.03);
    EXPECT_EQ(eval<double>(node, "outMax"), 0.81);
    EXPECT_EQ(eval<double>(node, "outAverage"), 0.3966666666666667);

    struct Case {
        const char *type;
        uint64_t n, k;
        double r, g, b;
    };
    const Case cases[] = {
        {"bk7", 101, 25, 0.5, 0.5, 0.5},      {"soda_lime_bronze", 101, 105, 0.73, 0.44, 0.1},
        {"sapphire", 101, 0, 0.3, 0.3, 0.6},  {"Gold", 0, 0, 0.5, 0.5, 0.5},
        {"unobtainium", 0, 0, 0.5, 0.5, 0.5}, {"path", 0, 0, 0.5, 0.5, 0.5},
        {"data", 0, 0, 0.5, 0.5, 0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        LogCapture log;
        INode *material = complexIor(c.type);
        EXPECT_EQ(pairs(material, "outIorN").size(), c.n);
        EXPECT_EQ(pairs(material, "outIorK").size(), c.k);
        expectColor(material, c.r, c.g, c.b);
        EXPECT_EQ(log.lines(), "");
    }
}

TEST_F(ComplexIorTest, TextFormsOfPastedData)
{
    struct Case {
        const char *what;
        const char *text;
        std::vector<Vec2d> n, k;
    };
    const Case cases[] = {
        {"sectioned",
         "wl n\n0.4 1.52\n0.5 1.51\nwl k\n0.4 0.0001\n0.5 0.0002",
         {{400, 1.52}, {500, 1.51}},
         {{400, 0.0001}, {500, 0.0002}}},
        {"tabs and CR LF", "wl\tn\r\n0.4\t1.52\r\n0.5\t1.51\r\n", {{400, 1.52}, {500, 1.51}}, {}},
        {"runs of blanks in rows", "wl n\n  0.38   1.5 \n0.78 1.4", {{380, 1.5}, {780, 1.4}}, {}},
        {"rows before the header and of three numbers",
         "0.3 9\nwl n\n0.4 1.52 7\n0.5 1.51\n",
         {{500, 1.51}},
         {}},
        {"a blank before the line end", "wl n\n0.4 1.52 \r\n0.5 1.51\n", {{500, 1.51}}, {}},
        {"only a k header", "wl k\n0.4 0.1\n", {}, {}},
        {"header in capitals", "WL N\n0.4 1.52\n", {}, {}},
        {"two blanks in the header", "wl  n\n0.4 1.52\n", {}, {}},
        {"tabulated",
         "REFERENCES: x\nDATA:\n  - type: tabulated nk\n    data: |\n"
         "        0.4 1.5 0.1 \r\n        0.5 1.4 0.2\nSPECS:\n  0.6 1.3 0.3\n",
         {{400, 1.5}, {500, 1.4}, {600, 1.3}},
         {{400, 0.1}, {500, 0.2}, {600, 0.3}}},
        {"tabulated rows before DATA",
         "tabulated nk\n0.3 1.6 0.05\ndata:\n0.4 1.5 0.1\n",
         {{400, 1.5}},
         {{400, 0.1}}},
        {"extinction only", "DATA:\n  - type: tabulated k\n    data: |\n 0.4 0.1\n", {}, {}},
        // Rows stay in the order of the text, repeats and all: nothing sorts or merges them.
        {"falling wavelengths", "wl n\n0.5 1.5\n0.4 1.6\n", {{500, 1.5}, {400, 1.6}}, {}},
        {"repeated wavelength",
         "tabulated nk\nDATA:\n0.4 1.5 0.1\n0.4 1.4 0.2\n",
         {{400, 1.5}, {400, 1.4}},
         {{400, 0.1}, {400, 0.2}}},
        {"zero wavelength", "wl n\n0 1.5\n0.4 1.6\n", {{0, 1.5}, {400, 1.6}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        INode *node = complexIor("data", c.text);
        const std::vector<Vec2d> n = pairs(node, "outIorN");
        const std::vector<Vec2d> k = pairs(node, "outIorK");
        ASSERT_EQ(n.size(), c.n.size());
        ASSERT_EQ(k.size(), c.k.size());
        for (uint64_t i = 0; i < n.size(); ++i) {
            EXPECT_EQ(n[i].x, c.n[i].x);
            EXPECT_EQ(n[i].y, c.n[i].y);
        }
        for (uint64_t i = 0; i < k.size(); ++i) {
            EXPECT_EQ(k[i].x, c.k[i].x);
            EXPECT_EQ(k[i].y, c.k[i].y);
        }
        expectColor(node, 0.5, 0.5, 0.5);
        const bool read = !c.n.empty() || !c.k.empty();
        EXPECT_EQ(log.lines(), read ? ""
                                    : std::string("[WARN] ") + node->name().buf() +
                                          ": failed to load IOR data.\n");
    }
    LogCapture log;
    complexIor("data", " \t\r\n");
    EXPECT_EQ(log.lines(), "");
}

TEST_F(ComplexIorTest, FilesAreReadAndDamagedOnesRefused)
{
    INode *good = fromFile("glass.txt", "wl\tn\n0.4\t1.52\n0.5\t1.51\n");
    EXPECT_EQ(pairs(good, "outIorN").size(), 2u);

    std::string manyRows = "wl n\n";
    for (int i = 0; i <= 100000; ++i)
        manyRows += std::to_string(0.3 + i * 1e-5) + " 1.5\n";
    struct Case {
        const char *what;
        std::string contents;
    };
    const Case cases[] = {
        {"prose only", "Refractive index of something.\n"},
        {"infinite n", "wl n\n0.4 1.5\n0.5 inf\n"},
        {"not-a-number k", "wl n\n0.4 1.5\nwl k\n0.4 nan\n"},
        {"infinite tabulated wavelength", "tabulated nk\nDATA:\n0.4 1.5 0.1\n1e400 1.4 0.2\n"},
        {"absurd row count", manyRows},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        INode *node = fromFile("damaged.yml", c.contents);
        EXPECT_EQ(pairs(node, "outIorN").size(), 0u);
        EXPECT_EQ(pairs(node, "outIorK").size(), 0u);
        expectColor(node, 0.5, 0.5, 0.5);
        EXPECT_EQ(log.lines(), std::string("[WARN] ") + node->name().buf() +
                                   ": failed to load IOR file: 'damaged'.\n");
    }

    // No node, a node of another type, a missing file or a directory: silent and empty.
    LogCapture log;
    for (INode *path : {static_cast<INode *>(nullptr), m_scene.create("spd", "notAPath"),
                        m_scene.pathNode(m_dir.path("missing.txt"), "missing"),
                        m_scene.pathNode(m_dir.dir(), "dir")}) {
        INode *node = complexIor("path", "", path);
        EXPECT_EQ(pairs(node, "outIorN").size(), 0u);
    }
    EXPECT_EQ(log.lines(), "");
}

TEST_F(ComplexIorTest, DerivedTypesRunTheSameProcedures)
{
    INode *layer = m_scene.create("complexLayer", "layer");
    ASSERT_TRUE(input(layer, "type")->set("silver"));
    ASSERT_TRUE(layer->nodePrep());
    EXPECT_EQ(pairs(layer, "outIorK").size(), 200u);
    EXPECT_EQ(eval<double>(layer, "outMax"), 0.73);
}

TEST_F(ComplexIorTest, EvalAnswersNothingElse)
{
    INode *node = complexIor("gold");
    INode *other = m_scene.create("complexIor", "other");
    BufRef buffer;
    TestCtx foreign(output(other, "outIorN"), node->data());
    EXPECT_FALSE(complexIorEval(&foreign, &buffer));
    TestCtx own(output(node, "outIorN"), node->data());
    EXPECT_FALSE(complexIorEval(&own, nullptr));
    EXPECT_TRUE(complexIorEval(&own, &buffer));
    EXPECT_EQ(buffer.count, 200u);
}

} // namespace
} // namespace qx::nodes::test

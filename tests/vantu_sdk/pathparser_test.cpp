#include "vantu_sdk/pathparser.h"

#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::vantu_sdk {
namespace {

struct Expected {
    const char *text;
    int32_t kind;
    int64_t index;
};

TEST(PathParserTest, CutsPathsIntoTokens)
{
    struct Case {
        const char *path;
        std::vector<Expected> tokens;
        bool logsError;
    };
    const Case cases[] = {
        {"", {}, false},
        {"color", {{"color", 2, -1}}, false},
        {"sphere.material", {{"sphere", 1, -1}, {"material", 2, -1}}, false},
        {"mesh.steps[0].xform",
         {{"mesh", 1, -1}, {"steps", 5, -1}, {"[0]", 3, 0}, {"xform", 2, -1}},
         false},
        {"xform.children[*]", {{"xform", 1, -1}, {"children", 4, -1}, {"[*]", 2, -2}}, false},
        {"mat.layers[12].w.x",
         {{"mat", 1, -1}, {"layers", 5, -1}, {"[12]", 3, 12}, {"w", 3, -1}, {"x", 2, -1}},
         false},
        // The empty segment between two dots is no token: the second dot joins the next name.
        {"a..b", {{"a", 1, -1}, {".b", 2, -1}}, false},
        // An index at the very start has no "[" before its segment to take the text from.
        {"[2]", {{"", 2, -3}}, true},
        // Indices cannot follow each other: the second takes the first one's "]".
        {"a[1][2]", {{"a", 1, -1}, {"[1]", 2, 1}, {"][2]", 2, -3}}, true},
        // -1 is the index of names, so consumers read this token as a name.
        {"a[-1]", {{"a", 1, -1}, {"[-1]", 2, -1}}, false},
        {"a[-2]", {{"a", 1, -1}, {"[-2]", 2, -2}}, false},
        {"a[x]", {{"a", 1, -1}, {"[x]", 2, -3}}, true},
        {"n.odd name!", {{"n", 1, -1}, {"odd name!", 2, -1}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        qx::test::LogCapture log;
        const ds::Vector<PathParser::Token> tokens = PathParser::parsePath(String(c.path));
        ASSERT_EQ(tokens.size(), c.tokens.size());
        for (uint64_t i = 0; i < tokens.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_STREQ(tokens[i].text.buf(), c.tokens[i].text);
            EXPECT_EQ(tokens[i].kind, c.tokens[i].kind);
            EXPECT_EQ(tokens[i].index, c.tokens[i].index);
        }
        EXPECT_EQ(log.texts(LogType::Error).size(), c.logsError ? 1u : 0u);
    }
}

TEST(PathParserTest, NamesTheWholePathOfAnUnreadableIndex)
{
    qx::test::LogCapture log;
    PathParser::parsePath(String("a[x]"));
    EXPECT_EQ(log.texts(LogType::Error),
              std::vector<std::string>{"Invalid element index in path: a[x]"});
}

} // namespace
} // namespace qx::vantu_sdk

/*
 * Checks the HTML documentation that VndHtmlWriter makes for node types. The fixture loads the
 * built-in definitions and then a small document of its own into one scene; its tests look a type
 * up by name, render it and search the text for exact pieces of markup, for the order of rows and
 * for counts. Two tests need no scene and call the writer directly, with plain strings or with
 * empty handles. Markup is compared character by character, so a change of class names, quoting or
 * line breaks in the writer has to be repeated here.
 */
#include "vantu_sdk/impl/vndhtmlwriter.h"

#include "htmlcheck.h"
#include "support/scratchdir.h"
#include "testsupport.h"
#include "vantu_sdk/impl/missingicon.h"
#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"
#include "vantu_sdk/vantusvg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

// Types that show every part of the documentation: inputs without a layout, a layout with a
// group, separators and an object, enum items with and without help, outputs, and the tags.
const char *const s_document = R"({
    "docInputs": {
        "help": { "en": "Lists <inputs> & outputs.\nSecond line." },
        "inputs": {
            "a": { "type": "real", "value": 2, "help": { "en": "tOdO" } },
            "b": { "type": "int", "help": { "en": "TODO\nlater" } },
            "c": {
                "type": "string",
                "value": "one",
                "enum": { "values": [ "one", "two" ], "help": { "en": [ "The <first>.", "" ] } },
                "help": { "en": "A choice." }
            },
            "d": { "type": "bool", "label": { "en": "D & D" }, "help": { "en": "Mentions [DEF] & \"quotes\"\tand a tab." } },
            "obj": {
                "type": "object",
                "help": { "en": "An object." },
                "inputs": { "m": { "type": "real", "help": { "en": "A member." } } }
            }
        },
        "outputs": {
            "outA": { "type": "real", "help": { "en": "The result." } },
            "outB": { "type": "string" }
        }
    },
    "docLayout": {
        "bases": [ "docInputs" ],
        "help": { "en": "Arranged." },
        "layout": [
            "a",
            "----",
            { "header": { "en": "Group <1> & 2" }, "layout": [ "b", "----", "c" ] },
            "d",
            { "object": "obj", "layout": [ "m" ] }
        ]
    },
    "docTagged": { "abstract": true, "internal": true }
})";

std::string str(const String &s)
{
    return text(s);
}

// The rows of input tables as "name@indent", in page order.
std::vector<std::string> inputRows(const std::string &html)
{
    // Capture 1 is the indent and capture 2 the input's name in brackets. An enum row has a
    // padding too, but no bracketed span after its label, and an output row has the span but no
    // padding, so neither matches.
    static const std::regex row("padding-left:([0-9.]+)em'>[^<]*<br /><span>\\(([^)]*)\\)");
    std::vector<std::string> rows;
    for (std::sregex_iterator i(html.begin(), html.end(), row), end; i != end; ++i)
        rows.push_back((*i)[2].str() + "@" + (*i)[1].str());
    return rows;
}

// The search resumes one character after each hit, so overlapping matches count separately: "aa"
// is found twice in "aaa".
size_t count(const std::string &html, const std::string &part)
{
    size_t n = 0;
    for (size_t at = html.find(part); at != std::string::npos; at = html.find(part, at + 1))
        ++n;
    return n;
}

// GoogleTest builds a new fixture object for each test, so every test loads docs.vnd into a scene
// of its own and can add icon files or change a node from there.
class VndHtmlWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This load has to come first: it brings in types such as node and checker, which the
        // tests look up and s_document does not define. Both loads are fatal assertions, so a
        // failure here keeps the test body from running.
        ASSERT_TRUE(m_scene.loadDefs(String()));
        m_scratch.put("docs.vnd", s_document);
        // A node library needs its icon folder, which may be empty.
        std::filesystem::create_directory(m_scratch.path("docs"));
        ASSERT_TRUE(m_scene.loadDefs(String(m_scratch.path("docs.vnd").c_str())));
    }

    // Looks the type up again on each call, so changes made to the node in between show in the
    // result. The function returns a value, which rules out the fatal ASSERT macros: an unknown
    // type marks the test as failed, and the writer is still called with the empty handle.
    std::string html(const char *type, bool standalone = false) const
    {
        const Node def = m_scene.findDef(String(type));
        EXPECT_TRUE(def) << type;
        return str(VndHtmlWriter::nodeHtml(def, standalone));
    }

    static void expectWellFormed(const std::string &html)
    {
        EXPECT_EQ(htmlProblem(html), "");
        // xmllintProblems sets this when the program is not installed. The printed line then tells
        // the reader of the log that only htmlProblem has judged the text.
        bool skipped = false;
        EXPECT_EQ(xmllintProblems(html, skipped), "");
        if (skipped)
            std::printf("xmllint is not installed; its check was skipped.\n");
    }

    Scene m_scene;
    qx::test::ScratchDir m_scratch;
};

TEST(VndHtmlWriterEscape, ReplacesTheFiveCharactersOnce)
{
    struct Case {
        const char *in;
        const char *out;
    };
    // The first case fails if "&" is replaced after "<", since the new "&lt;" would become
    // "&amp;lt;". The fourth shows that entities already in the input are escaped again, so
    // callers have to pass plain text and not markup. Apostrophes and line breaks pass through
    // unchanged.
    const Case cases[] = {
        {"a & b < c > d", "a &amp; b &lt; c &gt; d"},
        {"tab\there", "tab&nbsp;here"},
        {"say \"hi\" and 'bye'\n", "say &quot;hi&quot; and 'bye'\n"},
        {"&amp; &lt;", "&amp;amp; &amp;lt;"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(str(VndHtmlWriter::escapeHtml(String(c.in))), c.out);
    }
}

TEST_F(VndHtmlWriterTest, CheckerFragmentAndPageAreWellFormed)
{
    const std::string fragment = html("checker");
    // With position 0, rfind can match only at the very start, so this is a test for a prefix.
    EXPECT_EQ(fragment.rfind("<div class=vantu-node-header id=checker>\n", 0), 0u);
    EXPECT_EQ(fragment.find("<html>"), std::string::npos);
    EXPECT_EQ(fragment.find("<style"), std::string::npos);
    EXPECT_NE(fragment.find("<div class='vantu-node-label'>Checker</div><br />"),
              std::string::npos);
    // The header shows the type's embedded icon, from its svg element on.
    const std::string icon = str(findVantuSvg(String("checker")));
    // Fatal, because the next line cuts the icon at this position and substr throws when it is
    // given npos.
    ASSERT_NE(icon.find("<svg"), std::string::npos);
    EXPECT_NE(fragment.find(icon.substr(icon.find("<svg"))), std::string::npos);
    EXPECT_EQ(fragment.find("<svg><use xlink:href=#vantu-missing-mat-svg /></svg>"),
              std::string::npos);
    expectWellFormed(fragment);

    const std::string page = html("checker", true);
    EXPECT_EQ(page.rfind("<html><head>\n<style type=\"text/css\">\n", 0), 0u);
    // The two closing tags have seven characters each, so the last 14 must be exactly these.
    EXPECT_EQ(page.substr(page.size() - 14), "</body></html>");
    // The symbols are the targets of references such as #vantu-missing-mat-svg, and an id has to
    // be unique in a page, hence exactly one of each.
    for (const char *symbol : {"<symbol id=vantu-logo-svg ", "<symbol id=vantu-missing-mat-svg ",
                               "<symbol id=vantu-up-arrow-svg "})
        EXPECT_EQ(count(page, symbol), 1u) << symbol;
    // The standalone page holds the fragment unchanged and only adds the frame around it, so the
    // two forms cannot drift apart.
    EXPECT_NE(page.find(fragment), std::string::npos);
    expectWellFormed(page);
}

TEST_F(VndHtmlWriterTest, WithoutLayoutListsEveryInputWithItsMembersAndEnumItems)
{
    const std::string page = html("docInputs");
    expectWellFormed(page);
    // Each level of nesting adds 1.5em: the type's own inputs stand at 0 and m, a member of obj,
    // at 1.5. The name input is not in s_document; it is inherited and comes first.
    EXPECT_EQ(inputRows(page),
              std::vector<std::string>({"name@0.000000", "a@0.000000", "b@0.000000", "c@0.000000",
                                        "d@0.000000", "obj@0.000000", "m@1.500000"}));
    EXPECT_NE(page.find("<th class=vantu-th-name>Input</th>"), std::string::npos);
    EXPECT_NE(page.find("<p class=vantu-node-help>Lists &lt;inputs&gt; &amp; outputs.<br />"
                        "Second line.</p>"),
              std::string::npos);

    struct Case {
        const char *what;
        const char *part;
    };
    // Several pieces span neighbouring cells, which ties a text to the right row. The real value 2
    // is expected as "2f" in both the title and the cell. Labels that the document leaves out are
    // built from the names, so outA gives "Out A" and the enum value one gives "One", while d
    // keeps its given label in escaped form.
    const Case cases[] = {
        {"'todo' in any case is marked", "<td class=vantu-td-info><span class=vantu-todo>tOdO"
                                         "</span></td><td class=vantu-td-type>real</td>"
                                         "<td class=vantu-td-def title=\"2f\">2f</td>"},
        {"TODO before a line break is not", "<td class=vantu-td-info>TODO<br />later</td>"},
        {"an item with help gets an enum row one step in",
         "<tr class=vantu-tr-enum-row><td class=vantu-td-enum-name><div "
         "style='padding-left:1.500000em'>One</div></td><td class=vantu-td-enum-info>The "
         "&lt;first&gt;."
         "</td><td class=vantu-td-enum-value title=\"one\">value = &quot;one&quot;</td></tr>"},
        {"the default is escaped in both places", "title=\"&quot;one&quot;\">&quot;one&quot;</td>"},
        {"texts are escaped and their placeholders kept",
         "D &amp; D<br /><span>(d)</span></div></td><td class=vantu-td-info>Mentions [DEF] "
         "&amp; &quot;quotes&quot;&nbsp;and a tab.</td>"},
        {"an output row", "<tr><td class=vantu-td-name><div>Out A<br /><span>(outA)</span></div>"
                          "</td><td class=vantu-td-info>The result.</td><td class=vantu-td-type>"
                          "real</td><td class=vantu-td-def title=\"<span class=vantu-italic>n/a"
                          "</span>\"><span class=vantu-italic>n/a</span></td></tr>\n"},
        {"an output without help", "<td class=vantu-td-info><span class=vantu-todo>TODO</span>"
                                   "</td><td class=vantu-td-type>string</td>"},
        {"the outputs heading", "<th class=vantu-layout-header colspan=2>Outputs</th>\n"
                                "<th class=vantu-layout-header-type>Type</th>\n</tr>\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(page.find(c.part), std::string::npos);
    }
    // Enum items without help are not listed.
    EXPECT_EQ(count(page, "vantu-tr-enum-row>"), 1u);
}

TEST_F(VndHtmlWriterTest, LayoutPutsTopLevelInputsBeforeGroups)
{
    const std::string page = html("docLayout");
    expectWellFormed(page);
    // The name input is never listed, separators give nothing, groups do not indent and
    // object members do.
    EXPECT_EQ(inputRows(page),
              std::vector<std::string>({"a@0.000000", "d@0.000000", "obj@0.000000", "m@1.500000",
                                        "b@0.000000", "c@0.000000"}));
    const size_t heading = page.find("<th class=vantu-layout-header colspan=2>Doc Layout</th>");
    const size_t group = page.find("<tr>\n<th class=vantu-layout-header colspan=4>Group &lt;1&gt; "
                                   "&amp; 2</th>\n</tr>\n");
    ASSERT_NE(heading, std::string::npos);
    // Fatal because npos is the largest size_t: without a group heading, the check that "(obj)"
    // comes before it would hold for the wrong reason.
    ASSERT_NE(group, std::string::npos);
    EXPECT_LT(page.find("(obj)"), group);
    EXPECT_LT(group, page.find("(b)"));
    // This column heading belongs to the table of a type without a layout, as the docInputs test
    // shows. Here the layout headings take its place.
    EXPECT_EQ(page.find("<th class=vantu-th-name>"), std::string::npos);
    EXPECT_EQ(count(page, "vantu-tr-enum-row>"), 1u);
    EXPECT_NE(page.find("[node, docInputs]</div>"), std::string::npos);
}

TEST_F(VndHtmlWriterTest, TagsAndInheritedRootHelp)
{
    const std::string tagged = html("docTagged");
    EXPECT_NE(tagged.find("<div class=vantu-node-info>[<span class=vantu-abstract>abstract</span>]"
                          "[<span class=vantu-internal>internal</span>][node]</div>"),
              std::string::npos);
    // The root type's help is inherited by types without their own.
    EXPECT_NE(tagged.find("<p class=vantu-node-help><strong class=vantu-todo>TODO:</strong> "
                          "there is not yet help for this node.</p>"),
              std::string::npos);
    EXPECT_EQ(tagged.find("Outputs"), std::string::npos);
    EXPECT_NE(html("node").find("<p class=vantu-node-help>Node is "), std::string::npos);
}

TEST_F(VndHtmlWriterTest, IconFilesBesideTheDefinitionsAreInlinedWithTheirOwnIds)
{
    // Added after loading, so that the types know no icon of their own.
    m_scratch.put("docs/docInputs.svg", "<?xml version=\"1.0\"?>\n<!-- drawn by hand -->\n"
                                        "<svg id=\"SVGID_1\"><use href=\"#SVGID_1\"/></svg>\n");
    struct Case {
        const char *type;
        const char *icon;
    };
    // The XML declaration and the comment before the svg element are dropped. SVGID_1 becomes
    // SVGID_docInputs1 in both the id and the href, so the reference still resolves and two
    // drawings in one page do not share an id. docLayout has no file and takes that of its base
    // docInputs, but with its own name in the ids. docTagged, whose only base is node, refers to
    // the symbol for a missing icon.
    const Case cases[] = {
        {"docInputs", "id=docInputs>\n<svg id=\"SVGID_docInputs1\"><use href=\"#SVGID_docInputs1\""
                      "/></svg>\n\n<div class=vantu-node-info>"},
        {"docLayout", "id=docLayout>\n<svg id=\"SVGID_docLayout1\"><use href=\"#SVGID_docLayout1\""
                      "/></svg>\n\n<div class=vantu-node-info>"},
        {"docTagged", "id=docTagged>\n<svg><use xlink:href=#vantu-missing-mat-svg /></svg>\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_NE(html(c.type).find(c.icon), std::string::npos);
    }
}

TEST_F(VndHtmlWriterTest, NodesHandTheirDocumentationAndIconOn)
{
    const Node def = m_scene.findDef(String("docTagged"));
    // The node's own method has to give the same text as the writer in both forms, whatever its
    // second argument says.
    for (bool standalone : {false, true})
        EXPECT_EQ(str(def->htmlHelp(standalone, String("ignored"))), html("docTagged", standalone));
    EXPECT_EQ(str(def->svgIcon(true)), "");
    // With false, a node without an icon answers with s_missingSvgIcon; after setIconSvg the same
    // call returns the icon that was set.
    EXPECT_EQ(str(def->svgIcon(false)), str(impl::s_missingSvgIcon));

    // The setter is called through the implementation class. html() then finds the same node in
    // the scene, so its page shows this icon in place of the reference to the missing one.
    static_cast<impl::Node *>(def.get())->setIconSvg(String("<svg id=own></svg>"));
    EXPECT_EQ(str(def->svgIcon(false)), "<svg id=own></svg>");
    EXPECT_NE(html("docTagged").find("id=docTagged>\n<svg id=own></svg>\n"), std::string::npos);
}

TEST(VndHtmlWriterRows, EmptyHandlesGiveTodoRows)
{
    EXPECT_EQ(str(VndHtmlWriter::attrTableRow(Input(), 2)),
              "<tr><td class=vantu-td-name><div style='padding-left:3.000000em'><br /><span>()"
              "</span></div></td><td class=vantu-td-info><span class=vantu-todo>TODO</span></td>"
              "<td class=vantu-td-type>null</td><td class=vantu-td-def title=\"\"></td></tr>");
    EXPECT_EQ(str(VndHtmlWriter::nodeHtml(Node(), true)), "");
}

} // namespace
} // namespace qx::vantu_sdk::test

#include "vantu_gui/panels/helpviewer.h"

#include "darkstylescope.h"
#include "screenshot.h"
#include "sdktext.h"
#include "vantu_gui/windows/defaultscene.h"
#include "support/logcapture.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/inputvector.h"
#include "vantu_sdk/output.h"
#include "vantu_sdk/outputvector.h"
#include "vantu_sdk/scene.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::gui {
namespace {

using vantu_sdk::Input;
using vantu_sdk::Node;
using vantu_sdk::Scene;

const char *const ProbeDefs = R"({
    "helpFlat": {
        "label": { "en": "Date & Time" },
        "help": { "en": "First <line>\nsecond" },
        "inputs": {
            "castShadows": { "type": "bool", "help": { "en": "todo" } },
            "weights": { "type": "real[]", "label": { "en": "A&nbsp;B" }, "help": { "en": "Per item.\nTwo lines." } },
            "pixels": { "type": "uint32[]", "help": { "en": "" } },
            "spot": { "type": "object", "help": { "en": "The spot." }, "inputs": {
                "size": { "type": "real", "help": { "en": "Its size." } } } },
            "layers": { "type": "object[]", "help": { "en": "The layers." }, "inputs": {
                "weight": { "type": "real", "help": { "en": "Its weight." } } } }
        },
        "outputs": {
            "outValue": { "type": "real", "label": { "en": "Out Value" }, "help": { "en": "ToDo" } },
            "outText": { "type": "string", "help": { "en": "One\nTwo" } }
        }
    },
    "helpLaid": {
        "help": { "en": "TODO" },
        "inputs": {
            "castShadows": { "type": "bool", "help": { "en": "Casts." } },
            "spot": { "type": "object", "help": { "en": "The spot." }, "inputs": {
                "size": { "type": "real", "help": { "en": "Its size." } } } },
            "layers": { "type": "object[]", "help": { "en": "The layers." }, "inputs": {
                "weight": { "type": "real", "help": { "en": "Its weight." } } } }
        },
        "layout": [
            "name",
            { "header": { "en": "Group" }, "layout": [ "name", "---", "castShadows" ] },
            { "object": "spot", "layout": [ "size" ] },
            { "object": "layers", "layout": [ "weight" ] },
            "---"
        ]
    },
    "helpEmpty": {
        "help": { "en": "Node is the 'base' node type, from which all others inherit." },
        "layout": [ "---", "----" ]
    }
})";

struct ProbeScene {
    // The built-in definitions come first and the probe types are added to them. The Name row that
    // the tests expect is not described in ProbeDefs.
    ProbeScene()
    {
        EXPECT_TRUE(scene.loadDefs(String()));
        EXPECT_TRUE(scene->parseDefs(String(ProbeDefs)));
    }
    // The text is copied into a std::string before the temporary returned by HelpViewer::page goes
    // away. An unknown type fails the expectation but still goes on to page with an empty node.
    std::string page(const char *type) const
    {
        const Node def = scene.findDef(String(type));
        EXPECT_TRUE(bool(def)) << type;
        return HelpViewer::page(def).buf();
    }
    Scene scene;
};

// The body of a page: from the heading on.
std::string body(const std::string &page)
{
    // Without a heading the whole page is returned, so a failed comparison shows all of it.
    const size_t start = page.find("  <h2>");
    return start == std::string::npos ? page : page.substr(start);
}

// Label and help go in as they are, so the caller writes them already escaped, as in
// "Cast&nbsp;Shadows". Each level of depth adds four hard spaces before the label.
std::string row(const char *label, const char *help, int depth = 0)
{
    std::string indent;
    for (int i = 0; i < depth; ++i)
        indent += "&nbsp;&nbsp;&nbsp;&nbsp;";
    return std::string("    <tr><td>") + indent + "<span class=italic>" + label +
           "</span>\n</td><td width='100%'>" + help + "</td></tr>\n";
}

const std::string InputHeader =
    "  <table width='100%'><tr><th>Input</th><th width='100%'>Info</th></tr>\n";
// What a page shows in place of a missing help text; the test over the built-in types searches for
// this exact markup.
const std::string Todo = "<span class=todo>TODO</span>";

TEST(HelpViewerPage, WithoutLayoutListsEveryInputWithMembersAndEscapesTexts)
{
    ProbeScene probe;
    // Name stands first and the other inputs follow by input name, not by label: weights comes
    // last although its label starts with A. Members follow their object one level deeper, and
    // arrays get "[]". A line break becomes a tag in an input's help but stays a plain newline in
    // an output's, and the "&nbsp;" written in a label is escaped, not taken as markup.
    const std::string expected =
        "  <h2>Date &amp; Time</h2>\n"
        "  <p>First &lt;line&gt;<br />second</p>\n" +
        InputHeader +
        row("Name",
            "A name of the user's choice, kept apart from the node's own name; it need not be "
            "unique.") +
        row("Cast&nbsp;Shadows", Todo.c_str()) + row("Layers[]", "The layers.") +
        row("Weight", "Its weight.", 1) + row("Pixels[]", Todo.c_str()) + row("Spot", "The spot.") +
        row("Size", "Its size.", 1) + row("A&amp;nbsp;B[]", "Per item.<br />Two lines.") +
        "  </table>\n" +
        "  <table width='100%'><tr><th>Output</th><th width='100%'>Info</th></tr>\n"
        "    <tr><td>Out&nbsp;Text</td><td width='100%'>One\nTwo</td></tr>\n"
        "    <tr><td>Out&nbsp;Value</td><td width='100%'>" +
        Todo +
        "</td></tr>\n"
        "  </table>\n"
        "</body>\n</html>\n";
    EXPECT_EQ(body(probe.page("helpFlat")), expected);
}

TEST(HelpViewerPage, WithLayoutFollowsItsEntriesAndShowsMissingInputsAsSuch)
{
    ProbeScene probe;
    const std::string head =
        "  <h2>Help Laid</h2>\n"
        "  <p>TODO</p>\n" +
        InputHeader +
        row("Name", "A name of the user's choice, kept apart from the node's own "
                    "name; it need not be unique.") +
        row("Cast&nbsp;Shadows", "Casts.") + row("Spot", "The spot.") + row("Size", "Its size.", 1);
    const std::string tail = "  </table>\n</body>\n</html>\n";
    EXPECT_EQ(body(probe.page("helpLaid")),
              head + row("Layers[]", "The layers.") + row("Weight", "Its weight.", 1) + tail);

    // Without its element the array's members are missing inputs; looking for them logs the
    // missing element and adds nothing to the definition.
    const Node def = probe.scene.findDef(String("helpLaid"));
    // Takes the elements out of the definition itself, so the second page is built from an array
    // without any.
    Input layers(def->input(String("layers")));
    while (layers->inputCount() > 0)
        layers->removeInput(uint64_t(0));
    qx::test::LogCapture log;
    // The array's row loses its text too, not just its member's; the member keeps its indent but
    // has an empty label.
    EXPECT_EQ(body(probe.page("helpLaid")), head + row("Layers[]", "(no help available)") +
                                                row("", "(no help available)", 1) + tail);
    EXPECT_EQ(Input(def->input(String("layers")))->inputCount(), 0u);
}

TEST(HelpViewerPage, BaseHelpTextBecomesTheMarkerAndAnAllSeparatorLayoutKeepsItsHeader)
{
    ProbeScene probe;
    const std::string page = probe.page("helpEmpty");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(page.rfind("<html>\n<head>\n<style type='text/css'>\n", 0), 0u);
    EXPECT_NE(page.find("  h2     {margin:0.25em;}  p      {"), std::string::npos);
    // The separators give no rows, yet the input table is still opened and closed around nothing.
    EXPECT_EQ(body(page), "  <h2>Help Empty</h2>\n  <p>" + Todo + "</p>\n" + InputHeader +
                              "  </table>\n</body>\n</html>\n");
}

TEST(HelpViewerPage, AnEmptyNodeGivesAnEmptyPage)
{
    // With no type to describe, both tables are left out but the page is still closed properly.
    EXPECT_EQ(body(HelpViewer::page(Node()).buf()), "  <h2></h2>\n  <p></p>\n</body>\n</html>\n");
}

// Every type a scene offers documents itself: no layout error, every label and output shown,
// and the definition unchanged by the lookups.
TEST(HelpViewer, ShowsTheHelpOfEveryBuiltInType)
{
    Scene scene;
    ASSERT_TRUE(scene.loadDefs(String()));
    HelpViewer viewer(nullptr);
    qx::test::LogCapture log;
    int shown = 0;
    for (const Node &def : scene.defs(String())) {
        SCOPED_TRACE(def->type().buf());
        const uint64_t inputs = def->inputCount();
        viewer.showHelp(def);
        const QString text = viewer.toPlainText();
        EXPECT_TRUE(text.startsWith(test::qs(def.label(String("auto")))));
        const String help = def.help(String("auto"));
        // A help text that starts with "Node is" is the base type's, which the page replaces by
        // the marker, so it cannot be looked for.
        if (!help.isEmpty() && !help.startsWith(String("Node is"))) {
            EXPECT_TRUE(text.contains(test::qs(help).section(QLatin1Char('\n'), 0, 0)));
        }
        for (const vantu_sdk::Output &output : def.outputs())
            EXPECT_TRUE(text.contains(test::qs(output.label(String("auto")))));
        EXPECT_EQ(def->inputCount(), inputs);
        ++shown;
    }
    // Without this the test would pass if no definitions were loaded, since the loop would check
    // nothing.
    EXPECT_GT(shown, 100);
    EXPECT_TRUE(log.texts(LogType::Error).empty()) << log.lines();
}

// The page of every type that can have nodes (every type but the abstract ones; internal types
// included, as smart materials offer some of them) leaves no input or output without its help:
// a missing text shows the marker. The rows named are the ones that lack it.
TEST(HelpViewerPage, EveryBuiltInTypePageHasAllItsHelpTexts)
{
    Scene scene;
    ASSERT_TRUE(scene.loadDefs(String()));
    std::string missing;
    for (const Node &def : scene.defs(String())) {
        if (def->isAbstract())
            continue;
        const std::string type = def->type().buf();
        const std::string page = HelpViewer::page(def).buf();
        // Each search starts one character after the last hit, so a page with several markers
        // reports each of them.
        for (size_t at = page.find(Todo); at != std::string::npos; at = page.find(Todo, at + 1)) {
            // The row's first cell names it: an input's label is set in italics, an output's
            // is not; the type's own help stands before every row.
            const size_t row = page.rfind("<tr><td>", at);
            std::string name = "(type)";
            if (row != std::string::npos) {
                // Skips "<tr><td>" (8 characters), then hard spaces of 6 each, then the italic tag
                // of 19. For a member one level deep that is 8 + 24 + 19 = 51 characters before
                // its label, which runs to the next tag.
                size_t start = row + 8;
                while (page.compare(start, 6, "&nbsp;") == 0)
                    start += 6;
                if (page.compare(start, 19, "<span class=italic>") == 0)
                    start += 19;
                name = page.substr(start, page.find('<', start) - start);
            }
            missing += type + ": " + name + "\n";
        }
    }
    // Comparing the collected text, not a flag, makes a failure print the whole list of types and
    // rows.
    EXPECT_EQ(missing, "");
}

TEST(HelpViewer, KeepsEachPageUntilTheCacheIsCleared)
{
    ProbeScene probe;
    HelpViewer viewer(nullptr);
    Node def = probe.scene.findDef(String("helpFlat"));
    viewer.showHelp(def);
    // A later change of the definition reaches the page only after clearCache.
    def.createInput(String("lateComer"), vantu_sdk::AttrType::Real);
    // Showing another type in between makes the viewer fetch the first page again, instead of just
    // leaving it on display.
    viewer.showHelp(probe.scene.findDef(String("helpEmpty")));
    viewer.showHelp(def);
    EXPECT_TRUE(viewer.toPlainText().startsWith(QStringLiteral("Date & Time")));
    EXPECT_FALSE(viewer.toPlainText().contains(QStringLiteral("lateComer")));
    // Clearing the cache does not touch the page on display; the new input shows up only with the
    // next showHelp.
    viewer.clearCache();
    EXPECT_TRUE(viewer.toPlainText().startsWith(QStringLiteral("Date & Time")));
    viewer.showHelp(def);
    EXPECT_TRUE(viewer.toPlainText().contains(QStringLiteral("lateComer")));
}

TEST(HelpViewer, ShowsTheTypeOfTheFirstSelectedNode)
{
    ProbeScene probe;
    probe.scene.createNode(String("helpLaid"), String("laid"), String());
    HelpViewer viewer(nullptr);
    // Only "laid" exists in the scene; the second name must not matter.
    viewer.showHelpOf(probe.scene, test::names({"laid", "other"}));
    EXPECT_TRUE(viewer.toPlainText().startsWith(QStringLiteral("Help Laid")));
    // An empty selection keeps the last page, whereas a name that no node has empties it.
    viewer.showHelpOf(probe.scene, StringVector());
    EXPECT_TRUE(viewer.toPlainText().startsWith(QStringLiteral("Help Laid")));
    viewer.showHelpOf(probe.scene, test::names({"nobody"}));
    EXPECT_TRUE(viewer.toPlainText().trimmed().isEmpty());
}

TEST(HelpViewer, UsesASmallerFont)
{
    QWidget parent;
    const double base = parent.font().pointSizeF();
    HelpViewer viewer(&parent);
    // The viewer takes its size from the parent's font: a 10 point parent gives 9.2 points.
    EXPECT_NEAR(viewer.font().pointSizeF(), base * 0.92, 1e-6);
}

TEST(HelpViewer, OnScreen)
{
    // Skipped, not failed, without a real screen, as there would be nothing to grab.
    if (!test::onRealScreen())
        GTEST_SKIP() << "needs an X server";
    const test::DarkStyleScope dark;
    Scene scene;
    ASSERT_TRUE(scene.loadDefs(String()));
    ASSERT_TRUE(scene.parse(String(defaultSceneText())));
    HelpViewer viewer(nullptr);
    // The world transform, which the main window selects first on a new scene.
    viewer.showHelpOf(scene, test::names({"world"}));
    viewer.resize(520, 760);
    // The picture is not compared with a stored one; the test asks only that there is one.
    const QImage image = test::showAndGrab(viewer, QStringLiteral("helpviewer"));
    EXPECT_FALSE(image.isNull());
}

} // namespace
} // namespace qx::gui

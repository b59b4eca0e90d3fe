// The attribute form of a node: which widget each input gets, how a node type's layout turns
// into sections and rows, and the extras some node types get.
#include "vantu_gui/autoui/inodeeditor.h"

#include "formtest.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"
#include "vantu_gui/controls/filedialogs.h"
#include "qtprint.h"
#include "qtwarnings.h"
#include "vantu_gui/autoui/linkui.h"
#include "vantu_gui/autoui/xformui.h"
#include "vantu_gui/controls/texturepreview.h"
#include "vantu_sdk/nodevector.h"

#include <QApplication>
#include <QTest>

namespace qx::gui {
namespace {

using test::rowKinds;
using vantu_sdk::AttrType;
using vantu_sdk::Input;
using vantu_sdk::Node;
using test::QtWarnings;

class NodeForm : public test::AttrWidgetTest {
protected:
    // Built after the base fixture's scene and context and destroyed before them, so the form
    // never outlives the scene it shows.
    test::TestEditor editor{&ctx};
};

// Runs each definition in the scene through two builds of the form and fails on a logged error, a
// logged warning or a Qt warning. SCOPED_TRACE names the type, as the loop gives no other hint
// which one failed.
TEST_F(NodeForm, EveryBuiltInTypeBuildsWithoutErrorOrWarning)
{
    editor.resize(480, 900);
    editor.show();
    int built = 0;
    for (const Node &def : scene.defs(String(""))) {
        const String type = def->type();
        SCOPED_TRACE(type.buf());
        Node node = scene.createNode(type, String(""), String(""));
        // Abstract types have no instances; their prototype still has a form.
        const Node shown = node ? node : def;
        // Both captures start after createNode(), so messages from creating the node, such as for
        // an abstract type, are not held against the form. They are new for each type, so one
        // type's messages do not count for the next.
        const qx::test::LogCapture log;
        const QtWarnings warnings;
        editor.showNode(shown);
        // Handles pending layout and paint events while the captures still listen, so that a
        // warning raised only then is caught too.
        QApplication::processEvents();
        // A second build over the first, as a panel does when it refreshes.
        editor.refresh();
        QApplication::processEvents();
        EXPECT_TRUE(log.texts(LogType::Error).empty()) << log.lines();
        EXPECT_TRUE(log.texts(LogType::Warning).empty()) << log.lines();
        EXPECT_TRUE(warnings.list().isEmpty()) << warnings.list().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(editor.nameEdit()->text(), QString::fromUtf8(shown->displayName().buf()));
        ++built;
    }
    // Without a lower bound the test would pass on an empty list of definitions, having checked
    // nothing.
    EXPECT_GT(built, 100);
    editor.showNode(Node());
}

} // namespace
} // namespace qx::gui
namespace qx::gui {
namespace {

// Adds a way to call addInput(), addControl() and addLayout() on a section directly, without a
// node's layout deciding what goes in. The unnamed namespace is the same one as above, so NodeForm
// is still in reach.
class FormBuilding : public NodeForm {
protected:
    // A bare section in the editor's grid, to put rows into.
    Expando *bareSection() { return new Expando(QStringLiteral("Rows"), QString(), true, editor.attrsLayout()); }
};

// Hands one input per case to addControl() and checks the class of the row that comes out, then
// where the row sits in its section.
TEST_F(FormBuilding, EachInputGetsTheWidgetOfItsType)
{
    Node probe = make("dateTime", "probe");
    // Makes inputs that no node definition describes, so the widget has to follow from the type
    // and, for strings, the name.
    const auto adHoc = [&probe](const char *name, AttrType type) { return probe.createInput(String(name), type); };
    Input reals = probe.createInput(String("reals"), AttrType::Array);
    struct Case {
        const char *what;
        Input input;
        const char *widget; // empty: no row
    };
    // For strings the type alone does not decide: one with enum items gets EnumUI, the names notes
    // and data get the multi-line TextUI, and the camera's name gets StringUI.
    const Case cases[] = {
        {"bool", in(make("dateTime"), "useDst"), "BoolUI"},
        {"real", in(make("camera"), "zoom"), "ScalarUI"},
        {"int without information", adHoc("count", AttrType::Int), "ScalarUI"},
        {"vec2", in(make("camera"), "resolution"), "Vec2UI"},
        {"pos2", adHoc("p2", AttrType::Pos2), "Vec2UI"},
        {"vec3", in(make("mesh"), "boxSize"), "Vec3UI"},
        {"pos3", adHoc("p3", AttrType::Pos3), "Vec3UI"},
        {"vec4", adHoc("v4", AttrType::Vec4), "Vec4UI"},
        {"quat", adHoc("q", AttrType::Quat), "Vec4UI"},
        {"rgba", in(make("grid"), "color"), "RgbaUI"},
        {"mat3", in(make("imageDome"), "xform"), "Xform3UI"},
        {"mat4", adHoc("m4", AttrType::Mat4), "Xform4UI"},
        {"string with enum items", in(make("xform"), "visibility"), "EnumUI"},
        {"notes", in(make("state"), "notes"), "TextUI"},
        {"data", adHoc("data", AttrType::String), "TextUI"},
        {"other string", in(make("camera"), "name"), "StringUI"},
        {"node", in(make("camera"), "lens"), "NodeUI"},
        {"buffer", adHoc("buf", AttrType::Buffer), "BufferUI"},
        {"array", reals, "AddElemUI"},
        {"object", adHoc("obj", AttrType::Object), ""},
        {"empty input", Input(), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new section per case, so its widgets list holds this case's row and nothing else.
        Expando *section = bareSection();
        editor.addControl(c.input, section);
        // A zero first character means the empty string: an object or an empty Input must leave
        // the section without a row.
        if (*c.widget == 0) {
            EXPECT_TRUE(section->widgets.isEmpty());
            continue;
        }
        // An assertion, since front() below must not be called on an empty list.
        ASSERT_EQ(section->widgets.size(), 1);
        EXPECT_EQ(rowKinds(section).front(), QString::fromLatin1(c.widget));
        // One row spanning the first two columns of the section.
        int row, column, rowSpan, columnSpan;
        QGridLayout *grid = section->contentLayout;
        grid->getItemPosition(grid->indexOf(section->widgets.front()), &row, &column, &rowSpan, &columnSpan);
        EXPECT_EQ(column, 0);
        EXPECT_EQ(columnSpan, 2);
        EXPECT_EQ(section->widgets.front()->parentWidget(), section->content);
    }
    // Without a section there is nowhere to put a row, and none is made.
    const int children = editor.findChildren<AttrUI *>().size();
    // findChildren() also finds the rows of the sections built above, so the count is compared
    // with the one before the call, not with zero.
    editor.addControl(in(make("camera"), "zoom"), nullptr);
    EXPECT_EQ(editor.findChildren<AttrUI *>().size(), children);
}

// Passes an object, a node array and an array of reals to addInput() with the same current
// section, and checks which ones open sections and which put their rows into the one given.
TEST_F(FormBuilding, ObjectsAndNodeArraysBecomeSectionsOfTheirOwn)
{
    Node node = make("dateTime", "holder");
    Input outer = node.createInput(String("outer"), AttrType::Object);
    outer.createInput(String("a"), AttrType::Real);
    Input inner = outer.createInput(String("inner"), AttrType::Object);
    inner.createInput(String("b"), AttrType::Bool);
    outer.createInput(String("c"), AttrType::Real);
    // A failed createArray() gives an empty Input here rather than a lookup of an array that was
    // not made.
    Input nodes = node->createArray(String("things"), AttrType::Node) ? node.input(String("things")) : Input();
    Input(nodes->appendElement());
    Input reals(node->createArray(String("values"), AttrType::Real));
    Input(reals->appendElement());
    Input(reals->appendElement());

    Expando *current = bareSection();
    editor.addInput(outer, current);
    editor.addInput(nodes, current);
    editor.addInput(reals, current);
    // An object's title is its parent's name, a space and its own name. The outer object has no
    // parent object, so its title begins with the space; the node array uses its bare name.
    EXPECT_EQ(editor.titles(), (QStringList{QStringLiteral("Rows"), QStringLiteral(" outer"),
                                            QStringLiteral("outer inner"), QStringLiteral("things")}));
    // The outer object's later member stays in its own section, after the nested one began.
    EXPECT_EQ(rowKinds(editor.section(QStringLiteral(" outer"))), (QStringList{"ScalarUI", "ScalarUI"}));
    EXPECT_EQ(rowKinds(editor.section(QStringLiteral("outer inner"))), QStringList{"BoolUI"});
    EXPECT_EQ(rowKinds(editor.section(QStringLiteral("things"))), QStringList{"NodeUI"});
    // Plain arrays add their elements to the current section, without an add row.
    EXPECT_EQ(rowKinds(current), (QStringList{"ScalarUI", "ScalarUI"}));
}

// Builds the Children section with no element, with exactly the limit and with one more, the
// counts at which the list of rows changes.
TEST_F(FormBuilding, NodeArraysShowFifteenElementsThenAShowMoreRow)
{
    for (int count : {0, 15, 16}) {
        SCOPED_TRACE(count);
        Node parent = make("xform");
        // Parenting a node to the xform is what fills its Children section.
        for (int i = 0; i < count; ++i)
            make("xform")->parentTo(parent.get());
        editor.showNode(parent);
        Expando *children = editor.section(QStringLiteral("Children"));
        ASSERT_NE(children, nullptr);
        QStringList expected;
        for (int i = 0; i < std::min(count, 15); ++i)
            expected << "NodeUI";
        // For 16 children this gives 15 NodeUI rows, then ShowMoreUI and SeparatorUI, and with the
        // add row 18 rows in all.
        if (count > 15)
            expected << "ShowMoreUI" << "SeparatorUI";
        // The add row closes the section at all three counts, so an empty array can still be given
        // its first element.
        expected << "AddElemUI";
        EXPECT_EQ(rowKinds(children), expected);
    }
}

TEST_F(FormBuilding, LayoutItemsMakeHeadersObjectArraysAndPathRows)
{
    // An object array gives one section per element, the add row at the end of the last one;
    // "steps" gets none.
    Node blend = make("blendMaterial");
    // The array starts with one element, so appending one makes the two that the next line asserts
    // and the titles number from 0.
    in(blend, "materials")->appendElement();
    ASSERT_EQ(in(blend, "materials")->inputCount(), 2u);
    editor.showNode(blend);
    EXPECT_EQ(editor.titles(), (QStringList{"Blend Material", "Common", "Materials[0]", "Materials[1]"}));
    EXPECT_EQ(rowKinds(editor.section("Materials[0]")), (QStringList{"NodeUI", "ScalarUI"}));
    EXPECT_EQ(rowKinds(editor.section("Materials[1]")), (QStringList{"NodeUI", "ScalarUI", "AddElemUI"}));
    editor.showNode(make("xform"));
    // The xform's only step has its matrix row and no AddElemUI, unlike the last Materials section
    // above.
    EXPECT_EQ(rowKinds(editor.section("Steps[0]")), QStringList{"Xform4UI"});
    // Layout separators are rows; top-level inputs go to the node section.
    EXPECT_EQ(rowKinds(editor.section("Transform")),
              (QStringList{"EnumUI", "NodeUI", "SeparatorUI", "NodeUI", "SeparatorUI"}));

    // An input path shows one file row and a separator for its dir, file and ext; an output
    // path keeps the three and gets a path row after ext.
    editor.showNode(make("fileTexture"));
    const QStringList texture = rowKinds(editor.section("File Texture"));
    ASSERT_GE(texture.size(), 2);
    // Only the first two rows are compared; the texture's further inputs follow them and are not
    // this test's concern.
    EXPECT_EQ(texture.mid(0, 2), (QStringList{"FileBrowse", "SeparatorUI"}));
    EXPECT_EQ(editor.titles().last(), QStringLiteral("Preview"));
    editor.showNode(make("outputPath"));
    EXPECT_EQ(rowKinds(editor.section("Output Path")), (QStringList{"StringUI", "StringUI", "EnumUI", "PathBrowse"}));

    // Headers at the top level have an empty second text.
    editor.showNode(make("skyDome"));
    ASSERT_NE(editor.section("Location"), nullptr);
    // nodeType holds the header's second text.
    EXPECT_EQ(editor.section("Location")->nodeType, QString());
}

// The layout is the definition's; a node that lost an input the layout names (here the
// motion steps, an object array) still gets the rest of its form.
TEST_F(FormBuilding, AnInputTheNodeLacksIsLeftOutOfItsForm)
{
    Node xform = make("xform");
    xform.removeInput(String("steps"));
    // Makes sure the input is really gone, as otherwise the missing section below would point to
    // the wrong cause.
    ASSERT_FALSE(in(xform, "steps"));
    editor.showNode(xform);
    EXPECT_EQ(editor.section("Steps[0]"), nullptr);
    // The same five rows as for a complete xform, so leaving out the steps has not cost or moved
    // another row.
    EXPECT_EQ(rowKinds(editor.section("Transform")),
              (QStringList{"EnumUI", "NodeUI", "SeparatorUI", "NodeUI", "SeparatorUI"}));
}

// Gives addLayout() a node's whole layout and then an empty one. Both are refused with an error
// and leave the given section as it was.
TEST_F(FormBuilding, LayoutItemsThatAreNoItemsAreRefused)
{
    Node camera = make("camera");
    const vantu_sdk::Layout root(camera->layout());
    Expando *section = bareSection();
    const qx::test::LogCapture log;
    editor.addLayout(Input(), root, section);
    editor.addLayout(Input(), vantu_sdk::Layout(), section);
    // One message per call, in order; comparing the whole list also rules out further errors.
    EXPECT_EQ(log.texts(LogType::Error), (std::vector<std::string>{"Invalid layout type.", "Invalid layout type."}));
    EXPECT_TRUE(section->widgets.isEmpty());
    // The one section is the bare one made above, so neither call opened a header of its own.
    EXPECT_EQ(editor.sections().size(), 1);
}

// Follows the header through three states: a node without a display name, the same node with one,
// and no node.
TEST_F(FormBuilding, HeaderShowsTypeNameAndIcon)
{
    Node camera = make("camera", "cam1");
    editor.showNode(camera);
    EXPECT_EQ(editor.typeLabel()->text(), QStringLiteral("Camera:"));
    EXPECT_EQ(editor.typeLabel()->toolTip(), QString());
    EXPECT_EQ(editor.nameEdit()->text(), QStringLiteral("cam1"));
    // The icon is half the type label's height plus 8 pixels square.
    ASSERT_FALSE(editor.iconLabel()->pixmap(Qt::ReturnByValue).isNull());
    // The type label is fixed at 21 pixels, and 21 / 2 + 8 in whole numbers is 18.
    EXPECT_EQ(editor.iconLabel()->pixmap(Qt::ReturnByValue).size(), QSize(18, 18));
    in(camera, "name").setString(String("Main"));
    // Shown again because the header is filled while the form is built. The name input now takes
    // the name field, and the node's own name, cam1, moves to the type label's tool tip.
    editor.showNode(camera);
    EXPECT_EQ(editor.typeLabel()->toolTip(), QStringLiteral("Node name: cam1"));
    EXPECT_EQ(editor.nameEdit()->text(), QStringLiteral("Main"));

    editor.showNode(Node());
    EXPECT_EQ(editor.typeLabel()->text(), QString());
    ASSERT_EQ(editor.sections().size(), 1);
    // With no node the form still has one section, a placeholder known by its object name.
    EXPECT_EQ(editor.sections().front()->objectName(), QStringLiteral("DummyExpando"));
}

TEST_F(FormBuilding, MaterialsCanLeaveOutTheirCommonHeaderAndOfferPbrTextures)
{
    Node principled = make("principled");
    // The second argument is skipCommon, which showNode() keeps and rebuild() passes to buildUI().
    editor.showNode(principled, true);
    EXPECT_FALSE(editor.titles().contains("Common"));
    editor.showNode(principled, false);
    EXPECT_TRUE(editor.titles().contains("Common"));
    const auto pbrLinks = [this]() { return editor.findChildren<QLabel *>(QStringLiteral("ConvertPBR")).size(); };
    // The principled form has been built twice by now, so a count of 1 also shows that the first
    // build's link is gone. The link is found by its object name.
    EXPECT_EQ(pbrLinks(), 1);
    editor.showNode(make("pbr"));
    EXPECT_EQ(pbrLinks(), 0);
}

// Builds the same sky dome before and after the scene's settings name a sun. With a sun, the
// Location header gives way to a line linking to the sun.
TEST_F(FormBuilding, SkyDomeWithASunNamesItInsteadOfItsHeaders)
{
    Node sky = make("skyDome");
    editor.showNode(sky);
    EXPECT_TRUE(editor.titles().contains("Location"));

    Node sun = make("sun", "sun1");
    Node settings(scene->settings(true));
    ASSERT_TRUE(settings);
    in(settings, "sun")->setNode(sun.get());
    // Checks that the scene itself now finds the sun through its settings, which the second build
    // depends on.
    ASSERT_TRUE(Node(scene->sun()));
    editor.showNode(sky);
    EXPECT_EQ(editor.titles(), QStringList{"Sky Dome"});
    QLabel *link = nullptr;
    // The object name LinkLabel may belong to more than one label, so the wanted one is told by
    // how its text begins.
    for (QLabel *label : editor.findChildren<QLabel *>(QStringLiteral("LinkLabel")))
        if (label->text().startsWith(QStringLiteral("Using date/time/location from")))
            link = label;
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text(), QStringLiteral("Using date/time/location from <a href=\"sun1\">sun1</a>."));
    // The href is the sun's node name. Activating it selects that node through the panel's
    // manager, with the source nodeeditor, and the selections log records both.
    Q_EMIT link->linkActivated(QStringLiteral("sun1"));
    EXPECT_EQ(editor.selections.last, QStringLiteral("sun1"));
    EXPECT_EQ(editor.selections.lastSource, QStringLiteral("nodeeditor"));
}

// Activates the PBR link with three answers from the file dialog: none, a file outside a set and a
// file of the brick set. The number of nodes in the scene shows whether textures were assigned.
TEST_F(FormBuilding, AssignPbrTexturesAppliesTheChosenSet)
{
    qx::test::ScratchDir folder;
    // The two files share the stem brick and differ in the ending for colour and roughness. Their
    // content is a single letter, no image, so the set has to be recognised by file name.
    folder.put("brick_col.png", "x");
    folder.put("brick_rough.png", "x");
    Node principled = make("principled");
    editor.showNode(principled);
    QLabel *link = editor.findChild<QLabel *>(QStringLiteral("ConvertPBR"));
    ASSERT_NE(link, nullptr);
    const auto nodeCount = [this]() { return scene.nodes(String(""), false).size(); };
    const uint64_t before = nodeCount();

    QString answer;
    // Replaces the file dialog by a function that returns answer. It captures by reference, so
    // changing answer between clicks is enough; the first click finds it empty, which stands for a
    // cancelled dialog.
    util::setOpenFileDialog([&answer](QWidget *, const QString &, const QString &, const QString &,
                                      QString *) { return answer; });
    // Cancelled, or a file that belongs to no set: nothing changes.
    Q_EMIT link->linkActivated(QStringLiteral("assign-pbr"));
    folder.put("photo.png", "x");
    answer = QString::fromStdString(folder.path("photo.png"));
    Q_EMIT link->linkActivated(QStringLiteral("assign-pbr"));
    // One check after both clicks: a node made by either of them would raise the count.
    EXPECT_EQ(nodeCount(), before);
    answer = QString::fromStdString(folder.path("brick_col.png"));
    Q_EMIT link->linkActivated(QStringLiteral("assign-pbr"));
    // The replacement outlives the test unless it is taken out, and it refers to the local answer,
    // so it has to go before this function returns.
    util::setOpenFileDialog({});
    // Only growth is checked, not how many nodes one texture set adds.
    EXPECT_GT(nodeCount(), before);
}

} // namespace
} // namespace qx::gui

// The common row of every attribute widget: when value controls give way to the output link,
// the link's text, the clear button, following the scene, the label column and undo groups.
#include "vantu_gui/autoui/attrui.h"

#include "attrwidgettest.h"
#include "qtprint.h"
#include "vantu_gui/autoui/scalarui.h"
#include "vantu_gui/controls/numericslider.h"
#include "vantu_gui/selectionmanager.h"
#include "vantu_sdk/output.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace qx::gui {
namespace {

using vantu_sdk::Input;
using vantu_sdk::Node;

// The smallest concrete row: counts the refreshes it is asked for.
class ProbeRow : public AttrUI {
public:
    ProbeRow(Input input, AppCtx *ctx, SelectionManager *selMgr, QWidget *parent)
        : AttrUI(nullptr, std::move(input), ctx, selMgr, parent)
    {
        finishLayout();
        // Counting starts from a finished row: an update() made during finishLayout() is dropped
        // here, which the member initialiser, run before this body, could not do.
        updates = 0;
    }
    void update() override { ++updates; }
    // Kept apart from updates and not passed on to update(), so a test can tell the two ways of
    // refreshing from each other.
    void updateInternal(Input) override { ++internalUpdates; }
    // isHidden() reads the widget's own flag. isVisible() would be false for children of the
    // fixture's form, which these tests never show.
    bool linkVisible() const { return !m_outputLink->isHidden(); }
    QString linkText() const { return m_outputLink->text(); }
    QString linkTip() const { return m_outputLink->toolTip(); }
    bool clearVisible() const { return !m_clearButton->isHidden(); }
    bool browseVisible() const { return !m_browseButton->isHidden(); }
    bool prefsVisible() const { return !m_prefsButton->isHidden(); }
    const QList<QLabel *> &labels() const { return m_labels; }
    QPushButton *clearButton() const { return m_clearButton; }
    QLabel *link() const { return m_outputLink; }

    int updates = 0;
    int internalUpdates = 0;
};

// A probe row on the stack with the form as its parent dies at the end of the test body and leaves
// the form's child list, so the form does not delete it again.
class AttrRow : public test::AttrWidgetTest {};

TEST_F(AttrRow, InputsFedOnlyByConnectionsShowTheLinkInsteadOfControls)
{
    struct Case {
        const char *type;
        const char *input;
        bool controls;
    };
    // The outcome hangs on node type and input together: texform has one input of each kind,
    // uvCoord with the link and repeat with controls.
    const Case cases[] = {
        {"displacement", "map", false}, // Real "map"
        {"normalMap", "map", false},    // Vec3 "map"
        {"rgbXform", "map", false},     // Rgba "map"
        {"texform", "uvCoord", false},  // Vec2 "uvCoord"
        {"material", "normal", false},  // Vec3 "normal"
        {"vectorToScalar", "vec3", false},
        {"vectorToScalar", "vec4", false},
        {"camera", "ev", true},
        {"texform", "repeat", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + "." + c.input);
        const Input input = in(make(c.type), c.input);
        ASSERT_TRUE(input);
        ProbeRow row(input, &ctx, nullptr, &form);
        EXPECT_EQ(row.showInputUI(), c.controls);
        EXPECT_EQ(row.linkVisible(), !c.controls);
        EXPECT_TRUE(row.browseVisible());
        // Clearing needs a connection, and none exists in this test; browsing is offered in both
        // cases.
        EXPECT_FALSE(row.clearVisible());
        EXPECT_FALSE(row.prefsVisible());
        if (!c.controls) {
            // With nothing connected the href is the fixed word output-browse. A connected input
            // puts the output's path there instead.
            EXPECT_EQ(row.linkText(),
                      QStringLiteral("<a href=\"output-browse\" style=\"color:goldenrod\">select output</a>"));
        }
    }
}

TEST_F(AttrRow, ConnectedInputNamesItsOutputEscapedAndTheClearButtonDisconnects)
{
    Node source = make("temperature", "warm");
    // Markup in a display name is the user's text, not the link's.
    source.setDisplayName(String("<b>Sun</b> & Sky"));
    Node grid = make("grid");
    Input colour = in(grid, "color");
    ASSERT_TRUE(colour.connect(vantu_sdk::Output(source->output(String("outColor")))));

    ProbeRow row(colour, &ctx, nullptr, &form);
    // No layout runs on the hidden form, so the width is set by hand: 600 leaves 592 pixels for
    // the text, enough to show it whole.
    row.link()->resize(600, 20);
    row.updateOutputText();
    EXPECT_FALSE(row.showInputUI());
    EXPECT_TRUE(row.linkVisible());
    EXPECT_TRUE(row.clearVisible());
    const QString path = QString::fromUtf8(colour.output().path().buf());
    EXPECT_EQ(test::shownToolTip(row.linkTip()), path);
    // The text is made of display name, colon and output name. The name's angle brackets and
    // ampersand arrive as entities, so the label shows them as typed, while the anchor around them
    // stays markup.
    EXPECT_EQ(row.linkText(), QStringLiteral("<a href=\"%1\">&lt;b&gt;Sun&lt;/b&gt; &amp; Sky : outColor</a>")
                                  .arg(path.toHtmlEscaped()));

    // A narrow link elides the middle of the text to the link's width minus 8.
    row.link()->resize(60, 20);
    row.updateOutputText();
    // The character looked for is the single ellipsis that Qt's eliding inserts; three separate
    // dots would not pass.
    EXPECT_TRUE(row.linkText().contains(QChar(0x2026))) << row.linkText().toStdString();

    // The test does not ask the row to refresh after the click; disconnecting has to bring the
    // controls back and hide both link and clear button.
    QTest::mouseClick(row.clearButton(), Qt::LeftButton);
    EXPECT_FALSE(colour.connected());
    EXPECT_TRUE(row.showInputUI());
    EXPECT_FALSE(row.linkVisible());
    EXPECT_FALSE(row.clearVisible());
}

// The way the fault was met: a linked texture's row read "sph...lor" in a wide dock. Laid out
// in its row, the link takes the room the hidden controls leave and shows its text whole.
TEST_F(AttrRow, TheLinkTakesTheRowsRoomAndElidesOnlyWhenItLacksIt)
{
    Node source = make("checker", "sphereTexture");
    Node grid = make("grid");
    Input colour = in(grid, "color");
    ASSERT_TRUE(colour.connect(vantu_sdk::Output(source->output(String("outColor")))));
    // Without a parent the row is a window of its own, so show() runs its layout and the link gets
    // its width from that, not from the test.
    ProbeRow row(colour, &ctx, nullptr, nullptr);
    const QString whole = QStringLiteral("sphereTexture : outColor");
    // Wide first, so the narrow pass has to shorten a text that was whole before.
    for (const int width : {520, 240}) {
        SCOPED_TRACE(width);
        row.resize(width, 30);
        row.show();
        QApplication::processEvents();
        const QString text = test::shownToolTip(row.linkText());
        const bool fits =
            row.link()->fontMetrics().horizontalAdvance(whole) <= row.link()->width() - 8;
        // Ties the two widths to the two branches below. If a font or margin made both fit, the
        // elided branch would go untested without notice.
        EXPECT_EQ(fits, width == 520) << row.link()->width();
        if (fits) {
            EXPECT_TRUE(row.linkText().contains(whole)) << row.linkText().toStdString();
        } else {
            EXPECT_TRUE(row.linkText().contains(QChar(0x2026))) << row.linkText().toStdString();
        }
        EXPECT_EQ(test::shownToolTip(row.linkTip()), QString::fromUtf8(colour.output().path().buf()));
    }
}

TEST_F(AttrRow, LinkClickSelectsTheFeedingNode)
{
    Node source = make("temperature", "warm");
    Input colour = in(make("grid"), "color");
    ASSERT_TRUE(colour.connect(vantu_sdk::Output(source->output(String("outColor")))));
    SelectionManager selection;
    test::SelectionLog log;
    selection.registerObserver(&log);

    ProbeRow row(colour, &ctx, &selection, &form);
    // Emitting the label's signal stands in for a click on the anchor. The argument is the
    // output's path; the observer gets the node's name, warm, with the source outputlink.
    Q_EMIT row.link()->linkActivated(QString::fromUtf8(colour.output().path().buf()));
    EXPECT_EQ(log.last, QStringLiteral("warm"));
    EXPECT_EQ(log.lastSource, QStringLiteral("outputlink"));

    // Without a selection manager the link does nothing.
    ProbeRow bare(colour, &ctx, nullptr, &form);
    // The first click left warm here; without clearing it the check below would fail even if
    // nothing was selected.
    log.last.clear();
    Q_EMIT bare.link()->linkActivated(QStringLiteral("x"));
    EXPECT_TRUE(log.last.isEmpty());
}

TEST_F(AttrRow, FollowsTheSceneOnlyThroughUpdateInternalInsideEventGroups)
{
    Node cam = make("camera");
    Node other = make("camera");
    ProbeRow row(in(cam, "ev"), &ctx, nullptr, &form);

    // A change of another node's input does not concern the row; its own does.
    in(other, "ev")->setReal(2.0);
    EXPECT_EQ(row.updates, 0);
    in(cam, "ev")->setReal(3.0);
    EXPECT_EQ(row.updates, 1);

    row.updates = 0;
    scene->pushEventGroup();
    in(cam, "ev")->setReal(4.0);
    in(other, "ev")->setReal(5.0);
    EXPECT_EQ(row.updates, 0);
    // Two changes give two calls, although only one was to the row's own node; outside the group
    // the other camera's change went unnoticed.
    EXPECT_EQ(row.internalUpdates, 2);
    scene->popEventGroup();
    // The held-back updates arrive when the group closes, 2 for the 2 changes made in it.
    EXPECT_EQ(row.updates, 2);
}

TEST_F(AttrRow, ColourRowsFollowAnyColorSpaceChange)
{
    ProbeRow colourRow(in(make("grid"), "color"), &ctx, nullptr, &form);
    ProbeRow realRow(in(make("camera"), "ev"), &ctx, nullptr, &form);
    Node holder = make("texform");
    holder.createInput(String("colorSpace"), vantu_sdk::AttrType::String);
    // Set back after createInput(), so that only the string written next is counted. The holder
    // node belongs to neither row.
    colourRow.updates = realRow.updates = 0;
    in(holder, "colorSpace").setString(String("linear"));
    EXPECT_EQ(colourRow.updates, 1);
    EXPECT_EQ(realRow.updates, 0);
}

TEST_F(AttrRow, LabelColumnGrowsAndShrinksByIndex)
{
    ProbeRow row(in(make("camera"), "ev"), &ctx, nullptr, &form);
    // Setting a label at index 1 extends the list to hold it, which makes two entries.
    row.setLabel(1, QStringLiteral("second"));
    ASSERT_EQ(row.labels().size(), 2);
    EXPECT_EQ(row.labels()[1]->text(), QStringLiteral("second"));
    EXPECT_EQ(row.labels()[1]->objectName(), QStringLiteral("AttrLabel"));
    // Index 5 is past the end of a list of two and is ignored.
    row.removeLabel(5);
    EXPECT_EQ(row.labels().size(), 2);
    // Taken before the removal, as the list no longer leads to the label afterwards.
    QLabel *second = row.labels()[1];
    row.removeLabel(1);
    EXPECT_EQ(row.labels().size(), 1);
    EXPECT_EQ(second->parent(), &row); // kept as a child, only out of the column
}

TEST_F(AttrRow, RowDestroyedMidDragClosesItsUndoGroup)
{
    Node cam = make("camera");
    // On the heap because the test has to delete the row itself in the middle of the drag.
    auto *row = new ScalarUI(nullptr, in(cam, "zoom"), &ctx, nullptr, &form);
    row->resize(400, 30);
    auto *slider = row->findChild<NumericSlider *>();
    ASSERT_NE(slider, nullptr);
    // The press at x 10 and the move to x 60 make a drag of 50 pixels, which opens the undo group.
    // No release is sent, so the row's destruction has to close it.
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(10, 5));
    QTest::mouseMove(slider, QPoint(60, 5));
    // A precondition: with no group open here, the check after the delete would hold without
    // proving anything.
    ASSERT_TRUE(scene->inUndoGroup());
    delete row;
    EXPECT_FALSE(scene->inUndoGroup());
    // Later edits are steps of their own again.
    const size_t before = undoSteps();
    // In a group left open this edit would not become a step of its own, and the count would not
    // rise by 1.
    in(cam, "ev")->setReal(7.0);
    EXPECT_EQ(undoSteps(), before + 1);
}

} // namespace
} // namespace qx::gui

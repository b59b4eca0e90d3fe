// The node link and buffer widgets: the link to the referred node, clearing it, selecting it,
// and the buffer's summary and listing.
#include "vantu_gui/autoui/linkui.h"

#include "attrwidgettest.h"
#include "modalanswer.h"
#include "qtprint.h"
#include "vantu_gui/autoui/widgetutil.h"
#include "vantu_gui/selectionmanager.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QVBoxLayout>

#include <vector>

namespace qx::gui {
namespace {

using vantu_sdk::Input;
using vantu_sdk::Node;

// The helpers find child widgets by object name and take the last match, so these tests depend on
// those names and on the order in which the base and the derived widget create their children.
class LinkWidgets : public test::AttrWidgetTest {
protected:
    // Both conditions are needed: the read can succeed and still deliver a null node, which counts
    // as an empty reference here.
    static bool referredIsSet(const Input &input)
    {
        vantu_sdk::INodePtr node = nullptr;
        return input->get(node, false, nullptr) && node;
    }
    static QLabel *link(QWidget *ui)
    {
        // The widget's own link is the last "LinkLabel" (the base's output link comes first).
        return ui->findChildren<QLabel *>(QStringLiteral("LinkLabel")).last();
    }
    // As with the link, the last match is the widget's own. last() needs a non-empty list, so a
    // button must exist even while it is hidden.
    static QPushButton *clearButton(QWidget *ui)
    {
        return ui->findChildren<QPushButton *>(QStringLiteral("OutputClear")).last();
    }
    // The check is an EXPECT because a fatal ASSERT cannot be used in a function that returns a
    // value. The BufRef holds a bare pointer, so each caller keeps its vector alive longer than
    // the widget.
    Input bufferInput(const BufRef &buffer)
    {
        Node node = make("texform");
        Input input = node.createInput(String("samples"), vantu_sdk::AttrType::Buffer);
        EXPECT_TRUE(input->setBuffer(buffer));
        return input;
    }
};

TEST_F(LinkWidgets, NodeLinkNamesTheReferredNodeEscapedAndSelectsIt)
{
    Node lens = make("lens", "lens1");
    // The markup and the ampersand are there to test the escaping. Put into the link unescaped,
    // the tags would turn the word italic instead of being shown.
    lens.setDisplayName(String("<i>Wide</i> & fast"));
    Node camera = make("camera");
    Input lensInput = in(camera, "lens");
    ASSERT_TRUE(lensInput->setNode(lens.get()));
    SelectionManager selection;
    test::SelectionLog seen;
    selection.registerObserver(&seen);

    NodeUI ui(nullptr, lensInput, &ctx, &selection, &form);
    // The width has to be set before update(), because the text is fitted to the room the label
    // has at that moment.
    link(&ui)->resize(400, 20);
    ui.update();
    // The href carries the node's name, lens1, while the visible text carries the display name.
    // The selection below is made by the former.
    EXPECT_EQ(link(&ui)->text(), QStringLiteral("<a href=\"lens1\">&lt;i&gt;Wide&lt;/i&gt; &amp; fast</a>"));
    EXPECT_EQ(test::shownToolTip(link(&ui)->toolTip()), QStringLiteral("<i>Wide</i> & fast"));
    EXPECT_FALSE(clearButton(&ui)->isHidden());

    // Emitting the signal stands for a click. The observer must then see both the node name and
    // the widget's own source tag.
    Q_EMIT link(&ui)->linkActivated(QStringLiteral("lens1"));
    EXPECT_EQ(seen.last, QStringLiteral("lens1"));
    EXPECT_EQ(seen.lastSource, QStringLiteral("nodeui"));

    // A narrow link elides the middle; the tip keeps the whole name.
    link(&ui)->resize(50, 20);
    ui.update();
    // 0x2026 is the ellipsis character, which the full name does not contain, so finding it proves
    // the text was shortened.
    EXPECT_TRUE(link(&ui)->text().contains(QChar(0x2026)));
}

// A row with room for the whole display name shows it whole, however narrow the row was when
// it was made, and a row narrowed later elides it again.
TEST_F(LinkWidgets, NodeLinkUsesTheRoomTheRowHas)
{
    Node lens = make("lens", "lens1");
    const QString name = QStringLiteral("Wide angle lens for the hall");
    lens.setDisplayName(autoui::toSdk(name));
    Node camera = make("camera");
    ASSERT_TRUE(in(camera, "lens")->setNode(lens.get()));
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    // Created on the heap because the window takes it over through the layout and deletes it; the
    // window itself lives on the stack.
    auto *ui = new NodeUI(nullptr, in(camera, "lens"), &ctx, nullptr, &window);
    layout->addWidget(ui);
    window.resize(700, 60);
    window.show();
    // The layout hands out real widths only once the window is shown, so the label's text means
    // nothing before this wait and the event processing after it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    EXPECT_TRUE(link(ui)->text().contains(name.toHtmlEscaped())) << link(ui)->text().toStdString();

    window.resize(300, 60);
    QCoreApplication::processEvents();
    EXPECT_TRUE(link(ui)->text().contains(QChar(0x2026))) << link(ui)->text().toStdString();
    // Widening again proves that the text is made from the full name each time and not from the
    // elided text of the narrow row.
    window.resize(700, 60);
    QCoreApplication::processEvents();
    EXPECT_TRUE(link(ui)->text().contains(name.toHtmlEscaped())) << link(ui)->text().toStdString();
}

TEST_F(LinkWidgets, ClearButtonEmptiesTheReferenceAndUpdateShowsIt)
{
    Node lens = make("lens");
    Input lensInput = in(make("camera"), "lens");
    ASSERT_TRUE(lensInput->setNode(lens.get()));
    NodeUI ui(nullptr, lensInput, &ctx, nullptr, &form);
    ui.nodeClear();
    EXPECT_FALSE(referredIsSet(lensInput));
    // The scene's notice refreshes the row.
    EXPECT_EQ(link(&ui)->text(), QStringLiteral("<a href=\"node-browse\" style=\"color:goldenrod\">select node</a>"));
    // With no node referred to there is nothing to clear, so the button goes away together with
    // the old link.
    EXPECT_TRUE(clearButton(&ui)->isHidden());
}

TEST_F(LinkWidgets, BufferSummaryIsALinkOnlyWithElements)
{
    // Nine floats make three Vec3f elements, which matches the count of 3 below.
    std::vector<float> points{1.f, -2.f, 3.f, 0.5f, 0.f, -0.25f, 7.f, 8.f, 9.f};
    BufRef filled;
    filled.ptr = reinterpret_cast<uint8_t *>(points.data());
    filled.type = DataType::Vec3f;
    filled.count = 3;
    BufferUI full(nullptr, bufferInput(filled), &ctx, nullptr, &form);
    EXPECT_EQ(link(&full)->text(), QStringLiteral("<a href=\"#\">Vec3f Buffer [3 elems]</a>"));

    // Pointer and type stay valid and only the count changes, so the plain text without a link can
    // come from the count alone.
    BufRef empty = filled;
    empty.count = 0;
    BufferUI none(nullptr, bufferInput(empty), &ctx, nullptr, &form);
    EXPECT_TRUE(link(&none)->text().endsWith(QStringLiteral("Buffer [0 elems]"))) << link(&none)->text().toStdString();
    EXPECT_EQ(link(&none)->textInteractionFlags(), Qt::NoTextInteraction);
}

TEST_F(LinkWidgets, BufferListingHasOneAlignedRowPerElement)
{
    std::vector<float> points{1.f, -2.f, 3.f, 0.5f, 0.f, -0.25f, 7.f, 8.f, 9.f};
    BufRef vec3;
    vec3.ptr = reinterpret_cast<uint8_t *>(points.data());
    vec3.type = DataType::Vec3f;
    vec3.count = 3;
    // The listing ends in a newline, so without SkipEmptyParts the split would give a fourth,
    // empty row.
    const QStringList rows = bufferText(vec3).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 3);
    // The element number fills 12 characters. Each value then takes 14: one place for the sign and
    // 13 for the padded digits. So 1 and 3 follow a blank, -2 follows its minus, and the digits
    // line up.
    EXPECT_EQ(rows[0], QStringLiteral("elem 0       1            -2             3            "));
    EXPECT_EQ(rows[1].left(12), QStringLiteral("elem 1      "));

    // Stride and offset: every second double, starting at the second.
    std::vector<double> values{9.0, 0.125, 9.0, -1.5, 9.0};
    // Doubles keep up to 12 decimals.
    std::vector<double> fine{0.123456789012};
    BufRef precise;
    precise.ptr = reinterpret_cast<uint8_t *>(fine.data());
    precise.type = DataType::Double;
    precise.count = 1;
    // The number is 14 characters long, one more than the padded field of 13, so it is written
    // whole and no spaces follow.
    EXPECT_EQ(bufferText(precise), QStringLiteral("elem 0       0.123456789012\n"));
    BufRef strided;
    strided.ptr = reinterpret_cast<uint8_t *>(values.data());
    strided.type = DataType::Double;
    strided.count = 2;
    // With 8-byte doubles the elements start at bytes 8 and 24, which are values[1] = 0.125 and
    // values[3] = -1.5. A 9 in the listing would show a wrong step.
    strided.stride = 2 * sizeof(double);
    strided.offset = sizeof(double);
    EXPECT_EQ(bufferText(strided), QStringLiteral("elem 0       0.125        \nelem 1      -1.5          \n"));

    // A plain array, because std::vector<bool> packs its values and has no bool pointer to hand
    // out.
    bool flags[2] = {true, false};
    BufRef bools;
    bools.ptr = reinterpret_cast<uint8_t *>(flags);
    bools.type = DataType::Bool;
    bools.count = 2;
    EXPECT_EQ(bufferText(bools), QStringLiteral("elem 0       true         \nelem 1       false        \n"));
}

TEST_F(LinkWidgets, BufferListingIsBoundedAndBadBuffersAreRefused)
{
    std::vector<int32_t> many(s_maxBufferRows + 5, 4);
    BufRef large;
    large.ptr = reinterpret_cast<uint8_t *>(many.data());
    large.type = DataType::Int32;
    large.count = many.size();
    const QStringList rows = bufferText(large).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The limit's worth of element rows plus one closing row that counts the 5 left out.
    ASSERT_EQ(uint64_t(rows.size()), s_maxBufferRows + 1);
    EXPECT_EQ(rows.last(), QStringLiteral("... 5 more elements not shown"));

    struct Case {
        bool pointer;
        uint64_t count;
        int type;
        const char *message;
    };
    // Each case breaks one condition and keeps the other two valid, so the message can be traced
    // to a single cause.
    const Case cases[] = {
        {false, 3, int(DataType::Int32), "Cannot show buffer, 'ptr' is null."},
        {true, 0, int(DataType::Int32), "Cannot show buffer, 'count' is zero."},
        {true, 3, 77, "Cannot show buffer, typeSize is zero."},
    };
    for (const Case &c : cases) {
        BufRef bad;
        bad.ptr = c.pointer ? reinterpret_cast<uint8_t *>(many.data()) : nullptr;
        bad.count = c.count;
        bad.type = DataType(c.type);
        EXPECT_EQ(bufferProblem(bad), QString::fromUtf8(c.message));
        // The two functions must agree: whatever bufferProblem objects to, bufferText lists as
        // nothing, without reading through the pointer.
        EXPECT_TRUE(bufferText(bad).isEmpty());
    }
}

} // namespace
} // namespace qx::gui

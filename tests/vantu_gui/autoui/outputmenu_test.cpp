// The output connection menu of an attribute row: which outputs and node types it offers, how
// it groups them, and what choosing an entry does to the scene.
#include "vantu_gui/autoui/scalarui.h"

#include "formtest.h"
#include "menutext.h"
#include "modalanswer.h"
#include "qtprint.h"
#include "vantu_gui/autoui/rgbaui.h"
#include "vantu_sdk/output.h"

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTest>

namespace qx::gui {
namespace {

using vantu_sdk::Input;
using vantu_sdk::Node;
using vantu_sdk::Output;

class OutputMenu : public test::AttrWidgetTest {
protected:
    void TearDown() override { setCtrl(false); }

    // Offscreen, the application reports the modifiers of the last simulated key event.
    void setCtrl(bool held)
    {
        if (held)
            QTest::keyPress(&form, Qt::Key_Control, Qt::ControlModifier);
        else
            QTest::keyRelease(&form, Qt::Key_Control, Qt::NoModifier);
    }

    // Opens the row's menu from its browse button, lets act use it, and returns it as text.
    QStringList open(AttrUI &row, const std::function<void(QMenu &)> &act = {})
    {
        QStringList text;
        const test::ModalAnswer<QMenu> answer(
            [&text, &act](QMenu &menu) {
                text = test::describe(menu);
                if (act)
                    act(menu);
                menu.close();
            },
            &QApplication::activePopupWidget);
        row.findChild<QPushButton *>(QStringLiteral("OutputBrowse"))->click();
        EXPECT_TRUE(answer.answered());
        return text;
    }

    // The entry of that text anywhere in the menu.
    static QAction *entry(QMenu &menu, const QString &text)
    {
        for (QAction *action : menu.actions()) {
            if (action->menu()) {
                if (QAction *found = entry(*action->menu(), text))
                    return found;
            } else if (action->text() == text) {
                return action;
            }
        }
        return nullptr;
    }

    // The lines of the menu after its "[Assign]" heading.
    static QStringList assigned(const QStringList &menu)
    {
        const int at = menu.indexOf(QStringLiteral("[Assign]"));
        return at < 0 ? QStringList() : menu.mid(at + 1);
    }

    test::TestEditor editor{&ctx};
};

TEST_F(OutputMenu, OffersOutputsOfTheInputsTypeAndMoreWithCtrl)
{
    Node blend = make("blendMaterial");
    Input opacity(Input(in(blend, "materials")->input(uint64_t(0)))->input(String("opacity")));
    make("grid", "tiles");
    make("camera", "cam"); // cameras never feed attributes from here
    ScalarUI row(&editor, opacity, &ctx, editor.selMgr(), &form);

    // Real outputs, and outAlpha for an opacity although it is otherwise held back.
    Node layers = make("colorBlend", "layers");
    QStringList menu = open(row);
    EXPECT_EQ(assigned(menu),
              (QStringList{"tiles>", "  Out Alpha", "  Out Average", "layers>", "  Out Alpha", "  Out Average"}));
    EXPECT_EQ(menu.first(), QStringLiteral("[Create]"));

    // With Ctrl every output the input accepts: the held-back names too.
    setCtrl(true);
    menu = open(row);
    setCtrl(false);
    EXPECT_TRUE(assigned(menu).contains(QStringLiteral("  Out Min"))) << menu.join('\n').toStdString();
    EXPECT_TRUE(assigned(menu).contains(QStringLiteral("tiles>")));
    EXPECT_FALSE(menu.join('\n').contains(QStringLiteral("cam")));
}

TEST_F(OutputMenu, LeavesOutOwnNodeConnectedOutputsAndCycles)
{
    Node first = make("grid", "first");
    Node second = make("grid", "second");
    Node third = make("grid", "third");
    // second reads first, so first's colour must not take second's output.
    ASSERT_TRUE(in(second, "color").connect(Output(first->output(String("outColor")))));
    ASSERT_TRUE(in(first, "background").connect(Output(third->output(String("outColor")))));
    RgbaUI row(&editor, in(first, "background"), &ctx, editor.selMgr(), &form);
    const QStringList menu = assigned(open(row));
    EXPECT_FALSE(menu.contains(QStringLiteral("first")));
    EXPECT_FALSE(menu.contains(QStringLiteral("second")));
    EXPECT_FALSE(menu.contains(QStringLiteral("third")));
}

TEST_F(OutputMenu, EntriesConnectAndCreationIsOneUndoStep)
{
    Input opacity = in(make("camera", "camera1"), "zoom");
    make("grid", "tiles");
    ScalarUI row(&editor, opacity, &ctx, editor.selMgr(), &form);
    open(row, [](QMenu &menu) {
        QAction *tiles = entry(menu, QStringLiteral("tiles"));
        ASSERT_NE(tiles, nullptr);
        EXPECT_EQ(tiles->statusTip(), QStringLiteral("Connect 'camera1.zoom' to 'tiles.outAverage'."));
        tiles->trigger();
    });
    ASSERT_TRUE(opacity.connected());
    EXPECT_EQ(QString::fromUtf8(opacity.output().path().buf()), QStringLiteral("tiles.outAverage"));
    EXPECT_EQ(editor.selections.last, QString());

    // A new grid: its average feeds the Real input and it is selected; one step takes it back.
    const size_t steps = undoSteps();
    const QStringList menu = open(row, [](QMenu &menu) {
        QAction *grid = entry(menu, QStringLiteral("Grid"));
        ASSERT_NE(grid, nullptr);
        grid->trigger();
    });
    ASSERT_TRUE(opacity.connected());
    QApplication::processEvents();
    const Node created = opacity.output().node();
    EXPECT_EQ(QString::fromUtf8(opacity.output().name().buf()), QStringLiteral("outAverage"));
    EXPECT_EQ(QString::fromUtf8(created->type().buf()), QStringLiteral("grid"));
    EXPECT_EQ(editor.selections.last, QString::fromUtf8(created->name().buf()));
    EXPECT_EQ(editor.selections.lastSource, QStringLiteral("addelemui"));
    EXPECT_EQ(undoSteps(), steps + 1);
    EXPECT_EQ(QString::fromUtf8(scene->undoList()[0].buf()),
              QStringLiteral("Remove Grid '%1'").arg(QString::fromUtf8(created->name().buf())));
    const String name = created->name();
    scene->undo(1);
    EXPECT_FALSE(scene.findNode(name));
    EXPECT_EQ(QString::fromUtf8(opacity.output().node()->name().buf()), QStringLiteral("tiles"));
}

TEST_F(OutputMenu, ManyNewTypesGoIntoASubmenuOnlyBesideExistingNodes)
{
    Node grid = make("grid", "grid1");
    RgbaUI row(&editor, in(grid, "color"), &ctx, editor.selMgr(), &form);
    // Only new nodes to offer: no heading, the types fill the menu.
    QStringList menu = open(row);
    ASSERT_GT(menu.size(), 6);
    EXPECT_NE(menu.first(), QStringLiteral("[Create]"));
    EXPECT_FALSE(menu.contains(QStringLiteral("[Assign]")));
    EXPECT_FALSE(menu.contains(QStringLiteral("Type>")));
    // With a node to assign as well, the types wait in a submenu under the heading.
    make("checker", "squares");
    menu = open(row);
    ASSERT_GE(menu.size(), 4);
    EXPECT_EQ(menu[0], QStringLiteral("[Create]"));
    EXPECT_EQ(menu[1], QStringLiteral("Type>"));
    EXPECT_EQ(assigned(menu), QStringList{"squares"});
}

TEST_F(OutputMenu, CtrlClickOnAConnectedLinkOpensTheMenuInsteadOfSelecting)
{
    Node first = make("grid", "first");
    Node second = make("grid", "second");
    ASSERT_TRUE(in(first, "color").connect(Output(second->output(String("outColor")))));
    RgbaUI row(&editor, in(first, "color"), &ctx, editor.selMgr(), &form);
    QLabel *link = row.findChild<QLabel *>(QStringLiteral("LinkLabel"));
    const test::ModalAnswer<QMenu> answer([](QMenu &menu) { menu.close(); }, &QApplication::activePopupWidget);
    setCtrl(true);
    Q_EMIT link->linkActivated(QStringLiteral("second.outColor"));
    setCtrl(false);
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(editor.selections.last, QString());
    Q_EMIT link->linkActivated(QStringLiteral("second.outColor"));
    EXPECT_EQ(editor.selections.last, QStringLiteral("second"));
    EXPECT_EQ(editor.selections.lastSource, QStringLiteral("outputlink"));
}

TEST_F(OutputMenu, LinkOfAnUnconnectedMapOpensTheMenuBesideIt)
{
    Node bump = make("bumpMap");
    Input map = in(bump, "map");
    ASSERT_TRUE(map);
    ScalarUI row(&editor, map, &ctx, editor.selMgr(), &form);
    row.resize(400, 30);
    QPoint shownAt;
    const test::ModalAnswer<QMenu> answer(
        [&shownAt](QMenu &menu) {
            shownAt = menu.pos();
            menu.close();
        },
        &QApplication::activePopupWidget);
    QLabel *link = row.findChild<QLabel *>(QStringLiteral("LinkLabel"));
    Q_EMIT link->linkActivated(QStringLiteral("output-browse"));
    ASSERT_TRUE(answer.answered());
    EXPECT_EQ(shownAt, row.mapToGlobal(link->pos() + QPoint(40, 15)));
}

} // namespace
} // namespace qx::gui

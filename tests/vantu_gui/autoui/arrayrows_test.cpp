// The rows of array sections: the add-element row, the "show more" row of long node lists and
// the separator.
#include "vantu_gui/autoui/addelemui.h"
#include "vantu_gui/autoui/separatorui.h"
#include "vantu_gui/autoui/showmoreui.h"

#include "formtest.h"
#include "menutext.h"
#include "modalanswer.h"
#include "qtprint.h"
#include "vantu_gui/autoui/linkui.h"

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTest>

namespace qx::gui {
namespace {

using test::rowKinds;
using vantu_sdk::AttrType;
using vantu_sdk::Input;
using vantu_sdk::Node;

class ArrayRows : public test::AttrWidgetTest {
protected:
    test::TestEditor editor{&ctx};

    Node transformWithChildren(int count)
    {
        Node parent = make("xform");
        for (int i = 0; i < count; ++i)
            make("xform")->parentTo(parent.get());
        return parent;
    }
    static QLabel *linkOf(QWidget *row, const QString &text)
    {
        for (QLabel *label : row->findChildren<QLabel *>(QStringLiteral("LinkLabel")))
            if (label->text().contains(text))
                return label;
        return nullptr;
    }
    // Chooses the menu entry of that text once the menu opens.
    static test::ModalAnswer<QMenu> choose(const QString &text)
    {
        return test::ModalAnswer<QMenu>(
            [text](QMenu &menu) {
                for (QAction *action : menu.actions())
                    if (action->text() == text) {
                        action->trigger();
                        break;
                    }
                menu.close();
            },
            &QApplication::activePopupWidget);
    }
};

// Every long list of nodes expands, the hierarchy's children and the extra render passes alike:
// a link that did nothing would be a dead end.
TEST_F(ArrayRows, ShowMoreExpandsEveryListOfNodes)
{
    struct Case {
        const char *type;
        const char *array;
        const char *section;
    };
    const Case cases[] = {{"xform", "children", "Children"},
                          {"settings", "extraPasses", "Extra Passes"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.array);
        Node node = make(c.type);
        if (String(c.array) == String("children"))
            for (int i = 0; i < 16; ++i)
                make("xform")->parentTo(node.get());
        else
            for (int i = 0; i < 16; ++i)
                in(node, c.array)->appendElement();
        editor.showNode(node);
        Expando *list = editor.section(QString::fromLatin1(c.section));
        ASSERT_NE(list, nullptr) << editor.titles().join(QLatin1Char(',')).toStdString();
        ASSERT_EQ(list->widgets.size(), 18);
        auto *more = qobject_cast<ShowMoreUI *>(list->widgets[15]);
        ASSERT_NE(more, nullptr);
        EXPECT_EQ(more->findChild<QLabel *>(QStringLiteral("AttrLabel"))->text(),
                  QStringLiteral("[...]"));
        QWidget *separator = list->widgets[16];
        QLabel *link = linkOf(more, QStringLiteral("show more"));
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->toolTip(), QStringLiteral("Show more elements."));

        Q_EMIT link->linkActivated(QStringLiteral("show-more"));
        QStringList expected;
        for (int i = 0; i < 16; ++i)
            expected << "NodeUI";
        expected << "AddElemUI";
        EXPECT_EQ(rowKinds(list), expected);
        EXPECT_TRUE(more->isHidden());
        EXPECT_TRUE(separator->isHidden());
        EXPECT_FALSE(QApplication::overrideCursor());
        // Every element has its row, the last one included.
        EXPECT_NE(qobject_cast<NodeUI *>(list->widgets[15]), nullptr);
    }
}

TEST_F(ArrayRows, ShowMoreLeavesUnexpectedRowsAlone)
{
    // A section whose rows are not the shortened list with its separator and add row: nothing
    // is taken out of it (there is nothing at those places to take).
    Node parent = transformWithChildren(16);
    Expando *bare = new Expando(QStringLiteral("bare"), QString(), true, editor.attrsLayout());
    auto *alone = new ShowMoreUI(&editor, in(parent, "children"), &ctx, editor.selMgr(), bare);
    bare->widgets.append(alone);
    Q_EMIT linkOf(alone, QStringLiteral("show more"))->linkActivated(QString());
    EXPECT_EQ(bare->widgets.size(), 1);
    EXPECT_FALSE(alone->isHidden());
}

TEST_F(ArrayRows, SeparatorIsALineWithoutLabelOrButtons)
{
    Expando *section = new Expando(QStringLiteral("s"), QString(), true, editor.attrsLayout());
    SeparatorUI separator(&editor, &ctx, editor.selMgr(), section);
    EXPECT_EQ(separator.height(), 7);
    EXPECT_EQ(separator.maximumHeight(), 7);
    for (const char *name : {"AttrLabel", "LinkLabel", "OutputClear", "OutputBrowse", "PrefsButton"})
        for (QWidget *part : separator.findChildren<QWidget *>(QString::fromLatin1(name)))
            EXPECT_TRUE(part->isHidden()) << name;
    separator.resize(200, 7);
    const QImage image = separator.grab().toImage();
    // The dark line three pixels down, from x = 5.5 on; nothing above it or left of it.
    EXPECT_LT(image.pixelColor(100, 3).lightness(), image.pixelColor(100, 0).lightness());
    EXPECT_EQ(image.pixelColor(2, 3), image.pixelColor(2, 0));
}

TEST_F(ArrayRows, AddingToAPlainArrayAppendsAndRebuildsTheForm)
{
    Node probe = make("dateTime");
    Input reals(probe->createArray(String("values"), AttrType::Real));
    reals->appendElement();
    reals->appendElement();
    Expando *section = new Expando(QStringLiteral("values"), QString(), true, editor.attrsLayout());
    auto *row = new AddElemUI(&editor, reals, &ctx, editor.selMgr(), section);
    section->widgets.append(row);
    EXPECT_EQ(row->findChild<QLabel *>(QStringLiteral("AttrLabel"))->text(), QStringLiteral("[+]"));
    QLabel *link = linkOf(row, QStringLiteral("add element"));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->toolTip(), QStringLiteral("Add a new array element."));

    Q_EMIT link->linkActivated(QStringLiteral("select-node"));
    EXPECT_EQ(reals->inputCount(), 3u);
    EXPECT_EQ(QString::fromUtf8(Input(reals->input(2)).name().buf()), QStringLiteral("[2]"));
    // The row is replaced by the rebuilt form: not inside its own signal, but right after.
    EXPECT_EQ(editor.refreshes, 0);
    QApplication::processEvents();
    EXPECT_EQ(editor.refreshes, 1);

    // Without a selection manager the link does nothing.
    Expando *other = new Expando(QStringLiteral("other"), QString(), true, editor.attrsLayout());
    AddElemUI inert(&editor, reals, &ctx, nullptr, other);
    Q_EMIT linkOf(&inert, QStringLiteral("add element"))->linkActivated(QString());
    EXPECT_EQ(reals->inputCount(), 3u);
}

TEST_F(ArrayRows, ChildrenTakeAnExistingNodeAsARowAboveTheAddRow)
{
    Node parent = transformWithChildren(1);
    make("xform", "loner");
    editor.showNode(parent);
    Expando *children = editor.section(QStringLiteral("Children"));
    ASSERT_NE(children, nullptr);
    auto *add = qobject_cast<AddElemUI *>(children->widgets.last());
    ASSERT_NE(add, nullptr);
    const auto answer = choose(QStringLiteral("loner"));
    Q_EMIT linkOf(add, QStringLiteral("add element"))->linkActivated(QStringLiteral("select-node"));
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(in(parent, "children")->inputCount(), 2u);
    EXPECT_EQ(rowKinds(children), (QStringList{"NodeUI", "NodeUI", "AddElemUI"}));
    EXPECT_EQ(children->widgets.last(), add);
    QApplication::processEvents();
    EXPECT_EQ(editor.refreshes, 0);
}

TEST_F(ArrayRows, CreatingANodeInAListSelectsIt)
{
    Node lens = make("thinLens");
    editor.showNode(lens);
    Expando *filters = editor.section(QStringLiteral("Filters"));
    ASSERT_NE(filters, nullptr) << editor.titles().join(QLatin1Char('|')).toStdString();
    auto *add = qobject_cast<AddElemUI *>(filters->widgets.last());
    ASSERT_NE(add, nullptr);
    // The first creatable entry of the menu, whatever the filter types are called.
    const auto answer = test::ModalAnswer<QMenu>(
        [](QMenu &menu) {
            for (QAction *action : menu.actions()) {
                if (action->menu() || action->isSeparator() || qobject_cast<QWidgetAction *>(action))
                    continue;
                action->trigger();
                break;
            }
            menu.close();
        },
        &QApplication::activePopupWidget);
    Q_EMIT linkOf(add, QStringLiteral("add element"))->linkActivated(QStringLiteral("select-node"));
    ASSERT_TRUE(answer.answered());
    ASSERT_EQ(in(lens, "filters")->inputCount(), 1u);
    // The panel shows a selected node by rebuilding its form: the selection waits until the
    // row's own event is over.
    QApplication::processEvents();
    EXPECT_EQ(editor.selections.lastSource, QStringLiteral("addelemui"));
    EXPECT_FALSE(editor.selections.last.isEmpty());
}

} // namespace
} // namespace qx::gui

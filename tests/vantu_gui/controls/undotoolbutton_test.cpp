/*
 * Drives the undo and redo buttons against a fake application context, which supplies the history
 * labels and records the step counts it is asked for. Most checks emit the menu and list signals
 * by hand, so the slots run at once without a popup or a real mouse. Opening the menu fills the
 * list, hovering marks a run from the top row, and clicking a row asks for that many steps. The
 * last test opens the real popup and saves pictures of it.
 */
#include "vantu_gui/controls/undotoolbutton.h"

#include "fakeappctx.h"

#include <QLabel>
#include <QListWidget>
#include <QMenu>

#include <gtest/gtest.h>

namespace qx::gui {
namespace {

using test::FakeAppCtx;

std::vector<int> selectedRows(const QListWidget &list)
{
    std::vector<int> rows;
    for (int i = 0; i < list.count(); ++i)
        if (list.item(i)->isSelected())
            rows.push_back(i);
    return rows;
}

TEST(UndoToolButton, ListsTheHistoryAndStepsThroughARun)
{
    struct Case {
        UndoToolButton::Type type;
        std::vector<const char *> history;
        const char *opened;
        // Row the mouse enters, counted from 0 at the top. A value of -1 stands for an empty
        // history, where there is no row to hover and the case ends after the opening text.
        int hovered;
        const char *marked;
        std::vector<int> selected;
    };
    const Case cases[] = {
        {UndoToolButton::Undo, {}, "Nothing to undo.", -1, nullptr, {}},
        {UndoToolButton::Redo, {}, "Nothing to redo.", -1, nullptr, {}},
        {UndoToolButton::Undo,
         {"Orbit camera", "Rename", "Pan camera", "Add node"},
         "Undo 0 actions.",
         0,
         "Undo 1 action.",
         {0}},
        {UndoToolButton::Undo,
         {"Orbit camera", "Rename", "Pan camera", "Add node", "Edit"},
         "Undo 0 actions.",
         3,
         "Undo 4 actions.",
         {0, 1, 2, 3}},
        {UndoToolButton::Redo, {"a", "b", "c"}, "Redo 0 actions.", 2, "Redo 3 actions.", {0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.opened);
        FakeAppCtx context;
        (c.type == UndoToolButton::Undo ? context.undoLabels : context.redoLabels) = c.history;
        UndoToolButton button(&context, c.type, nullptr);
        EXPECT_EQ(button.text(),
                  c.type == UndoToolButton::Undo ? QStringLiteral("Undo") : QStringLiteral("Redo"));
        Q_EMIT button.menu->aboutToShow();
        EXPECT_EQ(button.label->text(), QString::fromLatin1(c.opened));
        ASSERT_EQ(button.list->count(), int(c.history.size()));
        for (int i = 0; i < button.list->count(); ++i)
            EXPECT_EQ(button.list->item(i)->text(), QString::fromLatin1(c.history[size_t(i)]));
        if (c.hovered < 0)
            continue;

        Q_EMIT button.list->itemEntered(button.list->item(c.hovered));
        EXPECT_EQ(button.label->text(), QString::fromLatin1(c.marked));
        EXPECT_EQ(selectedRows(*button.list), c.selected);
        // Hovering back up shrinks the run.
        Q_EMIT button.list->itemEntered(button.list->item(0));
        EXPECT_EQ(selectedRows(*button.list), std::vector<int>{0});

        Q_EMIT button.list->itemClicked(button.list->item(c.hovered));
        // Row numbers start at 0 but steps at 1, so a click on row 3 must arrive as one call with
        // 4, not as four calls.
        const std::vector<unsigned long long> run = {
            static_cast<unsigned long long>(c.hovered + 1)};
        EXPECT_EQ(c.type == UndoToolButton::Undo ? context.undoCalls : context.redoCalls, run);
        EXPECT_TRUE(
            (c.type == UndoToolButton::Undo ? context.redoCalls : context.undoCalls).empty());

        // Opening again rebuilds the list from the history as it is now.
        Q_EMIT button.menu->aboutToShow();
        // The fake keeps its labels after a click, so the count must be unchanged. A refill that
        // forgot to clear the old rows would show 8 for a history of four.
        EXPECT_TRUE(selectedRows(*button.list).empty());
        EXPECT_EQ(button.list->count(), int(c.history.size()));
    }
}

TEST(UndoToolButton, AClickStepsOnce)
{
    FakeAppCtx context;
    context.undoLabels = {"a", "b"};
    UndoToolButton undo(&context, UndoToolButton::Undo, nullptr);
    UndoToolButton redo(&context, UndoToolButton::Redo, nullptr);
    undo.click();
    redo.click();
    redo.click();
    EXPECT_EQ(context.undoCalls, std::vector<unsigned long long>{1});
    // Two clicks are two separate calls of one step each. The extra parentheses keep the comma
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ(context.redoCalls, (std::vector<unsigned long long>{1, 1}));
    EXPECT_EQ(undo.popupMode(), QToolButton::MenuButtonPopup);
    EXPECT_EQ(undo.list->objectName(), QStringLiteral("UndoList"));
    EXPECT_EQ(undo.list->selectionMode(), QAbstractItemView::MultiSelection);
}

} // namespace
} // namespace qx::gui

#include "screenshot.h"

#include <QDir>
#include <QScreen>
#include <QTest>

namespace qx::gui {
namespace {

TEST(UndoToolButtonOnScreen, ShowsTheHistoryWithAMarkedRun)
{
    if (!test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    FakeAppCtx context;
    context.undoLabels = {"Orbit camera", "Rename 'ball'", "Pan camera", "Add node 'lamp'",
                          "Zoom camera"};
    UndoToolButton button(&context, UndoToolButton::Undo, nullptr);
    const QImage face = test::showAndGrab(button, QStringLiteral("undotoolbutton-face"));
    ASSERT_FALSE(face.isNull());

    // The popup is placed at the button's lower left corner in screen coordinates, which needs the
    // button already on screen from the grab above.
    button.menu->popup(button.mapToGlobal(QPoint(0, button.height())));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(button.menu));
    Q_EMIT button.list->itemEntered(button.list->item(2));
    // Runs the event loop for about 200 ms so that the marked rows are painted before the screen
    // is read.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(20);
    }
    const QRect frame = button.menu->frameGeometry();
    const QImage shot = button.menu->screen()
                            ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                            .toImage();
    // Saving an image does not create missing folders, so the folder is made first.
    QDir().mkpath(QStringLiteral(VANTU_SCREENSHOT_DIR));
    shot.save(QStringLiteral(VANTU_SCREENSHOT_DIR "/undotoolbutton.png"));
    EXPECT_EQ(button.label->text(), QStringLiteral("Undo 3 actions."));
    EXPECT_GE(shot.width(), 300);
    button.menu->close();
}

} // namespace
} // namespace qx::gui

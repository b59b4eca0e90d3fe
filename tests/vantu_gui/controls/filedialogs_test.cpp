// The file dialogs the window asks through the replaceable hooks, as they run without a hook.
#include "vantu_gui/controls/filedialogs.h"

#include "modalanswer.h"
#include "support/scratchdir.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QMainWindow>
#include <QTreeView>

#include <gtest/gtest.h>

#include <fstream>

namespace qx::gui {
namespace {

// The way the fault was met: the German dialog's Size column read "30,...KiB". Size, type and
// date are as wide as what they show; the dialog belongs to the window.
TEST(FileDialogs, TheColumnsFitWhatTheyShowAndTheDialogBelongsToTheWindow)
{
    qx::test::ScratchDir dir;
    std::ofstream(dir.path("scene.vsa")) << std::string(31234, 'x');
    QMainWindow window;
    window.show();
    window.activateWindow();
    struct Seen {
        bool asked = false;
        QWidget *parent = nullptr;
        std::vector<QHeaderView::ResizeMode> modes;
        QString filter;
    };
    const auto look = [](Seen &seen) {
        return [&seen](QFileDialog &dialog) {
            seen.asked = true;
            seen.parent = dialog.parentWidget();
            seen.filter = dialog.selectedNameFilter();
            if (auto *view = dialog.findChild<QTreeView *>(QStringLiteral("treeView")))
                for (int column = 1; column < 4; ++column)
                    seen.modes.push_back(view->header()->sectionResizeMode(column));
            dialog.reject();
        };
    };
    const QString start = QString::fromStdString(dir.dir());
    {
        Seen seen;
        test::ModalAnswer<QFileDialog> answer(look(seen));
        QString selected = QStringLiteral("Vantu Files (*.vsa *.vsx *.vsz)");
        EXPECT_TRUE(util::getOpenFileName(nullptr, QStringLiteral("Choose File"), start,
                                          QStringLiteral("All (*);;Vantu Files (*.vsa *.vsx *.vsz)"),
                                          &selected)
                        .isEmpty());
        ASSERT_TRUE(seen.asked);
        EXPECT_EQ(seen.parent, &window);
        EXPECT_EQ(seen.filter, QStringLiteral("Vantu Files (*.vsa *.vsx *.vsz)"));
        EXPECT_EQ(seen.modes, std::vector<QHeaderView::ResizeMode>(3, QHeaderView::ResizeToContents));
    }
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save);
        Seen seen;
        test::ModalAnswer<QFileDialog> answer(look(seen));
        if (save)
            EXPECT_TRUE(util::getSaveFileName(&window, QStringLiteral("Save"), start, QString(), nullptr)
                            .isEmpty());
        else
            EXPECT_TRUE(util::getOpenFileNames(&window, QStringLiteral("Import"), start, QString(), nullptr)
                            .isEmpty());
        ASSERT_TRUE(seen.asked);
        EXPECT_EQ(seen.modes, std::vector<QHeaderView::ResizeMode>(3, QHeaderView::ResizeToContents));
    }
}

} // namespace
} // namespace qx::gui

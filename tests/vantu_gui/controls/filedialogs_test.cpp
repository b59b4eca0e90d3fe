// The file dialogs the window asks through the replaceable hooks, as they run without a hook.
#include "vantu_gui/controls/filedialogs.h"

#include "modalanswer.h"
#include "vantu_gui/controls/messagebox.h"
#include "support/scratchdir.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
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
    // 31234 bytes are about 30.5 KiB, enough to give the Size column a text of some length.
    std::ofstream(dir.path("scene.vsa")) << std::string(31234, 'x');
    QMainWindow window;
    window.show();
    // The first call below passes no parent, and the dialog is still expected to belong to this
    // window, so it has to be the active one.
    window.activateWindow();
    struct Seen {
        bool asked = false;
        QWidget *parent = nullptr;
        std::vector<QHeaderView::ResizeMode> modes;
        QString filter;
    };
    // Makes the callback that notes what the dialog looks like and then rejects it. It keeps a
    // reference to seen, so seen is declared before the answer object that holds the callback and
    // goes after it.
    const auto look = [](Seen &seen) {
        return [&seen](QFileDialog &dialog) {
            seen.asked = true;
            seen.parent = dialog.parentWidget();
            seen.filter = dialog.selectedNameFilter();
            // "treeView" is the detail list in Qt's own dialog. Columns 1 to 3 are noted and the
            // name column 0 is left out. Without the view, modes stays empty and the comparison
            // with three entries fails.
            if (auto *view = dialog.findChild<QTreeView *>(QStringLiteral("treeView")))
                for (int column = 1; column < 4; ++column)
                    seen.modes.push_back(view->header()->sectionResizeMode(column));
            // Closing without a choice is what makes the calls below return an empty result.
            dialog.reject();
        };
    };
    const QString start = QString::fromStdString(dir.dir());
    {
        Seen seen;
        // Has to exist before the dialog opens, because the call blocks until the dialog is
        // closed.
        test::ModalAnswer<QFileDialog> answer(look(seen));
        // Names the second filter of the list, which the dialog must start with instead of the
        // first.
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
    // The same columns are wanted in the other two dialogs, here with an empty filter list and no
    // selected filter.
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

namespace qx::gui {
namespace {

// The dialogs as met on a 1600 x 1000 screen in German: the file dialog's Size column whole,
// and a question centred on its window. Pictures in screenshots/ for review.
TEST(DialogsOnSmallScreen, TheFileDialogInGermanAndAQuestionOnItsWindow)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs a real X server";
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    qx::test::ScratchDir dir;
    // The two sizes come out in different units, about 30.5 KiB and 3 MiB, and the long name
    // competes with the Size column for width.
    std::ofstream(dir.path("cornellbox.vsa")) << std::string(31234, 'x');
    std::ofstream(dir.path("large scene with a long name.vsx")) << std::string(3123456, 'x');
    QMainWindow window;
    window.setGeometry(150, 100, 1300, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Waits 800 ms with the event loop running, so the dialog is fully painted, then takes the
    // whole screen; the dialog's place over its window is part of the picture.
    const auto grabScreen = [](const char *name) {
        QTest::qWait(800);
        QGuiApplication::primaryScreen()->grabWindow(0).toImage().save(
            QStringLiteral(VANTU_SCREENSHOT_DIR "/") + QString::fromLatin1(name) +
            QStringLiteral(".png"));
    };
    {
        // Each answer lives in its own block, so the one for file dialogs is gone before the one
        // for message boxes is set up.
        test::ModalAnswer<QFileDialog> answer([&](QFileDialog &dialog) {
            grabScreen("filedialog_small_german");
            dialog.reject();
        });
        util::getOpenFileName(&window, QStringLiteral("Choose File"), QString::fromStdString(dir.dir()),
                              QStringLiteral("Vantu Files (*.vsa *.vsx *.vsz)"), nullptr);
        // Tells that the dialog really appeared; the picture itself is not compared with anything.
        EXPECT_TRUE(answer.answered());
    }
    {
        test::ModalAnswer<QMessageBox> answer([&](QMessageBox &box) {
            grabScreen("questionbox_small_centred");
            box.reject();
        });
        // The window is not handed over here; the box has to find the one to centre on.
        util::questionBox(QStringLiteral("Overwrite?"), QStringLiteral("Overwrite existing output files?"),
                          QStringLiteral("&Overwrite"), QStringLiteral("&Cancel"), true, nullptr, false);
        EXPECT_TRUE(answer.answered());
    }
    // The default locale belongs to the whole process, so the German one must not stay behind.
    QLocale::setDefault(previous);
}

} // namespace
} // namespace qx::gui

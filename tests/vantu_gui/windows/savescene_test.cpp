/*
 * Saves scenes from a started main window and checks the file on disk, the unsaved-changes mark
 * with the window title, and the dialogs met on the way. DialogScript supplies the path that the
 * file dialog returns and records in asked what was requested; BoxAnswer replies to message boxes
 * and BusyWatch notes busy dialogs. These helpers must exist before the save call, since the
 * dialogs open and close inside it. Where the content matters, the file is read back into a
 * separate scene, so that nothing still in the window's memory can pass for saved data.
 */
#include "vantu_gui/windows/renderwindow.h"

#include "scenefilessupport.h"
#include "support/logcapture.h"
#include "windowtestsupport.h"

#include "engine/impl/engine.h"
#include "engine/impl/enginefacade.h"
#include "engine/vantu.h"
#include "vantu_gui/controls/settings.h"
#include "vantu_gui/panels/materialeditor.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <QAction>
#include <QProgressDialog>
#include <QSettings>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

using namespace qx;
using gui::RenderWindow;
using gui::test::BoxAnswer;
using gui::test::DialogScript;
using gui::test::recentFiles;
using gui::test::setting;
using gui::test::title;
using gui::test::WindowFixture;
using vantu_sdk::Node;

// The labels of the busy dialogs shown while it lives.
class BusyWatch {
public:
    // The dialogs come and go inside a blocking save call, so they cannot be looked at from the
    // test body. A timer with interval 0 fires on each pass of the event loop, including passes
    // made while a dialog is up, and looks at the active modal widget then.
    BusyWatch()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto *dialog = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget()))
                if (labels.isEmpty() || labels.back() != dialog->labelText())
                    labels << dialog->labelText();
        });
        m_timer.start(0);
    }
    // In order of appearance, with repeated sightings of the same label merged: A, A, B, A is kept
    // as A, B, A.
    QStringList labels;

private:
    // Declared after labels and so destroyed before it. As the sender it takes its connection with
    // it, so the lambda cannot run on a list that is gone.
    QTimer m_timer;
};

// Save As names the file the window edits from then on; Save writes it back; each shows its
// busy dialog. Without a file, Save asks for one, and cancelling writes nothing.
TEST(SaveScene, SaveAndSaveAs)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    DialogScript dialogs;
    f.edit();

    // No saveAnswer has been set yet, so the dialog counts as cancelled: it is asked for once and
    // the scene stays modified.
    w.saveFile();
    EXPECT_EQ(dialogs.asked, QStringList{QStringLiteral("save:Choose File")});
    EXPECT_TRUE(w.isSceneModified());

    const std::string file = f.user.path("first.vsa");
    dialogs.saveAnswer = QString::fromStdString(file);
    {
        BusyWatch busy;
        EXPECT_TRUE(w.saveFileAsInternal());
        EXPECT_EQ(busy.labels, QStringList{QStringLiteral("Saving as first.vsa")});
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    // Four places must agree on the new file: the window's path, the title without its mark, the
    // setting for the last opened file, and the first entry of the recent files.
    EXPECT_EQ(std::string(w.sceneFilePath().canonicalText().buf()), file);
    EXPECT_EQ(w.windowTitle(), title(file, false));
    EXPECT_EQ(setting("lastOpenedVsx").toStdString(), file);
    EXPECT_EQ(recentFiles().value(0).toStdString(), file);

    w.scene().createNode("sphere", "second", "");
    EXPECT_EQ(w.windowTitle(), title(file, true));
    // Emptied so that the check after the next save speaks for that save alone; the two earlier
    // dialogs are in the list until here.
    dialogs.asked.clear();
    {
        BusyWatch busy;
        w.saveFile();
        EXPECT_EQ(busy.labels, QStringList{QStringLiteral("Saving first.vsa")});
    }
    EXPECT_TRUE(dialogs.asked.isEmpty());
    EXPECT_EQ(w.windowTitle(), title(file, false));
    // A fresh scene, so the node "second" can have come from nowhere but the file. It was created
    // after Save As, which proves that the plain Save wrote the file again.
    vantu_sdk::Scene reread;
    ASSERT_TRUE(reread.loadDefs(String()));
    ASSERT_TRUE(reread->read(file.c_str()));
    EXPECT_TRUE(reread.findNode("second"));
}

// The unsaved-changes mark follows the undo history: back at the saved step the scene is as
// saved; once that step is gone (undone and replaced by a new edit, or cleared) nothing is.
TEST(SaveScene, UndoingBackToTheSavedStateClearsTheMark)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    DialogScript dialogs;
    // Gives the history a step before the save; without it there would be nothing to undo past the
    // saved state.
    f.edit();
    const std::string file = f.user.path("saved.vsa");
    dialogs.saveAnswer = QString::fromStdString(file);
    ASSERT_TRUE(w.saveFileAsInternal());

    struct Step {
        const char *what;
        std::function<void()> act;
        bool modified;
    };
    // The steps build on each other and cannot be reordered. Count the edit before the save as
    // step 1, so the save sits at position 1. Node a makes 2, undo returns to 1 and clears the
    // mark, and one more undo to 0 sets it again. At 0, node b takes the place of step 1, so
    // position 1 is now another scene: redoing to it stays marked although the position is the
    // same.
    const Step steps[] = {
        {"edit", [&] { w.scene().createNode("sphere", "a", ""); }, true},
        {"undo to the save", [&] { w.undo(1); }, false},
        {"redo", [&] { w.redo(1); }, true},
        {"undo again", [&] { w.undo(1); }, false},
        {"undo past the save", [&] { w.undo(1); }, true},
        {"redo to the save", [&] { w.redo(1); }, false},
        // Undone past the save, then a new edit: the saved step is gone for good.
        {"undo past the save once more", [&] { w.undo(1); }, true},
        {"new edit", [&] { w.scene().createNode("sphere", "b", ""); }, true},
        {"undo the new edit", [&] { w.undo(1); }, true},
        {"redo the new edit", [&] { w.redo(1); }, true},
        {"save", [&] { w.saveFile(); }, false},
        {"edit after the save", [&] { w.scene().createNode("sphere", "c", ""); }, true},
        {"clear the history",
         [&] {
             // Clearing asks for confirmation from within trigger(), so the answer has to be in
             // place before the action is run.
             BoxAnswer yes(QStringLiteral("Yes"));
             for (QAction *action : w.findChildren<QAction *>())
                 if (action->text() == QStringLiteral("Clear Undo"))
                     action->trigger();
             // A failed ASSERT returns from this lambda only; the loop over the steps goes on to
             // its checks.
             ASSERT_TRUE(yes.answered());
         },
         true},
        {"edit after the clear", [&] { w.scene().createNode("sphere", "d", ""); }, true},
        {"undo it", [&] { w.undo(1); }, true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // The mark and the title are checked after each step, so a title that was not refreshed is
        // noticed even when the flag itself is right.
        EXPECT_EQ(w.isSceneModified(), step.modified);
        EXPECT_EQ(w.windowTitle(), title(file, step.modified));
    }
}

// An archive is an exported copy: the window stays on its file with its unsaved changes. Missing
// resources are listed and asked about first, whatever the case of the extension.
TEST(SaveScene, SaveAsAnArchiveWithMissingResources)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    // A handle to the window's own scene: the edits made through it mark the window as modified,
    // which is asserted after the loop.
    vantu_sdk::Scene scene = w.scene();
    // Two textures that do not exist, on materials the scene renders.
    for (const char *name : {"sphere", "plane"}) {
        // For "sphere" this gives a texture sphereTex at sphere_gone.png in the user directory,
        // feeding the colour of sphereMat, which is then set as the material of sphereXform.
        Node texture = scene.createNode("fileTexture", (std::string(name) + "Tex").c_str(), "");
        texture.setPath(String(f.user.dir().c_str()), String((std::string(name) + "_gone").c_str()),
                        String(".png"));
        Node plastic = scene.createNode("plastic", (std::string(name) + "Mat").c_str(), "");
        plastic->input(String("color"))->connect(texture->output(String("outColor")));
        scene.findNode((std::string(name) + "Xform").c_str())
            ->input(String("material"))
            ->setNode(plastic.get());
    }
    ASSERT_TRUE(w.isSceneModified());
    // Taken with the mark already set, so that comparing it after the export shows both the file
    // part and the mark unchanged.
    const QString before = w.windowTitle();

    DialogScript dialogs;
    const std::string archive = f.user.path("copy.VSZ");
    dialogs.saveAnswer = QString::fromStdString(archive);
    qx::test::LogCapture log;
    {
        BoxAnswer cancel(QStringLiteral("&Cancel"));
        EXPECT_FALSE(w.saveFileAsInternal());
        EXPECT_EQ(cancel.title, QStringLiteral("Saving as VSZ"));
        EXPECT_EQ(cancel.text,
                  QStringLiteral("Some resources cannot be found (see the Console for details), "
                                 "so the archive may not be renderable on another machine. Do you "
                                 "want to continue?"));
    }
    // The question comes before any writing, so cancelling must not leave an empty or partial
    // archive behind.
    EXPECT_FALSE(std::filesystem::exists(archive));
    const std::vector<std::string> info = log.texts(LogType::Info);
    // One heading and one line for each of the two textures. The checks below look for the common
    // ending _gone.png, so the order in which the two are listed is left open.
    ASSERT_EQ(info.size(), 3u) << log.lines();
    EXPECT_EQ(info[0], "Missing resources:");
    EXPECT_TRUE(info[1].starts_with(" - ") && info[1].find("_gone.png") != std::string::npos);
    EXPECT_TRUE(info[2].starts_with(" - ") && info[2].find("_gone.png") != std::string::npos);

    {
        // The same save is asked for again and the question must come again: the earlier refusal
        // is not remembered.
        BoxAnswer proceed(QStringLiteral("Continue"));
        BusyWatch busy;
        EXPECT_TRUE(w.saveFileAsInternal());
        EXPECT_TRUE(proceed.answered());
        EXPECT_EQ(busy.labels, QStringList{QStringLiteral("Saving as copy.VSZ")});
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(archive));
    // The window never had a file, so its path must still be empty; taking over the archive's path
    // would make the next Save write to the archive.
    EXPECT_TRUE(w.sceneFilePath().input().isEmpty());
    EXPECT_EQ(w.windowTitle(), before);
    EXPECT_TRUE(w.isSceneModified());
    EXPECT_TRUE(recentFiles().isEmpty());

    // Nothing missing: no question.
    for (const char *name : {"sphereXform", "planeXform"})
        scene.findNode(name)->input(String("material"))->setNode(nullptr);
    // The texture nodes are still in the scene, but no transform uses their materials any more, so
    // they no longer count as missing. This answer stands by for a box that must not come, and
    // answered() has to stay false.
    BoxAnswer none{QString()};
    dialogs.saveAnswer = QString::fromStdString(f.user.path("clean.vsz"));
    EXPECT_TRUE(w.saveFileAsInternal());
    EXPECT_FALSE(none.answered());
    EXPECT_TRUE(std::filesystem::is_regular_file(f.user.path("clean.vsz")));
}

// Saving writes the material preview's view with the scene: the camera the user moved in the
// material editor is in the file, under the shown material's "preview" input.
TEST(SaveScene, TheMaterialPreviewsCameraIsSavedWithTheScene)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    auto *editor = w.findChild<gui::MaterialEditor *>();
    ASSERT_NE(editor, nullptr);
    w.scene().createNode("lambert", "chalk", "");
    StringVector chalk;
    chalk.push_back(String("chalk"));
    editor->selectNodes(chalk, String("nodelist"));
    ASSERT_TRUE(editor->material());
    // The preview has a scene of its own, apart from the window's. It must be loaded before
    // previewScene() can give the one whose lens is changed below.
    editor->loadPreview(String("preview1"));
    const vantu_sdk::Scene preview = editor->previewScene();
    ASSERT_TRUE(preview);
    // The same value has two addresses: the lens step in the preview scene here, and
    // chalk.preview.focusDist in the saved file. Saving has to carry it from the first to the
    // second.
    const vantu_sdk::Input lens(preview->parseInputPath(String("__lens__.steps[0].focusDist")));
    // 0.25 has an exact binary form, so writing it as text and reading it back loses nothing.
    ASSERT_TRUE(lens && lens->setReal(0.25));

    DialogScript dialogs;
    const std::string file = f.user.path("withpreview.vsa");
    dialogs.saveAnswer = QString::fromStdString(file);
    ASSERT_TRUE(w.saveFileAsInternal());

    vantu_sdk::Scene reread;
    ASSERT_TRUE(reread.loadDefs(String()));
    ASSERT_TRUE(reread->read(String(file.c_str())));
    const vantu_sdk::Input stored(reread->parseInputPath(String("chalk.preview.focusDist")));
    // Starts at a value that was never stored, so a get() that reports success without writing
    // would still fail the comparison.
    double focus = -1.0;
    ASSERT_TRUE(stored && stored->get(focus, false, nullptr));
    EXPECT_DOUBLE_EQ(focus, 0.25);
}


// Saving never stops a render: a production render goes on while the file is written.
TEST(SaveScene, SavingDuringAProductionRender)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    DialogScript dialogs;
    const std::string file = f.user.path("rendering.vsx");
    dialogs.saveAnswer = QString::fromStdString(file);
    // Gives the window its file first, so that the save during the render needs no file dialog.
    ASSERT_TRUE(w.saveFileAsInternal());

    vantu_sdk::Engine engine = w.engine();
    vantu_sdk::impl::Engine *impl = engine.engine();
    engine.loadScene(vantu_sdk::test::readTestScene());
    // The mode has to be off before start() for the render to count as a production render.
    impl->disableInteractiveMode();
    engine.start();
    const auto running = [&] { return impl->vantu()->queueState() == vantu::RenderQueue::Running; };
    ASSERT_TRUE(gui::test::eventually(running));
    // The earlier save left this file behind; removing it means that finding it later proves a
    // write made during the render.
    std::filesystem::remove(file);
    {
        BoxAnswer none{QString()};
        EXPECT_TRUE(w.saveFileInternal());
        EXPECT_FALSE(none.answered());
    }
    // Evaluated again after the save: the queue must still be Running, neither finished nor
    // stopped.
    EXPECT_TRUE(running());
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    // The test scene's render does not end by itself, so it is stopped before the fixture and its
    // window are destroyed.
    engine.abort(true);
}

} // namespace

#include "vantu_gui/windows/renderwindow.h"

#include "screenshot.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"
#include "scenefilessupport.h"
#include "windowtestsupport.h"

#include "engine/impl/engine.h"
#include "engine/impl/enginefacade.h"
#include "engine/vantu.h"
#include "foundation/fs.h"
#include "vantu_gui/controls/filedialogs.h"
#include "vantu_gui/controls/settings.h"
#include "vantu_gui/panels/nodeeditor.h"
#include "vantu_gui/windows/defaultscene.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QStatusBar>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QSettings>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

using namespace qx;
using gui::RenderWindow;
using gui::test::CommandLine;
using gui::test::EnvScope;
using gui::test::eventually;
using gui::test::showAndStartUp;
using gui::test::BoxAnswer;
using gui::test::DialogScript;
using gui::test::WindowFixture;
using gui::test::recentFiles;
using gui::test::setting;
using gui::test::title;

const std::string ExamplesDir = VANTU_EXAMPLES_DIR;

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string canonical(const std::string &path)
{
    return std::filesystem::canonical(path).string();
}

TEST(SceneFiles, TheDefaultSceneIsTheSceneTextOfANewFile)
{
    const std::string text = gui::defaultSceneText();
    EXPECT_EQ(text.size(), 2134u);
    qx::test::LogCapture log;
    vantu_sdk::Scene scene;
    ASSERT_TRUE(scene.loadDefs(String()));
    ASSERT_TRUE(scene.parse(text.c_str()));
    EXPECT_TRUE(log.texts(LogType::Error).empty()) << log.lines();
    EXPECT_TRUE(log.texts(LogType::Warning).empty()) << log.lines();
    for (const char *name : {"global", "state", "settings", "world", "camera", "cameraXform",
                             "sensor", "thinLens", "sphere", "sphereXform", "plane",
                             "planeXform", "colorDome", "beautyPass"})
        EXPECT_TRUE(scene.findNode(name)) << name;
    const auto size = vantu_sdk::Scene::resolution(scene.findNode("camera"), false, false);
    EXPECT_EQ(size.x, 640u);
    EXPECT_EQ(size.y, 480u);
}

// The main road: open, edit, fail, reload and start over, checking what the window and the
// engine hold after each step.
TEST(SceneFiles, OpenReloadNewAndAFailedOpen)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    // Started without a scene: the default scene, untitled and saved.
    EXPECT_TRUE(w.scene().findNode("sphereXform"));
    EXPECT_EQ(w.windowTitle(), QCoreApplication::applicationName() + " [untitiled]");
    EXPECT_FALSE(w.scene()->canUndo());

    DialogScript dialogs;
    const std::string cornell = canonical(ExamplesDir + "/cornellbox.vsa");
    dialogs.openAnswer = QString::fromStdString(cornell);
    qx::test::LogCapture log;
    w.openVsxPath();
    EXPECT_EQ(dialogs.asked,
              QStringList{QStringLiteral("Choose File|Vantu Files (*.vsa *.vsx *.vsz)")});
    EXPECT_EQ(std::string(w.sceneFilePath().canonicalText().buf()), cornell);
    EXPECT_EQ(w.windowTitle(), title(cornell, false));
    EXPECT_FALSE(w.scene().findNode("sphereXform"));
    EXPECT_EQ(w.scene().hash({}), w.engine().engine()->vantuScene()->sdkScene.hash({}));
    EXPECT_EQ(setting("lastOpenedVsx").toStdString(), cornell);
    EXPECT_EQ(recentFiles().value(0).toStdString(), cornell);
    EXPECT_NE(log.lines().find("File successfully opened in "), std::string::npos) << log.lines();

    // Undo records from now on, and an edit marks the title.
    f.edit();
    EXPECT_TRUE(w.scene()->canUndo());
    EXPECT_EQ(w.windowTitle(), title(cornell, true));

    // A broken file: the unsaved-changes question comes first, then the failure.
    const std::string broken = f.user.path("broken.vsa");
    writeFile(broken, "# vantu scene\nsphere s:\n  .radius = ;\nnot a scene at all\n");
    dialogs.openAnswer = QString::fromStdString(broken);
    {
        BoxAnswer discard(QStringLiteral("&Discard"));
        BoxAnswer failure(QStringLiteral("OK"));
        w.openVsxPath();
        EXPECT_TRUE(discard.answered());
        EXPECT_EQ(discard.title, QStringLiteral("Scene Modified"));
    }
    EXPECT_NE(log.lines().find("Failed to read " + broken + "."), std::string::npos);
    // The engine holds no partly read scene, and Save has no file to write it over.
    EXPECT_FALSE(w.scene().findNode("s"));
    EXPECT_TRUE(w.sceneFilePath().input().isEmpty());
    EXPECT_EQ(w.windowTitle(), QCoreApplication::applicationName() + " [untitiled]");
    EXPECT_EQ(setting("lastOpenedVsx").toStdString(), cornell);
    EXPECT_EQ(recentFiles().size(), 1);

    // Reload goes back to the last file that opened.
    w.reloadVsxPath();
    EXPECT_EQ(std::string(w.sceneFilePath().canonicalText().buf()), cornell);
    EXPECT_EQ(w.windowTitle(), title(cornell, false));

    // A cancelled dialog changes nothing.
    dialogs.openAnswer.clear();
    const uint64_t before = w.scene().hash({});
    w.openVsxPath();
    EXPECT_EQ(w.scene().hash({}), before);
    EXPECT_EQ(w.windowTitle(), title(cornell, false));

    // New: the default scene, untitled, saved, recording undo from its first edit.
    w.newFile();
    EXPECT_TRUE(w.scene().findNode("sphereXform"));
    EXPECT_TRUE(w.sceneFilePath().input().isEmpty());
    EXPECT_EQ(w.windowTitle(), QCoreApplication::applicationName() + " [untitiled]");
    EXPECT_FALSE(w.scene()->canUndo());
    f.edit();
    EXPECT_TRUE(w.scene()->canUndo());
}

// The names the Editor, Camera and Settings docks show.
QStringList editorNames(RenderWindow &w)
{
    QStringList names;
    for (gui::NodeEditor *editor : w.findChildren<gui::NodeEditor *>())
        names << editor->nameEdit()->text();
    return names;
}

// A file that cannot be read: while its box is up the title names no file and no change, and
// afterwards no dock goes on naming a node of the scene that was replaced.
TEST(SceneFiles, AFailedOpenLeavesNothingOfTheOldScene)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    DialogScript dialogs;
    const std::string good = f.user.path("good.vsa");
    ASSERT_TRUE(w.scene().write(String(good.c_str())));
    dialogs.openAnswer = QString::fromStdString(good);
    w.openVsxPath();
    f.edit();
    ASSERT_EQ(w.windowTitle(), title(good, true));
    EXPECT_TRUE(editorNames(w).contains(QStringLiteral("world")));
    EXPECT_TRUE(editorNames(w).contains(QStringLiteral("settings")));

    const std::string broken = f.user.path("broken.vsa");
    writeFile(broken, "# vantu scene\nnot a scene at all\n");
    dialogs.openAnswer = QString::fromStdString(broken);
    QString titleDuringBox;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box->icon() != QMessageBox::Critical)
            return;
        watch.stop();
        titleDuringBox = w.windowTitle();
        box->button(QMessageBox::Ok)->click();
    });
    watch.start(5);
    BoxAnswer discard(QStringLiteral("&Discard"));
    w.openVsxPath();
    EXPECT_TRUE(discard.answered());
    EXPECT_EQ(titleDuringBox, QCoreApplication::applicationName() + " [untitiled]");
    EXPECT_EQ(w.windowTitle(), QCoreApplication::applicationName() + " [untitiled]");
    for (const QString &name : editorNames(w))
        EXPECT_TRUE(name.isEmpty()) << name.toStdString();
}

// The failure message names the file; a silent open of a missing path does nothing at all.
TEST(SceneFiles, SilentOpensOfMissingPathsAndDirectories)
{
    WindowFixture f({"vantu", "-i:/no/such/scene.vsa"});
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    // A missing command-line scene is reported and replaced by the default scene.
    const QString console = w.console()->toPlainText();
    EXPECT_TRUE(console.contains(QString(80, QLatin1Char('=')) + QStringLiteral("\n") +
                                 QStringLiteral("[ERROR] Unable to find file: /no/such/scene.vsa")) ||
                console.contains(QStringLiteral("Unable to find file: /no/such/scene.vsa")))
        << console.toStdString();
    EXPECT_TRUE(w.scene().findNode("sphereXform"));

    // Reloading with nothing opened before only warns.
    qx::test::LogCapture log;
    w.reloadVsxPath();
    EXPECT_EQ(log.texts(LogType::Warning),
              std::vector<std::string>{"Cannot reload, there is no previously-opened file."});
    EXPECT_TRUE(w.scene().findNode("sphereXform"));

    // A directory goes through the whole sequence and fails with the message.
    std::filesystem::create_directory(f.user.path("folder.vsa"));
    DialogScript dialogs;
    dialogs.openAnswer = QString::fromStdString(f.user.path("folder.vsa"));
    BoxAnswer failure(QStringLiteral("OK"));
    w.openVsxPath();
    EXPECT_TRUE(failure.answered());
    EXPECT_EQ(failure.text, QStringLiteral("Failed to read 'folder.vsa' (see Console for details)."));
    EXPECT_EQ(failure.icon, QMessageBox::Critical);
    EXPECT_TRUE(failure.title.isEmpty());
}

// What each answer of the unsaved-changes box lets the caller do. A save that was cancelled or
// failed must keep the scene: going on would drop the changes the user asked to keep.
TEST(SceneFiles, TheUnsavedChangesQuestion)
{
    struct Case {
        const char *name;
        const char *button;
        bool hasPath;        // the scene was read from a file
        bool saveAsAnswered; // the Save As dialog gives a name
        bool writable;       // the target can be written
        bool proceeds;
        bool written;
    };
    const Case cases[] = {
        {"discard", "&Discard", true, false, true, true, false},
        {"cancel", "&Cancel", true, false, true, false, false},
        {"save", "&Save", true, false, true, true, true},
        {"save fails", "&Save", true, false, false, false, false},
        {"save as", "&Save", false, true, true, true, true},
        {"save as cancelled", "&Save", false, false, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        ASSERT_TRUE(f.started);
        RenderWindow &w = *f.window;
        EXPECT_TRUE(w.okToCloseFile()); // nothing to lose: no question

        const std::string dir = f.user.path("scenes");
        std::filesystem::create_directory(dir);
        const std::string file = dir + "/scene.vsa";
        DialogScript dialogs;
        if (c.hasPath) {
            writeFile(file, gui::defaultSceneText());
            dialogs.openAnswer = QString::fromStdString(file);
            w.openVsxPath();
            ASSERT_EQ(std::string(w.sceneFilePath().input().buf()), file);
        }
        if (c.saveAsAnswered)
            dialogs.saveAnswer = QString::fromStdString(file);
        f.edit();
        const auto writtenBefore = c.hasPath ? std::filesystem::last_write_time(file)
                                             : std::filesystem::file_time_type();
        if (!c.writable) {
            // A folder where the file was: the write fails whoever runs the test.
            std::filesystem::remove(file);
            std::filesystem::create_directory(file);
        }

        BoxAnswer question{QLatin1String(c.button)};
        BoxAnswer saveError(QStringLiteral("OK"));
        qx::test::LogCapture quiet;
        EXPECT_EQ(w.okToCloseFile(), c.proceeds);
        EXPECT_TRUE(question.answered());
        EXPECT_EQ(question.title, QStringLiteral("Scene Modified"));
        EXPECT_EQ(question.text, QStringLiteral("The Scene contains unsaved changes!"));
        const bool written = std::filesystem::is_regular_file(file) &&
                             std::filesystem::last_write_time(file) != writtenBefore;
        EXPECT_EQ(written, c.written);
        if (written) {
            EXPECT_FALSE(w.isSceneModified());
            vantu_sdk::Scene reread;
            ASSERT_TRUE(reread.loadDefs(String()));
            EXPECT_TRUE(reread->read(file.c_str()));
            EXPECT_TRUE(reread.findNode("edited"));
        }
        if (!c.writable) {
            EXPECT_EQ(saveError.title, QStringLiteral("Save Error"));
            EXPECT_TRUE(w.isSceneModified());
        }
    }
}

TEST(SceneFiles, RenderQuestionBeforeReplacingTheScene)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    vantu_sdk::Engine engine = w.engine();
    vantu_sdk::impl::Engine *impl = engine.engine();
    const auto running = [&] { return impl->vantu()->queueState() == vantu::RenderQueue::Running; };

    // An interactive render stops without a question.
    engine.loadScene(vantu_sdk::test::readTestScene());
    engine.start();
    ASSERT_TRUE(eventually(running));
    {
        BoxAnswer none(QString{});
        EXPECT_TRUE(w.canProceedWith(QStringLiteral("open")));
        EXPECT_FALSE(none.answered());
        EXPECT_FALSE(running());
    }

    // A production render: saving goes on beside it; other actions ask, and Cancel keeps it.
    impl->disableInteractiveMode();
    engine.start();
    ASSERT_TRUE(eventually(running));
    EXPECT_TRUE(w.canProceedWith(QStringLiteral("save")));
    EXPECT_TRUE(running());
    for (const char *action : {"Save", "new"}) {
        SCOPED_TRACE(action);
        BoxAnswer cancel(QStringLiteral("Cancel"));
        EXPECT_FALSE(w.canProceedWith(QLatin1String(action)));
        EXPECT_TRUE(cancel.answered());
        EXPECT_EQ(cancel.text, QStringLiteral("Vantu is currently rendering!"));
        EXPECT_TRUE(running());
    }
    BoxAnswer stop(QStringLiteral("Stop Rendering"));
    EXPECT_TRUE(w.canProceedWith(QStringLiteral("reload")));
    EXPECT_FALSE(running());
    engine.abort(true);
}

// The command-line scene opens at the first show; -r renders it only when it was read.
TEST(SceneFiles, TheCommandLineSceneAndRender)
{
    test::ScratchDir scenes;
    const std::string good = scenes.path("good.vsa");
    const std::string broken = scenes.path("broken.vsa");
    writeFile(good, gui::defaultSceneText());
    writeFile(broken, "# vantu scene\nnot a scene\n");
    struct Case {
        std::string scene;
        bool render;
        bool renders;
        bool failureBox;
    };
    const Case cases[] = {
        {good, false, false, false},
        {good, true, true, false},
        {broken, true, false, true},
        {scenes.path("missing.vsa"), true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scene + (c.render ? " -r" : ""));
        std::vector<std::string> words = {"vantu", "-i:" + c.scene};
        if (c.render)
            words.push_back("-r");
        BoxAnswer failure(QStringLiteral("OK"));
        WindowFixture f(words);
        ASSERT_TRUE(f.started);
        RenderWindow &w = *f.window;
        vantu_sdk::impl::Engine *impl = w.engine().engine();
        EXPECT_EQ(failure.answered(), c.failureBox);
        EXPECT_EQ(impl->running(), c.renders);
        EXPECT_EQ(impl->interactiveMode(), !c.renders);
        if (c.scene == good) {
            EXPECT_EQ(w.windowTitle(), title(good, false));
        }
        w.engine().abort(true);
    }
}

TEST(SceneFiles, LocalScenePathsOfADrag)
{
    struct Case {
        QList<QUrl> urls;
        QStringList paths;
    };
    const Case cases[] = {
        {{}, {}},
        {{QUrl::fromLocalFile("/a/b.vsa")}, {"/a/b.vsa"}},
        {{QUrl::fromLocalFile("/a/B.VSZ"), QUrl::fromLocalFile("/a/c.vsx")}, {"/a/B.VSZ", "/a/c.vsx"}},
        {{QUrl::fromLocalFile("/a/b.png"), QUrl::fromLocalFile("/a/folder")}, {}},
        {{QUrl("https://example.org/b.vsa")}, {}},
    };
    for (const Case &c : cases) {
        QMimeData data;
        data.setUrls(c.urls);
        EXPECT_EQ(gui::getLocalPaths(&data), c.paths);
    }
    EXPECT_TRUE(gui::getLocalPaths(nullptr).isEmpty());
}

TEST(SceneFiles, DroppingASceneFile)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    const std::string cornell = canonical(ExamplesDir + "/cornellbox.vsa");

    const auto drag = [&](const QList<QUrl> &urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        enter.setAccepted(false);
        QCoreApplication::sendEvent(&w, &enter);
        return enter.isAccepted();
    };
    // As on screen, a drop follows the drag that entered the window.
    const auto drop = [&](const QList<QUrl> &urls) {
        drag(urls);
        QMimeData data;
        data.setUrls(urls);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &event);
    };
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(cornell));
    EXPECT_TRUE(drag({url}));
    EXPECT_FALSE(drag({url, url}));
    EXPECT_FALSE(drag({QUrl::fromLocalFile("/tmp/picture.png")}));

    // A drop replaces the scene like Open: unsaved changes are asked about first.
    f.edit();
    {
        BoxAnswer cancel(QStringLiteral("&Cancel"));
        drop({url});
        EXPECT_TRUE(cancel.answered());
        EXPECT_TRUE(w.scene().findNode("edited"));
        EXPECT_TRUE(w.isSceneModified());
    }
    {
        BoxAnswer discard(QStringLiteral("&Discard"));
        drop({url});
        EXPECT_TRUE(discard.answered());
    }
    EXPECT_EQ(w.windowTitle(), title(cornell, false));
    EXPECT_FALSE(w.scene().findNode("edited"));

    // A missing file is ignored; afterwards the window asks again (not silent any more).
    drop({QUrl::fromLocalFile(QString::fromStdString(f.user.path("gone.vsa")))});
    EXPECT_EQ(w.windowTitle(), title(cornell, false));
    f.edit();
    BoxAnswer asked(QStringLiteral("&Cancel"));
    EXPECT_FALSE(w.okToCloseFile());
    EXPECT_TRUE(asked.answered());
}

TEST(SceneFiles, RecentFilesThatAreGoneAreDropped)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    const QString gone = QString::fromStdString(f.user.path("gone.vsa"));
    gui::util::renderWindowSettings([&](QSettings &s) {
        s.setValue(QStringLiteral("recentFiles"), QStringList{gone, QStringLiteral("/x.vsa")});
    });
    BoxAnswer notFound(QStringLiteral("OK"));
    w.openRecentFile(gone);
    EXPECT_EQ(notFound.title, QStringLiteral("File not found"));
    EXPECT_EQ(notFound.text, gone + QStringLiteral(" was not found."));
    EXPECT_EQ(recentFiles(), QStringList{QStringLiteral("/x.vsa")});
    EXPECT_TRUE(w.scene().findNode("sphereXform"));

    const std::string cornell = canonical(ExamplesDir + "/cornellbox.vsa");
    w.openRecentFile(QString::fromStdString(cornell));
    EXPECT_EQ(w.windowTitle(), title(cornell, false));
    EXPECT_EQ(recentFiles(),
              (QStringList{QString::fromStdString(cornell), QStringLiteral("/x.vsa")}));
}

// A link that would close a cycle is dropped with its error shown in the Console, by reference
// (a transform among its own children) and by connection alike; the rest of the scene opens.
TEST(SceneFiles, CyclicLinksOfAFileAreShownInTheConsole)
{
    qx::test::ScratchDir dir;
    const std::string path = dir.dir() + "/cycle.vsa";
    std::ofstream(path) << "# vantu scene\n"
                           "# version: 20210319\n"
                           "xform outer:\n"
                           "  .children[*] = inner;\n"
                           "xform inner:\n"
                           "  .children[*] = outer;\n"
                           "scalarOp first:\n"
                           "  .valueA |= second.outValue;\n"
                           "scalarOp second:\n"
                           "  .valueA |= first.outValue;\n";
    WindowFixture f({"vantu", "-i:" + path});
    ASSERT_TRUE(f.started);
    ASSERT_TRUE(f.window->scene().findNode("outer"));
    const QString console = f.window->console()->toPlainText();
    EXPECT_TRUE(
        console.contains(QStringLiteral("[ERROR] Cannot assign 'outer' to 'inner.children")))
        << console.toStdString();
    EXPECT_TRUE(console.contains(QStringLiteral(
        "[ERROR] Cannot connect 'second.valueA' to 'first.outValue', it would create a cycle.")))
        << console.toStdString();
}

// Console warnings show in the status bar.
TEST(SceneFiles, WarningsShowInTheStatusBar)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    logWarning("Texture missing: %s", "wood.png");
    QLabel *label = nullptr;
    for (QLabel *l : f.window->findChildren<QLabel *>())
        if (l->objectName() == QStringLiteral("StatusBarWarningLabel"))
            label = l;
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isVisibleTo(f.window.get()));
    EXPECT_TRUE(label->text().contains(QStringLiteral("Texture missing: wood.png")));
    EXPECT_EQ(label->styleSheet(), QStringLiteral("color:goldenrod"));

    // The way the fault was met: a warning while a status tip showed, and the two texts were
    // painted over each other. One of them shows at a time; a long warning is elided in the
    // middle with its whole text in the tool tip.
    QStatusBar *bar = f.window->statusBar();
    bar->showMessage(QStringLiteral("Use the mouse to navigate in the viewport."));
    const QString longText = QStringLiteral("Texture missing: ") + QString(400, QLatin1Char('x')) +
                             QStringLiteral("/wood.png");
    f.window->onSceneWarning(longText);
    EXPECT_TRUE(bar->currentMessage().isEmpty());
    EXPECT_TRUE(label->isVisibleTo(f.window.get()));
    EXPECT_EQ(label->toolTip(), longText);
    EXPECT_TRUE(label->text().contains(QChar(0x2026))) << label->text().toStdString();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), bar->width());
    bar->showMessage(QStringLiteral("Start IPR"));
    EXPECT_FALSE(label->isVisibleTo(f.window.get()));
    bar->clearMessage();
    EXPECT_TRUE(label->isVisibleTo(f.window.get()));
}

TEST(SceneFilesOnScreen, ShowsTheOpenedExampleInTheTitle)
{
    if (!gui::test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    const std::string cornell = canonical(ExamplesDir + "/cornellbox.vsa");
    WindowFixture f({"vantu", "-i:" + cornell});
    ASSERT_TRUE(f.started);
    f.window->resize(1000, 640);
    EXPECT_EQ(f.window->windowTitle(), title(cornell, false));
    const QImage shot = gui::test::showAndGrab(*f.window, QStringLiteral("openscene"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(f.window->console()->toPlainText().contains(QStringLiteral("OPEN: cornellbox.vsa")));
}

} // namespace

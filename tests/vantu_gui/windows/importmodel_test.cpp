#include "vantu_gui/windows/renderwindow.h"

#include "modelfiles.h"
#include "scenefilessupport.h"
#include "screenshot.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"
#include "windowtestsupport.h"

#include "foundation/bufref.h"
#include "vantu_gui/controls/filedialogs.h"
#include "vantu_gui/controls/settings.h"
#include "vantu_gui/autoui/linkui.h"
#include "vantu_gui/import.h"
#include "vantu_gui/importprocess.h"
#include "vantu_gui/panels/nodeeditor.h"
#include "vantu_gui/panels/worldtree.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <QAction>
#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace qx;
using gui::RenderWindow;
using gui::test::BoxAnswer;
using gui::test::DialogScript;
using gui::test::FilesDialogScript;
using gui::test::ModelDir;
using gui::test::WindowFixture;
using vantu_sdk::Node;
using vantu_sdk::Scene;

QStringList rememberedImport()
{
    QStringList value;
    gui::util::renderWindowSettings([&](QSettings &s) {
        value = s.value(QStringLiteral("lastFileImportPaths")).toStringList();
    });
    return value;
}

std::vector<Node> worldChildren(const Scene &scene)
{
    std::vector<Node> out;
    const auto *list =
        scene->world(false) ? scene->world(false)->findInput(String("children")) : nullptr;
    for (uint64_t i = 0; list && i < list->inputCount(); ++i) {
        vantu_sdk::INodePtr value = nullptr;
        if (list->input(i)->get(value, false, nullptr) && value)
            out.push_back(Node(value));
    }
    return out;
}

// What a scene holds of its imported nodes: per node name its type, display name and, for
// meshes, the bytes of its face and point buffers.
std::map<std::string, std::string> importedContent(const Scene &scene)
{
    std::map<std::string, std::string> content;
    for (const Node &node : scene.nodes(String(), false)) {
        const std::string name = node->name().buf();
        if (!name.starts_with("ai"))
            continue;
        std::string text = std::string(node->type().buf()) + "|" + node->displayName().buf();
        for (const char *buffer : {"polygons", "steps[0].points", "steps[0].uvs"}) {
            BufRef view;
            const auto *input = node->findInput(String(buffer));
            if (input && input->get(view, false, nullptr) && view.ptr)
                text += "|" + std::string(reinterpret_cast<const char *>(view.ptr + view.offset),
                                          view.count * typeSize(view.type));
        }
        content[name] = text;
    }
    return content;
}

// The command: files from the dialog (remembered for Re-import), one undo step, and one
// failure box for the files that could not be read.
TEST(ImportModel, ImportAndReimport)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    ModelDir files;
    FilesDialogScript dialog;
    const QString box = QString::fromStdString(files.path("box.obj"));
    const QString instances = QString::fromStdString(files.path("inst.dae"));

    // A cancelled dialog changes nothing.
    w.importModel(false);
    EXPECT_EQ(dialog.asked,
              QStringList{QStringLiteral("Choose File|") + gui::importFormatsFilter()});
    EXPECT_FALSE(w.isSceneModified());
    EXPECT_TRUE(rememberedImport().isEmpty());

    dialog.answer = QStringList{box};
    qx::test::LogCapture log;
    w.importModel(false);
    ASSERT_EQ(worldChildren(w.scene()).size(), 4u);
    EXPECT_EQ(worldChildren(w.scene())[3]->displayName(), String("box.obj"));
    EXPECT_EQ(rememberedImport(), QStringList{box});
    EXPECT_EQ(gui::getLastFileNamesImported(), QStringList{QStringLiteral("box.obj")});
    EXPECT_TRUE(w.isSceneModified());
    EXPECT_NE(log.lines().find("Import: " + box.toStdString()), std::string::npos);
    EXPECT_EQ(w.scene()->undoList().count(), 1u);
    EXPECT_EQ(std::string(w.scene()->undoList()[0].buf()), "Undo Import");

    // Re-import takes the remembered files without asking.
    dialog.asked.clear();
    w.importModel(true);
    EXPECT_TRUE(dialog.asked.isEmpty());
    EXPECT_EQ(worldChildren(w.scene()).size(), 5u);

    // A file that Assimp cannot read, imported with a good one: the good one is imported, the
    // bad one reported once.
    const std::string bad = files.path("bad.3ds");
    gui::test::writeFile(bad, "not a model at all");
    dialog.answer = QStringList{QString::fromStdString(bad), instances};
    {
        BoxAnswer failure(QStringLiteral("OK"));
        w.importModel(false);
        EXPECT_TRUE(failure.answered());
        EXPECT_EQ(failure.title, QStringLiteral("Import Failure"));
        EXPECT_EQ(failure.text,
                  QStringLiteral("One or more files failed to import, see Console for details."));
    }
    const std::vector<Node> top = worldChildren(w.scene());
    ASSERT_EQ(top.size(), 6u);
    EXPECT_EQ(top[5]->displayName(), String("inst.dae"));

    // One remembered file gone: the whole list is void and Re-import asks again.
    std::filesystem::remove(bad);
    EXPECT_TRUE(gui::getLastFilePathsImported().isEmpty());
    dialog.answer.clear();
    dialog.asked.clear();
    w.importModel(true);
    EXPECT_EQ(dialog.asked.size(), 1);
    EXPECT_EQ(rememberedImport().size(), 2);
}

// The way the fault was met: File > Open of a model. It is no scene; read as one it left an
// empty untitled document. The user is told and may import it; the open scene stays.
TEST(ImportModel, OpeningAModelOffersItsImportAndKeepsTheScene)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    ModelDir files;
    DialogScript dialog;
    const Scene before = w.scene();
    const size_t children = worldChildren(before).size();
    const QString title = w.windowTitle();
    qx::test::LogCapture log;
    for (const char *name : {"box.obj", "BOX.OBJ"}) {
        SCOPED_TRACE(name);
        const std::string model = files.path(name);
        if (std::string(name) != "box.obj")
            std::filesystem::copy_file(files.path("box.obj"), model);
        dialog.openAnswer = QString::fromStdString(model);
        BoxAnswer cancel(QStringLiteral("Cancel"));
        // Read as a scene, the model failed with a box of its own.
        BoxAnswer failed(QStringLiteral("OK"));
        w.openVsxPath();
        EXPECT_FALSE(failed.answered());
        ASSERT_TRUE(cancel.answered());
        EXPECT_EQ(cancel.title, QStringLiteral("Import model?"));
        EXPECT_TRUE(cancel.text.contains(QString::fromLatin1(name))) << cancel.text.toStdString();
        EXPECT_EQ(w.scene(), before);
        EXPECT_EQ(worldChildren(w.scene()).size(), children);
        EXPECT_EQ(w.windowTitle(), title);
    }
    EXPECT_EQ(log.lines().find("INVALID TOKEN"), std::string::npos) << log.lines();

    dialog.openAnswer = QString::fromStdString(files.path("box.obj"));
    BoxAnswer accept(QStringLiteral("Import"));
    w.openVsxPath();
    ASSERT_TRUE(accept.answered());
    EXPECT_EQ(w.scene(), before);
    const std::vector<Node> top = worldChildren(w.scene());
    ASSERT_EQ(top.size(), children + 1);
    EXPECT_EQ(top.back()->displayName(), String("box.obj"));
    EXPECT_EQ(rememberedImport(), QStringList{dialog.openAnswer});
    // The import is an edit of the open scene.
    EXPECT_TRUE(w.isSceneModified());
}

// The Editor dock shows world: an import adds a child row to its form, and Simplify world
// takes rows away with the children it unlinks.
TEST(ImportModel, TheEditorShowsTheChildrenAnImportAdds)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    gui::NodeEditor *editor = nullptr;
    for (gui::NodeEditor *panel : w.findChildren<gui::NodeEditor *>())
        if (panel->selNode() && panel->selNode()->name() == String("world"))
            editor = panel;
    ASSERT_NE(editor, nullptr);
    const auto rows = [&] { return int(editor->findChildren<gui::NodeUI *>().size()); };
    const auto children = [&] { return int(worldChildren(w.scene()).size()); };
    const int otherRows = rows() - children();

    ModelDir files;
    FilesDialogScript dialog;
    dialog.answer = QStringList{QString::fromStdString(files.path("inst.dae"))};
    w.importModel(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(children(), 4);
    EXPECT_EQ(rows(), otherRows + children());

    for (QAction *action : w.findChildren<QAction *>())
        if (action->text() == QStringLiteral("Simplify world"))
            action->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(rows(), otherRows + children());
    ASSERT_TRUE(editor->selNode());
    EXPECT_EQ(editor->selNode()->name(), String("world"));
}

// A model file that never finishes reading: the import's dialog offers Cancel, which stops the
// reader; the window goes on with its scene as it was and shows no failure.
TEST(ImportModel, CancellingAReadThatHangs)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    ModelDir files;
    FilesDialogScript dialog;
    dialog.answer = QStringList{QString::fromStdString(files.path("box.obj"))};
    const qx::test::EnvGuard hang("VANTU_IMPORT_FAULT", "hang");
    // Without a way to cancel, the read would end at this bound.
    const gui::ImportLimits limits = gui::importLimits();
    gui::importLimits().seconds = 10.0;
    const size_t before = worldChildren(w.scene()).size();
    QString cancelText;
    QTimer::singleShot(300, [&cancelText] {
        auto *progress = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget());
        QPushButton *cancel = progress ? progress->findChild<QPushButton *>() : nullptr;
        if (!cancel)
            return;
        cancelText = cancel->text();
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    qx::test::LogCapture log;
    BoxAnswer failure(QStringLiteral("OK"));
    w.importModel(false);
    EXPECT_FALSE(failure.answered());
    EXPECT_EQ(cancelText, QStringLiteral("Cancel"));
    EXPECT_NE(log.lines().find("cancelled."), std::string::npos) << log.lines();
    EXPECT_TRUE(log.texts(LogType::Error).empty()) << log.lines();
    EXPECT_EQ(worldChildren(w.scene()).size(), before);
    EXPECT_EQ(w.scene()->undoList().count(), 0u);
    gui::importLimits() = limits;
}

// An imported scene saved as text, as a binary file and as an archive reads back with the same
// nodes, buffers, material marks and a texture that can be found.
TEST(ImportModel, SaveAndReopenAnImportedScene)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    RenderWindow &w = *f.window;
    ModelDir files;
    FilesDialogScript importDialog;
    importDialog.answer = QStringList{QString::fromStdString(files.path("box.obj"))};
    w.importModel(false);
    const std::map<std::string, std::string> imported = importedContent(w.scene());
    ASSERT_GT(imported.size(), 8u);

    for (const char *name : {"copy.vsa", "copy.vsx", "copy.vsz"}) {
        SCOPED_TRACE(name);
        const std::string folder = f.user.path(std::string("saved_") + name);
        std::filesystem::create_directory(folder);
        DialogScript dialogs;
        dialogs.saveAnswer = QString::fromStdString(folder + "/" + name);
        ASSERT_TRUE(w.saveFileAsInternal());
        // The archive carries its texture: the model's own copy may go.
        if (std::string(name).ends_with(".vsz"))
            std::filesystem::remove(files.path("tex.png"));
        dialogs.openAnswer = dialogs.saveAnswer;
        w.openVsxPath();
        ASSERT_TRUE(w.windowTitle().contains(QString::fromStdString(folder)));

        const Scene reopened = w.scene();
        EXPECT_EQ(importedContent(reopened), imported);
        int marked = 0;
        for (const Node &plastic : reopened.nodes(String("plastic"), false)) {
            const auto *mark = plastic->findInput(String("_meta.name.aiName"));
            String value;
            if (mark && mark->get(value, false, nullptr) && value == plastic->name())
                ++marked;
        }
        EXPECT_EQ(marked, 2);
        int textures = 0;
        for (const Node &texture : reopened.nodes(String("fileTexture"), false)) {
            ++textures;
            EXPECT_FALSE(reopened->resolveInputPath(texture.get(), false).isEmpty());
        }
        EXPECT_EQ(textures, 1);
    }
}

TEST(ImportModelOnScreen, AnImportedModelInTheWindow)
{
    if (!gui::test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    WindowFixture f;
    ASSERT_TRUE(f.started);
    ModelDir files;
    FilesDialogScript dialog;
    dialog.answer = QStringList{QString::fromStdString(files.path("box.obj")),
                                QString::fromStdString(files.path("inst.dae"))};
    f.window->resize(1000, 640);
    f.window->importModel(false);
    const QImage shot = gui::test::showAndGrab(*f.window, QStringLiteral("importmodel"));
    ASSERT_FALSE(shot.isNull());
    const QString console = f.window->console()->toPlainText();
    EXPECT_TRUE(console.contains(QStringLiteral("Import: ") +
                                 QString::fromStdString(files.path("inst.dae"))));
    EXPECT_TRUE(f.window->windowTitle().endsWith(QStringLiteral(" *")));

    // The window has no hierarchy dock yet: the hierarchy panel shows the imported nodes.
    gui::WorldTree tree(nullptr, nullptr);
    tree.resize(420, 640);
    tree.setScene(f.window->scene());
    tree.expandAll();
    EXPECT_FALSE(gui::test::showAndGrab(tree, QStringLiteral("importmodel_hierarchy")).isNull());
}

} // namespace

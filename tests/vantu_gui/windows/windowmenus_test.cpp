// The main window's menu bar, its File menu and recent files, and the Edit and Create commands.
#include "vantu_gui/windows/renderwindow.h"

#include "menutext.h"
#include "scenefilessupport.h"

#include "vantu_gui/controls/settings.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace qx;
using gui::RenderWindow;
using gui::test::menuNamed;
using gui::test::BoxAnswer;
using gui::test::WindowFixture;

// Depth-first search that compares the whole text, ampersand included, so "&Save" matches and
// "Save" does not. An entry is tested before its own submenu is entered, and the first match in
// menu order wins. The result is null when nothing matches, and a caller that dereferences at once
// relies on the entry being there.
QAction *entryNamed(QMenu &menu, const QString &text)
{
    for (QAction *action : menu.actions()) {
        if (action->text() == text)
            return action;
        if (action->menu())
            if (QAction *inner = entryNamed(*action->menu(), text))
                return inner;
    }
    return nullptr;
}

// The standard keys differ between platforms, so the expected text is asked of Qt instead of being
// written out. A platform without a binding for the key gives an empty string, which is also what
// an action without a shortcut gives.
QString keys(QKeySequence::StandardKey key)
{
    return QKeySequence(key).toString();
}

// "menu|entry|shortcut" for every entry of the menu bar, submenus included.
QStringList shortcutTable(QMainWindow &window)
{
    QStringList rows;
    // A std::function, because the lambda has to call itself by name. The title passed down is
    // that of the nearest menu, not the whole path: the Toolbars submenu gives the row
    // "&Layout|&Toolbars|" and its first entry gives "&Toolbars|File|".
    std::function<void(const QString &, QMenu &)> walk = [&](const QString &title, QMenu &menu) {
        for (QAction *action : menu.actions()) {
            if (action->isSeparator())
                continue;
            // An entry without a shortcut still gets its second bar, as in "&Edit|Clear Undo|", so
            // every row has three fields.
            rows << title + QLatin1Char('|') + action->text() + QLatin1Char('|') +
                        action->shortcut().toString();
            if (action->menu())
                walk(action->text(), *action->menu());
        }
    };
    // The menu bar's own actions get no row; they only supply the title for the rows of their
    // menu.
    for (QAction *action : window.menuBar()->actions())
        if (action->menu())
            walk(action->text(), *action->menu());
    return rows;
}

TEST(WindowMenus, MenuTextsAndShortcuts)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    // Rows stand in walk order, with a submenu's entries directly after the row of the submenu
    // itself. The Create menu has a single row because nothing here calls createMenuOpening, which
    // fills it.
    const QStringList expected = {
        "&File|&New|" + keys(QKeySequence::New),
        "&File|&Open|" + keys(QKeySequence::Open),
        "&File|&Reload|Ctrl+R",
        "&File|&Import|Ctrl+I",
        "&File|&Re-import|Ctrl+Shift+I",
        "&File|&Save|" + keys(QKeySequence::Save),
        "&File|Save &As|Ctrl+Shift+S",
        "&File|&Quit|" + keys(QKeySequence::Quit),
        "&Edit|&Undo|" + keys(QKeySequence::Undo),
        "&Edit|&Redo|" + keys(QKeySequence::Redo),
        "&Edit|Clear Undo|",
        "&Edit|Simplify world|Alt+S",
        "&Edit|Remove Unreferenced|Alt+R",
        "&Create|macos_needs_this|",
        "&Layout|&Toolbars|",
        "&Toolbars|File|",
        "&Toolbars|&Layout|",
        "&Toolbars|&Render|",
        "&Toolbars|&Hide All|",
        "&Toolbars|&Show All|",
        "&Layout|&Load Layout|",
        "&Layout|&Save Layout|",
        "&Layout|Toggle All Panels|D",
        "&Layout|Toggle Full-screen|F",
        "&Layout|Console|",
        "&Layout|Nodes|",
        "&Layout|Materials|",
        "&Layout|Textures|",
        "&Layout|Cameras|",
        "&Layout|Hierarchy|",
        "&Layout|Editor|",
        "&Layout|Camera|",
        "&Layout|Material|",
        "&Layout|Settings|",
        "&Layout|Help|",
        "&Help|&GUI Docs|Alt+G",
        "&Help|&Core Docs|Alt+C",
        "&Help|&Node Definitions|Alt+N",
        "&Help|&About Vantu|Alt+A",
    };
    // The lists are compared as a whole, so an added, missing or moved entry fails as surely as a
    // changed shortcut.
    EXPECT_EQ(shortcutTable(*f.window), expected);
    EXPECT_EQ(f.window->renderAction()->shortcut().toString(), QStringLiteral("Alt+R"));
    EXPECT_EQ(f.window->iprAction()->shortcut().toString(), QStringLiteral("Alt+I"));
    // Without a scene file there is nothing to save to or reload.
    QMenu *file = menuNamed(*f.window, "&File");
    EXPECT_FALSE(entryNamed(*file, QStringLiteral("&Save"))->isEnabled());
    EXPECT_FALSE(entryNamed(*file, QStringLiteral("&Reload"))->isEnabled());
    // A disabled Reload tells its reason in the status tip. This is the text for a window that has
    // opened no file; a file that has vanished gets another one, checked in the next test.
    EXPECT_EQ(entryNamed(*file, QStringLiteral("&Reload"))->statusTip(),
              QStringLiteral("Cannot reload, there is no previously-opened file."));
    EXPECT_FALSE(entryNamed(*file, QStringLiteral("&Re-import"))->isEnabled());
}

TEST(WindowMenus, RecentFilesReimportAndReload)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    std::vector<std::string> files;
    // Six files are one more than the File menu lists directly, so that the "More...>" submenu is
    // needed for exactly one.
    for (int i = 1; i <= 6; ++i) {
        const std::string name = "scene" + std::to_string(i) + ".vsa";
        ASSERT_TRUE(f.window->scene().write(String(f.user.path(name).c_str())));
        // The path is resolved after the write because std::filesystem::canonical fails on a file
        // that does not exist. The resolved form is what the status tips below are compared with.
        files.push_back(std::filesystem::canonical(f.user.path(name)).string());
    }
    // Three imported models with long names, remembered from an earlier import.
    QStringList models;
    for (const char *name : {"a_model_with_a_rather_long_name_number_one.obj",
                             "a_model_with_a_rather_long_name_number_two.obj",
                             "a_model_with_a_rather_long_name_number_three.obj"}) {
        // The models have to exist on disk: once one of them is removed further down, Re-import is
        // expected to be disabled.
        f.user.put(name, "v 0 0 0\n");
        models << QString::fromStdString(f.user.path(name));
    }
    // No import runs in this test. The list goes straight into the settings, before the opens
    // after which the menu is read.
    gui::util::renderWindowSettings(
        [&](QSettings &s) { s.setValue(QStringLiteral("lastFileImportPaths"), models); });

    // Each open puts its file in front, so the loop leaves the order 6, 5, 4, 3, 2, 1. Opening
    // scene3 again then gives 3, 6, 5, 4, 2, 1, the order expected in the menu.
    for (const std::string &file : files)
        f.window->openRecentFile(QString::fromStdString(file));
    // Opening one again moves it to the top without a second entry.
    f.window->openRecentFile(QString::fromStdString(files[2]));

    QMenu *file = menuNamed(*f.window, "&File");
    // Five files are listed directly and the sixth sits in the submenu, where the numbering goes
    // on; the two leading spaces mark an entry one level down.
    const QStringList expected = {"&New",          "&Open",           "&Reload",
                                  "---",           "&Import",         "&Re-import",
                                  "---",           "&Save",           "Save &As",
                                  "---",           "1. scene3.vsa",   "2. scene6.vsa",
                                  "3. scene5.vsa", "4. scene4.vsa",   "5. scene2.vsa",
                                  "More...>",      "  6. scene1.vsa", "---",
                                  "&Quit"};
    EXPECT_EQ(gui::test::describe(*file), expected);
    // The search enters the "More...>" submenu, and the action's own text has no leading spaces.
    // The menu shows just the file name, while the tip gives the full path.
    EXPECT_EQ(entryNamed(*file, QStringLiteral("6. scene1.vsa"))->statusTip(),
              QStringLiteral("Open %1.").arg(QString::fromStdString(files[0])));
    // Seven opens of six different files leave six entries.
    EXPECT_EQ(f.window->recentFiles().size(), 6);

    QAction *reimport = entryNamed(*file, QStringLiteral("&Re-import"));
    ASSERT_TRUE(reimport->isEnabled());
    const QString names = QStringLiteral("a_model_with_a_rather_long_name_number_one.obj, "
                                         "a_model_with_a_rather_long_name_number_two.obj, "
                                         "a_model_with_a_rather_long_name_number_three.obj");
    // The joined names have 144 characters and the tip keeps 120. The first two names and their
    // separators take 96, so 24 of the third remain and the tip ends in
    // "a_model_with_a_rather_lo." with no mark for the cut.
    EXPECT_EQ(reimport->statusTip(), "Re-import " + names.left(120) + ".");
    EXPECT_EQ(reimport->toolTip(), QStringLiteral("Re-import the previously-imported 3D file(s)."));

    QAction *reload = entryNamed(*file, QStringLiteral("&Reload"));
    EXPECT_TRUE(reload->isEnabled());
    // Reload names the file opened last, which is scene3 and not the last one of the loop.
    EXPECT_EQ(reload->statusTip(),
              QStringLiteral("Reload %1").arg(QString::fromStdString(files[2])));
    EXPECT_TRUE(entryNamed(*file, QStringLiteral("&Save"))->isEnabled());

    // One remembered model gone voids the re-import; the last opened file gone disables Reload.
    std::filesystem::remove(models[1].toStdString());
    std::filesystem::remove(files[2]);
    // Opening another file makes the window look at the remembered models again, now that one is
    // missing. Two of the three still exist, and Re-import is disabled all the same.
    f.window->openRecentFile(QString::fromStdString(files[3]));
    file = menuNamed(*f.window, "&File");
    EXPECT_FALSE(entryNamed(*file, QStringLiteral("&Re-import"))->isEnabled());
    std::filesystem::remove(files[3]);
    // The open file was deleted without the window taking part, so the title update is what gives
    // it the occasion to check the disk again. The entry is then looked up afresh before its state
    // is read.
    f.window->updateWindowTitle(false);
    reload = entryNamed(*file, QStringLiteral("&Reload"));
    EXPECT_FALSE(reload->isEnabled());
    EXPECT_EQ(reload->statusTip(), QStringLiteral("Cannot reload non-existent file: %1")
                                       .arg(QString::fromStdString(files[3])));
}

// The stored list is already full, so one more file must push out the oldest. Entries run from
// newest to oldest: the new file takes index 0, old0 to old28 take 1 to 29, and old29 drops out.
TEST(WindowMenus, RecentFilesKeepTheThirtyLatest)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    QStringList stored;
    for (int i = 0; i < 30; ++i)
        stored << QStringLiteral("/nowhere/old%1.vsa").arg(i);
    // The settings are written after the window has started, so the test also needs openRecentFile
    // to work from the stored list and not from one read at start-up. None of the stored paths has
    // to exist to stay in the list.
    gui::util::renderWindowSettings(
        [&](QSettings &s) { s.setValue(QStringLiteral("recentFiles"), stored); });
    ASSERT_TRUE(f.window->scene().write(String(f.user.path("new.vsa").c_str())));
    const QString fresh =
        QString::fromStdString(std::filesystem::canonical(f.user.path("new.vsa")).string());
    f.window->openRecentFile(fresh);
    const QStringList recent = f.window->recentFiles();
    ASSERT_EQ(recent.size(), 30);
    EXPECT_EQ(recent.front(), fresh);
    EXPECT_EQ(recent.back(), QStringLiteral("/nowhere/old28.vsa"));
}

TEST(WindowEdit, UndoRedoAndClearUndoFollowTheScene)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    // The three actions are looked up once and kept for the whole test. Their enabled state has to
    // follow the scene in place, without editMenuOpening being called.
    QMenu *edit = menuNamed(*f.window, "&Edit");
    QAction *undo = entryNamed(*edit, QStringLiteral("&Undo"));
    QAction *redo = entryNamed(*edit, QStringLiteral("&Redo"));
    QAction *clear = entryNamed(*edit, QStringLiteral("Clear Undo"));
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(clear->isEnabled());

    // Each creation is an undo step of its own, so the single undo below takes back "second" and
    // leaves "first" alone.
    f.window->scene().createNode("sphere", "first", "");
    f.window->scene().createNode("sphere", "second", "");
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
    EXPECT_TRUE(clear->isEnabled());

    undo->trigger();
    EXPECT_FALSE(f.window->scene().findNode("second"));
    EXPECT_TRUE(redo->isEnabled());
    redo->trigger();
    EXPECT_TRUE(f.window->scene().findNode("second"));

    // Two steps back in one call, as the undo button's list asks.
    f.window->undo(2);
    EXPECT_FALSE(f.window->scene().findNode("first"));
    EXPECT_TRUE(redo->isEnabled());

    {
        // The answer has to be in place before the trigger, because the command asks its question
        // while trigger() is still running. Asserting answered() proves that the box really
        // appeared.
        const BoxAnswer no(QStringLiteral("No"));
        clear->trigger();
        ASSERT_TRUE(no.answered());
        EXPECT_EQ(no.title, QStringLiteral("Clear Undo"));
    }
    // After the two steps back there are steps to redo, so a surviving redo shows that "No" left
    // the history untouched.
    EXPECT_TRUE(f.window->scene()->canRedo());
    {
        const BoxAnswer yes(QStringLiteral("Yes"));
        clear->trigger();
        ASSERT_TRUE(yes.answered());
    }
    // "Yes" drops both directions, the undo steps and the redo steps, and all three entries
    // follow.
    EXPECT_FALSE(f.window->scene()->canUndo());
    EXPECT_FALSE(f.window->scene()->canRedo());
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
    EXPECT_FALSE(clear->isEnabled());
}

TEST(WindowEdit, RemoveUnreferenced)
{
    struct Case {
        const char *answer;
        // Node types, not names: the type at index i becomes the node "loose" followed by i, and
        // gone and kept refer to those names.
        std::vector<const char *> extra;
        std::vector<const char *> gone;
        std::vector<const char *> kept;
        // Text expected at the top of the undo list. Null together with an empty gone list means
        // that no undo step may be added; null with removed nodes leaves the undo list unchecked.
        const char *undoLabel;
    };
    // The answer replies to "Keep materials?". With "Yes", two spheres and a lambert lose loose0
    // and loose1 but keep the material loose2, hence "Restore 2 nodes". With "No" the lambert goes
    // as well.
    const Case cases[] = {
        {"Yes", {"sphere"}, {"loose0"}, {}, "Restore 1 node"},
        {"Yes",
         {"sphere", "sphere", "lambert"},
         {"loose0", "loose1"},
         {"loose2"},
         "Restore 2 nodes"},
        {"Yes", {"lambert"}, {}, {"loose0"}, nullptr},
        {"No", {"sphere", "lambert"}, {"loose0", "loose1"}, {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.answer) + " " + std::to_string(c.extra.size()));
        // A new window for each case, so that neither nodes nor undo steps carry over from the
        // case before.
        WindowFixture f;
        ASSERT_TRUE(f.started);
        vantu_sdk::Scene scene = f.window->scene();
        // The default scene's own unreferenced nodes go first, with the same answer.
        {
            // Without this first pass the scene's own leftovers would be counted in a label such
            // as "Restore 2 nodes".
            const BoxAnswer answer(QString::fromLatin1(c.answer));
            entryNamed(*menuNamed(*f.window, "&Edit"), QStringLiteral("Remove Unreferenced"))
                ->trigger();
        }
        for (size_t i = 0; i < c.extra.size(); ++i)
            scene.createNode(c.extra[i], String::format("loose%zu", i), "");
        // Taken after the nodes are created, so that their own undo steps are in both lists and
        // the difference is the command's alone.
        const StringVector before = scene->undoList();
        QMenu *edit = menuNamed(*f.window, "&Edit");
        // The menu is not shown in the test, so the hook that runs on opening is called by hand to
        // refresh the entry's state.
        f.window->editMenuOpening();
        QAction *remove = entryNamed(*edit, QStringLiteral("Remove Unreferenced"));
        ASSERT_TRUE(remove->isEnabled());
        {
            const BoxAnswer answer(QString::fromLatin1(c.answer));
            remove->trigger();
            ASSERT_TRUE(answer.answered());
            EXPECT_EQ(answer.title, QStringLiteral("Keep materials?"));
        }
        for (const char *name : c.gone)
            EXPECT_FALSE(scene.findNode(name)) << name;
        for (const char *name : c.kept)
            EXPECT_TRUE(scene.findNode(name)) << name;
        const StringVector after = scene->undoList();
        if (c.undoLabel) {
            // The whole removal is one undo step however many nodes it takes, and the newest step
            // is at index 0.
            ASSERT_EQ(after.count(), before.count() + 1);
            EXPECT_STREQ(after[0].buf(), c.undoLabel);
        } else if (c.gone.empty()) {
            EXPECT_EQ(after.count(), before.count());
        }
        f.window->editMenuOpening();
        // A kept material is still unreferenced, so the entry stays enabled for it, and it is
        // disabled once nothing is left to remove.
        EXPECT_EQ(remove->isEnabled(), !c.kept.empty());
    }
}

TEST(WindowCreate, ANodeFromTheCreateMenuIsOneUndoStepAndSelected)
{
    WindowFixture f;
    ASSERT_TRUE(f.started);
    QMenu *create = menuNamed(*f.window, "&Create");
    // Before its first opening the menu holds one placeholder entry, which createMenuOpening
    // replaces with the node types.
    ASSERT_EQ(create->actions().size(), 1);
    f.window->createMenuOpening();
    EXPECT_FALSE(entryNamed(*create, QStringLiteral("macos_needs_this")));
    QAction *sphere = entryNamed(*create, QStringLiteral("Sphere"));
    ASSERT_NE(sphere, nullptr);
    vantu_sdk::Scene scene = f.window->scene();
    const uint64_t before = scene->undoList().count();
    sphere->trigger();
    const StringVector undo = scene->undoList();
    ASSERT_EQ(undo.count(), before + 1);
    // The label says what undoing would do, so creating a sphere is listed as its removal.
    const String label = undo[0];
    EXPECT_TRUE(label.startsWith(String("Remove Sphere '"))) << label.buf();
    // The prefix up to and including the opening quote has 15 characters, and the closing quote is
    // one more. A label of 19 characters therefore holds a name of 3, starting at index 15.
    const String name = label.substring(15, label.length() - 16);
    EXPECT_TRUE(scene.findNode(name)) << name.buf();
    f.window->undo(1);
    EXPECT_FALSE(scene.findNode(name));
}

} // namespace

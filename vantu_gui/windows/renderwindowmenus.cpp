// The main window's menu bar, its File menu with the recent files, and the Edit and Create
// commands.
#include "vantu_gui/windows/renderwindow.h"

#include "vantu_gui/windows/renderwindowsupport.h"

#include "foundation/path.h"
#include "vantu_gui/controls/messagebox.h"
#include "vantu_gui/controls/nodemenus.h"
#include "vantu_gui/controls/settings.h"
#include "vantu_gui/controls/zoomsurface.h"
#include "vantu_gui/windows/simplifynodes.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/nodevector.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QToolBar>

namespace qx::gui {

using renderwindow::qs;

namespace {

// The menu owns the returned action. Without a shortcut argument the key sequence is empty and the
// action has none.
QAction *addEntry(QMenu *menu, const QString &text, const QKeySequence &shortcut = {})
{
    QAction *action = menu->addAction(text);
    action->setShortcut(shortcut);
    return action;
}

QKeySequence keys(const char *text)
{
    return QKeySequence(QString::fromLatin1(text), QKeySequence::NativeText);
}

// The most recent scene files kept: 30, or 256 beside the developer marker file.
constexpr int RecentFilesWithMarker = 256;
// Counts characters of the joined file names only. With "Re-import " in front and the full stop
// behind, the longest tip has 10 + 120 + 1 = 131 characters.
constexpr int ReimportTipMax = 120;

} // namespace

// Creates layoutMenu, to which setUpDocks adds its entries, so this must run before setUpDocks. It
// also creates the three layout actions that enterFullScreen disables and exitFullScreen enables
// again.
void RenderWindow::setUpMenuBar()
{
    fileMenu = menuBar()->addMenu(tr("&File"));
    prepareFileMenu();

    editMenu = menuBar()->addMenu(tr("&Edit"));
    undoAction = editMenu->addAction(tr("&Undo"));
    redoAction = editMenu->addAction(tr("&Redo"));
    undoAction->setShortcut(QKeySequence::Undo);
    redoAction->setShortcut(QKeySequence::Redo);
    clearUndoAction = editMenu->addAction(tr("Clear Undo"));
    clearUndoAction->setEnabled(false);
    editMenu->addSeparator();
    simplifyAction = addEntry(editMenu, QStringLiteral("Simplify world"), keys("ALT+S"));
    removeUnreferencedAction =
        addEntry(editMenu, QStringLiteral("Remove Unreferenced"), keys("ALT+R"));
    // A connection by SIGNAL and SLOT strings is checked only at run time, so renaming
    // editMenuOpening or dropping it from the slots still compiles, but the menu entry is no
    // longer updated. The same holds for createMenuOpening below.
    connect(editMenu, SIGNAL(aboutToShow()), this, SLOT(editMenuOpening()));
    // The scene notifies its observers before its redo list holds the step undone, so the
    // buttons are brought up to date once the step is complete.
    connect(undoAction, &QAction::triggered, this, [this] { undo(1); });
    connect(redoAction, &QAction::triggered, this, [this] { redo(1); });
    connect(clearUndoAction, &QAction::triggered, this, [this] { clearUndo(); });
    connect(simplifyAction, &QAction::triggered, this, [this] { simplifyWorld(); });
    connect(removeUnreferencedAction, &QAction::triggered, this, [this] { removeUnreferenced(); });

    createMenu = menuBar()->addMenu(tr("&Create"));
    // A native menu bar shows only menus that hold something before they first open.
    createMenu->addAction(QStringLiteral("macos_needs_this"));
    // The first opening clears the placeholder, since createMenuOpening empties the menu before
    // filling it.
    connect(createMenu, SIGNAL(aboutToShow()), this, SLOT(createMenuOpening()));

    layoutMenu = menuBar()->addMenu(tr("&Layout"));
    toolbarsMenu = layoutMenu->addMenu(tr("&Toolbars"));
    loadLayoutAction = layoutMenu->addAction(tr("&Load Layout"));
    saveLayoutAction = layoutMenu->addAction(tr("&Save Layout"));
    // A shortcut without a modifier, like F below: the bare key triggers it unless the focused
    // widget, such as a text field, claims the key for itself.
    toggleDocksAction = addEntry(layoutMenu, tr("Toggle All Panels"), keys("D"));
    toggleFullScreenAction = addEntry(layoutMenu, tr("Toggle Full-screen"), keys("F"));
    connect(loadLayoutAction, &QAction::triggered, this, [this] { loadLayout(); });
    connect(saveLayoutAction, &QAction::triggered, this, [this] { saveLayout(); });
    connect(toggleDocksAction, &QAction::triggered, this, [this] { toggleDocks(); });
    connect(toggleFullScreenAction, &QAction::triggered, this, [this] { toggleFullScreen(); });

    helpMenu = menuBar()->addMenu(tr("&Help"));
    guiDocsAction = addEntry(helpMenu, QStringLiteral("&GUI Docs"), keys("ALT+G"));
    coreDocsAction = addEntry(helpMenu, QStringLiteral("&Core Docs"), keys("ALT+C"));
    nodeDefsAction = addEntry(helpMenu, QStringLiteral("&Node Definitions"), keys("ALT+N"));
    helpMenu->addSeparator();
    aboutAction = addEntry(helpMenu, QStringLiteral("&About Vantu"), keys("ALT+A"));
    connect(guiDocsAction, &QAction::triggered, this, [this] { showGuiHelp(); });
    connect(coreDocsAction, &QAction::triggered, this, [this] { showCoreHelp(); });
    connect(nodeDefsAction, &QAction::triggered, this, [this] { showNodeDefHelp(); });
    connect(aboutAction, &QAction::triggered, this, [this] { showSplashScreen(); });
}

// Runs a File command with skipArchivePrompt set to the given value and puts the earlier value
// back afterwards. Nested calls work too: if an outer command runs with true and starts one with
// false, the flag is true again once the inner one returns.
void RenderWindow::runFileCommand(bool skipPrompt, void (RenderWindow::*command)())
{
    const bool previous = skipArchivePrompt;
    skipArchivePrompt = skipPrompt;
    // Restoring in a destructor covers a command that leaves by an exception as well as one that
    // returns normally.
    struct Restore {
        RenderWindow *window;
        bool value;
        ~Restore() { window->skipArchivePrompt = value; }
    } restore{this, previous};
    (this->*command)();
}

// Builds the whole menu anew, at start-up and whenever the list of recent files changes. clear()
// deletes the old actions, so each member that points to one has to be assigned again here, and a
// pointer to an entry must not be kept elsewhere across a rebuild.
void RenderWindow::prepareFileMenu()
{
    fileMenu->clear();
    newAction = addEntry(fileMenu, tr("&New"), QKeySequence::New);
    openAction = addEntry(fileMenu, tr("&Open"), QKeySequence::Open);
    reloadAction = addEntry(fileMenu, tr("&Reload"), keys("CTRL+R"));
    reloadAction->setStatusTip(QStringLiteral("Reload the current scene file."));
    fileMenu->addSeparator();
    importAction = addEntry(fileMenu, tr("&Import"), keys("CTRL+I"));
    importAction->setToolTip(QStringLiteral("Import one or more 3D files."));
    importAction->setStatusTip(QStringLiteral("Import one or more 3D files."));
    reimportAction = addEntry(fileMenu, tr("&Re-import"), keys("CTRL+SHIFT+I"));
    reimportAction->setToolTip(QStringLiteral("Re-import the previously-imported 3D file(s)."));
    reimportAction->setStatusTip(QStringLiteral("Re-import the previously-imported 3D file(s)."));
    fileMenu->addSeparator();
    saveAction = addEntry(fileMenu, tr("&Save"), QKeySequence::Save);
    saveAsAction = addEntry(fileMenu, tr("Save &As"), keys("CTRL+SHIFT+S"));
    fileMenu->addSeparator();

    // New runs with skipArchivePrompt set, Open and Reload with it cleared. Import and Save don't
    // go through runFileCommand and leave the flag as it is.
    connect(newAction, &QAction::triggered, this,
            [this] { runFileCommand(true, &RenderWindow::newFile); });
    connect(openAction, &QAction::triggered, this,
            [this] { runFileCommand(false, &RenderWindow::openVsxPath); });
    connect(reloadAction, &QAction::triggered, this,
            [this] { runFileCommand(false, &RenderWindow::reloadVsxPath); });
    connect(importAction, &QAction::triggered, this, [this] { importModel(false); });
    connect(reimportAction, &QAction::triggered, this, [this] { importModel(true); });
    connect(saveAction, &QAction::triggered, this, [this] { saveFile(); });
    connect(saveAsAction, &QAction::triggered, this, [this] { saveFileAs(); });

    // The entry is created afresh on each rebuild, so its state is worked out again from the files
    // imported last; with none it stays disabled.
    reimportAction->setEnabled(false);
    const QStringList imported = getLastFileNamesImported();
    if (!imported.isEmpty()) {
        reimportAction->setStatusTip(QStringLiteral("Re-import ") +
                                     imported.join(QStringLiteral(", ")).left(ReimportTipMax) +
                                     QStringLiteral("."));
        reimportAction->setEnabled(true);
    }

    const QStringList recent = recentFiles();
    QMenu *more = nullptr;
    // The first five files sit directly in the File menu and the rest in a submenu that is made
    // when the sixth is reached. With seven files, 1 to 5 are in the menu and 6 and 7 under
    // "More..."; with five or fewer there is no submenu.
    for (int i = 0; i < recent.size(); ++i) {
        const fs::Path path(String(recent[i].toUtf8().constData()), true);
        const QString canonical = qs(path.canonicalText());
        if (i == 5)
            more = fileMenu->addMenu(QStringLiteral("More..."));
        QMenu *menu = more ? more : fileMenu;
        // The label has only the number and the file's name, so files of the same name in
        // different folders look alike; the status tip tells them apart by the full path. The cast
        // matches the %llu in the format.
        QAction *entry = menu->addAction(qs(String::format(
            "%llu. %s", static_cast<unsigned long long>(i + 1), path.file(true).buf())));
        entry->setStatusTip(QStringLiteral("Open ") + canonical + QStringLiteral("."));
        // The entry is its own context object, so the connection ends when clear() deletes the
        // entry. The path is captured by value because the loop's variable is gone by the time of
        // the click.
        connect(entry, &QAction::triggered, entry,
                [this, canonical] { openRecentFile(canonical); });
    }
    // A separator already stands above the recent files, so without any of them Quit needs no
    // second one.
    if (!recent.isEmpty())
        fileMenu->addSeparator();

    quitAction = addEntry(fileMenu, tr("&Quit"), QKeySequence::Quit);
    quitAction->setStatusTip(QStringLiteral("Close Vantu."));
    connect(quitAction, &QAction::triggered, this, [this] { close(); });
    // The new entries take the state the title last gave the old ones.
    if (saveToolAction)
        updateFileActions();
}

// Returns the paths newest first, as updateRecentFiles stores them, and an empty list if the
// setting doesn't exist yet.
QStringList RenderWindow::recentFiles() const
{
    QStringList files;
    util::renderWindowSettings([&files](QSettings &settings) {
        files = settings.value(QStringLiteral("recentFiles")).toStringList();
    });
    return files;
}

// Moves the current scene's path to the front of the stored list and rebuilds the menu from it.
void RenderWindow::updateRecentFiles()
{
    const QString path = qs(scenePath.canonicalText());
    const int limit =
        ZoomSurface::alternativeNavigation() ? RecentFilesWithMarker : int(recentFilesLimit);
    util::renderWindowSettings([&path, limit](QSettings &settings) {
        QStringList files = settings.value(QStringLiteral("recentFiles")).toStringList();
        // Removing the path before putting it in front keeps it from appearing twice: with A, B, C
        // stored, opening C gives C, A, B.
        files.removeAll(path);
        files.prepend(path);
        // Drops the oldest entries. With a limit of 30 and a full list, a new path makes 31 and
        // the last one goes; a lowered limit trims several at once.
        while (files.size() > limit)
            files.removeLast();
        settings.setValue(QStringLiteral("recentFiles"), files);
    });
    prepareFileMenu();
}

// The path is compared as plain text, so it must be in the canonical form that updateRecentFiles
// stores. If nothing matches, neither the settings nor the menu are touched, and the existing
// actions stay valid.
void RenderWindow::removeRecentFile(const QString &path)
{
    bool removed = false;
    util::renderWindowSettings([&path, &removed](QSettings &settings) {
        QStringList files = settings.value(QStringLiteral("recentFiles")).toStringList();
        removed = files.removeAll(path) > 0;
        if (removed)
            settings.setValue(QStringLiteral("recentFiles"), files);
    });
    if (removed)
        prepareFileMenu();
}

// Any answer but Yes leaves the undo history, the save point and the buttons as they are.
void RenderWindow::clearUndo()
{
    if (!util::questionBox(QStringLiteral("Clear Undo"),
                           QStringLiteral("This action cannot be undone, do you wish to proceed?"),
                           QStringLiteral("Yes"), QStringLiteral("No"), true, this, true))
        return;
    const vantu_sdk::Scene current = scene();
    if (current)
        current->clearUndo();
    // No undo leads back to a save made before the clear; a saved state stays the saved one.
    if (sceneModified)
        savePoint.forget();
    else
        savePoint.mark(current);
    // The history has changed without an undo or redo, so the buttons are refreshed here.
    updateUndoButtons();
}

// Asks first whether to keep materials. No hands the job to clearNodes(true) and returns, without
// the labelled undo group that the other answer creates.
void RenderWindow::removeUnreferenced()
{
    const vantu_sdk::Scene current = scene();
    if (!util::questionBox(QStringLiteral("Keep materials?"),
                           QStringLiteral("Would you like to keep unreferenced materials?"),
                           QStringLiteral("Yes"), QStringLiteral("No"), false, this, true)) {
        current->clearNodes(true);
        return;
    }
    // The names are collected first and removed in one call, so the scene isn't changed while its
    // unreferenced nodes are being walked.
    StringVector names;
    for (const vantu_sdk::Node &node : current.unreferencedNodes(StringVector()))
        if (!node.isTypeOf(String("material")))
            names.push_back(node->name());
    // Used for the labels below: one name gives "Remove 1 node", three give "Remove 3 nodes".
    const unsigned long long count = names.count();
    const char *suffix = count == 1 ? "" : "s";
    // The group makes the removal a single undo step. The matching popUndoGroup must be reached,
    // so there can be no return in between.
    current->pushUndoGroup();
    current.removeNodes(names);
    current.popUndoGroup(String::format("Remove %llu node%s", count, suffix),
                         String::format("Restore %llu node%s", count, suffix));
}

void RenderWindow::editMenuOpening()
{
    // Asked each time the menu opens, because any edit may change the answer. Materials count here
    // too, so the entry is enabled even if they are the only unreferenced nodes.
    removeUnreferencedAction->setEnabled(!scene().unreferencedNodes(StringVector()).empty());
}

// Fills the menu from the scene as it is at each opening. The callback runs later, when the user
// picks a node type.
void RenderWindow::createMenuOpening()
{
    createMenu->clear();
    util::buildInputContextMenu(
        createMenu, scene(), StringVector(), [this](const vantu_sdk::Node &def) {
            // Fetched at the time of the click and not captured when the menu was built, so the
            // node goes into the scene that is current then.
            vantu_sdk::Scene current = scene();
            if (!current || !def)
                return;
            current->pushUndoGroup();
            const vantu_sdk::Node node = current.createNode(def->type(), String(), String());
            // Declared outside the test because popUndoGroup needs them in either case. If no node
            // was created both stay empty, but the group opened above is still closed.
            String label;
            String name;
            if (node) {
                label = node.label(String("auto"));
                name = node->name();
                selectNode(name);
            }
            // The first text describes making the change again and the second taking it back,
            // which is why "Restore" comes first here and "Remove" comes first in
            // removeUnreferenced.
            current.popUndoGroup(String::format("Restore %s '%s'", label.buf(), name.buf()),
                                 String::format("Remove %s '%s'", label.buf(), name.buf()));
        });
}

} // namespace qx::gui

// The main window's file commands: the unsaved-changes question, saving, model import, opening,
// reloading, recent and new scenes, and dropped files; and handing a scene to the docks.
#include "vantu_gui/windows/renderwindow.h"

#include "vantu_gui/windows/renderwindowsupport.h"

#include "engine/devlog.h"
#include "engine/impl/engine.h"
#include "engine/vantu.h"
#include "foundation/args.h"
#include "foundation/fs.h"
#include "foundation/hwinfo.h"
#include "foundation/logging.h"
#include "foundation/os.h"
#include "foundation/time.h"
#include "vantu_gui/autoui/widgetutil.h"
#include "vantu_gui/console.h"
#include "vantu_gui/controls/filedialogs.h"
#include "vantu_gui/controls/messagebox.h"
#include "vantu_gui/controls/drawingpanel.h"
#include "vantu_gui/controls/renderprogress.h"
#include "vantu_gui/controls/settings.h"
#include "vantu_gui/controls/undotoolbutton.h"
#include "vantu_gui/panels/helpviewer.h"
#include "vantu_gui/panels/materialeditor.h"
#include "vantu_gui/panels/nodeeditor.h"
#include "vantu_gui/panels/nodegraph.h"
#include "vantu_gui/panels/nodelisteditor.h"
#include "vantu_gui/panels/treeeditor.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/node.h"
#include "vantu_gui/import.h"
#include "vantu_gui/panels/renderbuffer.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/nodevector.h"
#include "vantu_gui/windows/defaultscene.h"
#include "vantu_gui/windows/helpcommands.h"
#include "vantu_gui/windows/progressdlg.h"
#include "vantu_gui/scalefactor.h"
#include "vantu_gui/startup.h"
#include "vantu_gui/windows/simplifynodes.h"
#include "vantu_gui/windows/splashscreen.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <QPushButton>
#include <QSettings>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <string>

namespace qx::gui {

using namespace renderwindow;

namespace {

// Scenes read from files larger than this show the busy dialog.
constexpr int64_t BusyDialogBytes = 10000;

} // namespace

// A local of this type lets a command run openScenePath or newFile under other flags. Every return
// then brings the old values back, so a command that leaves early cannot leave the window silent.
class RenderWindow::FlagScope {
public:
    // The initialisers copy the window's flags before the body overwrites them. Inside the body
    // the plain names mean the parameters, so the members are reached through window.
    FlagScope(RenderWindow &window, bool silent, bool skipArchivePrompt)
        : m_window(window), m_silent(window.silent), m_skip(window.skipArchivePrompt)
    {
        window.silent = silent;
        window.skipArchivePrompt = skipArchivePrompt;
    }
    ~FlagScope()
    {
        m_window.silent = m_silent;
        m_window.skipArchivePrompt = m_skip;
    }
    // A copy would restore the flags a second time, at the end of its own life, and could undo a
    // change made in between.
    FlagScope(const FlagScope &) = delete;
    FlagScope &operator=(const FlagScope &) = delete;

private:
    RenderWindow &m_window;
    bool m_silent;
    bool m_skip;
};

// Without an engine or renderer, or with a queue that is not running, there is nothing to stop and
// the action goes ahead. The flag silent plays no part here, so callers that must not ask skip the
// call themselves, as newFile does.
bool RenderWindow::canProceedWith(const QString &action)
{
    if (action == QLatin1String("save"))
        return true;
    vantu_sdk::impl::Engine *impl = m_engine.engine();
    vantu::Vantu *renderer = impl ? impl->vantu() : nullptr;
    if (!renderer || renderer->queueState() != vantu::RenderQueue::Running)
        return true;
    // An interactive render is stopped without a question; the box below is for production
    // renders.
    if (impl->interactiveMode()) {
        stopEngine();
        return true;
    }
    if (!util::questionBox(QStringLiteral("Rendering"),
                           QStringLiteral("Vantu is currently rendering!"),
                           QStringLiteral("Stop Rendering"), QStringLiteral("Cancel"), true, this,
                           true))
        return false;
    // Reached once the user has agreed, so the engine is stopped before the caller touches the
    // scene.
    stopEngine();
    return true;
}

// Discard leaves sceneModified as it is and merely lets the caller go on. Save passes on the
// result of the write, so true after Save means the scene really reached a file.
bool RenderWindow::okToCloseFile()
{
    if (!sceneModified)
        return true;
    util::VantuMessageBox box(this);
    box.setWindowTitle(QStringLiteral("Scene Modified"));
    box.setIcon(QMessageBox::Warning);
    box.setText(QStringLiteral("The Scene contains unsaved changes!"));
    QPushButton *save = box.addButton(QStringLiteral("&Save"), QMessageBox::AcceptRole);
    QPushButton *discard = box.addButton(QStringLiteral("&Discard"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box.addButton(QStringLiteral("&Cancel"), QMessageBox::RejectRole);
    save->setStyleSheet(QString::fromLatin1(util::GreyButtonStyle));
    cancel->setStyleSheet(QString::fromLatin1(util::GreyButtonStyle));
    discard->setStyleSheet(QString::fromLatin1(util::RedButtonStyle));
    // Enter picks Cancel, so a hasty key press neither drops nor writes the scene.
    box.setDefaultButton(cancel);
    box.exec();

    if (box.clickedButton() == discard)
        return true;
    // Whatever ended the box other than Discard or Save counts as Cancel and keeps the scene.
    if (box.clickedButton() != save)
        return false;
    // Going on after a cancelled or failed save would lose the changes the user meant to keep.
    return scenePath.input().isEmpty() ? saveFileAsInternal() : saveFileInternal();
}

void RenderWindow::saveFile()
{
    if (scenePath.input().isEmpty())
        saveFileAsInternal();
    else
        saveFileInternal();
}

void RenderWindow::saveFileAs()
{
    saveFileAsInternal();
}

// Writes to scenePath and clears the modified mark after a successful write, so a failed save
// still leads to the unsaved-changes question later. The path itself stays as it was.
bool RenderWindow::saveFileInternal()
{
    if (!canProceedWith(QStringLiteral("save")))
        return false;
    ProgressDlg busy(QStringLiteral("Saving %1").arg(qs(scenePath.file(true))), this);
    busy.show();
    // The material preview's view is saved with the scene.
    if (m_materialEditor)
        m_materialEditor->storeCameraInPreview();
    const vantu_sdk::Scene current = scene();
    // A file that went away since it was opened has no canonical text; it is written anew.
    const String target =
        scenePath.canonicalText().isEmpty() ? scenePath.normalized() : scenePath.canonicalText();
    // A missing scene takes the same way as a failed write and ends in the error box.
    if (current && current.write(target)) {
        updateWindowTitle(false);
        return true;
    }
    // The busy dialog would otherwise stay up behind the error box, since its destructor runs when
    // the method returns.
    busy.dialog.close();
    util::errorBox(QStringLiteral("Save Error"), QStringLiteral("Failed to save the file."), this);
    return false;
}

// The window's path, the last-opened setting and the modified mark change after the write has
// succeeded. A cancelled dialog, a refused archive question or a failed write leaves all three
// alone.
bool RenderWindow::saveFileAsInternal()
{
    if (!canProceedWith(QStringLiteral("save")))
        return false;
    QString start = QDir::currentPath();
    // The dialog starts at the scene's own path while that exists on disk, and at the process's
    // current directory otherwise, for example for a new scene.
    if (scenePath.exists() && (scenePath.isFile() || scenePath.isDir()))
        start = qs(scenePath.canonicalText());
    const QString chosen = util::getSaveFileName(
        this, tr("Choose File"), start, tr("Vantu Files (*.vsa *.vsx *.vsz)"), nullptr);
    if (chosen.isEmpty())
        return false;

    const String target = cs(chosen);
    // The case is ignored, so "shot.VSZ" is an archive too.
    const bool archive = target.endsWith(String(".vsz"), Comparison::NoCase);
    const vantu_sdk::Scene current = scene();
    if (archive) {
        // Without a scene the list is empty and no question comes up; the write test further down
        // then reports the failure.
        const StringVector missing = current ? current->missingResources(true) : StringVector();
        if (missing.count() > 0) {
            // The list is logged before the question because the box sends the user to the Console
            // for the details.
            logInfo("Missing resources:");
            for (const String &resource : missing)
                logInfo(" - %s", resource.buf());
            if (!util::questionBox(
                    QStringLiteral("Saving as VSZ"),
                    QStringLiteral("Some resources cannot be found (see the Console for details), "
                                   "so the archive may not be renderable on another machine. Do "
                                   "you want to continue?"),
                    QStringLiteral("Continue"), QStringLiteral("&Cancel"), true, this, true))
                return false;
        }
    }

    ProgressDlg busy(
        QStringLiteral("Saving as %1").arg(qs(fs::Path::file(target, false, true))), this);
    busy.show();
    if (m_materialEditor)
        m_materialEditor->storeCameraInPreview();
    if (!current || !current.write(target)) {
        util::errorBox(QStringLiteral("Save Error"), QStringLiteral("Failed to save the file."),
                       this);
        return false;
    }
    // An archive is an exported copy: the window stays on the file it edits.
    if (archive)
        return true;
    // The new path is asked of the scene, not taken from the dialog's text, so window and scene
    // name the same file. The lines below depend on it: Reload will read this file, and the recent
    // list is updated if it is a file.
    scenePath = fs::Path(current->location(true), true);
    setLastOpenedVsx(scenePath.canonicalText());
    updateWindowTitle(false);
    if (scenePath.isFile())
        updateRecentFiles();
    return true;
}

// The folder and the filter are statics, so they last from one import to the next while the
// program runs. The remembered files seed them as long as they are empty.
void RenderWindow::importModel(bool reimport)
{
    static QString s_importDir;
    static QString s_selectedFilter;

    const QStringList remembered = getLastFilePathsImported();
    if (s_importDir.isEmpty() && !remembered.isEmpty())
        s_importDir = qs(fs::Path(cs(remembered.front()), true).dir());
    // On an empty list value(0) gives an empty string, where front() would not be allowed.
    if (s_selectedFilter.isEmpty())
        s_selectedFilter = importFilterFor(remembered.value(0));

    QStringList paths = remembered;
    // A reimport with nothing remembered falls back to the dialog. This also happens when one of
    // three remembered files was deleted, because getLastFilePathsImported then returns an empty
    // list.
    if (!reimport || remembered.isEmpty())
        paths = util::getOpenFileNames(this, QStringLiteral("Choose File"), s_importDir,
                                       importFormatsFilter(), &s_selectedFilter);
    if (paths.isEmpty())
        return;
    // Stored before the import runs, so files that fail can be tried again with a reimport once
    // they are mended.
    setLastPathsImported(paths);

    importPaths(paths, s_importDir);
}

// Works on the engine's current scene and reports failures in one box at the end, however many
// files failed. The caller's folder is copied to a String for importFiles and copied back
// afterwards.
void RenderWindow::importPaths(const QStringList &paths, QString &importFolder)
{
    StringVector files;
    for (const QString &path : paths)
        files.push_back(cs(path));
    ProgressDlg progress(QStringLiteral("Import"), this);
    progress.maximum = 100;
    progress.dialog.setRange(0, 100);
    // Reading a model can take long, or forever on a damaged file: the user can stop it.
    progress.allowCancel(QStringLiteral("Cancel"));
    progress.show();
    String importDir = cs(importFolder);
    const StringVector failed = importFiles(scene(), files, &progress, importDir);
    // Written back before the failure box, so a folder learned during the import is kept even when
    // some files failed.
    importFolder = qs(importDir);
    if (failed.count() > 0)
        util::errorBox(QStringLiteral("Import Failure"),
                       QStringLiteral("One or more files failed to import, see Console for "
                                      "details."),
                       this);
}

// True means that the path was a model and has been dealt with, not that it was imported: Cancel
// gives true as well. Callers must then stop and not read the path as a scene.
bool RenderWindow::offerImportOf(const QString &path)
{
    if (!isImportFormat(path))
        return false;
    const QString name = QFileInfo(path).fileName();
    if (util::questionBox(QStringLiteral("Import model?"),
                          QStringLiteral("'%1' is a model, not a Vantu scene: it cannot be opened, "
                                         "but it can be imported into the open scene "
                                         "(File \u203a Import).\n\nImport it now?")
                              .arg(name),
                          QStringLiteral("&Import"), QStringLiteral("&Cancel"), false, this,
                          false)) {
        // Remembered as importModel does it, so a later reimport finds this file. The folder below
        // is a local, so importModel's own folder does not follow it.
        setLastPathsImported(QStringList{path});
        QString folder = QFileInfo(path).absolutePath();
        importPaths(QStringList{path}, folder);
    }
    return true;
}

// Gives the opening sequence the void signature that runFileCommand takes; the result is dropped.
void RenderWindow::openVsxPath()
{
    openScenePath();
}

// When not silent it asks its questions and lets the user choose the file. When silent it reads
// whatever scenePath holds, so a silent caller must have asked first and set the path. After that
// the panels are emptied, the engine reads the file, and the panels receive the new scene.
bool RenderWindow::openScenePath()
{
    if (!silent) {
        if (!canProceedWith(QStringLiteral("open")) || !okToCloseFile())
            return false;
        QString start = QDir::currentPath();
        if (scenePath.exists() && (scenePath.isFile() || scenePath.isDir()))
            start = qs(fs::Path::canonical(scenePath.dir()));
        const QString chosen = util::getOpenFileName(
            this, tr("Choose File"), start, tr("Vantu Files (*.vsa *.vsx *.vsz)"), nullptr);
        if (chosen.isEmpty()) {
            updateWindowTitle(false);
            return false;
        }
        // Read as a scene, a model would leave an empty document in place of the open one.
        if (offerImportOf(chosen))
            return false;
        // Set after the model check, so declining or accepting an import leaves the window on the
        // file of the open scene.
        scenePath = fs::Path(cs(chosen), true);
    } else if (!scenePath.exists() || !(scenePath.isFile() || scenePath.isDir())) {
        updateWindowTitle(false);
        return false;
    }

    const bool archive = scenePath.extension().toLower() == "vsz";
    // The question depends on a neighbour with the same base name: opening "shot.vsz" asks if
    // "shot.vsx" is a file beside it. With no such file nothing would be overwritten and the
    // opening goes on.
    if (!skipArchivePrompt && archive) {
        const fs::Path sibling(fs::Path::changeExt(scenePath.normalized(), ".vsx"), true);
        if (sibling.isFile() &&
            !util::questionBox(QStringLiteral("Overwrite VSX?"),
                               QStringLiteral("Opening this VSZ will overwrite its corresponding "
                                              "VSX file and embedded resources. Do you want to "
                                              "continue?"),
                               QStringLiteral("&Overwrite"), QStringLiteral("&Cancel"), true,
                               this, true)) {
            updateWindowTitle(false);
            return false;
        }
    }

    // The last component, also when it names a folder.
    const String name = fs::Path::file(scenePath.normalized(), false, true);
    const QString fileName = qs(name);
    logCustom("%s", "");
    qx::logBanner("OPEN: %s", name.buf());
    logCustom("%s", "");
    logInfo("Open: %s", scenePath.canonicalText().buf());
    QCoreApplication::processEvents();
    // The clock starts after the dialogs, so the time logged below leaves out how long the user
    // took to answer.
    const sys::Time started = sys::Time::now();

    ProgressDlg busy(QStringLiteral("Opening '%1'").arg(fileName), this);
    // A file of exactly 10000 bytes opens without the dialog, one of 10001 bytes shows it. An
    // archive shows it at any size.
    if (scenePath.size() > BusyDialogBytes || archive) {
        busy.show();
        // Lets the dialog draw itself before the read blocks the thread. User input is held back,
        // so a click cannot start another command halfway through the opening.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    // The panels let go of the old scene before the engine replaces it. If the read fails, they
    // simply keep the empty scene given here.
    clearScene();

    const String file = scenePath.canonicalText();
    vantu_sdk::impl::Engine *impl = m_engine.engine();
    // The definitions are loaded before the file, and if that fails the file is not read. Without
    // an engine the result is false, which leads to the failure branch below.
    const bool read = impl && impl->openScene([&file](vantu_sdk::Scene &fresh) {
        return fresh.loadDefs(String()) && fresh->read(file);
    });

    if (read) {
        const vantu_sdk::Scene current = scene();
        // From here on the path is the one the scene reports for itself; Save, Reload and the
        // recent list go by it.
        scenePath = current ? fs::Path(current->location(true), true) : fs::Path();
        logInfo("File successfully opened in %s [%llu].", started.elapsedToString().buf(),
                static_cast<unsigned long long>(current.hash(StringVector())));
        setLastOpenedVsx(scenePath.canonicalText());
        updateWindowTitle(false);
        QCoreApplication::processEvents();
        loadScene();
        if (scenePath.isFile())
            updateRecentFiles();
        // Undo is enabled last, because loadScene may create nodes such as a missing world
        // transform, and these should not become steps the user can undo.
        if (current)
            current->enableUndo();
        return true;
    }

    logInfo("Failed to read %s.", scenePath.input().buf());
    busy.dialog.close();
    // The engine now holds an empty scene: a Save must not write it over the file that failed.
    scenePath = fs::Path();
    // The title stops naming the old file before the box waits for the user.
    updateWindowTitle(false);
    // The message uses fileName, taken earlier, because scenePath has been emptied by now.
    QMessageBox failed(QMessageBox::Critical, QString(),
                       QStringLiteral("Failed to read '%1' (see Console for details).")
                           .arg(fileName),
                       QMessageBox::Ok, this);
    failed.exec();
    return false;
}

// The questions come before scenePath changes: okToCloseFile may save to scenePath, and with the
// new path already set it would write the old scene over the recent file. The opening then runs
// silent, which makes it use the path instead of a dialog, but it still asks about overwriting
// beside an archive.
void RenderWindow::openRecentFile(const QString &path)
{
    if (!canProceedWith(QStringLiteral("open")) || !okToCloseFile())
        return;
    const FlagScope flags(*this, true, false);
    const fs::Path recent(cs(path), true);
    if (recent.isFile()) {
        scenePath = recent;
        openScenePath();
        return;
    }
    util::messageBox(QStringLiteral("File not found"), QStringLiteral("%1 was not found.").arg(path),
                     QMessageBox::Information, this);
    // A missing file leaves the window's path alone and drops out of the recent list after the
    // user has been told.
    removeRecentFile(path);
}

// The last opened file goes before the current path. After New, which empties scenePath but leaves
// that setting, Reload therefore brings back the file opened before.
void RenderWindow::reloadVsxPath()
{
    if (!canProceedWith(QStringLiteral("reload")) || !okToCloseFile())
        return;
    const FlagScope flags(*this, true, false);
    const fs::Path last(lastOpenedVsx(), true);
    if (last.isFile())
        scenePath = last;
    // This block chooses a message for the log. The call below makes its own check and turns down
    // a path that does not exist.
    if (!scenePath.isFile()) {
        if (scenePath.input().isEmpty())
            logWarning("Cannot reload, there is no previously-opened file.");
        else
            logWarning("Cannot reload non-existent file: %s", scenePath.normalized().buf());
    }
    openScenePath();
}

// At start-up the window is silent and the questions are skipped. Otherwise they come before the
// flags change, since the silence set below would hide whether to ask.
void RenderWindow::newFile()
{
    if (!silent && (!canProceedWith(QStringLiteral("new")) || !okToCloseFile()))
        return;
    // While silent, edits do not mark the scene modified, so filling in the default scene leaves
    // no unsaved changes behind.
    const FlagScope flags(*this, true, true);
    QCoreApplication::processEvents();
    clearScene();
    m_engine.loadScene(vantu_sdk::Scene());
    scenePath = fs::Path();
    logCustom("%s", "");
    qx::logBanner("OPEN: new file");
    logCustom("%s", "");
    logInfo("New file.");

    const vantu_sdk::Scene current = scene();
    if (current.loadDefs(String()))
        loadScene();
    else
        logInfo("Failed to create new file.");
    {
        // The inner block ends both scopes before the events run and the title is set. They go in
        // reverse order, the undo scope first and the event scope around it last.
        const vantu_sdk::Scene::EventScope events(current);
        const vantu_sdk::Scene::UndoScope undo(current, String(), String());
        current.parse(defaultSceneText());
    }
    QCoreApplication::processEvents();
    updateWindowTitle(false);
    // As in openScenePath, undo starts after the scene is filled, so the user cannot undo the
    // default content away.
    if (current)
        current->enableUndo();
}

// Changes what the window shows and leaves the engine's scene alone; openScenePath and newFile
// replace that afterwards.
void RenderWindow::clearScene()
{
    // Events still queued for the old scene are handled while the panels have it.
    QCoreApplication::processEvents();
    const vantu_sdk::Scene empty;
    updateUndoButtons();
    setPanelsScene(empty);
    m_renderBuffer->clear();
    updateRenderButtons(Idle);
    // The fourth label holds the scene's last warning or error, which would be wrong for the next
    // scene.
    m_statusLabels[3]->hide();
}

// The panels get the scene first and the selections second, because the selected names belong to
// that scene. With no scene every name is empty, so nothing is selected.
void RenderWindow::loadScene()
{
    const vantu_sdk::Scene current = scene();
    // Holds back repainting until every panel has its scene and selection. A return added before
    // the matching call below would leave the window frozen on screen.
    setUpdatesEnabled(false);
    updateUndoButtons();
    setPanelsScene(current);
    // The world transform is made here when missing, so the panels have a root.
    const String world = current ? nameOf(current->world(true)) : String();
    const String material = current ? nameOf(current->defaultMaterial()) : String();
    const String camera = current ? nameOf(current->camera()) : String();
    const String source("renderwindow");
    m_nodeList->selectNode(world, source);
    m_materialList->selectNode(material, source);
    m_textureList->selectNode(String(), source);
    m_cameraList->selectNode(camera, source);
    m_nodeEditor->selectNode(world, source);
    m_materialEditor->selectNode(material, source);
    selectThroughGate(m_settingsEditor, current ? nameOf(current->settings(true)) : String());
    selectThroughGate(m_cameraEditor, camera);
    setUpdatesEnabled(true);
}

// The flag is raised for this one call and lowered at once, so selections from other panels do not
// move the editor. The editor must exist.
void RenderWindow::selectThroughGate(NodeEditor *editor, const String &name)
{
    editor->_acceptSelection = true;
    editor->selectNode(name, String("renderwindow"));
    editor->_acceptSelection = false;
}

// clearScene passes an empty scene here and loadScene the engine's current one. The node graph and
// drawing panel exist in developer mode only and are tested; the other panels must have been
// created before.
void RenderWindow::setPanelsScene(const vantu_sdk::Scene &scene)
{
    for (NodeListEditor *list : {m_nodeList, m_materialList, m_textureList, m_cameraList})
        list->setScene(scene);
    for (NodeEditor *editor : {m_nodeEditor, m_settingsEditor, m_cameraEditor})
        editor->setScene(scene);
    m_materialEditor->setScene(scene);
    m_treeEditor->setScene(scene);
    // Pages of the previous scene's definitions would outlive them.
    m_helpViewer->clearCache();
    if (m_nodeGraph)
        m_nodeGraph->setScene(scene);
    if (m_drawingPanel)
        m_drawingPanel->setScene(scene);
}

// Read from the settings at each call, and empty when nothing was stored. A new file does not
// change it, nor does saving an archive copy.
String RenderWindow::lastOpenedVsx() const
{
    QString text;
    util::renderWindowSettings([&text](QSettings &settings) {
        text = settings.value(QStringLiteral("lastOpenedVsx")).toString();
    });
    return cs(text);
}

void RenderWindow::setLastOpenedVsx(const String &path)
{
    util::renderWindowSettings([&path](QSettings &settings) {
        settings.setValue(QStringLiteral("lastOpenedVsx"), qs(path));
    });
}

QStringList getLastFilePathsImported()
{
    bool stored = false;
    QStringList paths;
    util::renderWindowSettings([&](QSettings &settings) {
        stored = settings.contains(s_lastImportPathsKey);
        paths = settings.value(s_lastImportPathsKey).toStringList();
    });
    if (!stored)
        return {};
    // One missing file empties the whole list, so a reimport does not silently bring in part of a
    // set.
    for (const QString &path : paths)
        if (!fs::Path(cs(path), true).isFile())
            return {};
    return paths;
}

// Built from the checked paths, so both lists have the same order and are empty together.
QStringList getLastFileNamesImported()
{
    QStringList names;
    for (const QString &path : getLastFilePathsImported())
        names << qs(fs::Path::file(cs(path), false, true));
    return names;
}

QStringList getLocalPaths(const QMimeData *mimeData)
{
    QStringList paths;
    if (!mimeData || !mimeData->hasUrls())
        return paths;
    for (const QUrl &url : mimeData->urls()) {
        // Web addresses and other remote URLs are passed over. Beyond that the ending alone
        // decides; whether the file exists is tested in dropEvent.
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (path.endsWith(QLatin1String(".vsa"), Qt::CaseInsensitive) ||
            path.endsWith(QLatin1String(".vsx"), Qt::CaseInsensitive) ||
            path.endsWith(QLatin1String(".vsz"), Qt::CaseInsensitive))
            paths.append(path);
    }
    return paths;
}

void RenderWindow::dragEnterEvent(QDragEnterEvent *event)
{
    // The count covers scene files, not everything dragged: one scene with two pictures is
    // accepted, two scenes are not.
    if (getLocalPaths(event->mimeData()).size() == 1)
        event->acceptProposedAction();
}

void RenderWindow::dropEvent(QDropEvent *event)
{
    const QStringList paths = getLocalPaths(event->mimeData());
    if (paths.size() != 1)
        return;
    const fs::Path dropped(cs(paths.front()), true);
    // A folder can carry a scene's ending, for example "old.vsx", and pass the name test; it is
    // turned away here.
    if (!dropped.exists() || dropped.isDir())
        return;
    if (offerImportOf(paths.front()))
        return;
    // A drop replaces the scene like Open does, so it asks the same questions first.
    if (!canProceedWith(QStringLiteral("open")) || !okToCloseFile())
        return;
    const FlagScope flags(*this, true, false);
    // Set after the questions, since a Save chosen there still has to go to the old scene's path.
    scenePath = dropped;
    openScenePath();
}

// Save follows the current path and Reload the last opened file, so the two can differ: after New,
// Save is disabled while Reload stays available as long as the earlier file exists.
void RenderWindow::updateFileActions()
{
    saveAction->setEnabled(scenePath.isFile());
    saveToolAction->setEnabled(scenePath.isFile());

    const String remembered = lastOpenedVsx();
    const fs::Path last(remembered, true);
    QString tip;
    // Three cases: the file is there, it was remembered but is gone, or nothing was remembered. A
    // file that is gone has no canonical text, so its tip shows the normalized path.
    if (last.isFile())
        tip = QStringLiteral("Reload %1").arg(qs(last.canonicalText()));
    else if (!remembered.isEmpty())
        tip = QStringLiteral("Cannot reload non-existent file: %1").arg(qs(last.normalized()));
    else
        tip = QStringLiteral("Cannot reload, there is no previously-opened file.");
    for (QAction *action : {reloadAction, reloadToolAction}) {
        action->setEnabled(last.isFile());
        action->setStatusTip(tip);
    }
}

} // namespace qx::gui

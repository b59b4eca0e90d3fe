#pragma once

#include "engine/engine.h"
#include "foundation/path.h"
#include "foundation/string.h"
#include "vantu_gui/appctx.h"
#include "vantu_gui/engineobserver.h"
#include "vantu_gui/sceneobserver.h"
#include "vantu_gui/windows/undosavepoint.h"
#include "vantu_sdk/scene.h"

#include <QIcon>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QList>
#include <QStringList>

#include <mutex>

class QAction;
class QCloseEvent;
class QDockWidget;
class QDragEnterEvent;
class QDropEvent;
class QHideEvent;
class QLabel;
class QMenu;
class QMimeData;
class QShowEvent;
class QToolBar;
class QToolButton;

namespace qx {
class Args;
}

namespace qx::gui {

class Console;
class DrawingPanel;
class HelpViewer;
class MaterialEditor;
class NodeEditor;
class NodeGraph;
class NodeListEditor;
class TreeEditor;
class UndoToolButton;

class RenderBuffer;

// The application's main window: owns the engine (interactive, with the display transform) and
// its observer bridges, shows the render view above the log console with the panels docked
// around them, starts and stops production renders and IPR, and runs the start-up step once it
// is first shown. Exactly one per run; the panels reach it as their AppCtx.
class RenderWindow : public QMainWindow, public AppCtx {
    Q_OBJECT

public:
    // args must outlive the window.
    explicit RenderWindow(const Args &args);
    ~RenderWindow() override;

    // A new handle to the window's engine.
    vantu_sdk::Engine engine() override;
    // The engine's current scene; empty when it holds none.
    vantu_sdk::Scene scene() override;

    QMainWindow *mainWindow() override { return this; }
    void requestExitFullscreen() override { exitFullScreen(); }
    void undo(unsigned long long steps) override;
    void redo(unsigned long long steps) override;
    StringVector undoItems() override;
    StringVector redoItems() override;
    void performRenderAction() override { onRenderAction(); }
    void performIprAction() override { onIprAction(); }
    void setRgbStatus(math::RgbaT<double>) override {}
    void setResStatus(math::VecT<2, double>) override {}
    void setZoomStatus(double) override {}
    bool canPickRegion() const override;
    bool pickRegion(int &x, int &y, int &width, int &height) override;
    void selectNode(String name) override;

    RenderBuffer *renderBuffer() const { return m_renderBuffer; }
    QAction *renderAction() const { return m_renderAction; }
    QAction *iprAction() const { return m_iprAction; }
    QToolBar *renderToolBar() const { return m_renderToolBar; }
    // Sets both pairs of Render and IPR buttons (the window's actions and the render view's)
    // for the state.
    void updateRenderButtons(AppCtx::RenderState state);

    // Gives an editor that follows only the window (Camera, Settings) one selection.
    static void selectThroughGate(NodeEditor *editor, const String &name);
    // Undo, redo and Clear Undo follow what the scene can undo and redo.
    void updateUndoButtons();

    // Window arrangement: in the GUI settings, in layout files, all panels hidden, full screen.
    void readDockState();
    void writeDockState();
    void loadLayout();
    void saveLayout();
    void toggleFullScreen();
    bool docksAreHidden() const { return docksHidden; }

    // The recent scene files, most recent first.
    QStringList recentFiles() const;

    // Takes the bridges off the engine and its scene, stops the render (waiting) and lets the
    // engine go; runs once, later calls do nothing.
    void shutDown();

    // The directory of the GUI settings: "config" in the user directory, empty when it could
    // not be made.
    const String &configDirectory() const { return configDir; }
    const fs::Path &sceneFilePath() const { return scenePath; }
    bool isSceneModified() const { return sceneModified; }
    Console *console() const { return m_console; }

    // Marks the scene modified (never while silent) or saved, and shows it in the title.
    void updateWindowTitle(bool modified);
    // A console warning or error, shown in the status bar for five seconds.
    void onSceneWarning(const QString &message);
    void onSceneError(const QString &message);

public Q_SLOTS:
    void actionTriggered(QAction *action);
    // The render view's keys: C centres, D toggles the panels, F and Escape full screen.
    void keyPressed(int key, bool altDown, bool shiftDown, bool ctrlDown, bool &accepted);
    // True when the action may go ahead: nothing renders, the interactive render was stopped,
    // or the user chose to stop the production render. A save never stops a render.
    bool canProceedWith(const QString &action);
    // True when the scene may be dropped: no unsaved changes, discarded, or saved. A save
    // that was cancelled or failed keeps the scene.
    bool okToCloseFile();
    // Starts over from the built-in default scene.
    void newFile();
    void openRecentFile(const QString &path);
    // Opens the file chosen in a file dialog, or the scene path when silent.
    void openVsxPath();
    // Opens the last opened file again (or the current scene path).
    void reloadVsxPath();
    // Save: to the scene path, or Save As when the scene has none.
    void saveFile();
    void saveFileAs();
    // Writes the scene to the scene path; true when it was written.
    bool saveFileInternal();
    // Asks for a file and writes the scene there; true when it was written. An archive (.vsz)
    // is an exported copy: the window goes on editing its file.
    bool saveFileAsInternal();
    // Imports model files into the scene as one undo step: the remembered files with
    // reimport, else those chosen in a file dialog.
    void importModel(bool reimport);
    // A model file given where a scene was expected (Open, a drop): the user is told and may
    // import it into the open scene, which stays. False for any other file.
    bool offerImportOf(const QString &path);
    // Imports the files into the scene with a cancellable progress box; importFolder is where
    // the import looks for the files a model names, and learns where it found them.
    void importPaths(const QStringList &paths, QString &importFolder);
    // Asks before stopping a production render; closes after the shut-down, or stays open.
    void closeEvent(QCloseEvent *event) override;
    // The About picture: a new splash screen each time, kept hidden as the window's child once
    // it closes.
    void showSplashScreen();
    // Help: the GUI's and the core's documentation (addresses from the GUI settings), and the
    // node-definition reference of the current scene.
    void showGuiHelp();
    void showCoreHelp();
    void showNodeDefHelp();
    // Edit > Simplify world: merges and unlinks redundant transforms as one undo step.
    void simplifyWorld();
    void editMenuOpening();
    void createMenuOpening();
    // A selection made in a panel, handed on to the editors, the help page and the docks.
    void onNodesSelected(StringVector nodeNames, String ctx);
    void toggleDocks();
    void enterFullScreen();
    void exitFullScreen();
    // Starts a production render, stops or aborts (Control held) the running one, or leaves
    // IPR for a production render, after the overwrite or discard question.
    void onRenderAction();
    // Starts, pauses or resumes IPR, or leaves production mode for it.
    void onIprAction();

protected:
    void showEvent(QShowEvent *event) override;
    // Hiding changes nothing: the window keeps its state for the next show.
    void hideEvent(QHideEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // Saves silent and skipArchivePrompt and puts them back on every way out.
    class FlagScope;

    // The opening sequence on the current scene path; true when the scene was read.
    bool openScenePath();
    // Every panel gets an empty scene while a new one is read.
    void clearScene();
    // Every panel gets the engine's scene and the window selects its main nodes.
    void loadScene();
    // The one place where panels receive the scene they show.
    void setPanelsScene(const vantu_sdk::Scene &scene);
    void connectSceneHandlers();
    void setUpRenderControl();
    void connectEngineHandlers();
    // The look of a render starting or stopping: both pairs of buttons disabled, drawn at once.
    void showRenderTransition();
    void logPassStarted(const QString &pass);
    void onSceneEdited();
    void onInputChanged(const vantu_sdk::Input &input);
    void stopEngine();
    String lastOpenedVsx() const;
    void setLastOpenedVsx(const String &path);
    // The docks that Toggle All Panels hides, the Console dock included.
    QList<QDockWidget *> allDocks() const;
    // The frames that hold a floated group of tabbed docks: windows of their own, children
    // of this window, that are not docks.
    QList<QWidget *> floatingDockFrames() const;
    // A frame whose docks are all hidden is hidden too: restored, it would show as an empty
    // floating window.
    void hideEmptyDockFrames();
    // Gives each frame an object name, which saving the arrangement needs.
    void nameDockFrames();
    // Hides every floating dock and frame, so that the program ends with this window.
    void hideFloatingWindows();
    void updateRecentFiles();
    void removeRecentFile(const QString &path);

    void setUpConfigDirectory();
    void setUpConsole();
    void setUpStatusBar();
    void createPanels();
    void setUpMenuBar();
    void prepareFileMenu();
    void setUpToolBars();
    void setUpToolbarsMenu();
    // Save and Reload (menu and tool bar) enabled, with their tips, as the files allow.
    void updateFileActions();
    void setUpDocks();
    void arrangeDefaultLayout();
    void connectPanels();
    void clearUndo();
    void removeUnreferenced();
    // Runs a file command with skipArchivePrompt set as given, restoring it afterwards.
    void runFileCommand(bool skipPrompt, void (RenderWindow::*command)());
    // Runs once, shortly after the first show: the buffered start-up log goes to the console,
    // the start-up banner follows, and from then on file commands may ask their questions.
    void startUp();
    void logBanner();
    // True when the user lets a running production render end (aborted or stopped) before the
    // window closes.
    bool stopProductionRenderForClose();

    const Args *args;
    String configDir;
    fs::Path scenePath;
    // Set from construction to the end of the start-up step: file commands ask nothing.
    bool silent = true;
    bool skipArchivePrompt = true;
    bool sceneModified = false;
    // The undo step of the last save, and whether the window's own undo or redo is replaying.
    UndoSavePoint savePoint;
    bool replayingUndo = false;
    bool firstShowPending = true;
    bool shutDownDone = false;
    // An edit inside an event group: the undo buttons and the title follow at its end.
    bool editMarkPending = false;
    std::mutex shutDownMutex;
    vantu_sdk::Engine m_engine;
    EngineObserver engineObserver;
    SceneObserver sceneObserver;

    QMainWindow *m_centralWindow = nullptr;

    QMenu *fileMenu = nullptr;
    QMenu *editMenu = nullptr;
    QMenu *createMenu = nullptr;
    QMenu *layoutMenu = nullptr;
    QMenu *toolbarsMenu = nullptr;
    QMenu *helpMenu = nullptr;
    QToolBar *fileToolBar = nullptr;
    QToolBar *layoutToolBar = nullptr;
    QAction *undoAction = nullptr;
    QAction *redoAction = nullptr;
    QAction *clearUndoAction = nullptr;
    QAction *simplifyAction = nullptr;
    QAction *removeUnreferencedAction = nullptr;
    QAction *newAction = nullptr;
    QAction *openAction = nullptr;
    QAction *reloadAction = nullptr;
    QAction *importAction = nullptr;
    QAction *reimportAction = nullptr;
    QAction *saveAction = nullptr;
    QAction *saveAsAction = nullptr;
    QAction *quitAction = nullptr;
    QAction *newToolAction = nullptr;
    QAction *openToolAction = nullptr;
    QAction *reloadToolAction = nullptr;
    QAction *saveToolAction = nullptr;
    QAction *saveAsToolAction = nullptr;
    QAction *loadLayoutAction = nullptr;
    QAction *saveLayoutAction = nullptr;
    QAction *toggleDocksAction = nullptr;
    QAction *toggleFullScreenAction = nullptr;
    QAction *guiDocsAction = nullptr;
    QAction *coreDocsAction = nullptr;
    QAction *nodeDefsAction = nullptr;
    QAction *aboutAction = nullptr;
    UndoToolButton *undoButton = nullptr;
    UndoToolButton *redoButton = nullptr;

    NodeListEditor *m_nodeList = nullptr;
    NodeListEditor *m_materialList = nullptr;
    NodeListEditor *m_textureList = nullptr;
    NodeListEditor *m_cameraList = nullptr;
    NodeEditor *m_nodeEditor = nullptr;
    NodeEditor *m_cameraEditor = nullptr;
    MaterialEditor *m_materialEditor = nullptr;
    NodeEditor *m_settingsEditor = nullptr;
    TreeEditor *m_treeEditor = nullptr;
    HelpViewer *m_helpViewer = nullptr;
    // Developer mode only.
    NodeGraph *m_nodeGraph = nullptr;
    DrawingPanel *m_drawingPanel = nullptr;

    // The docks in the order of their members; the Console dock lives in the central window.
    QDockWidget *m_nodeListDock = nullptr;
    QDockWidget *m_materialListDock = nullptr;
    QDockWidget *m_textureListDock = nullptr;
    QDockWidget *m_cameraListDock = nullptr;
    QDockWidget *m_nodeEditorDock = nullptr;
    QDockWidget *m_cameraEditorDock = nullptr;
    QDockWidget *m_materialEditorDock = nullptr;
    QDockWidget *m_settingsEditorDock = nullptr;
    QDockWidget *m_worldTreeDock = nullptr;
    QDockWidget *m_nodeGraphDock = nullptr;
    QDockWidget *m_helpViewerDock = nullptr;
    QDockWidget *m_drawingPanelDock = nullptr;

    const char *geometryKey = "renderwindow.geo";
    const char *stateKey = "renderwindow.state";
    QPoint savedPos{0, 0};
    QSize savedSize{-1, -1};
    bool wasMaximized = false;
    bool docksHidden = false;
    // The docks and tool bars that Toggle All Panels hid, to be shown again.
    QList<QPointer<QWidget>> panelsBeforeHiding;
    bool docksHiddenBeforeFullScreen = false;
    unsigned long long recentFilesLimit = 30;
    QDockWidget *m_consoleDock = nullptr;
    Console *m_console = nullptr;
    // Three permanent labels (colour, resolution, zoom) and the scene-message label.
    QLabel *m_statusLabels[4] = {};
    RenderBuffer *m_renderBuffer = nullptr;
    QToolBar *m_renderToolBar = nullptr;
    QAction *m_renderAction = nullptr;
    QAction *m_iprAction = nullptr;
    QToolButton *m_renderButton = nullptr;
    QToolButton *m_iprButton = nullptr;
    QIcon m_renderStartIcon;
    QIcon m_renderStopIcon;
    QIcon m_iprStartIcon;
    QIcon m_iprStopIcon;
    // Set while a render or IPR action drives the engine: the engine's waits handle queued
    // events, and an action among them must not start or stop the engine inside that call.
    bool m_renderControlBusy = false;
};

// The model files imported last, or none unless every one of them still exists.
QStringList getLastFilePathsImported();
// The file names (with extension) of those files.
QStringList getLastFileNamesImported();

// The local scene files (.vsa, .vsx, .vsz, any case) among the URLs of a drag, in order.
QStringList getLocalPaths(const QMimeData *mimeData);

} // namespace qx::gui

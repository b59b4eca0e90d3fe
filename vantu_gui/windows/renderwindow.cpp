/*
 * Builds the main window around one engine and keeps panels, title and undo buttons in step with
 * the scene that engine edits. The constructor makes docks, panels, bars and connections; the
 * first show starts a timer for startUp(), which opens the scene asked for or makes a new one.
 * Selections from lists, tree and render view meet in onNodesSelected(), and scene changes in
 * onSceneEdited(), which leads to updateWindowTitle() and the save point. closeEvent() and the
 * destructor both end in shutDown(), which detaches the observers before the engine stops.
 */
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
#include <QGuiApplication>
#include <QMimeData>
#include <QLabel>
#include <QMenu>
#include <QScopedValueRollback>
#include <QSettings>
#include <QShowEvent>
#include <QFontMetrics>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <string>

namespace qx::gui {

using namespace renderwindow;

// Keeps only a pointer to the arguments, so they must outlive the window: startUp() and
// logBanner() still read them after construction.
RenderWindow::RenderWindow(const Args &arguments) : QMainWindow(nullptr), args(&arguments)
{
    for (QLabel *&label : m_statusLabels)
        label = new QLabel(this);
    // Docks and titles are paired by index and the loop runs over the docks, so a dock added here
    // needs its title at the same place below.
    QDockWidget **docks[] = {&m_nodeListDock,       &m_materialListDock, &m_textureListDock,
                             &m_cameraListDock,     &m_nodeEditorDock,   &m_cameraEditorDock,
                             &m_materialEditorDock, &m_settingsEditorDock, &m_worldTreeDock,
                             &m_nodeGraphDock,      &m_helpViewerDock,   &m_drawingPanelDock};
    const char *titles[] = {"Nodes",    "Materials", "Textures",  "Cameras", "Editor", "Camera",
                            "Material", "Settings",  "Hierarchy", "Graph",   "Help",
                            "Drawing Panel"};
    for (size_t i = 0; i < std::size(docks); ++i)
        *docks[i] = new QDockWidget(tr(titles[i]), this);

    if (vantu_sdk::impl::Engine *impl = m_engine.engine()) {
        impl->enableInteractiveMode();
        impl->enableDisplayTransform();
    }
    // QSettings::setPath() affects only settings objects made afterwards, so this comes before the
    // panels, menus and bars are built.
    setUpConfigDirectory();

    setUnifiedTitleAndToolBarOnMac(true);
    setAcceptDrops(true);

    createPanels();
    setUpMenuBar();
    setUpToolBars();

    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks |
                   QMainWindow::AllowTabbedDocks | QMainWindow::GroupedDragging);
    setDockNestingEnabled(true);
    // The corners go to the side areas, so docks on the left and right take the full height and
    // those at top and bottom fit between them.
    setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);

    // This adds its toggle to layoutMenu and layoutToolBar, so it has to stay after the menu and
    // tool bars are made.
    setUpConsole();
    setUpRenderControl();
    setUpToolbarsMenu();
    setUpDocks();

    setAttribute(Qt::WA_NoChildEventsFromChildren);
    setAttribute(Qt::WA_NoChildEventsForParent);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    // Docks move without animation while the layout is built; startUp() turns it on again.
    setAnimated(false);
    setWindowState(Qt::WindowMaximized);
    arrangeDefaultLayout();

    setUpStatusBar();

    // The path is only remembered here; startUp() opens it once the window has been shown.
    if (!args->input.isEmpty())
        scenePath = fs::Path(args->input, true);

    // Connections come last because the handlers use the panels, buttons and labels made above.
    // The engine is subscribed after them, so its first event finds a complete window.
    connectPanels();
    connectSceneHandlers();
    connectEngineHandlers();
    m_engine.subscribe(&engineObserver);
}

// The four lists are one class with different titles and node types. The graph and drawing panel
// are made in developer mode only, so code that uses them has to check the pointer, as
// onNodesSelected() does.
void RenderWindow::createPanels()
{
    m_nodeList =
        new NodeListEditor(this, QStringLiteral("Nodes"), autoui::stringList({"node"}), this);
    m_materialList = new NodeListEditor(this, QStringLiteral("Materials"),
                                        autoui::stringList({"material"}), this);
    m_textureList =
        new NodeListEditor(this, QStringLiteral("Textures"), autoui::stringList({"texture"}), this);
    m_cameraList =
        new NodeListEditor(this, QStringLiteral("Cameras"),
                           autoui::stringList({"camera", "lens", "sensor", "lensfilter"}), this);
    m_nodeEditor = new NodeEditor(this, this);
    m_cameraEditor = new NodeEditor(this, this);
    m_materialEditor = new MaterialEditor(this, this);
    m_settingsEditor = new NodeEditor(this, this);
    m_treeEditor = new TreeEditor(this, this);
    m_helpViewer = new HelpViewer(this);
    if (util::devMode()) {
        // Owned by its dock once docked; the dock takes it only in developer mode.
        m_nodeGraph = new NodeGraph(this, nullptr);
        m_drawingPanel = new DrawingPanel(m_engine, this);
    }
}

void RenderWindow::setUpToolBars()
{
    fileToolBar = addToolBar(tr("File"));
    layoutToolBar = addToolBar(tr("&Layout"));
    // QMainWindow finds tool bars by object name when it saves and restores its state. The names
    // must stay unique and untranslated, or a saved layout no longer matches.
    fileToolBar->setObjectName(QStringLiteral("FileToolBar"));
    layoutToolBar->setObjectName(QStringLiteral("LayoutToolBar"));

    newToolAction = fileToolBar->addAction(tr("New"));
    openToolAction = fileToolBar->addAction(tr("Open"));
    reloadToolAction = fileToolBar->addAction(tr("Reload"));
    fileToolBar->addSeparator();
    saveToolAction = fileToolBar->addAction(tr("Save"));
    saveAsToolAction = fileToolBar->addAction(tr("Save As"));
    fileToolBar->addSeparator();
    undoButton = new UndoToolButton(this, UndoToolButton::Undo, fileToolBar);
    redoButton = new UndoToolButton(this, UndoToolButton::Redo, fileToolBar);
    fileToolBar->addWidget(undoButton);
    fileToolBar->addWidget(redoButton);
    // Commands that replace the scene go through runFileCommand(); the two save commands below are
    // called directly.
    connect(newToolAction, &QAction::triggered, this,
            [this] { runFileCommand(true, &RenderWindow::newFile); });
    connect(openToolAction, &QAction::triggered, this,
            [this] { runFileCommand(false, &RenderWindow::openVsxPath); });
    connect(reloadToolAction, &QAction::triggered, this,
            [this] { runFileCommand(false, &RenderWindow::reloadVsxPath); });
    connect(saveToolAction, &QAction::triggered, this, [this] { saveFile(); });
    connect(saveAsToolAction, &QAction::triggered, this, [this] { saveFileAs(); });

}

void RenderWindow::setUpToolbarsMenu()
{
    // The list is captured by value in the two handlers below, which run long after this function
    // has returned. All three bars must exist by now.
    const QList<QToolBar *> toolBars{fileToolBar, layoutToolBar, m_renderToolBar};
    for (QToolBar *bar : toolBars)
        toolbarsMenu->addAction(bar->toggleViewAction());
    toolbarsMenu->addSeparator();
    QAction *hideAll = toolbarsMenu->addAction(tr("&Hide All"));
    QAction *showAll = toolbarsMenu->addAction(tr("&Show All"));
    hideAll->setShortcut(QKeySequence());
    showAll->setShortcut(QKeySequence());
    connect(hideAll, &QAction::triggered, hideAll, [toolBars] {
        for (QToolBar *bar : toolBars)
            bar->hide();
    });
    connect(showAll, &QAction::triggered, showAll, [toolBars] {
        for (QToolBar *bar : toolBars)
            bar->show();
    });
}

// Every source of a selection ends in the same slot, which passes it on to the editors; a new
// panel that selects nodes should be connected here too.
void RenderWindow::connectPanels()
{
    for (NodeListEditor *list : {m_nodeList, m_materialList, m_textureList, m_cameraList})
        connect(list, &NodeListEditor::nodesSelected, this, &RenderWindow::onNodesSelected);
    connect(m_treeEditor, &TreeEditor::nodesSelected, this, &RenderWindow::onNodesSelected);
    connect(m_renderBuffer, &RenderBuffer::nodesSelected, this, &RenderWindow::onNodesSelected);
    connect(m_renderBuffer, &RenderBuffer::keyPressed, this, &RenderWindow::keyPressed);
}

// Covers a window destroyed without being closed; after closeEvent() has run shutDown(), this
// second call returns at once.
RenderWindow::~RenderWindow()
{
    shutDown();
}

vantu_sdk::Engine RenderWindow::engine()
{
    return m_engine;
}

// The scene is asked for each time and not stored, since loading a file replaces it. Without an
// engine the handle is empty, so callers keep the result in a local and test it before use.
vantu_sdk::Scene RenderWindow::scene()
{
    vantu_sdk::impl::Engine *impl = m_engine.engine();
    return impl ? impl->editedScene() : vantu_sdk::Scene();
}

void RenderWindow::undo(unsigned long long steps)
{
    const vantu_sdk::Scene current = scene();
    if (current) {
        // While this flag is set, updateWindowTitle() does not report the replayed changes to
        // savePoint as new edits. The rollback resets it even if undo() throws.
        const QScopedValueRollback<bool> replaying(replayingUndo, true);
        current->undo(steps);
    }
    updateUndoButtons();
    // Going back to the saved state removes the star: save, edit once, undo once, and the title
    // shows the scene as unmodified again.
    if (sceneModified && savePoint.reached(current))
        updateWindowTitle(false);
}

void RenderWindow::redo(unsigned long long steps)
{
    const vantu_sdk::Scene current = scene();
    if (current) {
        // As in undo(), the changes made by the replay must not count as fresh edits.
        const QScopedValueRollback<bool> replaying(replayingUndo, true);
        current->redo(steps);
    }
    updateUndoButtons();
    // The saved state can also be reached forwards: undo past it, then redo up to it.
    if (sceneModified && savePoint.reached(current))
        updateWindowTitle(false);
}

StringVector RenderWindow::undoItems()
{
    const vantu_sdk::Scene current = scene();
    return current ? current->undoList() : StringVector();
}

StringVector RenderWindow::redoItems()
{
    const vantu_sdk::Scene current = scene();
    return current ? current->redoList() : StringVector();
}

void RenderWindow::selectNode(String name)
{
    const vantu_sdk::Scene current = scene();
    const vantu_sdk::Node node = current ? current.findNode(name) : vantu_sdk::Node();
    if (!node)
        return;
    // The panels get the name the node itself reports, not the text passed in. An unknown name has
    // already returned above and leaves the selection as it was.
    const String own = node->name();
    const String source("renderwindow");
    m_nodeEditor->selectNode(own, source);
    m_nodeList->selectNode(own, source);
    // The general editor and list show every node; the chain adds the special panels for the first
    // type that matches.
    if (node.isTypeOf(String("material"))) {
        m_materialList->selectNode(own, source);
        m_materialEditor->selectNode(own, source);
    } else if (node.isTypeOf(String("texture"))) {
        m_textureList->selectNode(own, source);
    } else if (node.isTypeOf(String("camera"))) {
        m_cameraList->selectNode(own, source);
    }
}

// Passes the selection to the editors together with the context it came with. An empty selection
// still reaches both editors, so they can follow it, but stops before the help and the docks.
void RenderWindow::onNodesSelected(StringVector nodeNames, String ctx)
{
    m_nodeEditor->selectNodes(nodeNames, ctx);
    m_materialEditor->selectNodes(nodeNames, ctx);
    if (m_drawingPanel && !nodeNames.isEmpty()) {
        DrawingSurface *surface = m_drawingPanel->surface;
        // The node is looked up in the drawing surface's own scene, not the window's; a name that
        // does not exist there changes nothing. Only the first selected node counts.
        const vantu_sdk::Node node = surface->scene.findNode(nodeNames[0]);
        if (node && node.isTypeOf(String("material"))) {
            surface->material = node;
            surface->updateGeometry();
            surface->repaint();
        }
    }
    if (nodeNames.isEmpty())
        return;
    const vantu_sdk::Scene current = scene();
    // A hidden help panel is skipped, so selecting nodes does not cost the work of building its
    // text.
    if (m_helpViewerDock->isVisible())
        m_helpViewer->showHelpOf(current, nodeNames);
    // Only when both editors share a dock area can one cover the other, so only then is the
    // fitting one brought forward: Material for a material, Editor for any other node.
    if (updatesEnabled() &&
        dockWidgetArea(m_materialEditorDock) == dockWidgetArea(m_nodeEditorDock)) {
        if (const vantu_sdk::Node node = current.findNode(nodeNames[0])) {
            if (node.isTypeOf(String("material")))
                m_materialEditorDock->raise();
            else
                m_nodeEditorDock->raise();
        }
    }
}

// accepted is set only for the keys handled here; for others it keeps the caller's value, so they
// can be processed further.
void RenderWindow::keyPressed(int key, bool altDown, bool, bool ctrlDown, bool &accepted)
{
    switch (key) {
    case Qt::Key_C:
        // The zero timer runs center() from the event loop, after this key event has been dealt
        // with.
        QTimer::singleShot(0, this, [this] { m_renderBuffer->center(); });
        accepted = true;
        break;
    case Qt::Key_D:
        toggleDocks();
        accepted = true;
        break;
    case Qt::Key_F:
        toggleFullScreen();
        accepted = true;
        break;
    case Qt::Key_Escape:
        exitFullScreen();
        accepted = true;
        break;
    default:
        break;
    }
    if (!util::devMode())
        return;
    logInfo("DM");
    // Alt+Ctrl+digit picks the number the renderer's experiments read; a running render
    // restarts to show its effect.
    if (key < Qt::Key_0 || key > Qt::Key_9 || !altDown || !ctrlDown)
        return;
    // Digit keys have consecutive codes, so Key_7 - Key_0 is 7; the range was checked above.
    const int digit = key - Qt::Key_0;
    // Pressing the current digit again must not restart a running render.
    if (digit == vantu::util::_globalInteger.load())
        return;
    logInfo("ASC %d", key);
    vantu::util::_globalInteger = digit;
    vantu_sdk::impl::Engine *impl = m_engine.engine();
    if (impl && impl->running()) {
        impl->stop(true);
        m_engine.start();
    }
}

void RenderWindow::actionTriggered(QAction *action)
{
    // The temporary byte array lives until the end of the statement, which is long enough for the
    // pointer into it. A null action prints an empty name.
    qDebug("action '%s' triggered", action ? action->text().toLocal8Bit().constData() : "");
}

void RenderWindow::updateUndoButtons()
{
    const vantu_sdk::Scene current = scene();
    const bool canUndo = current && current->canUndo();
    const bool canRedo = current && current->canRedo();
    undoButton->setEnabled(canUndo);
    undoAction->setEnabled(canUndo);
    redoButton->setEnabled(canRedo);
    redoAction->setEnabled(canRedo);
    // Clearing makes sense while either list holds something, so after undoing everything it stays
    // enabled for the redo steps.
    clearUndoAction->setEnabled(canUndo || canRedo);
}

// Points the INI settings at a "config" folder in the user directory, creating it when needed. On
// failure the program goes on and only logs that preferences will not be saved.
void RenderWindow::setUpConfigDirectory()
{
    if (fs::getVantuUserDir(configDir, true)) {
        configDir = fs::Path(fs::Path::join(configDir, "config"), false).normalized();
        if (fs::Path::isDir(configDir) || fs::mkDir(configDir)) {
            const QString dir = QString::fromUtf8(configDir.buf());
            // User and system scope share one folder, so INI settings of either scope are kept
            // there and not in the platform's usual places.
            QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
            QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, dir);
            return;
        }
        logError("Failed to %s vantu config dir: %s (%s).", "create", configDir.buf(),
                 os::currentErrorMessage().buf());
    }
    // Reached when the user directory is not found and also when the folder cannot be made;
    // success has returned above.
    qx::logBanner("I/O ERROR");
    logCustom("%s", "");
    logError("Failed to find or create Vantu config dir, preferences will not be saved.");
    logCustom("%s", "");
}

void RenderWindow::setUpConsole()
{
    // The render view becomes the inner window's central widget; until then the log fills it.
    m_centralWindow = new QMainWindow(this);
    m_centralWindow->setObjectName(QStringLiteral("_centralWidget"));
    // A QMainWindow is a separate window by default even with a parent; this flag makes it an
    // ordinary child that can be the central widget.
    m_centralWindow->setWindowFlags(Qt::Widget);
    setCentralWidget(m_centralWindow);

    m_consoleDock = new QDockWidget(tr("Console"), m_centralWindow);
    m_consoleDock->setObjectName(QStringLiteral("_consoleDock"));
    // The console calls back for each error and warning, which puts them in the status bar as well
    // as in the log.
    m_console = new Console([this](const QString &message) { onSceneError(message); },
                            [this](const QString &message) { onSceneWarning(message); }, this);
    m_consoleDock->setWidget(m_console);
    m_consoleDock->setAllowedAreas(Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
    // Menu and tool bar share the dock's own toggle action, so both check marks follow the dock,
    // also when it is closed by its title bar.
    layoutMenu->addAction(m_consoleDock->toggleViewAction());
    layoutToolBar->addAction(m_consoleDock->toggleViewAction());
    m_centralWindow->addDockWidget(Qt::BottomDockWidgetArea, m_consoleDock);
}

void RenderWindow::setUpStatusBar()
{
    for (QLabel *label : m_statusLabels) {
        label->setMargin(0);
        label->setObjectName(QStringLiteral("StatusBarLabel"));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    m_statusLabels[3]->setObjectName(QStringLiteral("StatusBarWarningLabel"));
    // Labels 0 to 2 are permanent fields at the right with these minimum widths; label 3 takes the
    // rest of the bar at the left and shows warnings.
    const int minimumWidths[3] = {120, 16, 80};
    for (int i = 0; i < 3; ++i) {
        m_statusLabels[i]->setMinimumWidth(minimumWidths[i]);
        statusBar()->addPermanentWidget(m_statusLabels[i]);
    }
    statusBar()->addWidget(m_statusLabels[3]);
    // Its width comes from the bar, not from a long warning's text.
    m_statusLabels[3]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusBar()->setContentsMargins(0, 0, 4, 0);
    statusBar()->setSizeGripEnabled(false);
    statusBar()->showMessage(QStringLiteral("Ready."));
}

void RenderWindow::showEvent(QShowEvent *event)
{
    // A window gets a show event each time it reappears; the flag lets startUp() be scheduled for
    // the first one only. The delay gives the window time to be drawn before loading keeps the
    // event loop busy.
    if (firstShowPending) {
        firstShowPending = false;
        // The window is the timer's context: a window closed within the delay runs nothing.
        QTimer::singleShot(100, Qt::PreciseTimer, this, [this] { startUp(); });
    }
    QMainWindow::showEvent(event);
}

void RenderWindow::hideEvent(QHideEvent *)
{
}

// Does the work that waits for a visible window: dock state, log banner, first scene. silent stays
// true until the end, so updateWindowTitle() does not mark the scene as modified while it is being
// loaded.
void RenderWindow::startUp()
{
    setAnimated(true);
    // silent is cleared at the end, so a second call stops here and cannot replace the user's
    // scene.
    if (!silent)
        return;
    if (!isFullScreen())
        readDockState();
    logFlushStartupEntries();
    logBanner();
    if (scenePath.exists() && (scenePath.isFile() || scenePath.isDir())) {
        // Set only for this first load and cleared below, so files opened later are not affected.
        skipArchivePrompt = true;
        // Only a scene that was read renders: an empty or partly read one would not be the
        // scene asked for.
        if (openScenePath() && scene() && args->have("render")) {
            // Interactive mode was switched on in the constructor; a render asked for on the
            // command line runs without it, so this must come before start().
            if (vantu_sdk::impl::Engine *impl = m_engine.engine())
                impl->disableInteractiveMode();
            m_engine.start();
        }
    } else {
        // A path that was given but not found is reported; with or without a path, a new scene is
        // made so that the window does not stay empty.
        if (!scenePath.input().isEmpty()) {
            logCustom("%s", "");
            logCustom("%s", std::string(80, '=').c_str());
            logError("Unable to find file: %s", scenePath.input().buf());
        }
        newFile();
    }
    // From here on edits count and put the star in the title.
    silent = false;
    skipArchivePrompt = false;
}

void RenderWindow::logBanner()
{
    // The qx:: is needed: inside the class the member of the same name hides the free function.
    qx::logBanner("VANTU %s [%s]", versionText().buf(),
                  String::formatTime(vantuBuildDate()).trim().buf());
    logCustom("%s", "");
    logCustom(" Machine:  %s", hostName().buf());
    logCustom(" Locale:   %s", os::currentLocale().buf());
    logCustom(" Session:  %s", sessionTime().buf());
    logCustom(" Config:   %s", configDir.buf());
    logCustom(" OS Info:  %s", hw::osInfo().buf());
    logCustom(" HW Info:  %s", hw::hwInfo().buf());
    logCustom("%s", "");
    qx::logBanner("COMMAND-LINE");
    logCustom("%s", "");
    logCustom(" %s", args->tokens.join(" ").buf());
    logCustom("%s", "");
}

void RenderWindow::showSplashScreen()
{
    auto *splash = new SplashScreen(this);
    splash->show();
}

void RenderWindow::showGuiHelp()
{
    openDocs(QStringLiteral("guiDocsUrl"), QStringLiteral("gui.html"));
}

// Passes the scene, unlike showGuiHelp(), so that openDocs() can write the node reference the core
// guide links to and put the guide beside it.
void RenderWindow::showCoreHelp()
{
    openDocs(QStringLiteral("coreDocsUrl"), QStringLiteral("core.html"), scene());
}

void RenderWindow::showNodeDefHelp()
{
    showNodeDefinitions(scene(), this);
}

void RenderWindow::simplifyWorld()
{
    // The namespace is needed to reach the free function; the bare name would call this method
    // again without end or fail to match.
    gui::simplifyWorld(scene());
}

void RenderWindow::closeEvent(QCloseEvent *event)
{
    // The render is asked about first; if it is to go on, the question about unsaved changes is
    // not put. Either refusal leaves the window open with nothing shut down.
    if (!stopProductionRenderForClose() || !okToCloseFile()) {
        event->ignore();
        return;
    }
    // A full-screen or panel-less arrangement is transient: the saved one stays.
    if (!isFullScreen() && !docksHidden)
        writeDockState();
    // The layout is written before this, while the panels and the engine are still in their normal
    // state.
    shutDown();
    // A floated group of docks is a window of its own that the toolkit would keep open, and
    // the program running, after this one closes.
    hideFloatingWindows();
    event->accept();
}

// Runs once, whether closing or destruction comes first; the mutex makes a second caller wait
// until the first has finished. Setting the flag early also makes onSceneEdited() and
// onInputChanged() ignore changes caused by the steps below.
void RenderWindow::shutDown()
{
    const std::lock_guard<std::mutex> lock(shutDownMutex);
    if (shutDownDone)
        return;
    shutDownDone = true;

    // The panels go first, while the engine and scene they work with still exist.
    m_materialEditor->shutDown();
    m_renderBuffer->shutDown();
    // Both observers are members of this window, so they are detached before the engine stops and
    // before they are destroyed. The scene is reached through m_engine and must be asked for
    // before that handle is replaced.
    m_engine.unsubscribe(&engineObserver);
    if (vantu_sdk::Scene current = scene())
        current->unsubscribe(&sceneObserver);
    stopEngine();
    // The old engine goes with its last handle: it joins its timers and deletes the renderer.
    m_engine = vantu_sdk::Engine();
}

void RenderWindow::connectSceneHandlers()
{
    // The scene observer follows whichever scene the engine edits.
    connect(&engineObserver, &EngineObserver::sceneUnloaded, this,
            [this](vantu_sdk::Scene old) {
                // Without this the observer would stay attached to a scene the window no longer
                // shows, and its changes would mark the new one.
                if (old)
                    old->unsubscribe(&sceneObserver);
            });
    connect(&engineObserver, &EngineObserver::sceneLoaded, this,
            [this](vantu_sdk::Scene loaded) {
                if (loaded)
                    loaded->subscribe(&sceneObserver);
            });
    // A scene that was there before these connections sends no sceneLoaded signal to them, so it
    // is subscribed by hand.
    if (vantu_sdk::Scene current = scene())
        current->subscribe(&sceneObserver);

    connect(&sceneObserver, &SceneObserver::nodeAdded, this, [this] { onSceneEdited(); });
    connect(&sceneObserver, &SceneObserver::nodeRemoved, this, [this] { onSceneEdited(); });
    connect(&sceneObserver, &SceneObserver::nodeRenamed, this, [this] { onSceneEdited(); });
    connect(&sceneObserver, &SceneObserver::inputConnected, this, [this] { onSceneEdited(); });
    // Input changes take a path of their own because some of them are not edits by the user.
    connect(&sceneObserver, &SceneObserver::inputChanged, this,
            [this](vantu_sdk::Input input) { onInputChanged(input); });
    // Catches up on the mark that onSceneEdited() put off during the group. A group that changed
    // nothing leaves the flag clear and the title alone.
    connect(&sceneObserver, &SceneObserver::endEventGroup, this, [this] {
        if (!editMarkPending)
            return;
        editMarkPending = false;
        onSceneEdited();
    });
}

void RenderWindow::onSceneEdited()
{
    if (shutDownDone)
        return;
    // A command that touches thousands of nodes and inputs marks the scene once, when its
    // event group ends: the title reads the settings and the file system.
    const vantu_sdk::Scene current = scene();
    if (current && current->inEventGroup()) {
        // Of 5,000 changes in one group, each sets this flag and returns; the title is then built
        // once at the end.
        editMarkPending = true;
        return;
    }
    updateUndoButtons();
    updateWindowTitle(true);
}

// Marks the scene as edited, except for preview images, and lets the Camera dock follow the camera
// set in the settings.
void RenderWindow::onInputChanged(const vantu_sdk::Input &input)
{
    if (shutDownDone)
        return;
    // The material editor stores its preview image in the scene: that is no edit of the user.
    const vantu_sdk::interfaces::IInput *outer = input ? input->parent() : nullptr;
    if (outer && outer->name() == "preview")
        return;
    onSceneEdited();

    // The Camera dock follows the camera the settings choose; the name is asked first, as a
    // command on many nodes sends thousands of other changes.
    if (!(input.name() == String("camera")))
        return;
    const vantu_sdk::Scene current = scene();
    vantu_sdk::interfaces::INode *settings = current ? current->settings(false) : nullptr;
    // Other nodes can have an input called "camera" too; comparing the input objects lets only the
    // one of the settings node through.
    if (!settings || input.get() != settings->findInput(String("camera")))
        return;
    vantu_sdk::interfaces::INode *camera = nullptr;
    input->get(camera, false, nullptr);
    selectThroughGate(m_cameraEditor, nameOf(camera));
}

// Sets the modified state along with the title: false records the present scene as the save point,
// true reports an edit to it. Calling it with false for a scene that is neither saved, new nor
// back at its save point would lose the star wrongly.
void RenderWindow::updateWindowTitle(bool modified)
{
    // During startUp() even true counts as unmodified, so loading the first scene moves the save
    // point and shows no star.
    sceneModified = modified && !silent;
    if (!sceneModified)
        savePoint.mark(scene());
    else if (!replayingUndo)
        savePoint.edited(scene());
    QString title = QCoreApplication::applicationName();
    if (os::devMode2())
        title += QStringLiteral(" [DEV] [ ") + qs(fs::exePath()) + QStringLiteral(" ]");
    // A path that is not an existing file counts as untitled, so an edited new scene ends in
    // "[untitled] *".
    title += QStringLiteral(" [") +
             (scenePath.isFile() ? qs(scenePath.canonicalText()) : QStringLiteral("untitiled")) +
             QStringLiteral("]");
    if (sceneModified)
        title += QStringLiteral(" *");
    setWindowTitle(title);
    updateFileActions();
}

// Shows the message for five seconds in the status bar's left label, shortened to the space that
// is free; the tooltip keeps the full text.
void RenderWindow::onSceneWarning(const QString &message)
{
    QLabel *label = m_statusLabels[3];
    label->setStyleSheet(QStringLiteral("color:goldenrod"));
    // The status bar draws its message where this label stands; shown over a status tip, the
    // two texts were painted on each other. The warning takes the place; the next status tip
    // hides it until the tip goes.
    statusBar()->clearMessage();
    // The fixed labels and 8 pixels for each are taken off: a bar of 800 with labels of 120, 16
    // and 80 leaves 784 - 128 - 24 - 88 = 544 pixels.
    int room = statusBar()->width() - 16;
    for (int i = 0; i < 3; ++i)
        if (m_statusLabels[i]->isVisible())
            room -= m_statusLabels[i]->width() + 8;
    const QFontMetrics metrics(label->font());
    // Shortening in the middle keeps both the start of the message and its end. With no room left
    // the text is set whole and the bar cuts it off.
    label->setText(room > 0 && metrics.horizontalAdvance(message) > room
                       ? metrics.elidedText(message, Qt::ElideMiddle, room)
                       : message);
    label->setToolTip(message);
    label->show();
    // The window is the timer's context, so the label, which belongs to it, is not touched after
    // the window has gone.
    QTimer::singleShot(5000, this, [label] { label->hide(); });
}

// Errors are shown just as warnings are, in the same label and colour.
void RenderWindow::onSceneError(const QString &message)
{
    onSceneWarning(message);
}

} // namespace qx::gui

#include "vantu_gui/windows/renderwindow.h"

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

namespace {

String cs(const QString &text)
{
    return text.isEmpty() ? String() : String(text.toUtf8().constData());
}

QString qs(const String &text)
{
    return QString::fromUtf8(text.buf());
}

// Scenes read from files larger than this show the busy dialog.
constexpr int64_t BusyDialogBytes = 10000;

String nameOf(const vantu_sdk::interfaces::INode *node)
{
    return node ? node->name() : String();
}

// Read at the moment an action runs, not from the event that triggered it.
bool controlHeld()
{
    return QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
}

vantu_sdk::Input optionalInput(const vantu_sdk::Node &node, const char *name)
{
    return node ? vantu_sdk::Input(node->findInput(String(name))) : vantu_sdk::Input();
}

vantu_sdk::NodeVector allPasses(const vantu_sdk::Scene &scene)
{
    return scene ? vantu_sdk::toVector(scene->allPasses()) : vantu_sdk::NodeVector();
}

// Whether there is something to render; warns when not.
bool checkScene(const vantu_sdk::Scene &scene, bool ipr, QWidget *parent)
{
    if (ipr) {
        if (scene && scene->beautyPass())
            return true;
        util::warningBox(QStringLiteral("Unable to start IPR"),
                         QStringLiteral("There is no beauty pass."),
                         QStringLiteral("To enable IPR, assign a beauty pass to Settings > Beauty "
                                        "Pass."),
                         parent);
        return false;
    }
    if (!allPasses(scene).empty())
        return true;
    util::warningBox(QStringLiteral("Unable to Render"),
                     QStringLiteral("There are no render passes."),
                     QStringLiteral("To render, assign a pass to Settings > Beauty Pass, or add "
                                    "one to Settings > Extra Passes."),
                     parent);
    return false;
}

// An input that is missing or not an integer counts as saving.
bool savesNever(const vantu_sdk::Node &pass, const char *name)
{
    const vantu_sdk::Input input = optionalInput(pass, name);
    long long value = 0;
    return input && input->get(value, false, nullptr) && value < 0;
}

// Whether any pass already has a file on disk that a render would overwrite.
bool outputFilesExist(const vantu_sdk::Scene &scene)
{
    for (const vantu_sdk::Node &pass : allPasses(scene)) {
        if (pass->type() == String("beautyPass")) {
            if (!savesNever(pass, "saveVsi") && fs::Path::isFile(scene->vsiPath(pass.get())))
                return true;
            if (!savesNever(pass, "saveImage") && fs::Path::isFile(scene->outputPath(pass.get())))
                return true;
        } else if (fs::Path::isFile(scene->outputPath(pass.get()))) {
            return true;
        }
    }
    return false;
}

bool okToOverwriteFiles(QWidget *parent)
{
    if (util::devMode() || controlHeld())
        return true;
    return util::questionBox(QStringLiteral("Overwrite?"),
                             QStringLiteral("Overwrite existing output files?"),
                             QStringLiteral("&Overwrite"), QStringLiteral("&Cancel"), true, parent,
                             true);
}

bool okToDiscardBuffers(const RenderBuffer &view, QWidget *parent)
{
    if (view._viewers.empty() || util::devMode() || controlHeld())
        return true;
    return util::questionBox(QStringLiteral("Discard?"),
                             QStringLiteral("Discard current render pass buffers?"),
                             QStringLiteral("&Discard"), QStringLiteral("&Cancel"), true, parent,
                             true);
}

// Holds the window's render-control flag for one action.
class BusyScope {
public:
    explicit BusyScope(bool &flag) : m_flag(flag) { m_flag = true; }
    ~BusyScope() { m_flag = false; }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    bool &m_flag;
};

} // namespace

class RenderWindow::FlagScope {
public:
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
    FlagScope(const FlagScope &) = delete;
    FlagScope &operator=(const FlagScope &) = delete;

private:
    RenderWindow &m_window;
    bool m_silent;
    bool m_skip;
};

RenderWindow::RenderWindow(const Args &arguments) : QMainWindow(nullptr), args(&arguments)
{
    for (QLabel *&label : m_statusLabels)
        label = new QLabel(this);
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
    setUpConfigDirectory();

    setUnifiedTitleAndToolBarOnMac(true);
    setAcceptDrops(true);

    createPanels();
    setUpMenuBar();
    setUpToolBars();

    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks |
                   QMainWindow::AllowTabbedDocks | QMainWindow::GroupedDragging);
    setDockNestingEnabled(true);
    setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);

    setUpConsole();
    setUpRenderControl();
    setUpToolbarsMenu();
    setUpDocks();

    setAttribute(Qt::WA_NoChildEventsFromChildren);
    setAttribute(Qt::WA_NoChildEventsForParent);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAnimated(false);
    setWindowState(Qt::WindowMaximized);
    arrangeDefaultLayout();

    setUpStatusBar();

    if (!args->input.isEmpty())
        scenePath = fs::Path(args->input, true);

    connectPanels();
    connectSceneHandlers();
    connectEngineHandlers();
    m_engine.subscribe(&engineObserver);
}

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

void RenderWindow::connectPanels()
{
    for (NodeListEditor *list : {m_nodeList, m_materialList, m_textureList, m_cameraList})
        connect(list, &NodeListEditor::nodesSelected, this, &RenderWindow::onNodesSelected);
    connect(m_treeEditor, &TreeEditor::nodesSelected, this, &RenderWindow::onNodesSelected);
    connect(m_renderBuffer, &RenderBuffer::nodesSelected, this, &RenderWindow::onNodesSelected);
    connect(m_renderBuffer, &RenderBuffer::keyPressed, this, &RenderWindow::keyPressed);
}

RenderWindow::~RenderWindow()
{
    shutDown();
}

vantu_sdk::Engine RenderWindow::engine()
{
    return m_engine;
}

vantu_sdk::Scene RenderWindow::scene()
{
    vantu_sdk::impl::Engine *impl = m_engine.engine();
    return impl ? impl->editedScene() : vantu_sdk::Scene();
}

void RenderWindow::undo(unsigned long long steps)
{
    const vantu_sdk::Scene current = scene();
    if (current) {
        const QScopedValueRollback<bool> replaying(replayingUndo, true);
        current->undo(steps);
    }
    updateUndoButtons();
    if (sceneModified && savePoint.reached(current))
        updateWindowTitle(false);
}

void RenderWindow::redo(unsigned long long steps)
{
    const vantu_sdk::Scene current = scene();
    if (current) {
        const QScopedValueRollback<bool> replaying(replayingUndo, true);
        current->redo(steps);
    }
    updateUndoButtons();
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
    const String own = node->name();
    const String source("renderwindow");
    m_nodeEditor->selectNode(own, source);
    m_nodeList->selectNode(own, source);
    if (node.isTypeOf(String("material"))) {
        m_materialList->selectNode(own, source);
        m_materialEditor->selectNode(own, source);
    } else if (node.isTypeOf(String("texture"))) {
        m_textureList->selectNode(own, source);
    } else if (node.isTypeOf(String("camera"))) {
        m_cameraList->selectNode(own, source);
    }
}

void RenderWindow::onNodesSelected(StringVector nodeNames, String ctx)
{
    m_nodeEditor->selectNodes(nodeNames, ctx);
    m_materialEditor->selectNodes(nodeNames, ctx);
    if (m_drawingPanel && !nodeNames.isEmpty()) {
        DrawingSurface *surface = m_drawingPanel->surface;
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
    if (m_helpViewerDock->isVisible())
        m_helpViewer->showHelpOf(current, nodeNames);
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

void RenderWindow::keyPressed(int key, bool altDown, bool, bool ctrlDown, bool &accepted)
{
    switch (key) {
    case Qt::Key_C:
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
    const int digit = key - Qt::Key_0;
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
    clearUndoAction->setEnabled(canUndo || canRedo);
}

void RenderWindow::setUpConfigDirectory()
{
    if (fs::getVantuUserDir(configDir, true)) {
        configDir = fs::Path(fs::Path::join(configDir, "config"), false).normalized();
        if (fs::Path::isDir(configDir) || fs::mkDir(configDir)) {
            const QString dir = QString::fromUtf8(configDir.buf());
            QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
            QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, dir);
            return;
        }
        logError("Failed to %s vantu config dir: %s (%s).", "create", configDir.buf(),
                 os::currentErrorMessage().buf());
    }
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
    m_centralWindow->setWindowFlags(Qt::Widget);
    setCentralWidget(m_centralWindow);

    m_consoleDock = new QDockWidget(tr("Console"), m_centralWindow);
    m_consoleDock->setObjectName(QStringLiteral("_consoleDock"));
    m_console = new Console([this](const QString &message) { onSceneError(message); },
                            [this](const QString &message) { onSceneWarning(message); }, this);
    m_consoleDock->setWidget(m_console);
    m_consoleDock->setAllowedAreas(Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
    layoutMenu->addAction(m_consoleDock->toggleViewAction());
    layoutToolBar->addAction(m_consoleDock->toggleViewAction());
    m_centralWindow->addDockWidget(Qt::BottomDockWidgetArea, m_consoleDock);
}

void RenderWindow::setUpRenderControl()
{
    m_renderStartIcon.addFile(QStringLiteral(":res/render-start.svg"));
    m_renderStopIcon.addFile(QStringLiteral(":res/render-stop.svg"));
    m_iprStartIcon.addFile(QStringLiteral(":res/ipr-start.svg"));
    m_iprStopIcon.addFile(QStringLiteral(":res/ipr-stop.svg"));
    m_renderAction = new QAction(this);
    m_iprAction = new QAction(this);
    m_renderAction->setIconVisibleInMenu(false);
    m_iprAction->setIconVisibleInMenu(false);
    m_renderAction->setShortcut(QKeySequence(QStringLiteral("ALT+R")));
    m_iprAction->setShortcut(QKeySequence(QStringLiteral("ALT+I")));

    m_renderToolBar = addToolBar(tr("&Render"));
    m_renderToolBar->setObjectName(QStringLiteral("RenderToolBar"));
    m_renderToolBar->hide();
    m_renderToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_renderToolBar->setIconSize(QSize(80, 17));
    m_renderToolBar->addAction(m_renderAction);
    m_renderToolBar->addSeparator();
    m_renderToolBar->addAction(m_iprAction);
    m_renderButton = qobject_cast<QToolButton *>(m_renderToolBar->widgetForAction(m_renderAction));
    m_iprButton = qobject_cast<QToolButton *>(m_renderToolBar->widgetForAction(m_iprAction));
    m_renderButton->setMaximumWidth(80);
    m_iprButton->setMaximumWidth(55);

    m_renderBuffer = new RenderBuffer(this, this);
    m_centralWindow->setCentralWidget(m_renderBuffer);
    updateRenderButtons(Idle);

    connect(m_renderAction, &QAction::triggered, this, &RenderWindow::onRenderAction);
    connect(m_iprAction, &QAction::triggered, this, &RenderWindow::onIprAction);
}

void RenderWindow::connectEngineHandlers()
{
    connect(&engineObserver, &EngineObserver::starting, this, [this] {
        if (shutDownDone)
            return;
        m_renderBuffer->setStarting();
        vantu_sdk::impl::Engine *impl = m_engine.engine();
        updateRenderButtons(impl && impl->interactiveMode() ? IprStarting : RenderingTransition);
        showRenderTransition();
    });
    connect(&engineObserver, &EngineObserver::stopping, this, [this](const QString &) {
        vantu_sdk::impl::Engine *impl = m_engine.engine();
        if (shutDownDone || !impl || impl->interactiveMode())
            return;
        updateRenderButtons(RenderingTransition);
        showRenderTransition();
    });
    connect(&engineObserver, &EngineObserver::started, this, [this](const QString &pass) {
        if (shutDownDone)
            return;
        vantu_sdk::impl::Engine *impl = m_engine.engine();
        const bool interactive = impl && impl->interactiveMode();
        if (!interactive)
            logPassStarted(pass);
        updateRenderButtons(interactive ? IprRunning : Rendering);
    });
    connect(&engineObserver, &EngineObserver::stopped, this, [this](const QString &pass) {
        if (shutDownDone)
            return;
        vantu_sdk::impl::Engine *impl = m_engine.engine();
        if (!pass.isEmpty() && impl && !impl->interactiveMode())
            logInfo("Stopped: %s", cs(pass).buf());
        m_renderBuffer->_progress->starting = false;
        m_renderBuffer->_progress->update();
        updateRenderButtons(Idle);
    });
    connect(&engineObserver, &EngineObserver::progress, this,
            [this](const QString &pass, const vantu_sdk::Progress &progress) {
                if (!shutDownDone)
                    m_renderBuffer->setProgress(cs(pass), progress);
            });
    connect(&engineObserver, &EngineObserver::image, this,
            [this](const QString &pass, const QImage &image) {
                if (!shutDownDone)
                    m_renderBuffer->setPass(cs(pass), image);
            });
    connect(&engineObserver, &EngineObserver::status, this,
            [this](const QString &pass, const QString &message) {
                vantu_sdk::impl::Engine *impl = m_engine.engine();
                if (shutDownDone || !impl || impl->interactiveMode())
                    return;
                if (pass.isEmpty())
                    logInfo("%s", cs(message).buf());
                else
                    logInfo("%s: %s", cs(pass).buf(), cs(message).buf());
            });
    connect(&engineObserver, &EngineObserver::error, this,
            [this](const QString &pass, const QString &message) {
                if (shutDownDone)
                    return;
                if (pass.isEmpty())
                    logError("%s", cs(message).buf());
                else
                    logError("%s: %s", cs(pass).buf(), cs(message).buf());
            });
}

void RenderWindow::showRenderTransition()
{
    m_renderAction->setEnabled(false);
    m_iprAction->setEnabled(false);
    // Drawn now rather than by pumping the event loop: events handled here could reach a
    // render action while the engine is inside its own start or stop.
    m_renderBuffer->showButtonsDisabled();
}

void RenderWindow::logPassStarted(const QString &pass)
{
    const vantu_sdk::Scene current = scene();
    const vantu_sdk::Node node = current ? current.findNode(cs(pass)) : vantu_sdk::Node();
    if (node && node->type() == String("beautyPass")) {
        String solver;
        if (const vantu_sdk::Input input = optionalInput(node, "solver"))
            input->get(solver, false, nullptr);
        logInfo("Started: %s [solver: %s]", cs(pass).buf(), solver.titleCased().buf());
        return;
    }
    logInfo("Started: %s", cs(pass).buf());
}

void RenderWindow::updateRenderButtons(AppCtx::RenderState state)
{
    const auto set = [](QAction *action, const char *text, const QIcon &icon, bool enabled) {
        const QString words = QString::fromLatin1(text);
        action->setIcon(icon);
        action->setIconText(words);
        action->setToolTip(words);
        action->setStatusTip(words);
        action->setEnabled(enabled);
    };
    const char *startRendering = "Start Rendering";
    const char *startIpr = "Start IPR";
    switch (state) {
    case Idle:
        set(m_renderAction, startRendering, m_renderStartIcon, true);
        set(m_iprAction, startIpr, m_iprStartIcon, true);
        break;
    case IprRunning:
        set(m_renderAction, startRendering, m_renderStartIcon, false);
        set(m_iprAction, "Stop IPR", m_iprStopIcon, true);
        break;
    case Rendering:
        set(m_renderAction, "Stop Rendering (hold CTRL to abort immediately)", m_renderStopIcon,
            true);
        set(m_iprAction, startIpr, m_iprStartIcon, false);
        break;
    case IprStarting:
    case RenderingTransition:
        // The words of the state before stay.
        m_renderAction->setEnabled(false);
        m_iprAction->setEnabled(false);
        break;
    }
    m_renderBuffer->updateRenderButtons(state);
}

void RenderWindow::onRenderAction()
{
    vantu_sdk::impl::Engine *impl = m_engine.engine();
    if (m_renderControlBusy || shutDownDone || !impl)
        return;
    const BusyScope busy(m_renderControlBusy);
    const vantu_sdk::Scene current = scene();
    if (!checkScene(current, false, this))
        return;

    if (impl->interactiveMode()) {
        if (outputFilesExist(current) && !okToOverwriteFiles(this))
            return;
        m_renderBuffer->clear();
        m_renderBuffer->disableModelNavigation();
        m_engine.abort();
        // The engine hands every stored pass image on with each new one: discarded buffers
        // would come back.
        impl->clearImages();
        impl->disableInteractiveMode();
        m_engine.start();
        return;
    }

    const vantu::Vantu *renderer = impl->vantu();
    if (renderer && renderer->queueState() != vantu::RenderQueue::Done) {
        m_engine.pause(controlHeld(), false);
        m_renderBuffer->disableModelNavigation();
        return;
    }

    if (!controlHeld()) {
        const bool agreed = outputFilesExist(current) ? okToOverwriteFiles(this)
                                                      : okToDiscardBuffers(*m_renderBuffer, this);
        if (!agreed)
            return;
    }
    m_renderBuffer->clear();
    m_renderBuffer->disableModelNavigation();
    m_engine.abort();
    impl->clearImages();
    m_engine.start();
}

void RenderWindow::onIprAction()
{
    vantu_sdk::impl::Engine *impl = m_engine.engine();
    if (m_renderControlBusy || shutDownDone || !impl)
        return;
    const BusyScope busy(m_renderControlBusy);
    if (!checkScene(scene(), true, this))
        return;

    if (impl->interactiveMode()) {
        if (!impl->running()) {
            m_engine.start();
            m_renderBuffer->enableModelNavigation();
        } else if (!impl->paused()) {
            m_engine.pause(true, false);
            m_renderBuffer->disableModelNavigation();
        } else {
            // Under the engine's render mutex; the update timer restarts the render.
            impl->resume();
            m_renderBuffer->enableModelNavigation();
        }
        return;
    }

    if (impl->running() && !okToDiscardBuffers(*m_renderBuffer, this))
        return;
    m_renderBuffer->clear();
    m_renderBuffer->enableModelNavigation();
    m_engine.abort();
    impl->clearImages();
    impl->enableInteractiveMode();
    m_engine.start();
}

bool RenderWindow::canPickRegion() const
{
    const String &pass = m_renderBuffer->_currentPass;
    return !pass.isEmpty() && m_renderBuffer->_viewers.contains(pass);
}

bool RenderWindow::pickRegion(int &x, int &y, int &width, int &height)
{
    return m_renderBuffer->pickRegion(x, y, width, height);
}

void RenderWindow::setUpStatusBar()
{
    for (QLabel *label : m_statusLabels) {
        label->setMargin(0);
        label->setObjectName(QStringLiteral("StatusBarLabel"));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    m_statusLabels[3]->setObjectName(QStringLiteral("StatusBarWarningLabel"));
    const int minimumWidths[3] = {120, 16, 80};
    for (int i = 0; i < 3; ++i) {
        m_statusLabels[i]->setMinimumWidth(minimumWidths[i]);
        statusBar()->addPermanentWidget(m_statusLabels[i]);
    }
    statusBar()->addWidget(m_statusLabels[3]);
    statusBar()->setContentsMargins(0, 0, 4, 0);
    statusBar()->setSizeGripEnabled(false);
    statusBar()->showMessage(QStringLiteral("Ready."));
}

void RenderWindow::showEvent(QShowEvent *event)
{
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

void RenderWindow::startUp()
{
    setAnimated(true);
    if (!silent)
        return;
    if (!isFullScreen())
        readDockState();
    logFlushStartupEntries();
    logBanner();
    if (scenePath.exists() && (scenePath.isFile() || scenePath.isDir())) {
        skipArchivePrompt = true;
        // Only a scene that was read renders: an empty or partly read one would not be the
        // scene asked for.
        if (openScenePath() && scene() && args->have("render")) {
            if (vantu_sdk::impl::Engine *impl = m_engine.engine())
                impl->disableInteractiveMode();
            m_engine.start();
        }
    } else {
        if (!scenePath.input().isEmpty()) {
            logCustom("%s", "");
            logCustom("%s", std::string(80, '=').c_str());
            logError("Unable to find file: %s", scenePath.input().buf());
        }
        newFile();
    }
    silent = false;
    skipArchivePrompt = false;
}

void RenderWindow::logBanner()
{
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
    openDocs(QStringLiteral("guiDocsUrl"));
}

void RenderWindow::showCoreHelp()
{
    openDocs(QStringLiteral("coreDocsUrl"));
}

void RenderWindow::showNodeDefHelp()
{
    showNodeDefinitions(scene(), this);
}

void RenderWindow::simplifyWorld()
{
    gui::simplifyWorld(scene());
}

void RenderWindow::closeEvent(QCloseEvent *event)
{
    if (!stopProductionRenderForClose() || !okToCloseFile()) {
        event->ignore();
        return;
    }
    // A full-screen or panel-less arrangement is transient: the saved one stays.
    if (!isFullScreen() && !docksHidden)
        writeDockState();
    shutDown();
    event->accept();
}

bool RenderWindow::stopProductionRenderForClose()
{
    vantu_sdk::impl::Engine *impl = m_engine.engine();
    vantu::Vantu *renderer = impl ? impl->vantu() : nullptr;
    if (!renderer || impl->interactiveMode() ||
        renderer->queueState() != vantu::RenderQueue::Running)
        return true;

    QMessageBox box(QMessageBox::Warning, QStringLiteral("Rendering"),
                    QStringLiteral("Abort immediately, or stop safely (saving images), before "
                                   "closing?"),
                    QMessageBox::NoButton, this);
    QPushButton *abortButton =
        box.addButton(QStringLiteral("&Abort"), QMessageBox::DestructiveRole);
    abortButton->setStyleSheet(QString::fromLatin1(util::RedButtonStyle));
    QPushButton *stopButton = box.addButton(QStringLiteral("&Stop"), QMessageBox::AcceptRole);
    stopButton->setStyleSheet(QString::fromLatin1(util::GreyButtonStyle));
    QPushButton *cancelButton = box.addButton(QStringLiteral("&Cancel"), QMessageBox::RejectRole);
    cancelButton->setStyleSheet(QString::fromLatin1(util::GreyButtonStyle));
    box.setDefaultButton(stopButton);
    box.exec();

    if (box.clickedButton() == abortButton) {
        m_engine.abort();
        return true;
    }
    if (box.clickedButton() == stopButton) {
        stopAndWait();
        return true;
    }
    return false;
}

void RenderWindow::stopAndWait()
{
    if (vantu_sdk::impl::Engine *impl = m_engine.engine())
        impl->stop(true);
}

void RenderWindow::shutDown()
{
    const std::lock_guard<std::mutex> lock(shutDownMutex);
    if (shutDownDone)
        return;
    shutDownDone = true;

    m_materialEditor->shutDown();
    m_renderBuffer->shutDown();
    m_engine.unsubscribe(&engineObserver);
    if (vantu_sdk::Scene current = scene())
        current->unsubscribe(&sceneObserver);
    stopAndWait();
    // The old engine goes with its last handle: it joins its timers and deletes the renderer.
    m_engine = vantu_sdk::Engine();
}

void RenderWindow::connectSceneHandlers()
{
    // The scene observer follows whichever scene the engine edits.
    connect(&engineObserver, &EngineObserver::sceneUnloaded, this,
            [this](vantu_sdk::Scene old) {
                if (old)
                    old->unsubscribe(&sceneObserver);
            });
    connect(&engineObserver, &EngineObserver::sceneLoaded, this,
            [this](vantu_sdk::Scene loaded) {
                if (loaded)
                    loaded->subscribe(&sceneObserver);
            });
    if (vantu_sdk::Scene current = scene())
        current->subscribe(&sceneObserver);

    connect(&sceneObserver, &SceneObserver::nodeAdded, this, [this] { onSceneEdited(); });
    connect(&sceneObserver, &SceneObserver::nodeRemoved, this, [this] { onSceneEdited(); });
    connect(&sceneObserver, &SceneObserver::nodeRenamed, this, [this] { onSceneEdited(); });
    connect(&sceneObserver, &SceneObserver::inputConnected, this, [this] { onSceneEdited(); });
    connect(&sceneObserver, &SceneObserver::inputChanged, this,
            [this](vantu_sdk::Input input) { onInputChanged(input); });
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
        editMarkPending = true;
        return;
    }
    updateUndoButtons();
    updateWindowTitle(true);
}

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
    if (!settings || input.get() != settings->findInput(String("camera")))
        return;
    vantu_sdk::interfaces::INode *camera = nullptr;
    input->get(camera, false, nullptr);
    selectThroughGate(m_cameraEditor, nameOf(camera));
}

void RenderWindow::updateWindowTitle(bool modified)
{
    sceneModified = modified && !silent;
    if (!sceneModified)
        savePoint.mark(scene());
    else if (!replayingUndo)
        savePoint.edited(scene());
    QString title = QCoreApplication::applicationName();
    if (os::devMode2())
        title += QStringLiteral(" [DEV] [ ") + qs(fs::exePath()) + QStringLiteral(" ]");
    title += QStringLiteral(" [") +
             (scenePath.isFile() ? qs(scenePath.canonicalText()) : QStringLiteral("untitiled")) +
             QStringLiteral("]");
    if (sceneModified)
        title += QStringLiteral(" *");
    setWindowTitle(title);
    updateFileActions();
}

void RenderWindow::updateFileActions()
{
    saveAction->setEnabled(scenePath.isFile());
    saveToolAction->setEnabled(scenePath.isFile());

    const String remembered = lastOpenedVsx();
    const fs::Path last(remembered, true);
    QString tip;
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

void RenderWindow::onSceneWarning(const QString &message)
{
    QLabel *label = m_statusLabels[3];
    label->setStyleSheet(QStringLiteral("color:goldenrod"));
    label->setText(message);
    label->show();
    QTimer::singleShot(5000, this, [label] { label->hide(); });
}

void RenderWindow::onSceneError(const QString &message)
{
    onSceneWarning(message);
}

void RenderWindow::stopEngine()
{
    if (vantu_sdk::impl::Engine *impl = m_engine.engine())
        impl->stop(true);
}

bool RenderWindow::canProceedWith(const QString &action)
{
    if (action == QLatin1String("save"))
        return true;
    vantu_sdk::impl::Engine *impl = m_engine.engine();
    vantu::Vantu *renderer = impl ? impl->vantu() : nullptr;
    if (!renderer || renderer->queueState() != vantu::RenderQueue::Running)
        return true;
    if (impl->interactiveMode()) {
        stopEngine();
        return true;
    }
    if (!util::questionBox(QStringLiteral("Rendering"),
                           QStringLiteral("Vantu is currently rendering!"),
                           QStringLiteral("Stop Rendering"), QStringLiteral("Cancel"), true, this,
                           true))
        return false;
    stopEngine();
    return true;
}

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
    box.setDefaultButton(cancel);
    box.exec();

    if (box.clickedButton() == discard)
        return true;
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
    if (current && current.write(target)) {
        updateWindowTitle(false);
        return true;
    }
    busy.dialog.close();
    util::errorBox(QStringLiteral("Save Error"), QStringLiteral("Failed to save the file."), this);
    return false;
}

bool RenderWindow::saveFileAsInternal()
{
    if (!canProceedWith(QStringLiteral("save")))
        return false;
    QString start = QDir::currentPath();
    if (scenePath.exists() && (scenePath.isFile() || scenePath.isDir()))
        start = qs(scenePath.canonicalText());
    const QString chosen = util::getSaveFileName(
        this, tr("Choose File"), start, tr("Vantu Files (*.vsa *.vsx *.vsz)"), nullptr);
    if (chosen.isEmpty())
        return false;

    const String target = cs(chosen);
    const bool archive = target.endsWith(String(".vsz"), Comparison::NoCase);
    const vantu_sdk::Scene current = scene();
    if (archive) {
        const StringVector missing = current ? current->missingResources(true) : StringVector();
        if (missing.count() > 0) {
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
    scenePath = fs::Path(current->location(true), true);
    setLastOpenedVsx(scenePath.canonicalText());
    updateWindowTitle(false);
    if (scenePath.isFile())
        updateRecentFiles();
    return true;
}

void RenderWindow::importModel(bool reimport)
{
    static QString s_importDir;
    static QString s_selectedFilter;

    const QStringList remembered = getLastFilePathsImported();
    if (s_importDir.isEmpty() && !remembered.isEmpty())
        s_importDir = qs(fs::Path(cs(remembered.front()), true).dir());
    if (s_selectedFilter.isEmpty())
        s_selectedFilter = importFilterFor(remembered.value(0));

    QStringList paths = remembered;
    if (!reimport || remembered.isEmpty())
        paths = util::getOpenFileNames(this, QStringLiteral("Choose File"), s_importDir,
                                       importFormatsFilter(), &s_selectedFilter);
    if (paths.isEmpty())
        return;
    setLastPathsImported(paths);

    StringVector files;
    for (const QString &path : paths)
        files.push_back(cs(path));
    ProgressDlg progress(QStringLiteral("Import"), this);
    progress.maximum = 100;
    progress.dialog.setRange(0, 100);
    // Reading a model can take long, or forever on a damaged file: the user can stop it.
    progress.allowCancel(QStringLiteral("Cancel"));
    progress.show();
    String importDir = cs(s_importDir);
    const StringVector failed = importFiles(scene(), files, &progress, importDir);
    s_importDir = qs(importDir);
    if (failed.count() > 0)
        util::errorBox(QStringLiteral("Import Failure"),
                       QStringLiteral("One or more files failed to import, see Console for "
                                      "details."),
                       nullptr);
}

void RenderWindow::openVsxPath()
{
    openScenePath();
}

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
        scenePath = fs::Path(cs(chosen), true);
    } else if (!scenePath.exists() || !(scenePath.isFile() || scenePath.isDir())) {
        updateWindowTitle(false);
        return false;
    }

    const bool archive = scenePath.extension().toLower() == "vsz";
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
    const sys::Time started = sys::Time::now();

    ProgressDlg busy(QStringLiteral("Opening '%1'").arg(fileName), this);
    if (scenePath.size() > BusyDialogBytes || archive) {
        busy.show();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    clearScene();

    const String file = scenePath.canonicalText();
    vantu_sdk::impl::Engine *impl = m_engine.engine();
    const bool read = impl && impl->openScene([&file](vantu_sdk::Scene &fresh) {
        return fresh.loadDefs(String()) && fresh->read(file);
    });

    if (read) {
        const vantu_sdk::Scene current = scene();
        scenePath = current ? fs::Path(current->location(true), true) : fs::Path();
        logInfo("File successfully opened in %s [%llu].", started.elapsedToString().buf(),
                static_cast<unsigned long long>(current.hash(StringVector())));
        setLastOpenedVsx(scenePath.canonicalText());
        updateWindowTitle(false);
        QCoreApplication::processEvents();
        loadScene();
        if (scenePath.isFile())
            updateRecentFiles();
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
    QMessageBox failed(QMessageBox::Critical, QString(),
                       QStringLiteral("Failed to read '%1' (see Console for details).")
                           .arg(fileName),
                       QMessageBox::Ok, this);
    failed.exec();
    return false;
}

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
    removeRecentFile(path);
}

void RenderWindow::reloadVsxPath()
{
    if (!canProceedWith(QStringLiteral("reload")) || !okToCloseFile())
        return;
    const FlagScope flags(*this, true, false);
    const fs::Path last(lastOpenedVsx(), true);
    if (last.isFile())
        scenePath = last;
    if (!scenePath.isFile()) {
        if (scenePath.input().isEmpty())
            logWarning("Cannot reload, there is no previously-opened file.");
        else
            logWarning("Cannot reload non-existent file: %s", scenePath.normalized().buf());
    }
    openScenePath();
}

void RenderWindow::newFile()
{
    if (!silent && (!canProceedWith(QStringLiteral("new")) || !okToCloseFile()))
        return;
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
        const vantu_sdk::Scene::EventScope events(current);
        const vantu_sdk::Scene::UndoScope undo(current, String(), String());
        current.parse(defaultSceneText());
    }
    QCoreApplication::processEvents();
    updateWindowTitle(false);
    if (current)
        current->enableUndo();
}

void RenderWindow::clearScene()
{
    QCoreApplication::processEvents();
    const vantu_sdk::Scene empty;
    updateUndoButtons();
    setPanelsScene(empty);
    m_renderBuffer->clear();
    updateRenderButtons(Idle);
    m_statusLabels[3]->hide();
}

void RenderWindow::loadScene()
{
    const vantu_sdk::Scene current = scene();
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

void RenderWindow::selectThroughGate(NodeEditor *editor, const String &name)
{
    editor->_acceptSelection = true;
    editor->selectNode(name, String("renderwindow"));
    editor->_acceptSelection = false;
}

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
    for (const QString &path : paths)
        if (!fs::Path(cs(path), true).isFile())
            return {};
    return paths;
}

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
    if (getLocalPaths(event->mimeData()).size() == 1)
        event->acceptProposedAction();
}

void RenderWindow::dropEvent(QDropEvent *event)
{
    const QStringList paths = getLocalPaths(event->mimeData());
    if (paths.size() != 1)
        return;
    const fs::Path dropped(cs(paths.front()), true);
    if (!dropped.exists() || dropped.isDir())
        return;
    // A drop replaces the scene like Open does, so it asks the same questions first.
    if (!canProceedWith(QStringLiteral("open")) || !okToCloseFile())
        return;
    const FlagScope flags(*this, true, false);
    scenePath = dropped;
    openScenePath();
}

} // namespace qx::gui

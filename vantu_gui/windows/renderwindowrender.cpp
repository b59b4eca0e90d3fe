// The main window's render control: the engine's handlers, the Render and IPR actions with their
// checks and questions, and region picking.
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

// Read at the moment an action runs, not from the event that triggered it.
bool controlHeld()
{
    return QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
}

vantu_sdk::Input optionalInput(const vantu_sdk::Node &node, const char *name)
{
    return node ? vantu_sdk::Input(node->findInput(String(name))) : vantu_sdk::Input();
}

// A missing scene gives an empty vector, so callers can loop without a test of their own;
// outputFilesExist uses scene inside its loop on the strength of that.
vantu_sdk::NodeVector allPasses(const vantu_sdk::Scene &scene)
{
    return scene ? vantu_sdk::toVector(scene->allPasses()) : vantu_sdk::NodeVector();
}

// Whether there is something to render; warns when not.
bool checkScene(const vantu_sdk::Scene &scene, bool ipr, QWidget *parent)
{
    // IPR needs the beauty pass itself, while a plain render is content with one pass of whatever
    // kind. A scene with extra passes and no beauty pass can therefore render but can't start IPR.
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
    // A negative number means the pass doesn't write this file: -1 gives true, 0 and 10 give
    // false. Where the input can't be read the answer is false too, so the file is still looked
    // for and the user gets asked.
    return input && input->get(value, false, nullptr) && value < 0;
}

// Whether any pass already has a file on disk that a render would overwrite.
bool outputFilesExist(const vantu_sdk::Scene &scene)
{
    for (const vantu_sdk::Node &pass : allPasses(scene)) {
        // A beauty pass has two possible files, each with its own save input, and a file that
        // won't be written isn't looked for. Passes of other types are checked by their output
        // path alone.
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
    // The message boxes an action opens run their own event loop, through which an action could be
    // triggered again; the flag turns such a call away. The destructor clears it on whichever
    // return is taken. It writes false rather than the earlier value, so a scope may be made only
    // after the flag was found false.
    explicit BusyScope(bool &flag) : m_flag(flag) { m_flag = true; }
    ~BusyScope() { m_flag = false; }
    // A copy would clear the flag when it died, while the action that set it was still at work.
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    bool &m_flag;
};

} // namespace

// Has to run before the lambdas of connectEngineHandlers can fire, because they use m_renderBuffer
// and both actions without a null test.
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
    // QMainWindow::saveState and restoreState recognise a toolbar by its object name, so changing
    // this name loses its saved position.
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
    // Needs the icons loaded, the actions made and m_renderBuffer in place; this call gives the
    // actions their first icon and words.
    updateRenderButtons(Idle);

    connect(m_renderAction, &QAction::triggered, this, &RenderWindow::onRenderAction);
    connect(m_iprAction, &QAction::triggered, this, &RenderWindow::onIprAction);
}

// Turns the observer's signals into button states, view updates and log lines. With this as the
// connection context, Qt runs the lambdas in the window's thread and drops the connections when
// the window dies. A signal may still arrive between shutdown and destruction, so each lambda
// tests shutDownDone before it acts.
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
        // An IPR stop leaves the buttons as they are; only a production stop shows the transition.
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
        // The update timer restarts IPR renders, so logging their starts would fill the log; the
        // stopped and status handlers leave IPR out as well.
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
        // Idle follows a stop in both modes. The button can thus read Start IPR while the engine
        // is still in interactive mode, which is why the two action handlers ask the engine for
        // its mode and don't go by the button.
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
                // Unlike status messages, errors are logged in IPR too, so there is no test of the
                // mode here.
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
    // The signal brings just the pass name, so the node is looked up to learn its type. A pass
    // that isn't found gets the plain line at the end, without a solver.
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

// Maps one render state to the words, icon and enabled flag of both actions, then hands the state
// to the view. While one action can stop a render, the other is disabled, so the user has to stop
// one kind before starting the other.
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

// One button with three jobs, chosen by the engine's state: leave IPR and render, stop a
// production render under way, or start a new one. The queue state is looked at only when the
// engine isn't in interactive mode.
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
        // Coming from IPR, existing files are the only thing asked about; the IPR buffers go
        // without a question. Refusing leaves the session as it was, because nothing has been
        // touched yet.
        if (outputFilesExist(current) && !okToOverwriteFiles(this))
            return;
        m_renderBuffer->clear();
        m_renderBuffer->disableModelNavigation();
        m_engine.abort();
        // The engine hands every stored pass image on with each new one: discarded buffers
        // would come back.
        impl->clearImages();
        // The mode has to change before the start: the starting and started handlers read it to
        // choose the button state and whether to log the pass.
        impl->disableInteractiveMode();
        m_engine.start();
        return;
    }

    const vantu::Vantu *renderer = impl->vantu();
    // Any queue state other than Done makes the press a stop, not just Running. Without a renderer
    // the press counts as a fresh start.
    if (renderer && renderer->queueState() != vantu::RenderQueue::Done) {
        // Ctrl makes the first argument true, which is the immediate abort the button's tooltip
        // offers.
        m_engine.pause(controlHeld(), false);
        m_renderBuffer->disableModelNavigation();
        return;
    }

    if (!controlHeld()) {
        // One question at most: the discard question comes only when no output file would be
        // overwritten. With a beauty image on disk that will be saved again, and buffers in the
        // view, a press asks Overwrite?; once that file is deleted, the same press asks Discard?
        const bool agreed = outputFilesExist(current) ? okToOverwriteFiles(this)
                                                      : okToDiscardBuffers(*m_renderBuffer, this);
        if (!agreed)
            return;
    }
    // Nothing on this path has changed the view or the engine before this line, so a refused
    // question costs nothing. The abort comes before clearImages because a render still going
    // could store another image after the clearing.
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
        // In interactive mode the button steps through three cases: not running starts, running
        // pauses, paused resumes. Model navigation follows along, on while IPR renders and off
        // while it is paused.
        if (!impl->running()) {
            m_engine.start();
            m_renderBuffer->enableModelNavigation();
        } else if (!impl->paused()) {
            // The first argument is fixed at true, the value Render passes when Ctrl is held, so
            // stopping IPR needs no key.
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
    // Interactive mode goes on before the start, since the starting handler reads it and would
    // otherwise show a production transition.
    impl->enableInteractiveMode();
    m_engine.start();
}

bool RenderWindow::canPickRegion() const
{
    // The current pass name alone isn't enough: the viewers are kept separately, and a region
    // needs one to be drawn in.
    const String &pass = m_renderBuffer->_currentPass;
    return !pass.isEmpty() && m_renderBuffer->_viewers.contains(pass);
}

bool RenderWindow::pickRegion(int &x, int &y, int &width, int &height)
{
    return m_renderBuffer->pickRegion(x, y, width, height);
}

void RenderWindow::stopEngine()
{
    if (vantu_sdk::impl::Engine *impl = m_engine.engine())
        impl->stop(true);
}

// Returns whether the close may go on. It is true at once when there is no renderer, in IPR, or
// when the queue isn't Running; otherwise the user's answer decides.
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
    // Enter takes the stop that saves images, not the abort.
    box.setDefaultButton(stopButton);
    box.exec();

    if (box.clickedButton() == abortButton) {
        m_engine.abort();
        return true;
    }
    if (box.clickedButton() == stopButton) {
        stopEngine();
        return true;
    }
    // Cancel, Escape and the box's own close button all land here, because the one button with the
    // reject role answers for them.
    return false;
}

} // namespace qx::gui

#include "vantu_gui/windows/renderwindow.h"

#include "engine/impl/engine.h"
#include "engine/vantu.h"
#include "foundation/args.h"
#include "foundation/fs.h"
#include "foundation/hwinfo.h"
#include "foundation/logging.h"
#include "foundation/os.h"
#include "foundation/time.h"
#include "vantu_gui/console.h"
#include "vantu_gui/controls/messagebox.h"
#include "vantu_gui/scalefactor.h"
#include "vantu_gui/startup.h"
#include "vantu_gui/windows/splashscreen.h"

#include <QCloseEvent>
#include <QDockWidget>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>

namespace qx::gui {

RenderWindow::RenderWindow(const Args &arguments) : QMainWindow(nullptr), args(&arguments)
{
    for (QLabel *&label : m_statusLabels)
        label = new QLabel(this);

    if (vantu_sdk::impl::Engine *impl = m_engine.engine()) {
        impl->enableInteractiveMode();
        impl->enableDisplayTransform();
    }
    setUpConfigDirectory();

    setUnifiedTitleAndToolBarOnMac(true);
    setAcceptDrops(true);

    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks |
                   QMainWindow::AllowTabbedDocks | QMainWindow::GroupedDragging);
    setDockNestingEnabled(true);
    setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);

    setUpConsole();
    scaleFactor();

    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoChildEventsFromChildren);
    setAttribute(Qt::WA_NoChildEventsForParent);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAnimated(false);
    setWindowState(Qt::WindowMaximized);

    setUpStatusBar();

    if (!args->input.isEmpty())
        scenePath = fs::Path(args->input, true);

    m_engine.subscribe(&engineObserver);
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
    m_console = new Console({}, {}, this);
    m_consoleDock->setWidget(m_console);
    m_consoleDock->setAllowedAreas(Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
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
    logFlushStartupEntries();
    logBanner();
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

void RenderWindow::closeEvent(QCloseEvent *event)
{
    if (!stopProductionRenderForClose()) {
        event->ignore();
        return;
    }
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

    m_engine.unsubscribe(&engineObserver);
    if (vantu_sdk::Scene current = scene())
        current->unsubscribe(&sceneObserver);
    stopAndWait();
    // The old engine goes with its last handle: it joins its timers and deletes the renderer.
    m_engine = vantu_sdk::Engine();
}

} // namespace qx::gui

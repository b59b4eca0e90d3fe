// The main window's docks and their default arrangement, and the ways it keeps an arrangement:
// the GUI settings, layout files, hiding all panels and full screen.
#include "vantu_gui/windows/renderwindow.h"

#include "vantu_gui/console.h"
#include "vantu_gui/controls/drawingpanel.h"
#include "vantu_gui/controls/filedialogs.h"
#include "vantu_gui/controls/settings.h"
#include "vantu_gui/panels/helpviewer.h"
#include "vantu_gui/panels/materialeditor.h"
#include "vantu_gui/panels/nodeeditor.h"
#include "vantu_gui/panels/nodegraph.h"
#include "vantu_gui/panels/renderbuffer.h"
#include "vantu_gui/panels/nodelisteditor.h"
#include "vantu_gui/panels/treeeditor.h"
#include "vantu_gui/scalefactor.h"
#include "vantu_gui/windows/layoutfile.h"

#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QToolBar>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace qx::gui {

namespace {

// saveState stamps this number into the arrangement and restoreState refuses a state that carries
// another one. Raising it therefore discards the arrangements already kept in the GUI settings and
// in layout files.
constexpr int StateVersion = 2;

// Only the exact value "1" turns the developer docks on; an unset variable, an empty one or "true"
// leaves them off. setUpDocks and arrangeDefaultLayout each ask here, and their answers must
// agree, because the second tabs docks which the first adds only when this is true.
bool developerDocks()
{
    const char *value = ::getenv("VANTU_DEV");
    return value && std::strcmp(value, "1") == 0;
}

void warnLayout(QWidget *parent, const QString &text)
{
    QMessageBox::warning(parent, QObject::tr("Error"), text, QMessageBox::Ok);
}

} // namespace

// Works through one table row per dock, so the order of the rows is also the order of the entries
// in the Layout menu and the layout toolbar. Both must exist before this runs.
void RenderWindow::setUpDocks()
{
    const double factor = scaleFactor();
    struct Dock {
        QDockWidget *dock;
        const char *objectName;
        QWidget *panel;
        double width;
        Qt::DockWidgetArea area;
    };
    const bool developer = developerDocks();
    const Dock docks[] = {
        {m_nodeListDock, "_nodeList", m_nodeList, 11, Qt::BottomDockWidgetArea},
        {m_materialListDock, "_materialList", m_materialList, 11, Qt::RightDockWidgetArea},
        {m_textureListDock, "_textureList", m_textureList, 11, Qt::BottomDockWidgetArea},
        {m_cameraListDock, "_cameraList", m_cameraList, 11, Qt::BottomDockWidgetArea},
        {m_worldTreeDock, "_worldTree", m_treeEditor, 35, Qt::LeftDockWidgetArea},
        {m_nodeEditorDock, "_nodeEditor", m_nodeEditor, 35, Qt::RightDockWidgetArea},
        {m_cameraEditorDock, "_cameraEditor", m_cameraEditor, 35, Qt::LeftDockWidgetArea},
        {m_materialEditorDock, "_materialEditor", m_materialEditor, 35, Qt::RightDockWidgetArea},
        {m_settingsEditorDock, "_settingsEditor", m_settingsEditor, 35, Qt::LeftDockWidgetArea},
        {m_helpViewerDock, "_helpViewer", m_helpViewer, 18, Qt::BottomDockWidgetArea},
        {m_nodeGraphDock, "_nodeGraph", m_nodeGraph, 18, Qt::BottomDockWidgetArea},
        {m_drawingPanelDock, "_drawingPanel", m_drawingPanel, 18, Qt::RightDockWidgetArea},
    };
    for (const Dock &entry : docks) {
        const bool developerDock =
            entry.dock == m_nodeGraphDock || entry.dock == m_drawingPanelDock;
        // A skipped dock gets no object name, panel, area or menu entry, but its pointer is still
        // part of allDocks().
        if (developerDock && !developer)
            continue;
        // saveState and restoreState match docks by object name, so renaming one loses its place
        // in arrangements saved earlier.
        entry.dock->setObjectName(QString::fromLatin1(entry.objectName));
        if (entry.panel)
            entry.dock->setWidget(entry.panel);
        entry.dock->setAllowedAreas(Qt::AllDockWidgetAreas);
        // The table's widths are multiples of the scale factor, cut down to whole pixels: 35 at a
        // factor of 1.5 gives 52.5, hence 52.
        entry.dock->setMinimumWidth(int(entry.width * factor));
        addDockWidget(entry.area, entry.dock);
        // Menu and toolbar share the dock's own action, so both check marks follow the dock
        // however it is shown or closed.
        layoutMenu->addAction(entry.dock->toggleViewAction());
        layoutToolBar->addAction(entry.dock->toggleViewAction());
    }
}

// Each call moves its second dock beside or on top of its first, so the order counts and a later
// call can override an earlier one. With the developer docks on, for example, the console is first
// tabbed onto the texture list and then moved onto the node graph.
void RenderWindow::arrangeDefaultLayout()
{
    const bool developer = developerDocks();
    splitDockWidget(m_worldTreeDock, m_cameraEditorDock, Qt::Vertical);
    tabifyDockWidget(m_cameraEditorDock, m_settingsEditorDock);
    splitDockWidget(m_materialListDock, m_materialEditorDock, Qt::Vertical);
    if (developer)
        tabifyDockWidget(m_materialEditorDock, m_drawingPanelDock);
    tabifyDockWidget(m_materialEditorDock, m_nodeEditorDock);
    tabifyDockWidget(m_textureListDock, m_consoleDock);
    if (developer)
        tabifyDockWidget(m_nodeGraphDock, m_consoleDock);
    splitDockWidget(m_consoleDock, m_textureListDock, Qt::Horizontal);
    splitDockWidget(m_cameraListDock, m_textureListDock, Qt::Horizontal);
    tabifyDockWidget(m_textureListDock, m_nodeListDock);
    tabifyDockWidget(m_consoleDock, m_helpViewerDock);
    // Ignored makes the layout disregard this dock's size hint, so the material editor's contents
    // don't dictate the room it gets.
    m_materialEditorDock->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

// The list doesn't depend on developerDocks(), so a caller must be ready for docks that setUpDocks
// left out. toggleDocks also tests each pointer for null.
QList<QDockWidget *> RenderWindow::allDocks() const
{
    return {m_nodeListDock,    m_materialListDock, m_textureListDock,    m_cameraListDock,
            m_nodeEditorDock,  m_cameraEditorDock, m_materialEditorDock, m_settingsEditorDock,
            m_worldTreeDock,   m_nodeGraphDock,    m_consoleDock,        m_helpViewerDock,
            m_drawingPanelDock};
}

// Qt keeps a floated group of docks in a private window class, which can be recognised only by its
// class name. A QDockWidget that is a window itself is not matched here.
QList<QWidget *> RenderWindow::floatingDockFrames() const
{
    QList<QWidget *> frames;
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (child->isWindow() && child->inherits("QDockWidgetGroupWindow"))
            frames.append(child);
    return frames;
}

void RenderWindow::hideEmptyDockFrames()
{
    // isHidden() tells whether the dock itself was hidden, not whether it can be seen at the
    // moment, so the test also works before the main window is shown. A frame without docks counts
    // as empty.
    for (QWidget *frame : floatingDockFrames()) {
        bool empty = true;
        for (const QDockWidget *dock : frame->findChildren<QDockWidget *>())
            empty = empty && dock->isHidden();
        if (empty)
            frame->hide();
    }
}

void RenderWindow::hideFloatingWindows()
{
    // Docked panels are direct children too, but isWindow() leaves them out. Docks inside a
    // floating group are children of its frame and disappear with it.
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (child->isWindow() && !child->isHidden() &&
            (child->inherits("QDockWidgetGroupWindow") || qobject_cast<QDockWidget *>(child)))
            child->hide();
}

// On a first run both arrays are empty; the two restore calls then return false and the present
// arrangement stays. The geometry goes first so that the docks are laid out in a window of the
// right size.
void RenderWindow::readDockState()
{
    QByteArray geometry;
    QByteArray state;
    util::renderWindowSettings([&](QSettings &settings) {
        geometry = settings.value(QString::fromLatin1(geometryKey)).toByteArray();
        state = settings.value(QString::fromLatin1(stateKey)).toByteArray();
    });
    restoreGeometry(geometry);
    restoreState(state, StateVersion);
    hideEmptyDockFrames();
}

void RenderWindow::nameDockFrames()
{
    // The saved arrangement finds every part by its object name, a floating group's frame
    // too: Qt's own frames have none.
    int number = 0;
    for (QWidget *frame : floatingDockFrames())
        if (frame->objectName().isEmpty())
            frame->setObjectName(QStringLiteral("_floatingDocks%1").arg(++number));
}

// The frames must be named before saveState runs, since the state refers to them by name.
void RenderWindow::writeDockState()
{
    nameDockFrames();
    const QByteArray geometry = saveGeometry();
    const QByteArray state = saveState(StateVersion);
    util::renderWindowSettings([&](QSettings &settings) {
        settings.setValue(QString::fromLatin1(geometryKey), geometry);
        settings.setValue(QString::fromLatin1(stateKey), state);
    });
}

void RenderWindow::loadLayout()
{
    const QString fileName =
        util::getOpenFileName(this, tr("Load layout"), QString(), QString(), nullptr);
    if (fileName.isEmpty())
        return;
    QFile file(fileName);
    const QString shown = QDir::toNativeSeparators(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        warnLayout(this, tr("Failed to open %1\n%2").arg(shown, file.errorString()));
        return;
    }
    QByteArray geometry;
    QByteArray state;
    // The chain stops at the first failure: an unreadable file changes nothing in the window,
    // while a rejected state comes after the geometry has already been applied. All three cases
    // give the same message.
    if (!readLayout(file, geometry, state) || !restoreGeometry(geometry) ||
        !restoreState(state, StateVersion))
        warnLayout(this, tr("Error reading %1").arg(shown));
    hideEmptyDockFrames();
}

void RenderWindow::saveLayout()
{
    const QString fileName =
        util::getSaveFileName(this, tr("Save layout"), QString(), QString(), nullptr);
    if (fileName.isEmpty())
        return;
    QFile file(fileName);
    const QString shown = QDir::toNativeSeparators(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        warnLayout(this, tr("Failed to open %1\n%2").arg(shown, file.errorString()));
        return;
    }
    // As in writeDockState, naming comes before saveState, so that floating groups can be found
    // again when the file is loaded.
    nameDockFrames();
    if (!writeLayout(file, saveGeometry(), saveState(StateVersion)))
        warnLayout(this, tr("Error writing to %1\n%2").arg(shown, file.errorString()));
}

// Does nothing in full screen. enterFullScreen must therefore call it before showFullScreen(), and
// exitFullScreen after the window has left that state.
void RenderWindow::toggleDocks()
{
    if (isFullScreen())
        return;
    // The panels come back as they were hidden, not through restoreState: Qt's restore of an
    // arrangement crashes while a floated group of docks is open.
    if (docksHidden) {
        // The pointers are guarded, so a panel destroyed while hidden reads as null and is passed
        // over.
        for (const QPointer<QWidget> &panel : std::as_const(panelsBeforeHiding))
            if (panel)
                panel->show();
        panelsBeforeHiding.clear();
    } else {
        // Saved while the panels are still open, so that the settings hold the full arrangement
        // and not the empty one.
        writeDockState();
        panelsBeforeHiding.clear();
        // Only what is open now is remembered: with four docks and two toolbars showing, those six
        // return later and a panel the user had closed stays closed.
        for (QDockWidget *dock : allDocks())
            if (dock && !dock->isHidden())
                panelsBeforeHiding << dock;
        for (QToolBar *bar : {fileToolBar, layoutToolBar, m_renderToolBar})
            if (!bar->isHidden())
                panelsBeforeHiding << bar;
        for (const QPointer<QWidget> &panel : std::as_const(panelsBeforeHiding))
            panel->hide();
        hideEmptyDockFrames();
    }
    docksHidden = !docksHidden;
    // A zero timer fires once control is back in the event loop, which lets the layout react to
    // the panels before the image is centred.
    QTimer::singleShot(0, this, [this] { m_renderBuffer->center(); });
}

void RenderWindow::toggleFullScreen()
{
    if (isFullScreen())
        exitFullScreen();
    else
        enterFullScreen();
}

void RenderWindow::enterFullScreen()
{
    if (isFullScreen())
        return;
    // Remembered so that leaving full screen doesn't open panels the user had already hidden.
    docksHiddenBeforeFullScreen = docksHidden;
    if (!docksHidden)
        toggleDocks();
    savedPos = pos();
    savedSize = size();
    wasMaximized = isMaximized();
    // Changing the window flags hides the window, so a show call has to follow, here and in
    // exitFullScreen.
    setWindowFlags(Qt::FramelessWindowHint);
    showFullScreen();
    loadLayoutAction->setEnabled(false);
    saveLayoutAction->setEnabled(false);
    toggleDocksAction->setEnabled(false);
    // toggleDocks was skipped if the panels were already hidden, so toolbars opened since then are
    // still showing and are hidden here.
    fileToolBar->hide();
    layoutToolBar->hide();
    m_renderToolBar->hide();
    menuBar()->hide();
    m_renderBuffer->center();
    // With the menu bar gone, the render buffer's own action offers a way out.
    m_renderBuffer->_exitFullscreenAction->setVisible(true);
}

void RenderWindow::exitFullScreen()
{
    if (!isFullScreen())
        return;
    m_renderBuffer->_exitFullscreenAction->setVisible(false);
    move(savedPos);
    resize(savedSize);
    // Clears just the frameless bit and keeps the other flags; the show call below makes the
    // window visible again.
    setWindowFlags(windowFlags() & ~Qt::FramelessWindowHint);
    if (wasMaximized)
        showMaximized();
    else
        showNormal();
    // If the panels were open on entry, enterFullScreen has hidden them and docksHidden is true,
    // so this toggle brings them back. It has to wait until the window is no longer full screen.
    if (!docksHiddenBeforeFullScreen)
        toggleDocks();
    loadLayoutAction->setEnabled(true);
    saveLayoutAction->setEnabled(true);
    toggleDocksAction->setEnabled(true);
    menuBar()->show();
    m_renderBuffer->center();
}

} // namespace qx::gui

/*
 * Shows the images of a render, one viewer per pass stacked in the same layout cell, under a
 * toolbar with a button for each pass, a progress strip and the render and IPR buttons. An image
 * or progress report for an unknown pass creates its viewer and button on the spot and brings that
 * pass to the front; later images go straight to the existing viewer. The pass name ties viewer,
 * stored progress and button together. clear drops the passes but keeps the fixed toolbar actions,
 * while shutDown deletes those too, so setPass, setProgress and the button updates test _shutDown
 * first.
 */
#include "vantu_gui/panels/renderbuffer.h"

#include "engine/impl/engine.h"
#include "engine/vantu.h"
#include "foundation/logging.h"
#include "foundation/path.h"
#include "vantu_gui/controls/filedialogs.h"
#include "vantu_gui/controls/imageviewer.h"
#include "vantu_gui/controls/messagebox.h"
#include "vantu_gui/controls/renderprogress.h"
#include "vantu_gui/controls/settings.h"
#include "vantu_gui/iconmanager.h"
#include "vantu_sdk/attrinfo.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iattrinfo.h"
#include "vantu_sdk/interfaces/ienumitem.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/node.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QToolBar>
#include <QToolButton>

#include <cmath>
#include <utility>

namespace qx::gui {

namespace {

const char *const s_renderStartIcon = "image:url(\":res/render-start.svg\")";
const char *const s_renderStopIcon = "image:url(\":res/render-stop.svg\")";
const char *const s_renderDisabledIcon = "image:url(\":res/render-disabled.svg\")";
const char *const s_iprStartIcon = "image:url(\":res/ipr-start.svg\")";
const char *const s_iprStopIcon = "image:url(\":res/ipr-stop.svg\")";
const char *const s_iprDisabledIcon = "image:url(\":res/ipr-disabled.svg\")";

// Marks a region corner that has not been picked. It lies far outside any widget, so a real mouse
// position does not collide with it; pickRegion writes it before and after each pick.
const QPointF s_invalidPos(-100000.0, -100000.0);

// These two texts also serve as the identity of the menu entry: refreshReRender finds the entry by
// comparing against both, so a label changed elsewhere would no longer be updated.
const char *const s_reRenderText = "Re-render";
const char *const s_resumeText = "Resume";

String cs(const QString &text)
{
    return text.isEmpty() ? String() : String(text.toUtf8().constData());
}

QString qs(const String &text)
{
    return QString::fromUtf8(text.buf());
}

// One differing coordinate is enough for a point to count as picked, so (-100000, 5) is set while
// (-100000, -100000) is not.
bool isSet(const QPointF &point)
{
    return std::abs(point.x() - s_invalidPos.x()) > 1e-12 ||
           std::abs(point.y() - s_invalidPos.y()) > 1e-12;
}

// Halves away from zero, as std::lround does.
int roundedInt(double value)
{
    return int(std::lround(value));
}

// Gives an empty input for an empty node, so callers can look up an input of a pass that is no
// longer in the scene and need only test the result before reading it.
vantu_sdk::Input optionalInput(const vantu_sdk::Node &node, const char *name)
{
    return node ? vantu_sdk::Input(node->findInput(String(name))) : vantu_sdk::Input();
}

vantu_sdk::impl::Engine *engineOf(AppCtx *ctx)
{
    return ctx ? ctx->engine().engine() : nullptr;
}

// False as well when there is no context or no engine, so callers then take the path of an
// ordinary render.
bool interactive(AppCtx *ctx)
{
    vantu_sdk::impl::Engine *engine = engineOf(ctx);
    return engine && engine->interactiveMode();
}

vantu_sdk::Progress emptyProgress()
{
    return vantu_sdk::Progress(String(""), 0.0);
}

} // namespace

// Builds the toolbar in its display order: exit full-screen, file, progress strip, render, IPR.
// Pass buttons are later inserted before the strip, so they land between file and progress.
RenderBuffer::RenderBuffer(AppCtx *ctx, QWidget *parent) : QFrame(parent), _appCtx(ctx)
{
    _progress = new RenderProgress(ctx, this);

    setObjectName(QStringLiteral("RenderBuffer"));
    _layout = new QGridLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    _layout->setRowStretch(1, 1);

    _toolbar = new QToolBar(this);
    _toolbar->setObjectName(QStringLiteral("PassesToolbar"));
    _toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _toolbar->setIconSize(QSize(21, 21));
    _layout->addWidget(_toolbar, 0, 0);

    _exitFullscreenAction = new QAction(QStringLiteral("&Exit Full-screen"), this);
    _exitFullscreenAction->setText(QString());
    _exitFullscreenAction->setIconText(QString());
    _exitFullscreenAction->setToolTip(QStringLiteral("Exit Full-screen"));
    _exitFullscreenAction->setVisible(false);
    _toolbar->addAction(_exitFullscreenAction);
    // The toolbar creates the button when the action is added, so widgetForAction has something to
    // return only after addAction.
    _toolbar->widgetForAction(_exitFullscreenAction)
        ->setObjectName(QStringLiteral("ExitFullscreenToolbarItem"));

    _fileAction = new QAction(QStringLiteral("&File"), this);
    _fileAction->setVisible(false);
    _toolbar->addAction(_fileAction);
    QWidget *fileButton = _toolbar->widgetForAction(_fileAction);
    fileButton->setObjectName(QStringLiteral("PassesToolbarItem"));
    fileButton->setStyleSheet(QStringLiteral("min-width:3em"));

    _progressAction = _toolbar->addWidget(_progress);

    // The text is cleared again because the button's picture comes from its style sheet, which
    // updateRenderButtons swaps by state; any text would be drawn beside it.
    _renderAction = new QAction(QStringLiteral("&Render"), this);
    _renderAction->setText(QString());
    _renderAction->setIconText(QString());
    _toolbar->addAction(_renderAction);
    _renderButton = qobject_cast<QToolButton *>(_toolbar->widgetForAction(_renderAction));
    _renderButton->setObjectName(QStringLiteral("MenuBarRenderButton"));
    _renderButton->setStyleSheet(QString::fromLatin1(s_renderStartIcon));

    _iprAction = new QAction(QStringLiteral("&IPR"), this);
    _iprAction->setText(QString());
    _iprAction->setIconText(QString());
    _toolbar->addAction(_iprAction);
    _iprButton = qobject_cast<QToolButton *>(_toolbar->widgetForAction(_iprAction));
    _iprButton->setObjectName(QStringLiteral("MenuBarIprButton"));
    _iprButton->setStyleSheet(QString::fromLatin1(s_iprStartIcon));

    connect(_exitFullscreenAction, &QAction::triggered, this, [this] {
        if (_appCtx)
            _appCtx->requestExitFullscreen();
    });
    connect(_renderAction, &QAction::triggered, this, [this] {
        if (_appCtx)
            _appCtx->performRenderAction();
    });
    connect(_iprAction, &QAction::triggered, this, [this] {
        if (_appCtx)
            _appCtx->performIprAction();
    });

    // clear and shutDown take every toolbar action outside this list for a pass button and delete
    // it. An action added to the toolbar for good must therefore be listed here too.
    _fixedActions = {_exitFullscreenAction, _fileAction, _progressAction, _renderAction,
                     _iprAction};
}

// Runs before QFrame deletes the child widgets, so viewers and actions are removed while the
// toolbar still exists. If the owner has already called shutDown, this second call does nothing.
RenderBuffer::~RenderBuffer()
{
    shutDown();
}

// Paints now instead of at the next pass of the event loop. Switching updates off and on marks the
// whole widget for repainting, and repaint() then draws it before returning. A widget whose
// updates are disabled is left that way, since the toggle would otherwise turn them on behind the
// caller's back.
void RenderBuffer::forceRepaint()
{
    if (!updatesEnabled())
        return;
    setUpdatesEnabled(false);
    setUpdatesEnabled(true);
    repaint();
}

// Also ends the starting display that setStarting turned on. It uses _progress without a test, so
// it may be called only while the strip exists, that is, before shutDown.
void RenderBuffer::showProgress(const QString &pass, const vantu_sdk::Progress &progress)
{
    _progress->pass = pass;
    _progress->progress = progress;
    _progress->starting = false;
    _progress->update();
}

// Delivers an image for a pass. A known pass only gets its picture replaced, so a pass in the
// background does not push itself in front of the one being looked at; a new pass gets a button
// and a viewer and becomes the current one. The image may be null, as when setProgress announces a
// pass that has no picture yet.
void RenderBuffer::setPass(String pass, const QImage &image)
{
    if (_shutDown)
        return;
    forceRepaint();
    // The mutex is recursive because showPass, called further down with the lock held, locks it
    // again.
    const std::lock_guard<std::recursive_mutex> lock(_mutex);

    if (ImageViewer *const *known = _viewers.tryGet(pass)) {
        (*known)->setImage(image);
        return;
    }

    // A button is recognised by the pass name in its action's data, the same value that
    // makePassButton stores and showPass compares.
    const QString passText = qs(pass);
    bool hasButton = false;
    for (QAction *action : _toolbar->actions())
        hasButton = hasButton || action->data().toString() == passText;
    if (!hasButton)
        makePassButton(pass);

    auto *viewer = new ImageViewer(_appCtx, String("RenderBuffer, pass=") + pass, this);
    _viewers.set(pass, viewer);
    // All viewers share this cell, and showPass keeps just one of them visible.
    _layout->addWidget(viewer, 1, 0, 2, 1);
    viewer->setImage(image);
    viewer->setVisible(_currentPass == pass);

    // Comes after the viewer is stored in _viewers, because showPass ignores a pass it cannot find
    // there.
    showPass(pass);

    const vantu_sdk::Scene scene = _appCtx ? _appCtx->scene() : vantu_sdk::Scene();
    const vantu_sdk::Node node = scene ? scene.findNode(pass) : vantu_sdk::Node();
    // Every viewer shows the scene's navigation scheme, in production renders too; the camera
    // moves only in IPR, where the window switches navigation on and off.
    if (scene)
        viewer->scene = scene;
    // The new viewer's view is already fresh (zoom 1, centred at the next paint), so its
    // first image stays: dropping it would leave IPR blank until the renderer's next image.
    if (interactive(_appCtx) && node && node.isTypeOf(String("beautyPass")))
        viewer->modelNavigationEnabled = true;
}

// Adds the button of one pass with its drop-down menu. The label is the first letter of the node's
// type in upper case, so a node of type "beautyPass" is labelled "B"; without a node in the scene,
// both label and tooltip stay empty. The lambdas capture the pass name by value because they run
// long after the reference passed in here may be gone.
QAction *RenderBuffer::makePassButton(const String &pass)
{
    const vantu_sdk::Scene scene = _appCtx ? _appCtx->scene() : vantu_sdk::Scene();
    const vantu_sdk::Node node = scene ? scene.findNode(pass) : vantu_sdk::Node();
    const QString label = node ? qs(node->type()).toUpper().left(1) : QString();
    const QString toolTip = node ? qs(node->displayName()) : QString();

    // No parent: the toolbar's action list holds it until clear or shutDown deletes it.
    auto *action = new QAction(IconManager::findIcon(String("renderPass")), label, nullptr);
    action->setCheckable(true);
    action->setData(qs(pass));
    action->setToolTip(toolTip);
    _toolbar->insertAction(_progressAction, action);
    connect(action, &QAction::triggered, this, [this, pass] { showPass(pass); });

    auto *button = qobject_cast<QToolButton *>(_toolbar->widgetForAction(action));
    button->setObjectName(QStringLiteral("PassesToolbarItem"));
    button->setPopupMode(QToolButton::MenuButtonPopup);
    auto *menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("PassMenu"));
    button->setMenu(menu);
    // The engine's state changes between two openings of the menu, so the re-render entry is
    // brought up to date each time the menu is about to show.
    connect(menu, &QMenu::aboutToShow, this, [this, menu, pass] { refreshReRender(menu, pass); });

    QAction *save =
        menu->addAction(IconManager::findIcon(String("dir")), QStringLiteral("Save Image &As"));
    connect(save, &QAction::triggered, this, [this, pass] { savePass(pass); });
    QAction *copy = menu->addAction(IconManager::findIcon(String("clipboard")),
                                    QStringLiteral("&Copy to clipboard"));
    connect(copy, &QAction::triggered, this, [this, pass] { copyPass(pass); });
    // Decided once, when the button is made: a button created in interactive mode has no re-render
    // entry, and refreshReRender then finds nothing to update.
    if (!interactive(_appCtx)) {
        menu->addSeparator();
        QAction *reRender = menu->addAction(IconManager::findIcon(String("redo-normal")),
                                            QString::fromLatin1(s_reRenderText));
        connect(reRender, &QAction::triggered, this, [this, pass] { reRenderPass(pass); });
    }
    return action;
}

// Brings one pass to the front: its viewer, its last stored progress and its checked button. An
// unknown pass changes nothing. That test also covers calls after shutDown, when _viewers is empty
// and the progress strip is gone.
void RenderBuffer::showPass(String pass, bool)
{
    forceRepaint();
    const std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!_viewers.contains(pass))
        return;
    _currentPass = pass;

    if (const vantu_sdk::Progress *progress = _passProgress.tryGet(pass))
        showProgress(qs(pass), *progress);
    else
        showProgress(QString(), emptyProgress());

    _viewers.forEach(
        [&pass](const String &key, ImageViewer *viewer) { viewer->setVisible(key == pass); });
    const QString passText = qs(pass);
    // Clicking the button of the pass already shown would uncheck it, as the action is checkable;
    // setting the state of every button here checks it again. The fixed actions carry no data, so
    // they do not match a named pass.
    for (QAction *action : _toolbar->actions())
        action->setChecked(action->data().toString() == passText);
}

// Progress without a pass name goes straight to the strip and is not stored. Otherwise it is kept
// per pass and shown only if that pass is current: with A in front, a report for the known pass B
// changes nothing on screen until showPass(B) reads it back.
void RenderBuffer::setProgress(String pass, vantu_sdk::Progress progress)
{
    if (_shutDown)
        return;
    if (pass.isEmpty()) {
        showProgress(QString(), progress);
        return;
    }
    // Creates the viewer and button with a null image, which also makes this pass the current one,
    // so its progress is shown below.
    if (!_viewers.contains(pass))
        setPass(pass, QImage());
    _passProgress.set(pass, progress);
    if (_currentPass.isEmpty() || _currentPass == pass)
        showProgress(qs(pass), progress);
}

// Puts the strip into its starting display with no pass and zero progress. The next showProgress
// call, for whichever pass, switches it off again.
void RenderBuffer::setStarting()
{
    if (_shutDown)
        return;
    _progress->pass = QString();
    _progress->progress = emptyProgress();
    _progress->starting = true;
    _progress->update();
}

// Removes all passes and resets the progress strip, leaving the toolbar's fixed actions in place.
// The same names can arrive again afterwards and are then treated as new passes.
void RenderBuffer::clear()
{
    forceRepaint();
    const std::lock_guard<std::recursive_mutex> lock(_mutex);
    _currentPass = String();
    _passProgress.clear();
    // After shutDown the strip and the file action are null, so only the plain data above is
    // reset.
    if (_shutDown)
        return;
    showProgress(QString(), emptyProgress());
    _fileAction->setVisible(false);

    for (QAction *action : _toolbar->actions()) {
        if (_fixedActions.contains(action))
            continue;
        _toolbar->removeAction(action);
        // The pass's tool button, and its menu with it, went with the removal.
        delete action;
    }
    // A deleted viewer takes itself out of the layout. If pickRegion is waiting on it, its
    // QPointer turns null and the wait ends.
    _viewers.forEach([](const String &, ImageViewer *viewer) { delete viewer; });
    _viewers.clear();
}

// Applies to hidden viewers too: the flag stays set until they are painted, so a pass brought to
// the front later is centred then.
void RenderBuffer::center()
{
    _viewers.forEach([](const String &, ImageViewer *viewer) {
        viewer->centreOnPaint = true;
        viewer->repaint();
    });
}

// Tears down everything the toolbar and the viewers hold, once; later calls return at the test.
// The lock makes testing and setting the flag a single step.
void RenderBuffer::shutDown()
{
    const std::lock_guard<std::mutex> lock(_shutDownMutex);
    if (_shutDown)
        return;
    // Set before anything is deleted, so that an image or progress report arriving from here on
    // returns before it touches a viewer or an action.
    _shutDown = true;
    _passProgress.clear();
    _currentPass = String();
    _viewers.forEach([](const String &, ImageViewer *viewer) { delete viewer; });
    _viewers.clear();
    for (QAction *action : _toolbar->actions()) {
        if (!_fixedActions.contains(action)) {
            _toolbar->removeAction(action);
            delete action;
        }
    }
    // The strip is the toolbar's widget: deleting its action deletes it.
    for (QAction *action : std::as_const(_fixedActions))
        delete action;
    _fixedActions.clear();
    // The buttons belonged to the toolbar and went with their actions, so their pointers are
    // cleared along with those of the actions.
    _exitFullscreenAction = _renderAction = _iprAction = nullptr;
    _renderButton = _iprButton = nullptr;
    _progress = nullptr;
    _fileAction = _progressAction = nullptr;
}

// Turns the render state into the look of both buttons: picture, status tip and whether they can
// be clicked. Only one of the two can act as a stop button at a time: while IPR runs, render is
// disabled and IPR stops; while rendering, it is the reverse.
void RenderBuffer::updateRenderButtons(AppCtx::RenderState state)
{
    if (_shutDown)
        return;
    const QString startRendering = QStringLiteral("Start Rendering");
    const QString startIpr = QStringLiteral("Start IPR");
    struct Look {
        const char *renderStyle;
        QString renderTip;
        bool renderEnabled;
        const char *iprStyle;
        QString iprTip;
        bool iprEnabled;
    };
    // Both buttons start out disabled, so a state that no case handles leaves nothing to click.
    Look look{s_renderDisabledIcon, QString(), false, s_iprDisabledIcon, QString(), false};
    switch (state) {
    case AppCtx::Idle:
        look = {s_renderStartIcon, startRendering, true, s_iprStartIcon, startIpr, true};
        break;
    case AppCtx::IprRunning:
        look = {s_renderDisabledIcon,
                startRendering,
                false,
                s_iprStopIcon,
                QStringLiteral("Stop IPR"),
                true};
        break;
    // Neither button can be used during a change of state. The constructor cleared both action
    // texts, so the status tips are empty here.
    case AppCtx::IprStarting:
    case AppCtx::RenderingTransition:
        look = {s_renderDisabledIcon, _renderAction->text(), false,
                s_iprDisabledIcon,    _iprAction->text(),    false};
        break;
    case AppCtx::Rendering:
        look = {s_renderStopIcon,
                QStringLiteral("Stop Rendering (hold CTRL to abort immediately)"),
                true,
                s_iprDisabledIcon,
                startIpr,
                false};
        break;
    }
    _renderButton->setStyleSheet(QString::fromLatin1(look.renderStyle));
    _renderAction->setStatusTip(look.renderTip);
    _renderAction->setEnabled(look.renderEnabled);
    _iprButton->setStyleSheet(QString::fromLatin1(look.iprStyle));
    _iprAction->setStatusTip(look.iprTip);
    _iprAction->setEnabled(look.iprEnabled);
}

// Disables both buttons until the next updateRenderButtons call. The direct repaint() calls make
// the change visible even if the caller goes on to block the event loop.
void RenderBuffer::showButtonsDisabled()
{
    if (_shutDown)
        return;
    _renderButton->setStyleSheet(QString::fromLatin1(s_renderDisabledIcon));
    _iprButton->setStyleSheet(QString::fromLatin1(s_iprDisabledIcon));
    _renderAction->setEnabled(false);
    _iprAction->setEnabled(false);
    _renderButton->repaint();
    _iprButton->repaint();
}

// Reaches only the viewers that exist now. One created later gets the flag in setPass, and there
// only in interactive mode and for a beautyPass node.
void RenderBuffer::enableModelNavigation()
{
    _viewers.forEach(
        [](const String &, ImageViewer *viewer) { viewer->modelNavigationEnabled = true; });
}

void RenderBuffer::disableModelNavigation()
{
    _viewers.forEach(
        [](const String &, ImageViewer *viewer) { viewer->modelNavigationEnabled = false; });
}

// Lets the user drag a rectangle on the current pass and returns it in image pixels. It does not
// return until the viewer ends the pick, but handles events meanwhile, so other methods of this
// object can run during the call. The four results are zeroed first and stay zero whenever false
// is returned.
bool RenderBuffer::pickRegion(int &x, int &y, int &w, int &h)
{
    x = y = w = h = 0;
    ImageViewer *const *current = _currentPass.isEmpty() ? nullptr : _viewers.tryGet(_currentPass);
    if (!current)
        return false;

    // Both may go while events are handled below (a scene opened, a render started, the
    // window closed): the wait ends with them.
    const QPointer<ImageViewer> viewer(*current);
    const QPointer<RenderBuffer> self(this);
    // The viewer does the picking: it fills in both corners and lowers this flag, which ends the
    // loop. WaitForMoreEvents lets the loop sleep between events instead of spinning.
    viewer->pickingRegion = true;
    viewer->regionStart = s_invalidPos;
    viewer->regionEnd = s_invalidPos;
    while (self && viewer && viewer->pickingRegion)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (!self || !viewer)
        return false;

    // The corners are copied out and reset before they are judged, so the viewer is back to having
    // no region even when the pick was abandoned.
    const QPointF start = viewer->regionStart;
    const QPointF end = viewer->regionEnd;
    viewer->regionStart = s_invalidPos;
    viewer->regionEnd = s_invalidPos;
    viewer->repaint();
    if (!isSet(start) || !isSet(end))
        return false;

    const QTransform &view = viewer->viewMatrix;
    const double ratio = viewer->devicePixelRatio();
    // Undoes the view: subtract its offset, go from widget units to device pixels, divide by the
    // zoom. With offset (20, 10), ratio 1 and zoom 2, the widget point (300, 200) becomes (140,
    // 95).
    const auto toImage = [&](const QPointF &point) {
        return QPointF((point.x() - view.dx()) * ratio / viewer->zoom,
                       (point.y() - view.dy()) * ratio / viewer->zoom);
    };
    const QPointF p0 = toImage(start);
    const QPointF p1 = toImage(end);
    // The drag may run in any direction. From (140, 95) to (40, 20) gives x 40, y 20, w 100, h 75,
    // the same as the reverse drag.
    const double left = std::min(p0.x(), p1.x());
    const double right = std::max(p0.x(), p1.x());
    const double top = std::min(p0.y(), p1.y());
    const double bottom = std::max(p0.y(), p1.y());
    x = roundedInt(left);
    y = roundedInt(top);
    // Rounds the true width, not the distance between rounded edges: from 0.4 to 2.6 the width is
    // 2.2 and gives 2, where rounded edges would give 3.
    w = roundedInt(right - left);
    h = roundedInt(bottom - top);

    if (interactive(_appCtx)) {
        // The IPR image is shown at the settings' scale. A scale that cannot be read or is not
        // positive would give no finite factor: the region stays as picked.
        const vantu_sdk::Scene scene = _appCtx->scene();
        const vantu_sdk::Node settings(scene ? scene->settings(true) : nullptr);
        const vantu_sdk::Input scaleInput = optionalInput(settings, "iprScale");
        double scale = 0.0;
        if (scaleInput && scaleInput->get(scale, false, nullptr) && std::isfinite(scale) &&
            scale > 0.0) {
            // The scale is a percentage: at 50 the factor is 2, so the region 40, 20, 100, 75
            // becomes 80, 40, 200, 150. At 100 nothing changes.
            const double factor = 100.0 / scale;
            x = roundedInt(x * factor);
            y = roundedInt(y * factor);
            w = roundedInt(w * factor);
            h = roundedInt(h * factor);
        }
    }
    return true;
}

// Asks for colour space and depth in a dialog, then for a file name, and has the renderer write
// the image. The choices apply to this one file and are not written back to the node. Inputs
// missing from the node leave their combo box without entries.
void RenderBuffer::savePass(String pass)
{
    const vantu_sdk::Scene scene = _appCtx ? _appCtx->scene() : vantu_sdk::Scene();
    const vantu_sdk::Node node = scene ? scene.findNode(pass) : vantu_sdk::Node();
    const String outputPath = node ? scene->outputPath(node.get()) : String();
    const vantu_sdk::Input depthInput = optionalInput(node, "outputDepth");
    const vantu_sdk::Input colorSpaceInput = optionalInput(node, "colorSpace");

    QDialog dialog(_appCtx ? _appCtx->mainWindow() : nullptr);
    dialog.setWindowTitle(QStringLiteral("Save %1").arg(qs(pass)));
    dialog.setWindowIcon(QIcon(QStringLiteral(":/res/vantu.ico")));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.resize(300, 180);
    auto *grid = new QGridLayout(&dialog);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(1, 1);
    auto *group = new QGroupBox(QString(), &dialog);
    group->setObjectName(QStringLiteral("FormatGroup"));
    grid->addWidget(group, 0, 0, 1, 3);
    auto *groupGrid = new QGridLayout(group);
    groupGrid->addWidget(new QLabel(QStringLiteral("Color Space"), group), 0, 0);
    auto *colorSpaceCombo = new QComboBox(group);
    groupGrid->addWidget(colorSpaceCombo, 0, 1);
    groupGrid->addWidget(new QLabel(QStringLiteral("Depth"), group), 1, 0);
    auto *depthCombo = new QComboBox(group);
    groupGrid->addWidget(depthCombo, 1, 1);
    auto *saveButton = new QPushButton(QStringLiteral("&Save"), &dialog);
    saveButton->setObjectName(QStringLiteral("DialogButton"));
    saveButton->setDefault(true);
    auto *cancelButton = new QPushButton(QStringLiteral("&Cancel"), &dialog);
    cancelButton->setObjectName(QStringLiteral("DialogButton"));
    grid->addWidget(saveButton, 2, 1);
    grid->addWidget(cancelButton, 2, 2);

    String colorSpaceValue;
    if (colorSpaceInput)
        colorSpaceInput->get(colorSpaceValue, false, nullptr);
    QString colorSpaceText = qs(colorSpaceValue);
    if (colorSpaceInput) {
        const vantu_sdk::AttrInfo info = colorSpaceInput.info();
        const uint64_t count = info ? info->numEnumItems() : 0;
        for (uint64_t i = 0; i < count; ++i)
            if (const vantu_sdk::interfaces::IEnumItem *item = info->enumItemAt(i))
                colorSpaceCombo->addItem(qs(item->strValue()));
    }
    colorSpaceCombo->setCurrentText(colorSpaceText);

    // A depth that is missing or cannot be read becomes the text "0", which the save step below
    // maps to 32.
    unsigned long long depthValue = 0;
    if (!depthInput || !depthInput->get(depthValue, false, nullptr))
        depthValue = 0;
    QString depthText = QString::number(depthValue);
    if (depthInput) {
        const vantu_sdk::AttrInfo info = depthInput.info();
        const uint64_t count = info ? info->numEnumItems() : 0;
        for (uint64_t i = 0; i < count; ++i)
            if (const vantu_sdk::interfaces::IEnumItem *item = info->enumItemAt(i))
                depthCombo->addItem(QString::number(item->intValue()));
    }
    depthCombo->setCurrentText(depthText);

    // Connected only now, so the texts start as the node's values even when no entry shows
    // them.
    connect(colorSpaceCombo, &QComboBox::currentTextChanged, &dialog,
            [&colorSpaceText](const QString &text) { colorSpaceText = text; });
    connect(depthCombo, &QComboBox::currentTextChanged, &dialog,
            [&depthText](const QString &text) { depthText = text; });
    connect(cancelButton, &QPushButton::clicked, &dialog, &QDialog::close);
    // Captures the locals by reference, which holds because exec() at the end keeps this function
    // running for as long as the button can be clicked.
    connect(saveButton, &QPushButton::clicked, &dialog, [&] {
        QStringList patterns;
        QStringList filters;
        const vantu_sdk::Input extInput = optionalInput(node, "outputExt");
        const vantu_sdk::AttrInfo info = extInput ? extInput.info() : vantu_sdk::AttrInfo();
        const uint64_t count = info ? info->numEnumItems() : 0;
        // Builds one file filter per extension and a last one for all of them. Values ".png" and
        // ".exr" labelled "png" and "exr" give "PNG files (*.png)", "EXR files (*.exr)" and "All
        // types (*.png *.exr)". The "*" entry is skipped because the last filter takes its place,
        // and that one is always added, so filters.last() has an element to return.
        for (uint64_t i = 0; i < count; ++i) {
            const vantu_sdk::interfaces::IEnumItem *item = info->enumItemAt(i);
            if (!item || item->strValue() == String("*"))
                continue;
            const QString value = qs(item->strValue());
            patterns.append(value);
            filters.append(qs(item->label(String("auto"))).toUpper() + QStringLiteral(" files (*") +
                           value + QStringLiteral(")"));
        }
        filters.append(QStringLiteral("All types (*") + patterns.join(QStringLiteral(" *")) +
                       QStringLiteral(")"));

        QString directory = qs(outputPath);
        QString selectedFilter = filters.last();
        // The folder and filter of the last successful save win over the node's output path and
        // the all-types filter, but a remembered folder counts only while it still exists.
        util::renderWindowSettings([&](QSettings &settings) {
            const QString recentDir =
                settings.value(QStringLiteral("renderPassRecentSaveDir")).toString();
            if (!recentDir.isEmpty() && QDir(recentDir).exists())
                directory = recentDir;
            const QString recentType =
                settings.value(QStringLiteral("renderPassRecentSaveType")).toString();
            if (!recentType.isEmpty())
                selectedFilter = recentType;
        });

        const QString chosen =
            util::getSaveFileName(&dialog, QStringLiteral("Choose File"), directory,
                                  filters.join(QStringLiteral(";;")), &selectedFilter);
        // Cancelling the file dialog ends the whole save; the format dialog does not come back.
        if (chosen.isEmpty()) {
            dialog.close();
            return;
        }
        const fs::Path path(cs(chosen), true);
        const String target =
            path.canonicalText().isEmpty() ? path.normalized() : path.canonicalText();
        // The depth is compared as text, and whatever is not "8" or "16" is written with 32.
        const uint64_t depth = depthText == QLatin1String("8")    ? 8
                               : depthText == QLatin1String("16") ? 16
                                                                  : 32;
        vantu_sdk::impl::Engine *engine = engineOf(_appCtx);
        vantu::Vantu *renderer = engine ? engine->vantu() : nullptr;
        const String passName = node ? node->name() : String();
        if (!renderer || !renderer->writeImage(passName, target, depth, cs(colorSpaceText))) {
            // The renderer has no image of that pass or could not write the file; either way
            // nothing was saved, and the user must not take it as done.
            logError("Failed to save pass '%s' to '%s'.", pass.buf(), target.buf());
            util::errorBox(
                QStringLiteral("Save Error"),
                QStringLiteral("Failed to save '%1' (see Console for details).").arg(qs(target)),
                &dialog);
            dialog.close();
            return;
        }
        // Reached only after the file was written, so a failed or cancelled save leaves the
        // remembered folder and filter as they were.
        const QString savedDir = qs(fs::Path::dir(target, false));
        util::renderWindowSettings([&](QSettings &settings) {
            settings.setValue(QStringLiteral("renderPassRecentSaveDir"), savedDir);
            settings.setValue(QStringLiteral("renderPassRecentSaveType"), selectedFilter);
        });
        dialog.close();
    });
    // The dialog lives on the stack, so closing it ends exec(), and its child widgets and their
    // connections go when the function returns.
    dialog.exec();
}

// A pass announced by setProgress alone has a viewer with a null image; the clipboard then keeps
// its present content.
void RenderBuffer::copyPass(const String &pass)
{
    ImageViewer *const *viewer = _viewers.tryGet(pass);
    if (!viewer)
        return;
    const QImage &image = (*viewer)->image;
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        return;
    QGuiApplication::clipboard()->setImage(image, QClipboard::Clipboard);
}

// Sets the text and state of the re-render entry just before the menu opens. It reads "Resume"
// when the scene says the node can be continued, and can be clicked only when the renderer exists
// and its queue is done.
void RenderBuffer::refreshReRender(QMenu *menu, const String &pass)
{
    const vantu_sdk::Scene scene = _appCtx ? _appCtx->scene() : vantu_sdk::Scene();
    const vantu_sdk::Node node = scene ? scene.findNode(pass) : vantu_sdk::Node();
    vantu_sdk::impl::Engine *engine = engineOf(_appCtx);
    const vantu::Vantu *renderer = engine ? engine->vantu() : nullptr;
    const bool idle = renderer && renderer->queueState() == vantu::RenderQueue::Done;
    for (QAction *action : menu->actions()) {
        const QString text = action->text();
        // The entry may carry either text, depending on what the previous opening set, so both
        // have to be accepted.
        if (text != QLatin1String(s_reRenderText) && text != QLatin1String(s_resumeText))
            continue;
        const bool resumable = node && scene->canResumeVsi(node.get());
        action->setText(QString::fromLatin1(resumable ? s_resumeText : s_reRenderText));
        action->setEnabled(idle);
    }
}

// Brings the pass to the front whether or not the engine accepted the request, so the user sees
// the pass they asked about.
void RenderBuffer::reRenderPass(const String &pass)
{
    // The engine logs why a pass cannot be rendered again.
    if (vantu_sdk::impl::Engine *engine = engineOf(_appCtx))
        engine->reRender(pass);
    else
        logError("Cannot re-render: engine is not enabled.");
    showPass(pass);
}

// Key events go to the widget with the focus, so a click here is what lets keyPressEvent receive
// them.
void RenderBuffer::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

void RenderBuffer::keyPressEvent(QKeyEvent *event)
{
    bool accepted = false;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    Q_EMIT keyPressed(event->key(), modifiers & Qt::AltModifier, modifiers & Qt::ShiftModifier,
                      modifiers & Qt::ControlModifier, accepted);
    event->setAccepted(accepted);
    QWidget::keyPressEvent(event);
}

} // namespace qx::gui

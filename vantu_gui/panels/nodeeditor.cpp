/*
 * Shows one node of a scene as an editable form and keeps that form in step with the scene.
 * Selection requests go to _selMgr, which holds the back and forward history, and onNodesSelected
 * rebuilds the form: clearForm drops the old node and its widgets, buildUI fills the new grid, and
 * page buttons, a region row or a grating preview follow by node type. Events from _sceneObserver
 * reselect, refresh or clear the form, or update the header. _selNode is the node shown, null when
 * there is none. setScene has to come before a selection, since names are looked up in
 * m_workingScene.
 */
#include "vantu_gui/panels/nodeeditor.h"

#include "foundation/mathtypes.h"
#include "vantu_gui/appctx.h"
#include "vantu_gui/autoui/addelemui.h"
#include "vantu_gui/controls/clearlayout.h"
#include "vantu_gui/controls/expando.h"
#include "vantu_gui/controls/messagebox.h"
#include "vantu_gui/iconmanager.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/nodevector.h"
#include "vantu_sdk/valuetypes.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <cmath>
#include <utility>

namespace qx::gui {

using vantu_sdk::Input;
using vantu_sdk::Node;
using vantu_sdk::Scene;

namespace {

// Serves both as the resolution asked of the private grating node and as the side of the finished
// image, so a filter that keeps to it is copied pixel for pixel.
constexpr int s_gratingPreviewSide = 512;

String cs(const QString &text)
{
    if (text.isEmpty())
        return String();
    // The byte array needs a name of its own: constData points into it and must stay valid until
    // the String is built. The length passed is in bytes, not characters, so "é" counts as 2.
    const QByteArray utf8 = text.toUtf8();
    return String(utf8.constData(), uint64_t(utf8.size()));
}

QString qs(const String &text)
{
    return QString::fromUtf8(text.buf(), int(text.length()));
}

// The node an input of node links, read without evaluation; null when the input is missing,
// empty or no link.
Node linkOf(const Node &node, const char *name)
{
    if (!node)
        return Node();
    const Node &lookup = node;
    const Input link = lookup[String(name)];
    if (!link)
        return Node();
    vantu_sdk::interfaces::INode *linked = nullptr;
    if (!link->get(linked, false, nullptr))
        return Node();
    return Node(linked);
}

Node wrap(vantu_sdk::interfaces::INode *node)
{
    return Node(node);
}

// True when the node is of at least one of the types. A null node gives false, so callers can pass
// _selNode untested and rely on it being set after a true result.
bool isTypeOf(const Node &node, std::initializer_list<const char *> types)
{
    if (!node)
        return false;
    for (const char *type : types)
        if (node.isTypeOf(String(type)))
            return true;
    return false;
}

// The first camera, in the scene's order, whose link of that name reaches target.
Node cameraLinking(const Scene &scene, const char *input, const Node &target)
{
    for (const Node &camera : scene.nodes(String("camera"), false))
        if (linkOf(camera, input) == target)
            return camera;
    return Node();
}

// Follows two links, from the camera to its sensor and from there to the tonemapping. A camera
// without a sensor yields a null node, which linkOf accepts and answers with null, so it is passed
// over.
Node cameraOfTonemapping(const Scene &scene, const Node &target)
{
    for (const Node &camera : scene.nodes(String("camera"), false))
        if (linkOf(linkOf(camera, "sensor"), "tonemapping") == target)
            return camera;
    return Node();
}

// Names the last entry of a history list by its first node, the same one onNodesSelected would
// show for a selection of several.
QString historyTip(const ds::Vector<StringVector> &list)
{
    if (list.empty() || list.back().isEmpty())
        return QStringLiteral("(none)");
    return qs(list.back()[0]);
}

void setVec2(Node node, const char *name, double x, double y)
{
    if (Input input = node[String(name)])
        input->setVec2(vantu_sdk::Vec2d{x, y});
}

} // namespace

QImage gratingPreviewImage(const BufRef &buffer)
{
    const BufRefT<math::RgbT<uint8_t>> pixels = buffer.as<math::RgbT<uint8_t>>();
    // A null image tells updateGratingPreview to leave the picture as it is.
    if (!pixels.ptr || pixels.count == 0)
        return QImage();
    // The filter draws a square whose side need not be the preview's (star gratings round it
    // up to their line spacing), and a buffer may hold less: never read past its last pixel.
    uint64_t side = uint64_t(std::sqrt(double(pixels.count)));
    // The root is taken in double and may be off for large counts, so the two loops settle it
    // exactly: side * side <= count < (side + 1) * (side + 1). For 300000 pixels the side is 547,
    // as 547 * 547 is 299209 and 548 * 548 is 300304; the pixels left over are ignored.
    while (side * side > pixels.count)
        --side;
    while ((side + 1) * (side + 1) <= pixels.count)
        ++side;
    const int n = s_gratingPreviewSide;
    QImage image(n, n, QImage::Format_RGB32);
    for (int y = 0; y < n; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        // Picks the nearest source row at or before the scaled position. With a side of 520, y =
        // 511 gives 511 * 520 / 512 = 518, and as y stays below n the result stays below side.
        // Columns are scaled alike, and 64-bit arithmetic keeps the product from overflowing.
        const uint64_t row = uint64_t(y) * side / n;
        for (int x = 0; x < n; ++x) {
            const math::RgbT<uint8_t> &p = pixels[row * side + uint64_t(x) * side / n];
            // Packs opaque alpha, red, green and blue from the top byte down: (255, 128, 0)
            // becomes 0xffff8000.
            line[x] = 0xff000000u | (uint32_t(p.r) << 16) | (uint32_t(p.g) << 8) | p.b;
        }
    }
    return image;
}

NodeEditor::NodeEditor(AppCtx *ctx, QWidget *parent)
    : QWidget(parent), m_mainLayout(new QGridLayout()), m_toolBar(new QWidget(this)),
      m_toolBarLayout(new QHBoxLayout()), m_scrollArea(new QScrollArea(this)),
      m_iconLabel(new QLabel(this)), m_typeLabel(new QLabel(this)), m_nameEdit(new QLineEdit(this)),
      m_backButton(new QPushButton(this)), m_forwardButton(new QPushButton(this)), _appCtx(ctx)
{
    setMinimumWidth(30);
    m_mainLayout->setMargin(0);
    m_mainLayout->setSpacing(0);
    m_mainLayout->setContentsMargins(0, 0, 0, 0);
    setLayout(m_mainLayout);
    m_toolBar->setObjectName(QStringLiteral("NodeEditorToolBar"));
    m_toolBarLayout->setAlignment(Qt::AlignTop);
    m_toolBarLayout->setMargin(0);
    m_toolBarLayout->setSpacing(0);
    m_toolBar->setLayout(m_toolBarLayout);
    // Both bars are hidden, but the vertical one still holds the scroll position that
    // onNodesSelected saves and restores.
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setWidgetResizable(true);
    m_mainLayout->addWidget(m_toolBar, 0, 0, 1, 1);
    m_mainLayout->addWidget(m_scrollArea, 1, 0, 1, 1);

    QFont font = m_typeLabel->font();
    font.setPointSizeF(font.pointSizeF() * 0.95);
    m_typeLabel->setFont(font);
    m_iconLabel->setObjectName(QStringLiteral("IconLabel"));
    m_typeLabel->setObjectName(QStringLiteral("TypeLabel"));
    m_nameEdit->setObjectName(QStringLiteral("NameEdit"));
    // editingFinished also comes when the field merely loses focus, so rename has to cope with
    // unchanged text.
    connect(m_nameEdit, &QLineEdit::editingFinished, this, &NodeEditor::rename);
    m_backButton->setFlat(true);
    m_backButton->setObjectName(QStringLiteral("UndoSelection"));
    m_backButton->setCursor(Qt::PointingHandCursor);
    m_forwardButton->setFlat(true);
    m_forwardButton->setObjectName(QStringLiteral("RedoSelection"));
    m_forwardButton->setCursor(Qt::PointingHandCursor);

    m_toolBarLayout->addWidget(m_iconLabel, 0, Qt::AlignLeft);
    m_toolBarLayout->addWidget(m_typeLabel, 0, Qt::AlignLeft);
    m_toolBarLayout->addWidget(m_nameEdit, 1);
    m_toolBarLayout->addWidget(m_backButton, 0, Qt::AlignRight);
    m_toolBarLayout->addWidget(m_forwardButton, 0, Qt::AlignRight);
    connect(m_backButton, &QPushButton::clicked, this, &NodeEditor::undoSelection);
    connect(m_forwardButton, &QPushButton::clicked, this, &NodeEditor::redoSelection);

    // Makes the first, empty form. It also sets the state of the history buttons, so it can run
    // only after they exist.
    updateLayout();
    _selMgr.registerObserver(this);

    // The observer lives as long as the panel and these connections are made once; setScene only
    // moves its subscription from one scene to the next.
    connect(&_sceneObserver, &SceneObserver::nodeAdded, this,
            [this](const Node &node) { onSceneNodeAdded(node); });
    connect(&_sceneObserver, &SceneObserver::nodeRemoved, this,
            [this](const Node &node) { onSceneNodeRemoved(node); });
    connect(&_sceneObserver, &SceneObserver::nodeConverted, this,
            [this](const Node &from, const Node &to) { onSceneNodeConverted(from, to); });
    connect(&_sceneObserver, &SceneObserver::inputChanged, this,
            [this](const Input &input) { onSceneInputChanged(input); });
    connect(&_sceneObserver, &SceneObserver::inputAdded, this,
            [this](const Input &input) { onSceneElementAddedOrRemoved(input); });
    connect(&_sceneObserver, &SceneObserver::inputRemoved, this,
            [this](const Input &input) { onSceneElementAddedOrRemoved(input); });
}

NodeEditor::~NodeEditor()
{
    // The selection manager, the shown node and the scene were each given a pointer to this panel
    // or to its observer. All three are withdrawn before the members go, so that no callback
    // reaches a half-destroyed panel.
    _selMgr.unregisterObserver(this);
    if (_selNode)
        _selNode->unsubscribe(this);
    if (m_workingScene)
        m_workingScene->unsubscribe(&_sceneObserver);
    m_workingScene = Scene(nullptr);
    _selNode = Node();
}

void NodeEditor::setScene(Scene scene)
{
    // The form goes first, while the old scene is still held, because clearForm unsubscribes from
    // the node being shown. A null scene is accepted and leaves the panel without a subscription.
    clearForm();
    _selMgr.clear();
    if (m_workingScene)
        m_workingScene->unsubscribe(&_sceneObserver);
    m_workingScene = std::move(scene);
    if (m_workingScene)
        m_workingScene->subscribe(&_sceneObserver);
    // No node is shown: the header must not go on naming the old scene's node.
    updateNameLabel();
}

void NodeEditor::selectNode(String name, String source)
{
    if (_acceptSelection)
        _selMgr.selectNode(name, source);
}

void NodeEditor::selectNodes(StringVector names, String source)
{
    if (_acceptSelection)
        _selMgr.selectNodes(names, source);
}

bool NodeEditor::event(QEvent *event)
{
    // The side buttons of the mouse step through the history as the header buttons do, on release
    // rather than press. The event type is tested first because the cast to QMouseEvent is valid
    // only for mouse events.
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::BackButton) {
            event->accept();
            _selMgr.undo();
        } else if (mouse->button() == Qt::ForwardButton) {
            event->accept();
            _selMgr.redo();
        }
    }
    return QWidget::event(event);
}

// Starts a fresh, empty form. Setting it on the scroll area deletes the form set before, so
// pointers into the old one are dead afterwards.
void NodeEditor::updateLayout()
{
    m_form = new QWidget(m_scrollArea);
    // The layout is installed before setWidget, as QScrollArea requires for the form to be sized
    // and shown properly.
    m_formGrid = new QGridLayout(m_form);
    m_scrollArea->setWidget(m_form);
    m_formGrid->setAlignment(Qt::AlignTop);
    m_formGrid->setMargin(0);
    m_formGrid->setSpacing(0);
    // Column 1 takes all spare width, while column 0 stays as wide as its contents.
    m_formGrid->setColumnStretch(1, 1);

    // Each rebuild passes through here, which keeps the buttons and their tips in line with the
    // history.
    m_backButton->setEnabled(!_selMgr.undoList().empty());
    m_forwardButton->setEnabled(!_selMgr.redoList().empty());
    m_backButton->setToolTip(historyTip(_selMgr.undoList()));
    m_forwardButton->setToolTip(historyTip(_selMgr.redoList()));
}

void NodeEditor::clearForm()
{
    // Must happen before _selNode is reset below, or the node would go on reporting to a panel
    // that no longer shows it.
    if (_selNode)
        _selNode->unsubscribe(this);
    util::clearLayout(m_formGrid);
    // Null pointers make updateGratingPreview create a new label, area and section in the next
    // form instead of reaching for those of the old one.
    _gratingPreviewLabel = nullptr;
    _gratingPreviewArea = nullptr;
    _gratingPreviewSection = nullptr;
    m_formGrid = nullptr;
    m_form = nullptr;
    m_pageRow = nullptr;
    _selNode = Node();
    updateLayout();
}

void NodeEditor::onNodesSelected(StringVector names, String)
{
    // An empty selection leaves the present form standing; removing the shown node clears it
    // through onSceneNodeRemoved instead.
    if (names.isEmpty())
        return;
    // Node and scroll position are read before clearForm, which resets the one and replaces the
    // widget behind the other.
    const Node previous = _selNode;
    const int scroll = m_scrollArea->verticalScrollBar()->value();
    // Painting stays off until the last line, so the half-built form is not drawn.
    setUpdatesEnabled(false);
    ++_updateId;

    clearForm();
    // Rows added to a visible form would be shown one by one later, and until then take no
    // room: the form is built hidden and shown whole, so its size (and with it the scroll
    // range that must hold the old position) is right at once.
    m_form->hide();
    // The section builder starts an empty grid at row 0, so the page row takes that row
    // before the form is laid out; left empty, it takes no room.
    m_pageRow = new QHBoxLayout();
    m_pageRow->setMargin(2);
    m_pageRow->setSpacing(2);
    m_formGrid->addLayout(m_pageRow, 0, 0, 1, -1);
    // A name the scene does not know leaves _selNode null: the form stays empty, and the type
    // tests below all fail.
    _selNode = m_workingScene.findNode(names[0]);
    if (_selNode) {
        _selNode->subscribe(this);
        buildUI(false);
    }

    // Both page builders fill the same row, so settings pages are tried only when no camera pages
    // were made, for example for a camera without lens, sensor and region. The pick row appears
    // only for a region that some camera links to.
    const bool camera = addCameraUI();
    if (camera && isTypeOf(_selNode, {"region"}))
        addRegionUI();
    else if (!camera && isTypeOf(_selNode, {"settings", "camera", "environment", "sun", "beautyPass"}))
        addSettingsUI();
    if (isTypeOf(_selNode, {"gratingFilter"}))
        updateGratingPreview();

    m_form->show();
    // sendEvent delivers at once, so the scroll area knows the new form's height before the
    // position is set. setValue clamps to the current range: with a range still at 0, an old
    // position of 300 would end up as 0.
    QEvent layoutRequest(QEvent::LayoutRequest);
    QApplication::sendEvent(m_scrollArea, &layoutRequest);
    // A rebuild of the same node keeps its place; another node starts at the top.
    m_scrollArea->verticalScrollBar()->setValue(previous == _selNode ? scroll : 0);
    setUpdatesEnabled(true);
}

// Rebuilds for the node already shown without going through _selMgr, so the history gains no
// entry. With nothing shown the list is empty and onNodesSelected returns at once.
void NodeEditor::refresh()
{
    StringVector names;
    if (_selNode)
        names.push_back(_selNode->name());
    onNodesSelected(names, String("nodeeditor"));
}

// Qt keeps a plain on/off state here, not a count, so a single enableDrawing ends any number of
// these calls, and so does the end of a rebuild.
void NodeEditor::disableDrawing()
{
    setUpdatesEnabled(false);
}

void NodeEditor::enableDrawing()
{
    setUpdatesEnabled(true);
}

// Reached through the subscription made in onNodesSelected. The only input changes it acts on are
// those of a grating filter, whose picture depends on them.
void NodeEditor::onInputChanged(Input input)
{
    if (_selNode && input.node() == _selNode && _selNode.isTypeOf(String("gratingFilter")))
        updateGratingPreview();
}

QLabel *NodeEditor::iconLabel() const
{
    return m_iconLabel;
}

QLabel *NodeEditor::typeLabel() const
{
    return m_typeLabel;
}

QLineEdit *NodeEditor::nameEdit() const
{
    return m_nameEdit;
}

// The grid is replaced on each clearForm, so callers should ask again after a rebuild rather than
// keep the pointer.
QGridLayout *NodeEditor::attrsLayout() const
{
    return m_formGrid;
}

Node NodeEditor::selNode() const
{
    return _selNode;
}

Scene NodeEditor::workingScene() const
{
    return m_workingScene;
}

AppCtx *NodeEditor::appCtx()
{
    return _appCtx;
}

SelectionManager *NodeEditor::selMgr()
{
    return &_selMgr;
}

void NodeEditor::undoSelection()
{
    _selMgr.undo();
}

void NodeEditor::redoSelection()
{
    _selMgr.redo();
}

void NodeEditor::postNodesSelected(int vScroll, qlonglong updateID)
{
    // The current number still counts: with _updateId at 7, a call holding 7 is applied and one
    // holding 6 is dropped.
    if (updateID < _updateId)
        return;
    m_scrollArea->verticalScrollBar()->setValue(vScroll);
    setUpdatesEnabled(true);
}

void NodeEditor::rename()
{
    const String text = cs(m_nameEdit->text());
    // Leaving the field without an edit must not write to the node, hence the comparison.
    if (_selNode && !(text == _selNode->displayName()))
        _selNode.setDisplayName(text);
}

void NodeEditor::onSceneNodeAdded(const Node &node)
{
    // Brings back a node that was removed while shown, such as when its deletion is undone. It is
    // matched by name, and only while nothing is shown, so a selection made in the meantime is not
    // overridden.
    if (_selNode || _pendingName.isEmpty() || !node || !(node->name() == _pendingName))
        return;
    // Cleared first, so one removal leads to one reselection at most.
    _pendingName = String();
    StringVector names;
    names.push_back(node->name());
    selectNodes(names, String("nodelist"));
}

void NodeEditor::onSceneNodeRemoved(const Node &node)
{
    if (!_selNode || !(node == _selNode))
        return;
    // The name is remembered for onSceneNodeAdded. clearForm then empties _selNode, so buildUI
    // runs with no node selected and the panel shows none.
    _pendingName = node->name();
    clearForm();
    _selMgr.clearSelection();
    buildUI(false);
}

void NodeEditor::onSceneNodeConverted(const Node &from, const Node &to)
{
    if (!_selNode || !(from == _selNode))
        return;
    // The old name is kept too, but onSceneNodeAdded uses it only if the panel is showing nothing
    // by then.
    _pendingName = from->name();
    StringVector names;
    if (to)
        names.push_back(to->name());
    selectNodes(names, String("nodelist"));
}

void NodeEditor::onSceneInputChanged(const Input &input)
{
    // The scene reports changes of all its nodes, so the owner decides what, if anything, has to
    // be updated. A null input gives a null owner and is ignored.
    const Node owner = input ? input.node() : Node();
    if (!owner)
        return;
    const bool shown = _selNode && owner == _selNode;
    if (shown && input.name() == String("name")) {
        updateNameLabel();
        return;
    }
    // Tested without regard to shown, so a change in any path node renews the header.
    if (owner.isTypeOf(String("path"))) {
        updateNameLabel();
        return;
    }
    // A changed link of the shown node can alter the page buttons, as when a camera gets another
    // sensor, so the whole form is rebuilt. Elements of the children array are left out here;
    // changes in their number are handled by onSceneElementAddedOrRemoved.
    if (shown && input.isNode()) {
        vantu_sdk::interfaces::IInput *parent = input->parent();
        if (!parent || !(parent->name() == String("children")))
            refresh();
    }
}

void NodeEditor::onSceneElementAddedOrRemoved(const Input &element)
{
    // The rows of an array (the children an import adds, the ones Simplify removes) are made
    // when the form is built; a change of their number rebuilds it, once for a burst of
    // changes and after the change that made them, which may come from a row of the form.
    vantu_sdk::interfaces::IInput *array = element ? element->parent() : nullptr;
    if (_elementRefreshQueued || !_selNode || !array ||
        array->type() != vantu_sdk::AttrType::Array || !(element.node() == _selNode))
        return;
    _elementRefreshQueued = true;
    // A zero timer fires once control is back in the event loop: 200 children added in one go give
    // one rebuild. Having this as context cancels the call if the panel is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Lowered before the rebuild, so that a change made during it can queue another.
        _elementRefreshQueued = false;
        refresh();
    });
}

void NodeEditor::addPageButton(QHBoxLayout *row, const Node &node)
{
    // Lets callers list optional links without testing each of them.
    if (!node)
        return;
    auto *button = new QPushButton(IconManager::findIcon(node), QString(), this);
    button->setObjectName(QStringLiteral("NodeEditorTabButton"));
    button->setToolTip(qs(node.label(String("auto"))));
    button->setCheckable(true);
    button->setChecked(node == _selNode);
    row->addWidget(button);
    // The click rebuilds the form and with it this button, so the selection waits until the
    // click is over.
    connect(button, &QPushButton::clicked, this, [this, node]() {
        // The handle is captured and its name read at the click, so a rename after the form was
        // built still finds the node.
        selectNodeLater(this, selMgr(), node->name(), String("nodeeditor"));
    });
}

// Fills the page row for a camera and the nodes linked to it, and returns whether it did. From any
// member of the group it first works back to the camera; a lens shared by two cameras gets the
// pages of the first.
bool NodeEditor::addCameraUI()
{
    if (!m_pageRow || !isTypeOf(_selNode, {"camera", "lens", "sensor", "tonemapping", "region"}))
        return false;
    const Scene scene = _appCtx ? _appCtx->scene() : Scene(nullptr);
    Node camera;
    if (_selNode.isTypeOf(String("camera")))
        camera = _selNode;
    else if (_selNode.isTypeOf(String("sensor")))
        camera = cameraLinking(scene, "sensor", _selNode);
    else if (_selNode.isTypeOf(String("lens")))
        camera = cameraLinking(scene, "lens", _selNode);
    else if (_selNode.isTypeOf(String("region")))
        camera = cameraLinking(scene, "region", _selNode);
    else
        camera = cameraOfTonemapping(scene, _selNode);
    if (!camera)
        return false;

    // The settings page belongs only to the camera the scene currently uses; for other cameras it
    // stays null and gets no button.
    const Node settings = camera == wrap(scene->camera()) ? wrap(scene->settings(false)) : Node();
    const Node lens = linkOf(camera, "lens");
    const Node sensor = linkOf(camera, "sensor");
    const Node region = linkOf(camera, "region");
    const Node tonemapping = linkOf(sensor, "tonemapping");
    // The camera would be the only page of its group, so the row is left free for addSettingsUI.
    if (!lens && !sensor && !region)
        return false;

    // For a sensor whose camera is not the scene's and has only a lens besides, the row reads
    // camera, sensor, lens, with the sensor checked.
    for (const Node &page : {settings, camera, sensor, lens, region, tonemapping})
        addPageButton(m_pageRow, page);
    return true;
}

// Fills the page row for the settings node and the nodes it links to. Started from a member, it
// needs that node to be the one the scene uses for its type: a second environment, for instance,
// gets no pages.
void NodeEditor::addSettingsUI()
{
    if (!m_pageRow)
        return;
    const Scene scene = _appCtx ? _appCtx->scene() : Scene(nullptr);
    Node settings;
    if (_selNode.isTypeOf(String("settings"))) {
        settings = _selNode;
    } else {
        const struct {
            const char *type;
            vantu_sdk::interfaces::INode *current;
        } members[] = {{"camera", scene->camera()},
                       {"environment", scene->environment()},
                       {"sun", scene->sun()},
                       {"beautyPass", scene->beautyPass()}};
        for (const auto &member : members)
            if (_selNode.isTypeOf(String(member.type))) {
                if (_selNode == wrap(member.current))
                    settings = wrap(scene->settings(true));
                break;
            }
    }
    if (!settings)
        return;
    const Node camera = linkOf(settings, "camera");
    const Node environment = linkOf(settings, "environment");
    const Node sun = linkOf(settings, "sun");
    const Node beautyPass = linkOf(settings, "beautyPass");
    if (!camera && !environment && !sun && !beautyPass)
        return;
    for (const Node &page : {settings, camera, environment, sun, beautyPass})
        addPageButton(m_pageRow, page);
}

void NodeEditor::addRegionUI()
{
    auto *row = new QHBoxLayout();
    row->setMargin(2);
    row->setSpacing(2);
    // rowCount puts the row below whatever buildUI has already added.
    m_formGrid->addLayout(row, m_formGrid->rowCount(), 0);

    auto *leftSpacer = new QLabel(this);
    leftSpacer->setObjectName(QStringLiteral("AttrLabelSpacer"));
    auto *pick = new QPushButton(QStringLiteral("Pick"), this);
    pick->setObjectName(QStringLiteral("NodeCmdButton"));
    pick->setStatusTip(QStringLiteral("Use the mouse to pick a region rectangle."));
    auto *clear = new QPushButton(QStringLiteral("Clear"), this);
    clear->setObjectName(QStringLiteral("NodeCmdButton"));
    clear->setStatusTip(QStringLiteral("Clear the current region rectangle."));
    auto *rightSpacer = new QLabel(this);
    rightSpacer->setObjectName(QStringLiteral("AttrRightSpacer"));
    row->addWidget(leftSpacer);
    row->addWidget(pick);
    row->addWidget(clear);
    row->addWidget(rightSpacer);

    // The buttons act on the region they were built for, whatever _selNode is at the time of the
    // click.
    const Node region = _selNode;
    connect(pick, &QPushButton::clicked, this, [this, region](bool) { pickRegion(region); });
    connect(clear, &QPushButton::clicked, this, [this, region](bool) { clearRegion(region); });
}

void NodeEditor::pickRegion(Node region)
{
    if (!_appCtx)
        return;
    if (!_appCtx->canPickRegion()) {
        util::infoBox(QStringLiteral("Pick region"),
                      QStringLiteral("Cannot pick a region because there is not yet any rendered image."),
                      this);
        return;
    }
    int x = 0, y = 0, width = 0, height = 0;
    // A pick that yields nothing leaves the region and the undo history as they were.
    if (!_appCtx->pickRegion(x, y, width, height))
        return;
    // Both inputs are written within one scope, so size and offset are undone together.
    const Scene::UndoScope undo(_appCtx->scene(), String("Set Region"), String("Set Region"));
    setVec2(region, "size", width, height);
    setVec2(region, "offset", x, y);
}

void NodeEditor::clearRegion(Node region)
{
    if (!_appCtx)
        return;
    // A cleared region is stored as zero size and zero offset, again as one undo step. No rendered
    // image is needed for this, unlike for a pick.
    const Scene::UndoScope undo(_appCtx->scene(), String("Clear Region"), String("Set Region"));
    setVec2(region, "size", 0, 0);
    setVec2(region, "offset", 0, 0);
}

// Renders on a private copy of the filter in a scene of its own, so the preview's resolution never
// touches the node being edited. Called when the form is built and again on each input change.
void NodeEditor::updateGratingPreview()
{
    if (!isTypeOf(_selNode, {"gratingFilter"}))
        return;
    // Made on first use: a scene with the built-in definitions costs megabytes, and most
    // sessions never show a grating filter.
    if (!_gratingNode) {
        _gratingScene = Scene();
        // If the definitions fail to load, _gratingNode stays null and the next call tries again.
        if (_gratingScene.loadDefs(String("")))
            _gratingNode =
                _gratingScene.createNode(String("gratingFilter"), String(""), String(""));
    }
    if (!_gratingNode)
        return;
    const Node &shown = _selNode;
    // Values are matched by input name; an input the copy does not have is skipped.
    for (uint64_t i = 0; i < shown->inputCount(); ++i) {
        const Input source(shown->input(i));
        const Node &target = _gratingNode;
        if (Input copy = target[source.name()])
            copy->set(source.get());
    }
    // Has to follow the loop, which has just copied the shown node's own resolution.
    if (Input resolution = _gratingNode[String("resolution")])
        resolution->setUInt(uint64_t(s_gratingPreviewSide));

    _gratingNode->nodePrep();
    const vantu_sdk::Output output = _gratingNode.output(String("outBuffer"));
    BufRef buffer;
    // On failure the picture already shown, if there is one, stays.
    if (!output || !output->eval(buffer, nullptr))
        return;
    const QImage image = gratingPreviewImage(buffer);
    if (image.isNull())
        return;

    if (!_gratingPreviewLabel)
        _gratingPreviewLabel = new QLabel(this);
    // The pixmap goes in before the label is handed to the scroll area, which takes the label's
    // size from its size hint at that moment. Later pixmaps have the same side, so that size stays
    // right.
    _gratingPreviewLabel->setPixmap(QPixmap::fromImage(image));
    if (!_gratingPreviewArea) {
        _gratingPreviewArea = new QScrollArea(this);
        _gratingPreviewArea->setWidget(_gratingPreviewLabel);
        _gratingPreviewArea->setWidgetResizable(false);
        _gratingPreviewArea->setStyleSheet(QStringLiteral("margin-left:8px"));
    }
    // Made once per form: later input changes only swap the pixmap and leave the section as the
    // user has it.
    if (!_gratingPreviewSection) {
        _gratingPreviewSection = new Expando(QStringLiteral("Filter Preview"), QString(), true, m_formGrid);
        QGridLayout *content = _gratingPreviewSection->contentLayout;
        content->addWidget(_gratingPreviewArea, content->rowCount(), 0, 1, 2, Qt::AlignCenter);
        _gratingPreviewSection->widgets.append(_gratingPreviewArea);
    }
}

} // namespace qx::gui

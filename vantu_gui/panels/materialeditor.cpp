/*
 * Shows a material of the document with its related nodes and renders it on a sphere in a separate
 * preview scene. Selections pass through selectNodes and onNodesSelected to rebuild, which sets
 * _material and _selNode, refills the form and shows a stored image or starts a render.
 * startRender reloads the embedded scene, parses the serialized material into it and links it to
 * the sphere; onImage writes the results to the material's "preview" record, which also keeps the
 * camera. One _sceneObserver serves both scenes, so its handlers must cope with nodes of either.
 * After shutDown the handlers do nothing.
 */
#include "vantu_gui/panels/materialeditor.h"

#include "engine/impl/engine.h"
#include "foundation/compression.h"
#include "foundation/logging.h"
#include "vantu_gui/appctx.h"
#include "vantu_gui/controls/clearlayout.h"
#include "vantu_gui/controls/imageviewer.h"
#include "vantu_gui/controls/messagebox.h"
#include "vantu_gui/iconmanager.h"
#include "vantu_sdk/cameraframing.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ipath.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <initializer_list>
#include <limits>
#include <optional>

namespace qx::gui {

namespace impl {
extern const uint8_t preview1Stream[];
extern const uint64_t preview1StreamSize;
extern const uint64_t preview1StreamInflatedSize;
} // namespace impl

// Settings the preview takes from the document: loadPreview copies them when it fills the preview
// scene, and onInputChanged passes later edits on.
const ds::Vector<String> s_sharedSettings = [] {
    ds::Vector<String> names;
    for (const char *name : {"iprTargetTime", "iprThreads", "iprDenoise", "colorSpace"})
        names.push_back(String(name));
    return names;
}();

namespace {

using vantu_sdk::AttrType;
using vantu_sdk::Input;
using vantu_sdk::Mat4d;
using vantu_sdk::Node;
using vantu_sdk::Scene;

// The size given to String counts UTF-8 bytes, not characters: "é" counts as 2.
String cs(const QString &text)
{
    if (text.isEmpty())
        return String();
    const QByteArray bytes = text.toUtf8();
    return String(bytes.constData(), uint64_t(bytes.size()));
}

QString qs(const String &text)
{
    return QString::fromUtf8(text.buf(), int(text.length()));
}

// The embedded preview scene, inflated once per process.
const ds::Vector<uint8_t> &previewText()
{
    static const ds::Vector<uint8_t> text = decompress(
        impl::preview1Stream, impl::preview1StreamSize, false, impl::preview1StreamInflatedSize);
    return text;
}

// Lookups that never create an input.
Input member(const Input &object, const char *name)
{
    // A null object gives a null input, so lookups can be chained without a test at each step.
    return object ? object[String(name)] : Input();
}

Input topInput(const Node &node, const char *name)
{
    const Node &constNode = node;
    return node ? constNode[String(name)] : Input();
}

// Member of element 0 of the node's "steps", where transforms and lenses keep their values.
Input firstStepMember(const Node &node, const char *name)
{
    const Input steps = topInput(node, "steps");
    // The type and count are tested first, so element 0 is not asked of something that has none.
    if (!steps || steps->type() != AttrType::Array || steps->inputCount() == 0)
        return Input();
    const Input step(steps->input(uint64_t(0)));
    return member(step, name);
}

// Gives a null node for a missing input, an input of another type or a link that cannot be read,
// so the result can go straight into topInput or firstStepMember.
Node linkedNode(const Input &input)
{
    vantu_sdk::interfaces::INode *node = nullptr;
    if (!input || input->type() != AttrType::Node || !input->get(node, false, nullptr))
        return Node();
    return Node(node);
}

// Falls back to the identity, never to a half-read value; readReal falls back to 0 in the same
// way.
Mat4d readMat4(const Input &input)
{
    Mat4d value = Mat4d::identity;
    if (!input || input->type() != AttrType::Mat4 || !input->get(value, false, nullptr))
        return Mat4d::identity;
    return value;
}

double readReal(const Input &input)
{
    double value = 0.0;
    if (!input || input->type() != AttrType::Real || !input->get(value, false, nullptr))
        return 0.0;
    return value;
}

// Unlike readReal this takes an input of any type but Null and leaves the conversion to get. Zero
// stands for a missing value, which showable later rejects as a size.
uint64_t readUInt(const Input &input)
{
    unsigned long long value = 0;
    if (!input || input->type() == AttrType::Null || !input->get(value, false, nullptr))
        return 0;
    return value;
}

// The inputs that place the preview camera: steps[0].xform of the transform that holds the
// camera, and steps[0].focusDist of the camera's lens. Null where the scene lacks them.
struct CameraInputs {
    Input xform;
    Input focusDist;
    bool found = false;

    // found tells that the scene has a camera path; xform and focusDist may still be null then, so
    // both are tested before they are written. The inputs belong to the nodes of the moment: build
    // a new one after loadPreview, which replaces those nodes.
    explicit CameraInputs(const Scene &scene)
    {
        const vantu_sdk::Path path = scene ? scene.cameraPath() : vantu_sdk::Path();
        if (!path)
            return;
        found = true;
        xform = firstStepMember(Node(path->parent(0)), "xform");
        focusDist = firstStepMember(linkedNode(topInput(Node(path->leaf()), "lens")), "focusDist");
    }
};

// Values only: a node link of the document never reaches the preview scene, whose nodes may
// only point at nodes of their own scene.
void copySetting(const Input &source, const Input &target)
{
    if (!source || !target)
        return;
    switch (source->type()) {
    case AttrType::Null:
    case AttrType::Node:
    case AttrType::Array:
    case AttrType::Object:
    case AttrType::Buffer: return;
    default: target->set(source.get());
    }
}

// A null node is never contained, even if the list holds null nodes.
bool contains(const ds::Vector<Node> &nodes, const Node &node)
{
    if (!node)
        return false;
    for (const Node &each : nodes)
        if (each == node)
            return true;
    return false;
}

// Two null nodes do not count as the same, so with no material on show an empty node does not
// match _material.
bool sameNode(const Node &a, const Node &b)
{
    return a && a == b;
}

StringVector nameList(std::initializer_list<String> names)
{
    StringVector list;
    for (const String &name : names)
        list.push_back(name);
    return list;
}

// A material's "preview" record, when the material has one.
Input previewRecord(const Node &material)
{
    if (!material || !material.hasInput(String("preview"), AttrType::Object))
        return Input();
    return topInput(material, "preview");
}

} // namespace

// Tells whether showStoredPreview may wrap the bytes in a QImage: packed three-byte pixels, a
// width whose triple fits an int (at most 715827882) and enough pixels. The last test divides
// instead of multiplying, so that huge sizes cannot overflow: 300 by 300 with 90000 pixels gives
// 300 >= 300.
bool PreviewInfo::showable() const
{
    if (!buf.ptr || xres == 0 || yres == 0 || buf.step() != 3)
        return false;
    if (xres > uint64_t(std::numeric_limits<int>::max() / 3) ||
        yres > uint64_t(std::numeric_limits<int>::max()))
        return false;
    // A record written by hand or by an older program may claim more pixels than it holds.
    return buf.count / xres >= yres;
}

BufRefT<math::RgbT<unsigned char>> PreviewInfo::emptyBuffer()
{
    BufRefT<math::RgbT<unsigned char>> view;
    view.stride = 3;
    return view;
}

MaterialEditor::MaterialEditor(AppCtx *appCtx, QWidget *parent) : QWidget(parent), m_appCtx(appCtx)
{
    _engine.engine()->enableInteractiveMode();
    _engine.engine()->enableDisplayTransform();

    setMinimumWidth(320);
    m_mainLayout = new QVBoxLayout(this);
    m_mainLayout->setSpacing(0);
    m_mainLayout->setContentsMargins(0, 0, 0, 8);

    m_headerBar = new QWidget(this);
    m_headerBar->setObjectName(QStringLiteral("NodeEditorToolBar"));
    m_headerLayout = new QHBoxLayout(m_headerBar);
    m_headerLayout->setSpacing(0);
    m_headerLayout->setContentsMargins(0, 0, 0, 0);
    m_iconLabel = new QLabel(m_headerBar);
    m_iconLabel->setObjectName(QStringLiteral("IconLabel"));
    m_headerLayout->addWidget(m_iconLabel, 0, Qt::AlignLeft);
    m_typeLabel = new QLabel(m_headerBar);
    m_typeLabel->setObjectName(QStringLiteral("TypeLabel"));
    QFont typeFont = m_typeLabel->font();
    typeFont.setPointSizeF(typeFont.pointSizeF() * 0.95);
    m_typeLabel->setFont(typeFont);
    m_headerLayout->addWidget(m_typeLabel, 0, Qt::AlignLeft);
    m_nameEdit = new QLineEdit(m_headerBar);
    m_nameEdit->setObjectName(QStringLiteral("NameEdit"));
    m_nameEdit->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    connect(m_nameEdit, &QLineEdit::editingFinished, this, [this] { commitDisplayName(); });
    m_headerLayout->addWidget(m_nameEdit, 1);
    m_undoButton = new QPushButton(m_headerBar);
    m_undoButton->setObjectName(QStringLiteral("UndoSelection"));
    m_redoButton = new QPushButton(m_headerBar);
    m_redoButton->setObjectName(QStringLiteral("RedoSelection"));
    for (QPushButton *button : {m_undoButton, m_redoButton}) {
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        m_headerLayout->addWidget(button, 0, Qt::AlignRight);
    }
    m_mainLayout->addWidget(m_headerBar);

    _preview = new ImageViewer(appCtx, String("MaterialEditor::_preview"), this);
    _preview->setObjectName(QStringLiteral("MaterialPreview"));
    _preview->setMinimumHeight(320);
    _preview->setMaximumHeight(320);
    _preview->setMouseTracking(true);
    // Panning and zooming of the image itself stay off; updateRenderButton switches camera
    // navigation on and off with the IPR.
    _preview->showOverlay = false;
    _preview->viewNavigationEnabled = false;
    _preview->wheelZoomsView = false;
    _preview->setStatusTip(QStringLiteral(
        "Use hotkeys + mouse buttons (according to Settings > IPR Navigation) to navigate the "
        "preview camera. To reset, click the preview and hit R"));
    m_mainLayout->addWidget(_preview);

    m_relatedBar = new QWidget(this);
    m_relatedBar->setObjectName(QStringLiteral("NodeEditorToolBar"));
    m_relatedBarLayout = new QHBoxLayout(m_relatedBar);
    m_relatedBarLayout->setObjectName(QStringLiteral("RelatedNodeToolBarLayout"));
    m_relatedBarLayout->setSpacing(0);
    m_relatedBarLayout->setContentsMargins(0, 0, 0, 0);
    m_relatedBarLayout->addSpacing(2);
    m_relatedToolBar = new QToolBar(m_relatedBar);
    m_relatedToolBar->setObjectName(QStringLiteral("RelatedNodeToolBar"));
    m_relatedToolBar->setContentsMargins(0, 0, 0, 0);
    m_relatedToolBar->layout()->setContentsMargins(0, 0, 0, 0);
    m_relatedToolBar->layout()->setSpacing(0);
    m_relatedBarLayout->addWidget(m_relatedToolBar, 1, Qt::AlignLeft);
    m_iprButton = new QToolButton(m_relatedBar);
    m_iprButton->setObjectName(QStringLiteral("MatPreviewIPRButton"));
    m_iprButton->setIconSize(QSize(23, 21));
    m_iprButton->setCursor(Qt::PointingHandCursor);
    m_iprButton->setContentsMargins(0, 0, 0, 0);
    m_relatedBarLayout->addWidget(m_iprButton, 0, Qt::AlignRight);
    m_relatedBarLayout->addSpacing(5);
    m_mainLayout->addWidget(m_relatedBar);

    m_scrollArea = new QScrollArea(this);
    // The bars are hidden but still hold the scroll position, which rebuild reads and sets through
    // verticalScrollBar.
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setWidgetResizable(true);
    m_mainLayout->addWidget(m_scrollArea);

    connect(m_undoButton, &QPushButton::clicked, this, &MaterialEditor::undoSelection);
    connect(m_redoButton, &QPushButton::clicked, this, &MaterialEditor::redoSelection);
    // Makes the first, empty form, so that clearForm finds a layout when a selection arrives.
    updateLayout();
    _selMgr.registerObserver(this);
    m_startIcon.addFile(QStringLiteral(":res/mat-ipr-start.svg"), QSize(), QIcon::Normal,
                        QIcon::Off);
    m_stopIcon.addFile(QStringLiteral(":res/mat-ipr-stop.svg"), QSize(), QIcon::Normal, QIcon::Off);
    connect(m_iprButton, &QToolButton::pressed, this, &MaterialEditor::startStopRender);
    connect(_preview, &ImageViewer::keyPressed, this, &MaterialEditor::keyPressed);
    updateRenderButton();
    _engine.subscribe(&_engineObserver);
    connectEngineEvents();
    connectSceneEvents();
    updateUndoRedoSelectionButtons();
}

MaterialEditor::~MaterialEditor()
{
    // Does nothing when closeEvent has already shut the editor down.
    shutDown();
}

// The scene observer follows the engine's scene: it is subscribed on load and unsubscribed on
// unload. The unsubscribing does not depend on _shutDown, so a scene that goes late still lets go
// of the observer.
void MaterialEditor::connectEngineEvents()
{
    connect(&_engineObserver, &EngineObserver::sceneUnloaded, this, [this](Scene scene) {
        if (scene)
            scene->unsubscribe(&_sceneObserver);
        if (!_shutDown)
            updateRenderButton();
    });
    connect(&_engineObserver, &EngineObserver::sceneLoaded, this, [this](Scene scene) {
        if (scene)
            scene->subscribe(&_sceneObserver);
        if (!_shutDown)
            updateRenderButton();
    });
    auto refreshButton = [this] {
        if (!_shutDown)
            updateRenderButton();
    };
    connect(&_engineObserver, &EngineObserver::starting, this, refreshButton);
    connect(&_engineObserver, &EngineObserver::started, this, refreshButton);
    connect(&_engineObserver, &EngineObserver::status, this, refreshButton);
    connect(&_engineObserver, &EngineObserver::image, this,
            [this](const QString &, const QImage &image) { onImage(image); });
    connect(&_engineObserver, &EngineObserver::stopping, this, refreshButton);
    connect(&_engineObserver, &EngineObserver::stopped, this, refreshButton);
}

void MaterialEditor::connectSceneEvents()
{
    connect(&_sceneObserver, &SceneObserver::nodeAdded, this,
            [this](Node node) { onNodeAdded(node); });
    connect(&_sceneObserver, &SceneObserver::nodeRemoved, this,
            [this](Node node) { onNodeRemoved(node); });
    connect(&_sceneObserver, &SceneObserver::nodeConverted, this,
            [this](Node from, Node to) { onNodeConverted(from, to); });
    connect(&_sceneObserver, &SceneObserver::inputChanged, this,
            [this](Input input) { onInputChanged(input); });
    connect(&_sceneObserver, &SceneObserver::inputConnected, this,
            [this](Input input) { onInputConnected(input); });
}

// Asked for anew at each use, since loading a scene into the engine can replace it. Callers must
// expect a null scene.
Scene MaterialEditor::previewScene() const
{
    const vantu_sdk::impl::Engine *engine = _engine.engine();
    return engine ? engine->editedScene() : Scene(nullptr);
}

// --- Selection -------------------------------------------------------------------------------

void MaterialEditor::selectNodes(StringVector names, String source)
{
    // Without "force" only a selection in the node list is followed, and only when its first name
    // is a material of the document other than what is on show. Other sources and empty lists
    // leave the editor as it is.
    if (source != String("force")) {
        if (source != String("nodelist") || names.isEmpty())
            return;
        const String &first = names[0];
        if (first == _selNode->name() || first == _material->name())
            return;
        const Node node = m_appCtx ? m_appCtx->scene().findNode(first) : Node();
        if (!node || !node.isTypeOf(String("material")))
            return;
    }
    // Must come before _material is cleared, because the camera is written to that material's
    // record.
    storeCameraInPreview();
    // With _material empty, onNodesSelected takes its "no material yet" branch, so a forced
    // selection of the same material still rebuilds everything.
    _selNode = Node();
    _material = Node();
    _related = {};
    _selMgr.clearSelection();
    clearEngineFilter();
    // An empty list gets this far only with "force", and it blanks the editor.
    if (names.isEmpty()) {
        stopEngine();
        clearForm();
        _preview->setImage(QImage());
        buildUI(true);
        return;
    }
    _selMgr.selectNodes(names, source);
    onNodesSelected(names, source);
}

void MaterialEditor::selectNode(String name, String source)
{
    selectNodes(nameList({name}), source);
}

void MaterialEditor::onNodesSelected(StringVector names, String source)
{
    if (names.isEmpty())
        return;
    // Kept from before rebuild changes _selNode; rebuild compares it to decide whether the scroll
    // position still applies.
    const Node previous = _selNode;
    rebuildRelated();
    Node candidate = m_workingScene.findNode(names[0]);
    // A node that is not a material is accepted only when it belongs to the current material's
    // network.
    if (candidate && !candidate.isTypeOf(String("material")) && !contains(_related, candidate))
        candidate = Node();
    if (!candidate) {
        updateRelatedToolBar(false);
        return;
    }
    const bool isMaterial = candidate.isTypeOf(String("material"));
    // From the node list another material becomes the current one, while a related node just fills
    // the form and leaves _material alone.
    if (source == String("nodelist")) {
        if (candidate == _selNode)
            updateRelatedToolBar(false);
        else
            rebuild(candidate, isMaterial, previous);
        return;
    }
    // With no material on show the first one becomes current whatever the source. "refresh"
    // rebuilds even the node already shown, and other sources rebuild only on a change of node.
    if (!_material && isMaterial)
        rebuild(candidate, true, previous);
    else if (source == String("refresh") || candidate != _selNode)
        rebuild(candidate, false, previous);
    else
        updateRelatedToolBar(false);
}

// Fills the editor for candidate. With makeCurrent it also becomes the material on show, with its
// camera, image, history entry and render; otherwise only the form and the selection change.
void MaterialEditor::rebuild(Node candidate, bool makeCurrent, const Node &previous)
{
    // While this is set, onImage drops what arrives, so a late image of the previous material is
    // neither shown nor stored under the new one. startRender clears it on its way out.
    _materialChanged = makeCurrent;
    // Read before clearForm, which puts a new form into the scroll area.
    const int scroll = m_scrollArea->verticalScrollBar()->value();
    setUpdatesEnabled(false);
    // Outdates calls of postNodesSelected that carry an earlier number.
    ++_updateId;
    clearForm();
    bool changed = candidate != _selNode;
    if (makeCurrent) {
        // _material is still the outgoing material here, so its camera is saved before the next
        // line replaces it and the new material's camera is restored.
        storeCameraInPreview();
        _material = candidate;
        restoreCameraFromPreview();
        // With the IPR on, a stored image spares a render only when it shows the material as
        // it is now: an undo or another panel may have changed it since.
        if (!_iprOn || storedPreviewIsCurrent())
            stopEngine();
        else
            startRender();
        // Coming back to a material reopens the node last selected in its network. The name may
        // belong to a node deleted since, so it counts only when it is still found.
        if (const String *last = _lastSelected.tryGet(_material->name())) {
            if (const Node remembered = m_workingScene.findNode(*last)) {
                candidate = remembered;
                changed = true;
            }
        }
        // Choosing a material ends the redo list, as a new edit does in an undo history;
        // showLastOfHistory puts the list back when the choice was a history step.
        _redoHistory = {};
        // Showing the same material again adds no second entry, so one undo step leads to a
        // different material.
        if (_history.empty() || _history.back() != _material)
            _history.push_back(_material);
        updateUndoRedoSelectionButtons();
    }
    if (makeCurrent || changed) {
        _selNode = candidate;
        _lastSelected.set(_material->name(), _selNode->name());
    }
    rebuildRelated();
    // Comes after rebuildRelated, since relatedNodes reads the list made there.
    setEngineFilter(relatedNodes());
    buildUI(_selNode != _material);
    if (makeCurrent) {
        // An image of an older state is not shown: a thumbnail that came with the document
        // (no stamp yet) is, and so is one the current render is about to replace.
        const uint64_t *stamp = _storedStamps.tryGet(_material->name());
        const bool stale = stamp && *stamp != networkStamp();
        if (previewInfo().showable() && !stale)
            showStoredPreview();
        else
            _preview->setImage(QImage());
    }
    updateRenderButton();
    updateRelatedToolBar(false);
    // Rebuilding the same node keeps the reader's place; a different node starts at the top.
    m_scrollArea->verticalScrollBar()->setValue(_selNode == previous ? scroll : 0);
    setUpdatesEnabled(true);
}

void MaterialEditor::clearForm()
{
    util::clearLayout(m_formLayout);
    m_formLayout = nullptr;
    m_formWidget = nullptr;
    m_relatedToolBar->clear();
    updateLayout();
}

// Puts a new, empty form into the scroll area. The layout is set before setWidget, as QScrollArea
// requires for the form to be visible, and setWidget deletes the form it held before. Column 1
// takes the spare width.
void MaterialEditor::updateLayout()
{
    m_formWidget = new QWidget(m_scrollArea);
    m_formLayout = new QGridLayout(m_formWidget);
    m_scrollArea->setWidget(m_formWidget);
    m_formLayout->setAlignment(Qt::AlignTop);
    m_formLayout->setContentsMargins(0, 0, 0, 0);
    m_formLayout->setSpacing(0);
    m_formLayout->setColumnStretch(1, 1);
}

// With nothing selected the list stays empty and onNodesSelected returns at once.
void MaterialEditor::refresh()
{
    StringVector names;
    if (_selNode)
        names.push_back(_selNode->name());
    onNodesSelected(names, String("refresh"));
}

void MaterialEditor::disableDrawing()
{
    setUpdatesEnabled(false);
}

void MaterialEditor::enableDrawing()
{
    setUpdatesEnabled(true);
}

// Acts for the latest rebuild only: a call carrying 4 after _updateId has reached 5 returns and
// touches neither the scroll position nor the painting.
void MaterialEditor::postNodesSelected(int vScroll, qlonglong updateID)
{
    if (_updateId > updateID)
        return;
    m_scrollArea->verticalScrollBar()->setValue(vScroll);
    setUpdatesEnabled(true);
}

// --- Related nodes, header and history -----------------------------------------------------

void MaterialEditor::rebuildRelated()
{
    // Cleared before the test, so that without a material no nodes of the previous one remain.
    _related = {};
    if (!_material)
        return;
    for (const Node &node : vantu_sdk::toVector(_material->dependencies(false, false)))
        _related.push_back(node);
}

// The material comes first unless its dependencies already list it. The tool bar is filled in this
// order, and onInputChanged relies on that to find a node's action.
ds::Vector<Node> MaterialEditor::relatedNodes() const
{
    ds::Vector<Node> nodes = _related;
    if (_material && !contains(nodes, _material))
        nodes.insert(0, _material);
    return nodes;
}

// Pass true when links may have changed and the dependencies must be read again. A material
// without dependencies leaves the bar empty, without even a button for itself.
void MaterialEditor::updateRelatedToolBar(bool rebuild)
{
    m_relatedToolBar->setUpdatesEnabled(false);
    m_relatedToolBar->clear();
    if (rebuild)
        rebuildRelated();
    if (!_related.empty()) {
        for (const Node &node : relatedNodes()) {
            const QString label = qs(node->displayName());
            QAction *action =
                m_relatedToolBar->addAction(IconManager::findIcon(node->type()), label);
            // Widgets keep names, not node handles.
            const String name = node->name();
            connect(
                action, &QAction::triggered, action,
                [this, name] {
                    // selectNodes ignores the source "materialeditor", so the editor moves to the
                    // node through its own call of onNodesSelected.
                    _selMgr.selectNode(name, String("materialeditor"));
                    onNodesSelected(nameList({name}), String("materialeditor"));
                },
                Qt::DirectConnection);
            if (QWidget *button = m_relatedToolBar->widgetForAction(action)) {
                button->setToolTip(label);
                const bool selected = sameNode(node, _selNode);
                button->setObjectName(selected ? QStringLiteral("RelatedNodeButtonSelected")
                                               : QStringLiteral("RelatedNodeButton"));
                button->setStyleSheet(selected ? QStringLiteral("background-color:#20ffffff")
                                               : QString());
            }
        }
    }
    m_relatedToolBar->setUpdatesEnabled(true);
}

void MaterialEditor::updateNameLabel()
{
    if (_material) {
        m_iconLabel->setToolTip(qs(_material->typeDesc()));
        m_typeLabel->setText(qs(_material.label(String("auto"))) + QLatin1Char(':'));
        m_nameEdit->setText(qs(_material->displayName()));
    } else {
        m_iconLabel->setToolTip(QString());
        m_typeLabel->setText(QString());
        m_nameEdit->setText(QString());
    }
    const QIcon icon = IconManager::findIcon(_material);
    if (!icon.isNull()) {
        // The icon follows the label's height: 24 pixels give a side of 20.
        const int side = m_typeLabel->height() / 2 + 8;
        m_iconLabel->setPixmap(icon.pixmap(side, side, QIcon::Normal, QIcon::Off));
    }
}

void MaterialEditor::commitDisplayName()
{
    if (!_material)
        return;
    const String text = cs(m_nameEdit->text());
    // editingFinished also fires when the field loses focus; the comparison keeps that from
    // writing an unchanged name to the document.
    if (text != _material->displayName())
        _material.setDisplayName(text);
}

void MaterialEditor::updateUndoRedoSelectionButtons()
{
    // The last entry is the material on show, so going back needs at least two. With wood and then
    // glass in the list, the tip names wood.
    const bool canUndo = _history.size() >= 2;
    m_undoButton->setEnabled(canUndo);
    m_undoButton->setToolTip(canUndo ? qs(_history[_history.size() - 2]->name()) : QString());
    const bool canRedo = !_redoHistory.empty();
    m_redoButton->setEnabled(canRedo);
    m_redoButton->setToolTip(canRedo ? qs(_redoHistory.back()->name()) : QString());
}

// The entry on show moves to the redo list, and the one before it becomes the last and is shown.
void MaterialEditor::undoSelection()
{
    if (_history.empty())
        return;
    _redoHistory.push_back(_history.back());
    _history.pop_back();
    if (!_history.empty())
        showLastOfHistory();
    updateUndoRedoSelectionButtons();
}

void MaterialEditor::redoSelection()
{
    if (_redoHistory.empty())
        return;
    _history.push_back(_redoHistory.back());
    _redoHistory.pop_back();
    showLastOfHistory();
    updateUndoRedoSelectionButtons();
}

void MaterialEditor::showLastOfHistory()
{
    // Stepping through the history must not rewrite it, as showing a material otherwise does.
    const ds::Vector<Node> history = _history;
    const ds::Vector<Node> redoHistory = _redoHistory;
    // The source "nodelist" is what makes rebuild treat the node as the new current material. That
    // clears the redo list, hence the copies.
    onNodesSelected(nameList({_history.back()->name()}), String("nodelist"));
    _history = history;
    _redoHistory = redoHistory;
}

bool MaterialEditor::event(QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        // The back and forward buttons of a mouse step through the materials like the two header
        // buttons.
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::BackButton) {
            event->accept();
            undoSelection();
        } else if (mouse->button() == Qt::ForwardButton) {
            event->accept();
            redoSelection();
        }
    }
    return QWidget::event(event);
}

void MaterialEditor::closeEvent(QCloseEvent *event)
{
    // Closing is final: shutDown gives up the engine and the scenes, and the flag it sets is not
    // reset here.
    shutDown();
    event->accept();
}

// --- Scene events ----------------------------------------------------------------------------

void MaterialEditor::onNodeAdded(const Node &node)
{
    // _pendingName holds the name of a removed or converted material. When a node of that name
    // appears again, for instance through an undo, the editor returns to it, unless another
    // material is on show by then.
    if (_shutDown || _material || _pendingName.length() == 0)
        return;
    if (node->name() == _pendingName) {
        const String name = _pendingName;
        // Cleared before selecting, so the name is used once.
        _pendingName = String();
        selectNodes(nameList({name}), String("nodelist"));
    }
}

void MaterialEditor::onNodeRemoved(const Node &node)
{
    if (_shutDown || !node)
        return;
    // Losing the material blanks the editor and remembers the name. Losing the node in the form
    // falls back to the material.
    if (node == _material) {
        _pendingName = node->name();
        selectNodes(StringVector(), String("force"));
    } else if (node == _selNode) {
        selectNodes(nameList({_material->name()}), String("force"));
    } else if (contains(_related, node)) {
        // onNodesSelected looks at the first name, so the material is rebuilt without the removed
        // node; _lastSelected then brings the form back to the node that was open.
        selectNodes(nameList({_material->name(), _selNode->name()}), String("force"));
    }
}

void MaterialEditor::onNodeConverted(const Node &from, const Node &to)
{
    if (_shutDown || !sameNode(from, _material))
        return;
    // Kept so that onNodeAdded can return to a material added later under the old name.
    _pendingName = from->name();
    selectNodes(nameList({to->name()}), String("force"));
}

void MaterialEditor::onInputConnected(const Input &input)
{
    if (_shutDown)
        return;
    // A new link can change which nodes the material depends on, so the list is read again for the
    // bar.
    if (contains(relatedNodes(), input.node()))
        updateRelatedToolBar(true);
    startRenderIfNecessary(input);
}

void MaterialEditor::onInputChanged(const Input &input)
{
    if (_shutDown || !input)
        return;
    const Node node = input.node();
    const Input parent(input->parent());
    // The record holds a render's results, so a change in it must not start another render: the
    // method leaves here and at most shows the image when the viewer is empty.
    if (parent && parent->name() == String("preview")) {
        if (sameNode(node, _material) && _preview->image.isNull())
            showStoredPreview();
        return;
    }
    const String name = input->name();
    const ds::Vector<Node> related = relatedNodes();
    // Only edits of the document look at its settings: a preview-scene notification holds the
    // preview scene's lock, under which the document's lock is better not taken.
    const auto isWorkingSettings = [&] {
        return m_workingScene && node->scene() == m_workingScene.get() &&
               s_sharedSettings.find(name) >= 0 &&
               sameNode(node, Node(m_workingScene->settings(false)));
    };
    if (sameNode(node, _selNode) && name == String("name")) {
        updateNameLabel();
    } else if (node.isTypeOf(String("path"))) {
        const int64_t index = related.find(node);
        const QList<QAction *> actions = m_relatedToolBar->actions();
        // Actions and relatedNodes share one order, so the index of the node is that of its
        // button. The size test covers a bar that was filled before the list grew.
        if (index >= 0 && actions.size() > index)
            actions[int(index)]->setToolTip(qs(node->displayName()));
    } else if (isWorkingSettings()) {
        // Shared settings are copied straight into the preview scene, without loading it again.
        const Scene preview = previewScene();
        const Node previewSettings(preview ? preview->settings(false) : nullptr);
        if (previewSettings)
            copySetting(input, previewSettings.input(name));
    } else if (input.isNode() && contains(related, node)) {
        // A changed node link may bring in or drop related nodes, so the form, the bar and the
        // list are rebuilt.
        refresh();
    }
    // Set before the call below, which also looks the node up in _engineFilter.
    setEngineFilter(relatedNodes());
    startRenderIfNecessary(input);
}

// --- The preview -----------------------------------------------------------------------------

void MaterialEditor::stopEngine()
{
    if (vantu_sdk::impl::Engine *engine = _engine.engine())
        engine->stop(true);
}

void MaterialEditor::updateRenderButton(bool)
{
    // The camera can be moved by mouse only while the IPR is on.
    _preview->modelNavigationEnabled = _iprOn;
    const QString tip =
        _iprOn ? QStringLiteral("Stop Material IPR") : QStringLiteral("Start Material IPR");
    m_iprButton->setIcon(_iprOn ? m_stopIcon : m_startIcon);
    m_iprButton->setToolTip(tip);
    m_iprButton->setStatusTip(tip);
}

void MaterialEditor::startStopRender()
{
    const bool wasOn = _iprOn;
    // Switched before anything else, because updateRenderButton picks the icon and tips by it. On
    // the starting side startRender updates the button itself.
    _iprOn = !_iprOn;
    if (wasOn) {
        storeCameraInPreview();
        stopEngine();
        updateRenderButton();
    } else {
        startRender();
    }
}

void MaterialEditor::startRender()
{
    // Every way out restores the flags and the button.
    struct Exit {
        MaterialEditor &editor;
        bool starting;
        // Optional, so that startRender can end the event group before it starts the engine, while
        // an early return still ends it in the destructor.
        std::optional<Scene::EventScope> group;
        ~Exit()
        {
            editor._materialChanged = false;
            editor.updateRenderButton();
            // The group ends before the flag is restored: notifications given out at its end still
            // find _startingRender set and do not start another render.
            group.reset();
            editor._startingRender = starting;
        }
    } exit{*this, _startingRender, std::nullopt};
    // Makes startRenderIfNecessary ignore the edits of the preview scene made below.
    _startingRender = true;

    // loadPreview is about to replace the preview camera. Saved in the record first, the user's
    // view can be put back by restoreCameraFromPreview.
    storeCameraInPreview();
    stopEngine();
    updateRenderButton();
    if (!previewScene()) {
        util::errorBox(QStringLiteral("Error"), QStringLiteral("The Scene is null."), this);
        return;
    }
    if (!_material)
        return;
    loadPreview(String("preview1"));
    Scene preview = previewScene();
    Node sphere = preview.findNode(String("__sphere__"));
    if (!sphere) {
        // A missing sphere is logged only when the scene has definitions; otherwise the method
        // just returns.
        if (preview->defCount() != 0)
            logError("Failed to find node '__sphere__' for preview rendering.");
        return;
    }
    if (!sphere.isTypeOf(String("xform"))) {
        logError("Expected to find xform '__sphere__', found %s.", sphere->type().buf());
        return;
    }
    restoreCameraFromPreview();
    // restoreCameraFromPreview may have loaded the preview again, which clears its nodes, so the
    // scene and the sphere are looked up a second time.
    preview = previewScene();
    sphere = preview.findNode(String("__sphere__"));
    exit.group.emplace(preview);
    // The material crosses over as text, since nodes of the preview scene may not link to nodes of
    // the document. It keeps its name, by which it is found next.
    preview.parse(_material->serialize(true, false));
    const Node parsed = preview.findNode(_material->name());
    if (!parsed) {
        util::errorBox(QStringLiteral("Error"),
                       QStringLiteral("Material '%1' was not found in the preview scene.")
                           .arg(qs(_material->name())),
                       this);
        return;
    }
    m_iprButton->setIcon(m_stopIcon);
    m_iprButton->setToolTip(QStringLiteral("Stop Material IPR"));
    m_iprButton->setStatusTip(QStringLiteral("Stop Material IPR"));
    // Repaints the button; a click taken here could select another material and start a render
    // inside this one, which would then link the preview to a scene that has been replaced.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (sphere)
        sphere.input(String("material"))->setNode(parsed.get());
    // The engine's copy of the preview scene learns of the new material when the event group
    // ends: started inside it, the first images would still show the previous material.
    exit.group.reset();
    _engine.start();
}

// Starts a render for an edit when the IPR is on and the engine is idle. The edit must concern a
// node on show or one in the engine filter, such as the preview camera; changes of buffers do not
// count.
void MaterialEditor::startRenderIfNecessary(Input input)
{
    if (!_iprOn || _startingRender)
        return;
    const vantu_sdk::impl::Engine *engine = _engine.engine();
    if (!engine || engine->running())
        return;
    if (!input || input->isBuffer(DataType::Null))
        return;
    const Node node = input.node();
    if (!node)
        return;
    bool shown = sameNode(node, _material) || sameNode(node, _selNode) || contains(_related, node);
    for (const Node &each : _engineFilter)
        shown = shown || sameNode(node, each);
    if (shown)
        startRender();
}

// The name is ignored: there is one embedded scene. Loading replaces the nodes of the preview
// scene, so handles and inputs taken from it earlier must be fetched again afterwards.
void MaterialEditor::loadPreview(const String &)
{
    const ds::Vector<uint8_t> &data = previewText();
    const String text(reinterpret_cast<const char *>(data.data), data.size());
    Scene preview = previewScene();
    // The definitions setScene put off are loaded here, on the first preview, and must be there
    // before the text is parsed into nodes.
    if (preview && _previewDefsPending) {
        _previewDefsPending = false;
        preview.loadDefs(String());
        preview->setLocation(_previewLocation);
    }
    if (preview) {
        preview->clearNodes(false);
        preview.parse(text);
    }
    const Node settings(preview ? preview->settings(false) : nullptr);
    if (settings)
        settings.input(String("threads"))->setInt(-1);
    const Node camera(preview ? preview->camera() : nullptr);
    // Square at 300 by 300, so a full preview image has 90000 pixels.
    if (camera)
        camera.input(String("resolution"))->setVec2(vantu_sdk::Vec2d{300.0, 300.0});
    if (settings) {
        settings.input(String("iprThreads"))->setInt(-1);
        settings.input(String("iprScale"))->setReal(100.0);
        const Node working(m_workingScene ? m_workingScene->settings(false) : nullptr);
        // Runs after the fixed values on purpose: "iprThreads" is in both sets, and the document's
        // value wins when there is one.
        for (const String &name : s_sharedSettings)
            copySetting(topInput(working, name.buf()), settings.input(name));
    }
    const CameraInputs rig(preview);
    // Read straight after parsing, before a material's stored camera is applied, so these are the
    // embedded scene's own values, which the R key returns to.
    if (rig.found) {
        _defaultCameraXform = readMat4(rig.xform);
        _defaultFocusDist = readReal(rig.focusDist);
    }
}

// Saves the preview camera in the current material's record. A material without a record is left
// alone, and so is a record when the preview has no camera to read.
void MaterialEditor::storeCameraInPreview()
{
    const Input record = previewRecord(_material);
    const Scene preview = previewScene();
    if (!record || !preview || !preview.cameraPath())
        return;
    // Events are off in both scenes, so saving the camera does not reach the handlers here as an
    // edit of the material.
    const Scene::DisableEvents quietWorking(m_workingScene);
    const Scene::DisableEvents quietPreview(preview);
    Input stored = record;
    // createInput is used because a new record has neither member yet, and
    // restoreCameraFromPreview needs both.
    Input xform = stored.createInput(String("xform"), AttrType::Mat4);
    Input focusDist = stored.createInput(String("focusDist"), AttrType::Real);
    const CameraInputs rig(preview);
    xform->setMat4(readMat4(rig.xform));
    focusDist->setReal(readReal(rig.focusDist));
}

void MaterialEditor::restoreCameraFromPreview()
{
    const Scene::DisableEvents quietWorking(m_workingScene);
    const Scene preview = previewScene();
    const Scene::DisableEvents quietPreview(preview);
    const Input record = previewRecord(_material);
    // One missing member is enough to fall back to the embedded scene's camera: a transform
    // without its focus distance is not applied. That path replaces the preview's nodes, so
    // callers must look theirs up again.
    if (!record || !record.hasInput(String("xform"), AttrType::Mat4) ||
        !record.hasInput(String("focusDist"), AttrType::Real) || !preview ||
        !preview.cameraPath()) {
        loadPreview(String("preview1"));
        return;
    }
    const CameraInputs rig(preview);
    const Mat4d xform = readMat4(member(record, "xform"));
    // updateXform gets the same matrix, and only once setMat4 has returned true.
    if (rig.xform && rig.xform->setMat4(xform))
        vantu_sdk::updateXform(rig.xform, xform);
    if (rig.focusDist)
        rig.focusDist->setReal(readReal(member(record, "focusDist")));
}

PreviewInfo MaterialEditor::previewInfo() const
{
    // Members the record lacks leave their sizes at zero, which showable rejects, so callers test
    // that and not each field.
    PreviewInfo info;
    const Input record = previewRecord(_material);
    if (!record)
        return info;
    if (const Input buf = member(record, "buf"); buf && buf->type() == AttrType::Buffer) {
        BufRef view;
        if (buf->get(view, false, nullptr))
            info.buf = view.as<math::RgbT<unsigned char>>();
    }
    info.xres = readUInt(member(record, "xres"));
    info.yres = readUInt(member(record, "yres"));
    info.bpp = readUInt(member(record, "bpp"));
    if (const Input scene = member(record, "scene"))
        info.scene = scene.asString(false, nullptr);
    return info;
}

uint64_t MaterialEditor::networkStamp() const
{
    // Node::hash leaves a material's preview record out; the names of linked nodes are in it.
    // The network is read afresh: _related may still be the previous material's.
    uint64_t stamp = 1469598103934665603ull;
    const auto add = [&stamp](const Node &node) {
        // Each hash is folded in by xor and multiplication, so the order of the nodes counts as
        // well as their content. The multiplication may wrap, which is well defined for unsigned
        // numbers.
        stamp ^= node->hash(StringVector());
        stamp *= 1099511628211ull;
    };
    if (!_material)
        return stamp;
    add(_material);
    for (const Node &node : vantu_sdk::toVector(_material->dependencies(false, false)))
        if (node != _material)
            add(node);
    return stamp;
}

bool MaterialEditor::storedPreviewIsCurrent() const
{
    if (!_material || !previewInfo().showable())
        return false;
    // An image that came with the document has no stamp and does not count as current: rebuild
    // shows it, but with the IPR on still starts a render.
    const uint64_t *stamp = _storedStamps.tryGet(_material->name());
    return stamp && *stamp == networkStamp();
}

void MaterialEditor::showStoredPreview()
{
    const PreviewInfo info = previewInfo();
    if (!info.showable())
        return;
    const int width = int(info.xres);
    const int height = int(info.yres);
    // The row length is given because QImage otherwise expects rows aligned to four bytes: at
    // width 301 a packed row has 903 bytes, an aligned one 904. showable has made sure that the
    // sizes and this product fit an int.
    const QImage view(info.buf.ptr + info.buf.offset, width, height, 3 * width,
                      QImage::Format_RGB888);
    // A copy: the view dies with the next change of the record.
    _preview->setImage(view.copy());
    // Back to the plain centred view, so a zoom or shift left from an earlier image does not carry
    // over.
    _preview->zoom = 1.0;
    _preview->viewMatrix.reset();
    _preview->centreOnPaint = true;
    _preview->repaint();
}

// Shows a delivered image and stores it in the material's record, so that it can be shown later
// without a render. A material without a record gets the display alone.
void MaterialEditor::onImage(const QImage &delivered)
{
    if (_shutDown)
        return;
    updateRenderButton();
    if (_materialChanged)
        return;
    if (!_material) {
        _preview->setImage(QImage());
        return;
    }
    _preview->setImage(delivered);
    const Input record = previewRecord(_material);
    if (!record)
        return;
    const QImage image = delivered.format() == QImage::Format_RGBA8888
                             ? delivered
                             : delivered.convertToFormat(QImage::Format_RGBA8888);
    // One stride describes the whole buffer below, which holds only when rows follow each other
    // without padding.
    if (image.isNull() || image.bytesPerLine() != 4 * image.width())
        return;
    // Without this the stored image would come back through onInputChanged as a change of the
    // material.
    const Scene::DisableEvents quiet(Scene(_material->scene()));
    Input stored = record;
    BufRef pixels;
    pixels.ptr = const_cast<uint8_t *>(image.constBits());
    pixels.type = DataType::Rgb8;
    pixels.count = uint64_t(image.width()) * uint64_t(image.height());
    // The image has four bytes per pixel and the buffer type three channels; the stride steps over
    // alpha, so pixel 10 begins at byte 40.
    pixels.stride = 4;
    pixels.offset = 0;
    stored.input(String("buf"))->setBuffer(pixels);
    stored.input(String("xres"))->setUInt(uint64_t(image.width()));
    stored.input(String("yres"))->setUInt(uint64_t(image.height()));
    stored.input(String("bpp"))->setUInt(3);
    // rebuild and storedPreviewIsCurrent compare this stamp with a fresh one to tell whether the
    // network was edited after the image was stored.
    _storedStamps.set(_material->name(), networkStamp());
}

// Besides the material's network the filter takes in the preview's camera, sensor, lens, camera
// transform and settings. Entries may be null when the preview lacks them. The list is also kept
// in _engineFilter for startRenderIfNecessary.
void MaterialEditor::setEngineFilter(const ds::Vector<Node> &nodes)
{
    _engineFilter = vantu_sdk::NodeVector();
    for (const Node &node : nodes)
        _engineFilter.push_back(node);
    const Scene preview = previewScene();
    const vantu_sdk::Path path = preview ? preview.cameraPath() : vantu_sdk::Path();
    const Node camera(preview ? preview->camera() : nullptr);
    _engineFilter.push_back(camera);
    _engineFilter.push_back(linkedNode(topInput(camera, "sensor")));
    _engineFilter.push_back(linkedNode(topInput(camera, "lens")));
    _engineFilter.push_back(path ? Node(path->parent(0)) : Node());
    _engineFilter.push_back(Node(preview ? preview->settings(false) : nullptr));
    _engine.setFilter(_engineFilter);
}

void MaterialEditor::clearEngineFilter()
{
    _engineFilter = vantu_sdk::NodeVector();
    _engine.setFilter(_engineFilter);
}

void MaterialEditor::keyPressed(int key, bool, bool, bool, bool &accepted)
{
    if (key != Qt::Key_R)
        return;
    // The key is taken even when there is no record or camera to reset.
    accepted = true;
    Input record = previewRecord(_material);
    const Scene preview = previewScene();
    if (!record || !preview || !preview.cameraPath())
        return;
    // With the stored camera gone, the next restoreCameraFromPreview falls back to the embedded
    // scene unless a camera has been saved again by then.
    record.removeInput(String("xform"));
    record.removeInput(String("focusDist"));
    // Events stay on here, unlike in the store and restore methods, so the camera's return is
    // notified like any other edit.
    const CameraInputs rig(preview);
    if (rig.xform && rig.xform->setMat4(_defaultCameraXform))
        vantu_sdk::updateXform(rig.xform, _defaultCameraXform);
    if (rig.focusDist)
        rig.focusDist->setReal(_defaultFocusDist);
}

// --- Document and shut-down ------------------------------------------------------------------

void MaterialEditor::setScene(Scene scene)
{
    clearForm();
    _iprOn = false;
    // The history, the remembered selections and the stamps hold nodes or names of the old
    // document, and the same names may stand for other nodes in the new one.
    _selMgr.clear();
    _lastSelected.clear();
    _storedStamps.clear();
    _history = {};
    _redoHistory = {};
    _preview->scene = Scene();
    _preview->setImage(QImage());
    updateUndoRedoSelectionButtons();
    // Both subscriptions of the old document are ended while m_workingScene still refers to it.
    _engine.unsubscribe(m_workingScene);
    if (m_workingScene)
        m_workingScene->unsubscribe(&_sceneObserver);
    m_workingScene = scene;
    stopEngine();
    clearEngineFilter();
    _selNode = Node();
    _material = Node();
    _related = {};
    _engine.loadScene(Scene());
    // The definitions wait for the first preview: they are megabytes, and many sessions never
    // show a material.
    _previewDefsPending = scene && scene->defCount() != 0;
    _previewLocation = _previewDefsPending ? scene->location(true) : String();
    if (_previewDefsPending) {
        _preview->scene = previewScene();
        _preview->setImage(QImage());
    }
    if (scene) {
        scene->subscribe(&_sceneObserver);
        _engine.subscribe(scene);
    }
    updateNameLabel();
    updateRenderButton();
}

void MaterialEditor::shutDown()
{
    // The lock and the flag let the teardown run once, though both closeEvent and the destructor
    // call it.
    const std::lock_guard<std::mutex> lock(_shutDownMutex);
    if (_shutDown)
        return;
    // Set first, so that handlers reached during the teardown return early.
    _shutDown = true;
    _preview->scene = Scene();
    _preview->setImage(QImage());
    _selMgr.unregisterObserver(this);
    _engine.unsubscribe(m_workingScene);
    if (m_workingScene)
        m_workingScene->unsubscribe(&_sceneObserver);
    stopEngine();
    // The bridges go before the engine does; neither may outlive what it observes.
    _engine.unsubscribe(&_engineObserver);
    // The preview scene is reached through the engine, so this has to happen before _engine is
    // replaced.
    if (const Scene preview = previewScene())
        preview->unsubscribe(&_sceneObserver);
    _engine = vantu_sdk::Engine();
    _history = {};
    _redoHistory = {};
    _related = {};
    // The node handles into the document are let go before the document itself.
    _material = Node();
    _selNode = Node();
    m_workingScene = Scene();
}

} // namespace qx::gui

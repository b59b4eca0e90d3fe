/*
 * Builds the common frame of an attribute row and keeps it in step with the scene. The constructor
 * makes the shared widgets and hooks m_observer to the scene; a subclass then adds its controls
 * and calls finishLayout, which appends the link and the buttons after them. From there scene
 * events lead to refreshConnection, which chooses between link and controls, and to the subclass's
 * update. Edits go the other way, through the button slots and the undo group pair, and the row
 * follows when the scene reports them.
 */
#include "vantu_gui/autoui/attrui.h"

#include "vantu_gui/appctx.h"
#include "vantu_gui/autoui/widgetutil.h"
#include "vantu_gui/scalefactor.h"
#include "vantu_gui/selectionmanager.h"
#include "vantu_sdk/output.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>

namespace qx::gui {
namespace {


QLabel *smallLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.925);
    label->setFont(font);
    return label;
}

// Buttons start hidden; finishLayout and refreshConnection show those that apply. NoFocus keeps
// them out of the Tab order.
void styleFlatButton(QPushButton *button, const char *objectName, const char *tip)
{
    button->setFlat(true);
    if (tip)
        button->setToolTip(QString::fromUtf8(tip));
    button->setCursor(Qt::PointingHandCursor);
    button->setObjectName(QString::fromUtf8(objectName));
    button->setFocusPolicy(Qt::NoFocus);
    button->hide();
}

bool isOneOf(vantu_sdk::AttrType type, std::initializer_list<vantu_sdk::AttrType> types)
{
    for (vantu_sdk::AttrType candidate : types)
        if (type == candidate)
            return true;
    return false;
}

} // namespace

String attrKey(vantu_sdk::Input input)
{
    const vantu_sdk::Node node = input.node();
    return (node ? node->type() : String("")) + String(".") + input.name();
}

// Members are initialised in the header's order: m_input first, then m_node from it and m_scene
// from m_node, so those fields must keep that order. The input parameter has been moved from,
// hence the reads of m_input.
AttrUI::AttrUI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
               QWidget *parent)
    : QWidget(parent), m_input(std::move(input)), m_node(m_input ? m_input.node() : vantu_sdk::Node()),
      m_scene(m_node ? vantu_sdk::Scene(m_node->scene()) : vantu_sdk::Scene(nullptr)), m_mainGrid(new QGridLayout(this)),
      m_labelColumn(new QGridLayout()), m_firstLabel(new QLabel(this)), m_outputLink(new QLabel(this)),
      m_browseButton(new QPushButton(this)), m_clearButton(new QPushButton(this)),
      m_prefsButton(new QPushButton(this)), m_ctx(ctx), m_selMgr(selMgr), m_editor(editor)
{
    m_labelText = autoui::fromSdk(m_input.label(String("auto")));

    m_mainGrid->setSpacing(6);
    m_mainGrid->setContentsMargins(0, 0, 2, 0);
    m_labelColumn->setSpacing(0);
    m_labelColumn->setContentsMargins(0, 0, 0, 0);

    m_labels.append(m_firstLabel);
    m_mainGrid->addLayout(m_labelColumn, 0, 0);
    m_labelColumn->addWidget(m_firstLabel, 0, 0);

    QFont font = m_firstLabel->font();
    font.setPointSizeF(font.pointSizeF() * 0.925);
    m_firstLabel->setFont(font);
    m_firstLabel->setObjectName(QStringLiteral("AttrLabel"));
    m_firstLabel->setStatusTip(autoui::fromSdk(m_input.help(String("auto"))));
    m_firstLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);

    m_outputLink->setObjectName(QStringLiteral("LinkLabel"));
    m_outputLink->setContentsMargins(0, 0, 0, 0);
    m_outputLink->setContextMenuPolicy(Qt::NoContextMenu);
    m_outputLink->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                          Qt::LinksAccessibleByKeyboard);
    m_outputLink->setFocusPolicy(Qt::NoFocus);
    // Sized by the row, not by its own elided text, which would keep the first, narrow
    // elision ("sph...lor") however much room the row has.
    m_outputLink->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_outputLink->installEventFilter(this);
    m_outputLink->hide();

    styleFlatButton(m_clearButton, "OutputClear", "Disconnect");
    styleFlatButton(m_browseButton, "OutputBrowse", "Browse Outputs");
    styleFlatButton(m_prefsButton, "PrefsButton", nullptr);

    connect(m_outputLink, SIGNAL(linkActivated(const QString &)), this,
            SLOT(outputLinkActivated(const QString &)));
    connect(m_browseButton, SIGNAL(clicked(bool)), this, SLOT(outputBrowseClicked(bool)));
    connect(m_clearButton, SIGNAL(clicked(bool)), this, SLOT(outputClearClicked(bool)));
    connect(m_prefsButton, SIGNAL(clicked(bool)), this, SLOT(prefsButtonClicked(bool)));

    const double unit = scaleFactor();
    // Equal minimum and maximum fix the label's width, so value controls line up from row to row.
    // A scale factor of 10 gives 114 pixels.
    m_firstLabel->setMinimumWidth(int(11 * unit) + 4);
    m_firstLabel->setMaximumWidth(int(11 * unit) + 4);
    m_firstLabel->setMinimumHeight(int(2.2 * unit) + 4);

    setLayout(m_mainGrid);

    if (m_scene)
        m_scene->subscribe(&m_observer);

    // Captured by value, so the handlers compare against the input the row was built with,
    // whatever m_input holds later.
    const vantu_sdk::Input own = m_input;
    connect(&m_observer, &SceneObserver::inputChanged, this,
            [this, own](vantu_sdk::Input changed) {
                // Inside an event group only the updateInternal hook runs; the full refresh waits
                // for endEventGroup, so a batch of changes costs one.
                if (m_scene && m_scene->inEventGroup()) {
                    updateInternal(changed);
                    return;
                }
                if (own.connected() && own.output().node() == changed.node()) {
                    refreshConnection();
                    update();
                    return;
                }
                if (own == changed) {
                    update();
                    return;
                }
                // A Node input also follows the node it refers to: a change to any of that node's
                // inputs updates the row.
                if (own.type() == vantu_sdk::AttrType::Node) {
                    vantu_sdk::INodePtr target = nullptr;
                    if (own->get(target, false, nullptr) && target && target == changed.node().get()) {
                        update();
                        return;
                    }
                }
                // Only the name is compared, so a "colorSpace" change on any node updates a colour
                // row.
                if (own.type() == vantu_sdk::AttrType::Rgba && changed.name() == String("colorSpace"))
                    update();
            });
    connect(&m_observer, &SceneObserver::inputConnected, this,
            [this, own](vantu_sdk::Input connected) {
                // Connections inside a group are left to the endEventGroup handler, which makes
                // the same three calls.
                if ((m_scene && m_scene->inEventGroup()) || !(own == connected))
                    return;
                update();
                refreshConnection();
                update();
            });
    // Nothing records what changed during the group, so the row is refreshed whole, touched or
    // not.
    connect(&m_observer, &SceneObserver::endEventGroup, this, [this]() {
        update();
        refreshConnection();
        update();
    });
}

AttrUI::~AttrUI()
{
    if (m_openUndoScene)
        m_openUndoScene->popUndoGroup(String(""), String(""));
    // m_observer is destroyed right after this body, so the scene must not keep its address.
    if (m_scene)
        m_scene->unsubscribe(&m_observer);
}

void AttrUI::updateInternal(vantu_sdk::Input) {}

void AttrUI::onNodeRemoved(vantu_sdk::Node) {}

// Decides between the value controls and the output link. A connected input shows the link; so do
// some unconnected ones, such as a Vec2 "uvCoord", a Vec3 "normal" or the vector inputs of the two
// conversion nodes, which then offer "select output". A null input counts as showing controls.
bool AttrUI::showInputUI() const
{
    using vantu_sdk::AttrType;
    if (!m_input)
        return true;
    if (m_input.connected())
        return false;
    const AttrType type = m_input.type();
    const String name = m_input.name();
    if (name == String("uvCoord") && type == AttrType::Vec2)
        return false;
    if (name == String("normal") && type == AttrType::Vec3)
        return false;
    if (name == String("map") && isOneOf(type, {AttrType::Real, AttrType::Vec3, AttrType::Rgba}))
        return false;
    if (m_node && m_node->isTypeOf(autoui::stringList({"vectorToScalar", "scalarToVector"})) &&
        isOneOf(type, {AttrType::Vec2, AttrType::Vec3, AttrType::Vec4}))
        return false;
    return true;
}

// The label can be resized when the grid shares out its room anew, without the row changing size,
// and resizeEvent alone would miss that. The event is passed on, since the label still needs it.
bool AttrUI::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_outputLink && event->type() == QEvent::Resize && m_outputLink->isVisible())
        updateOutputText();
    return QWidget::eventFilter(watched, event);
}

void AttrUI::refreshConnection()
{
    const bool shown = showInputUI();
    m_outputLink->setVisible(!shown);
    // While the link stands in for the input's widgets it takes the row's room.
    const int index = m_mainGrid->indexOf(m_outputLink);
    if (index >= 0) {
        int row = 0, column = 0, rows = 0, columns = 0;
        m_mainGrid->getItemPosition(index, &row, &column, &rows, &columns);
        m_mainGrid->setColumnStretch(column, shown ? 0 : 1);
    }
    if (!shown) {
        m_clearButton->setVisible(m_input.connected());
        updateOutputText();
    } else {
        m_clearButton->hide();
    }
}

void AttrUI::updateOutputText()
{
    const vantu_sdk::Output output = m_input.output();
    const vantu_sdk::Node outNode = output ? output.node() : vantu_sdk::Node();
    const QString path = output ? autoui::fromSdk(output.path()) : QString();
    const QString displayName = outNode ? autoui::fromSdk(outNode->displayName()) : QString();
    const bool connected = m_input.connected();

    QString text;
    if (!connected) {
        text = QStringLiteral("select output");
    } else {
        // Drops the node's name, since the display name already stands in front: path
        // "sphere1.color" of node "sphere1", displayed as "Ball", reads "Ball : color".
        QString shortPath = path;
        if (outNode) {
            const QString prefix = autoui::fromSdk(outNode->name()) + QLatin1Char('.');
            const int at = shortPath.indexOf(prefix);
            if (at >= 0)
                shortPath.remove(at, prefix.size());
        }
        text = QFontMetrics(m_outputLink->font())
                   .elidedText(displayName + QStringLiteral(" : ") + shortPath, Qt::ElideMiddle,
                               m_outputLink->width() - 8);
        // Too narrow for any of it: an ellipsis still shows that a link is there.
        if (text.isEmpty())
            text = QString(QChar(0x2026));
    }
    if (text == m_outputText)
        return;
    m_outputText = text;
    // Node names and paths are the user's text: escaped, they cannot break or inject markup.
    if (connected) {
        m_outputLink->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                                  .arg(path.toHtmlEscaped(), text.toHtmlEscaped()));
        m_outputLink->setToolTip(autoui::plainToolTip(path));
    } else {
        m_outputLink->setText(QStringLiteral("<a href=\"output-browse\" style=\"color:goldenrod\">%1</a>")
                                  .arg(text.toHtmlEscaped()));
        m_outputLink->setToolTip(QString());
    }
}

// Belongs at the end of a subclass's constructor, once its controls are in the grid. Columns
// follow from count(): the label column is the first item, so with one control in column 1 the
// link takes 2, clear 3 and browse 4. The base constructor cannot call this, as update() is pure
// virtual there.
void AttrUI::finishLayout()
{
    m_mainGrid->addWidget(m_outputLink, 0, m_mainGrid->count());
    m_mainGrid->addWidget(m_clearButton, 0, m_mainGrid->count());
    m_mainGrid->addWidget(m_browseButton, 0, m_mainGrid->count());

    refreshConnection();
    update();

    // For types after String in the enum the browse button stays hidden, so this test depends on
    // the enum's order.
    if (!m_input) {
        m_clearButton->hide();
        m_browseButton->show();
    } else if (int(m_input.type()) <= int(vantu_sdk::AttrType::String)) {
        m_clearButton->setVisible(m_input.connected());
        m_browseButton->show();
    }
    m_prefsButton->hide();

    const int width = m_firstLabel->width();
    if (width == m_labelWidth)
        return;
    // m_labelText keeps the whole text, so a new width elides the original and not an already
    // shortened label.
    m_labelWidth = width;
    m_firstLabel->setText(fontMetrics().elidedText(m_labelText, Qt::ElideRight, width - 8));
}

void AttrUI::setLabel(int index, const QString &text)
{
    // Labels are added until the index exists: on a new row, which has only label 0, asking for
    // label 2 also creates an empty label 1.
    while (m_labels.size() <= index) {
        QLabel *label = smallLabel(this);
        m_labels.append(label);
        m_labelColumn->addWidget(label, m_labelColumn->rowCount(), 0, Qt::AlignRight);
    }
    QLabel *label = m_labels[index];
    label->setText(text);
    label->setObjectName(QStringLiteral("AttrLabel"));
    label->setAlignment(Qt::Alignment(0x86));
}

void AttrUI::removeLabel(int index)
{
    if (index < 0 || index >= m_labels.size())
        return;
    m_labelColumn->removeWidget(m_labels[index]);
    m_labels.removeAt(index);
}

void AttrUI::pushUndoGroup()
{
    if (!m_ctx)
        return;
    vantu_sdk::Scene scene = m_ctx->scene();
    if (!scene)
        return;
    // A gesture whose end never arrived: close its group before opening the next one.
    if (m_openUndoScene)
        m_openUndoScene->popUndoGroup(String(""), String(""));
    scene->pushUndoGroup();
    // Remembered rather than asked for again at the end, so the group is closed on the scene that
    // opened it even if the context has moved to another.
    m_openUndoScene = scene;
}

void AttrUI::popUndoGroup(const String &redoText, const String &undoText)
{
    // Only the group this row opened is closed: an unmatched pop would end a group that
    // belongs to someone else.
    if (!m_openUndoScene)
        return;
    vantu_sdk::Scene scene = m_openUndoScene;
    // Cleared before the call, so a nested popUndoGroup or the destructor cannot close the same
    // group again.
    m_openUndoScene = vantu_sdk::Scene(nullptr);
    scene->popUndoGroup(redoText, undoText);
}

void AttrUI::outputLinkActivated(const QString &link)
{
    if (!m_selMgr)
        return;
    // Ctrl-click browses where a plain click would select the feeding node. "output-browse" is the
    // target of the unconnected link, which has no node to select.
    if ((QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) ||
        link == QStringLiteral("output-browse")) {
        browseOutputs();
        return;
    }
    const vantu_sdk::Node feeding = m_input.output().node();
    m_selMgr->selectNode(feeding ? feeding->name() : String(""), String("outputlink"));
}

void AttrUI::outputClearClicked(bool)
{
    if (!m_input)
        return;
    // A Node input is emptied by setting a null node, other types by connecting an empty Output.
    if (m_input.type() == vantu_sdk::AttrType::Node)
        m_input->setNode(nullptr);
    else
        m_input.connect(vantu_sdk::Output());
}

void AttrUI::prefsButtonClicked(bool) {}

void AttrUI::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateOutputText();
}

} // namespace qx::gui

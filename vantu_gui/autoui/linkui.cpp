/*
 * Shows an input's node reference or buffer as a clickable link inside an attribute row. Both rows
 * build their label on top of the base row, then call finishLayout() last. The node row recomputes
 * its link from the input on update and on resize, and a click either selects the node or opens
 * the node menu. The buffer row reads its summary once when built and reads the buffer again when
 * clicked, passing it through bufferProblem() before bufferText() walks the memory.
 */
#include "vantu_gui/autoui/linkui.h"

#include "foundation/buffertext.h"
#include "foundation/datatype.h"
#include "vantu_gui/appctx.h"
#include "vantu_gui/autoui/widgetutil.h"
#include "vantu_gui/controls/nodemenus.h"
#include "vantu_gui/selectionmanager.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

namespace qx::gui {

namespace {

// Leaves right clicks to the parent: NoContextMenu hands the event up to the row instead of
// opening the label's own text menu. The link flags are what make linkActivated fire from both
// mouse and keyboard.
void makeLinkLabel(QLabel *label)
{
    label->setObjectName(QStringLiteral("LinkLabel"));
    label->setContentsMargins(0, 0, 0, 0);
    label->setContextMenuPolicy(Qt::NoContextMenu);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                   Qt::LinksAccessibleByKeyboard);
}

// An invalid input and a failed read both give an empty Node, so callers test only the result.
vantu_sdk::Node referredNode(const vantu_sdk::Input &input)
{
    vantu_sdk::INodePtr node = nullptr;
    if (!input || !input->get(node, false, nullptr))
        return vantu_sdk::Node();
    return vantu_sdk::Node(node);
}

// The buffer is reset before the read and again after a failure, so a caller that ignores the
// result never sees old or half-filled fields.
bool readBuffer(const vantu_sdk::Input &input, BufRef &buffer)
{
    buffer = BufRef{};
    if (input && input->get(buffer, false, nullptr))
        return true;
    buffer = BufRef{};
    return false;
}

} // namespace

NodeUI::NodeUI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
               QWidget *parent)
    : AttrUI(editor, std::move(input), ctx, selMgr, parent)
{
    m_link = new QLabel(this);
    m_browseNode = new QPushButton(this);
    m_clearNode = new QPushButton(this);
    makeLinkLabel(m_link);
    // The label's width comes from the row, not from its text: sized by its own elided text it
    // would keep the width of the first, narrower elision however wide the row grew.
    m_link->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_link->installEventFilter(this);
    m_clearNode->setFlat(true);
    m_clearNode->setToolTip(QStringLiteral("Clear"));
    m_clearNode->setCursor(Qt::PointingHandCursor);
    m_clearNode->setObjectName(QStringLiteral("OutputClear"));
    m_browseNode->setFlat(true);
    m_browseNode->setToolTip(QStringLiteral("Browse Nodes"));
    m_browseNode->setCursor(Qt::PointingHandCursor);
    m_browseNode->setObjectName(QStringLiteral("OutputBrowse"));
    // The grid's item count serves as the next free column, which holds as long as each item takes
    // one column of row 0. The link's column alone stretches, which keeps the two buttons at the
    // right end.
    const int linkColumn = m_mainGrid->count();
    m_mainGrid->addWidget(m_link, 0, linkColumn);
    m_mainGrid->setColumnStretch(linkColumn, 1);
    m_mainGrid->addWidget(m_clearNode, 0, m_mainGrid->count());
    m_mainGrid->addWidget(m_browseNode, 0, m_mainGrid->count());
    // Must come after the buttons are created, since it shows or hides the clear button. The label
    // has no final width yet; its first Resize event brings the text to the right length.
    setLinkText();
    connect(m_link, SIGNAL(linkActivated(const QString &)), this, SLOT(linkActivated(const QString &)));
    connect(m_clearNode, SIGNAL(clicked()), this, SLOT(nodeClear()));
    connect(m_browseNode, SIGNAL(clicked()), this, SLOT(nodeBrowse()));
    finishLayout();
}

// Derives the link from the input's present node: the href carries the node's name, which
// linkActivated() later selects by, while the visible text is the display name. Without a named
// node the href is the marker "node-browse" and the clear button is hidden.
void NodeUI::setLinkText()
{
    const vantu_sdk::Node node = referredNode(m_input);
    const QString name = node ? autoui::fromSdk(node->name()) : QString();
    const QString displayName = node ? autoui::fromSdk(node->displayName()) : QString();
    QString text;
    if (name.isEmpty()) {
        text = QStringLiteral("select node");
        m_clearNode->hide();
    } else {
        // Elides to the label's own width less 8 pixels, so a 200 pixel label leaves 192 for the
        // text. Cutting in the middle keeps both the start and the end of the name readable.
        text = QFontMetrics(m_link->font()).elidedText(displayName, Qt::ElideMiddle, m_link->width() - 8);
        m_clearNode->show();
    }
    if (text == m_linkText)
        return;
    m_linkText = text;
    // Names are the user's text: escaped, they cannot break the link's markup.
    if (name.isEmpty()) {
        m_link->setText(QStringLiteral("<a href=\"node-browse\" style=\"color:goldenrod\">%1</a>").arg(text));
        m_link->setToolTip(QString());
    } else {
        m_link->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(name.toHtmlEscaped(), text.toHtmlEscaped()));
        m_link->setToolTip(autoui::plainToolTip(displayName));
    }
}

void NodeUI::update()
{
    setLinkText();
}

void NodeUI::resizeEvent(QResizeEvent *event)
{
    AttrUI::resizeEvent(event);
    setLinkText();
}

bool NodeUI::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_link && event->type() == QEvent::Resize)
        setLinkText();
    return AttrUI::eventFilter(watched, event);
}

// Ignores nodes other than the one this input refers to. The input still returns the removed node
// here, as the comparison shows, so the empty state is written directly instead of through
// setLinkText(), which would show that node again.
void NodeUI::onNodeRemoved(vantu_sdk::Node node)
{
    if (!node || !(referredNode(m_input) == node))
        return;
    m_link->setText(QStringLiteral("<a href=\"node-browse\" style=\"color:goldenrod;\">select node</a>"));
    m_link->setToolTip(QString());
    m_clearNode->hide();
}

void NodeUI::linkActivated(const QString &link)
{
    if (!m_selMgr)
        return;
    // Ctrl turns a click on a named node into a request for the menu, so a reference can be
    // changed from the link too. The modifiers are queried live, not taken from the last event
    // handled.
    if ((QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) ||
        link == QStringLiteral("node-browse")) {
        runNodeMenu(m_link);
        return;
    }
    m_selMgr->selectNode(autoui::toSdk(link), String("nodeui"));
}

void NodeUI::nodeBrowse()
{
    runNodeMenu(sender());
}

// Only the browse button and the link open a menu; any other sender, or null when nodeBrowse() is
// called directly rather than by a signal, shows nothing.
void NodeUI::runNodeMenu(QObject *from)
{
    if (!m_selMgr)
        return;
    QMenu menu;
    SelectionManager *selection = m_selMgr;
    // The callback selects only a node that the menu has just created; choosing an existing one
    // leaves the selection, and so the form, where it is. It captures the selection manager by
    // value and does not touch the row.
    util::inputContextMenu(menu, m_ctx ? m_ctx->scene() : vantu_sdk::Scene(nullptr), m_input, false,
                           [selection](vantu_sdk::Node node, bool created) {
                               if (created && node)
                                   selection->selectNode(node->name(), String("nodeui"));
                           });
    if (from == m_browseNode) {
        // showMenu() returns only when the menu has closed. The menu lives on the stack, so it is
        // detached from the button before this function ends.
        m_browseNode->setMenu(&menu);
        m_browseNode->showMenu();
        m_browseNode->setMenu(nullptr);
    } else if (from == m_link) {
        menu.move(mapToGlobal(m_link->pos() + QPoint(40, 15)));
        menu.exec();
    }
}

// Redraws the link at once, unlike nodeClear(), which only empties the input.
void NodeUI::clear()
{
    m_input->setNode(nullptr);
    setLinkText();
}

void NodeUI::nodeClear()
{
    m_input->setNode(nullptr);
}

// Checks in a fixed order and reports the first failure: null pointer, zero count, then an element
// type without a size. bufferText() relies on this before it reads any element.
QString bufferProblem(const BufRef &buffer)
{
    if (!buffer.ptr)
        return QStringLiteral("Cannot show buffer, 'ptr' is null.");
    if (buffer.count == 0)
        return QStringLiteral("Cannot show buffer, 'count' is zero.");
    if (typeSize(buffer.type) == 0)
        return QStringLiteral("Cannot show buffer, typeSize is zero.");
    return QString();
}

QString bufferText(const BufRef &buffer)
{
    if (!bufferProblem(buffer).isEmpty())
        return QString();
    const uint64_t elementSize = typeSize(buffer.type);
    const uint64_t componentSize = typeElemSize(buffer.type);
    const DataType componentType = typeElemType(buffer.type);
    // An element is split into equal components: 12 bytes of 4-byte components give 3 columns. A
    // component size of zero gives none, which avoids the division and leaves only the row's
    // index.
    const uint64_t components = componentSize ? elementSize / componentSize : 0;
    // A stride smaller than the element, zero included, means tightly packed elements. With
    // 12-byte elements, stride 0 steps by 12 and stride 16 steps by 16.
    const uint64_t stride = std::max(buffer.stride, elementSize);
    // Builds a format from a format: %% survives as a single percent sign and the width is 6 plus
    // the digits of count. For 250 elements this gives "elem %-9llu", so the columns line up on
    // every row.
    const String rowFormat = String::format("elem %%-%llullu", 6ull + uint64_t(QString::number(buffer.count).size()));
    const uint64_t rows = std::min(buffer.count, s_maxBufferRows);

    QString text;
    const uint8_t *element = buffer.ptr + buffer.offset;
    for (uint64_t i = 0; i < rows; ++i, element += stride) {
        String row = String::format(rowFormat.buf(), (unsigned long long)i);
        for (uint64_t j = 0; j < components; ++j) {
            const String value = componentText(componentType, element + j * componentSize);
            const char *bytes = value.buf();
            // A minus sign takes the column that other values fill with a space, so digits align.
            // Either way a value shorter than the column is padded to 14 characters.
            row = row + (bytes[0] == '-' ? String::format("%-14s", bytes) : String::format(" %-13s", bytes));
        }
        text += autoui::fromSdk(row) + QLatin1Char('\n');
    }
    // With 25000 elements, 10000 rows are listed and this line reports 15000 more.
    if (rows < buffer.count)
        text += QStringLiteral("... %1 more elements not shown\n").arg(buffer.count - rows);
    return text;
}

BufferUI::BufferUI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
                   QWidget *parent)
    : AttrUI(editor, std::move(input), ctx, selMgr, parent)
{
    m_link = new QLabel(this);
    makeLinkLabel(m_link);
    m_mainGrid->addWidget(m_link, 0, m_mainGrid->count());
    BufRef buffer;
    const bool read = readBuffer(m_input, buffer);
    const char *typeText = read ? typeName(buffer.type) : "Null";
    const unsigned long long count = read ? buffer.count : 0;
    const QString summary = autoui::fromSdk(String::format("%s Buffer [%llu elems]", typeText, count));
    // Only a non-empty buffer becomes a link. Otherwise the summary is plain text without
    // interaction, so linkActivated() cannot be reached from it.
    if (count > 0) {
        m_link->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(summary));
    } else {
        m_link->setText(summary);
        m_link->setTextFormat(Qt::PlainText);
        m_link->setTextInteractionFlags(Qt::NoTextInteraction);
    }
    connect(m_link, SIGNAL(linkActivated(const QString &)), this, SLOT(linkActivated(const QString &)));
    finishLayout();
}

// The summary keeps the type and count read in the constructor; a new row is needed to show
// others.
void BufferUI::update() {}

void BufferUI::linkActivated(const QString &)
{
    BufRef buffer;
    // The result can be ignored: a failed read leaves a default BufRef, which bufferProblem()
    // judges like any other.
    readBuffer(m_input, buffer);
    const QString problem = bufferProblem(buffer);
    if (!problem.isEmpty()) {
        QMessageBox box(window());
        box.setText(problem);
        box.exec();
        return;
    }
    // The override cursor applies to the whole application, so it is restored before the dialog
    // opens.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QString text = bufferText(buffer);
    QApplication::restoreOverrideCursor();

    QDialog dialog(window());
    auto *grid = new QGridLayout(&dialog);
    auto *view = new QPlainTextEdit(&dialog);
    view->setObjectName(QStringLiteral("BufferView"));
    view->setPlainText(text);
    grid->addWidget(view, 0, 0);
    dialog.resize(600, 400);
    dialog.setWindowTitle(QStringLiteral("Buffer: %1").arg(autoui::fromSdk(m_input.path())));
    dialog.setWindowIcon(QIcon(QStringLiteral(":/res/vantu.ico")));
    dialog.exec();
}

} // namespace qx::gui

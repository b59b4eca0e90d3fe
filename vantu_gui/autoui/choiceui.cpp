/*
 * Editor rows for inputs that hold a yes/no value, a choice from a list, or text. Each row works
 * in two directions: update() reads the input and fills the widget, and a slot on the widget's
 * signal writes the user's change back and emits a signal of the row's own. The flag m_updating
 * keeps the two apart, because filling a widget can raise the same signals as a user's edit. The
 * constructors connect the slot, call update() for the first value and then finishLayout(). The
 * choice row relies on its list rows standing in the order of the input's enum items.
 */
#include "vantu_gui/autoui/choiceui.h"

#include "foundation/number.h"
#include "vantu_gui/autoui/widgetutil.h"
#include "vantu_gui/controls/togglebutton.h"
#include "vantu_sdk/attrinfo.h"
#include "vantu_sdk/interfaces/iattrinfo.h"
#include "vantu_sdk/interfaces/ienumitem.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QGridLayout>
#include <QLineEdit>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>

namespace qx::gui {

using vantu_sdk::AttrType;
using vantu_sdk::interfaces::IEnumItem;

BoolUI::BoolUI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
               QWidget *parent)
    : AttrUI(editor, std::move(input), ctx, selMgr, parent)
{
    m_button = new ToggleButton(this);
    m_button->onText = QStringLiteral("Yes");
    m_button->offText = QStringLiteral("No");
    m_button->setCheckable(true);
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setObjectName(QStringLiteral("ToggleButton"));
    m_updating = true;
    // count() is the number of items already in the grid, so the button takes the next column:
    // with one item in place it goes to column 1.
    m_mainGrid->addWidget(m_button, 0, m_mainGrid->count());
    connect(m_button, SIGNAL(toggled(bool)), this, SLOT(toggleButtonToggled(bool)));
    update();
    finishLayout();
    m_updating = false;
}

void BoolUI::update()
{
    const bool shown = showInputUI();
    m_button->setVisible(shown);
    if (!shown)
        return;
    bool value = false;
    // A value that cannot be read counts as No.
    const bool checked = m_input->get(value, false, nullptr) && value;
    // setChecked() emits toggled() when the state changes; without the flag, toggleButtonToggled()
    // would write the value just read back to the input.
    m_updating = true;
    m_button->setChecked(checked);
    m_updating = false;
}

void BoolUI::toggleButtonToggled(bool value)
{
    if (m_updating)
        return;
    m_input->setBool(value);
    Q_EMIT toggleChanged(value);
}

EnumComboBox::EnumComboBox(QWidget *parent) : QComboBox(parent)
{
    setObjectName(QStringLiteral("EnumComboBox"));
    setContentsMargins(0, 0, 0, 0);
    // An editable combo box is the kind that has a line edit, which centring and shortening the
    // label need. The line edit is then disabled and made read-only, so the user can choose but
    // not type.
    setEditable(true);
    lineEdit()->setEnabled(false);
    lineEdit()->setReadOnly(true);
    lineEdit()->setAlignment(Qt::AlignCenter);
    // A label wider than the box shows its start, not its tail: the line edit scrolls to its
    // cursor, which a new text puts at the end.
    connect(lineEdit(), &QLineEdit::textChanged, this,
            [this] { lineEdit()->setCursorPosition(0); });
    // Qt puts the full label into the line edit when the index changes; this notes it as the whole
    // text and shortens it if needed. Index -1, no selection, gives an empty text.
    connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { showWhole(index >= 0 ? itemText(index) : QString()); });
    // Wider than its ten characters where the row has room, so that a long label fits.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The line edit covers the text area, so clicks there are picked up by this filter. The second
    // filter watches the popup's own window, whose show and hide events drive popupOpen.
    lineEdit()->installEventFilter(this);
    view()->window()->installEventFilter(this);
    fillColor = palette().color(QPalette::Dark);
    outlinePen = QPen(QColor(0, 0, 0, 64), 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

bool EnumComboBox::eventFilter(QObject *watched, QEvent *event)
{
    // Filters run before the target's own handling, so the release arrives here even though the
    // line edit is disabled.
    if (watched == lineEdit() && event->type() == QEvent::MouseButtonRelease) {
        if (popupOpen)
            hidePopup();
        else
            showPopup();
    } else if (watched == view()->window()) {
        // Opening counts at once, closing only 250 ms later. If the list hides and the release of
        // the same click follows after 80 ms, popupOpen is still true and the release calls
        // hidePopup(), not showPopup().
        if (event->type() == QEvent::Show)
            popupOpen = true;
        else if (event->type() == QEvent::Hide)
            QTimer::singleShot(250, this, [this]() { popupOpen = false; });
    }
    return false;
}

void EnumComboBox::showWhole(const QString &text)
{
    // The full text is kept apart from the displayed one, so that each resize shortens it afresh
    // and a wider box can bring the lost letters back.
    wholeText = text;
    fitText();
}

void EnumComboBox::fitText()
{
    const QString whole = wholeText;
    // With a line edit 120 pixels wide the room is 112: a label of 100 is shown whole, one of 150
    // is elided to fit 112.
    const int room = lineEdit()->width() - 8;
    // Before it is laid out the box has no width of its own to fit.
    const QString shown = !isVisible() || room <= 0 || lineEdit()->fontMetrics().horizontalAdvance(whole) <= room
                              ? whole
                              : lineEdit()->fontMetrics().elidedText(whole, Qt::ElideMiddle, room);
    setToolTip(whole);
    if (lineEdit()->text() != shown) {
        // Silences the combo box's own text signals: a shortened label is a change of display, not
        // a new choice.
        const QSignalBlocker quiet(this);
        lineEdit()->setText(shown);
        lineEdit()->setCursorPosition(0);
    }
}

void EnumComboBox::resizeEvent(QResizeEvent *event)
{
    QComboBox::resizeEvent(event);
    fitText();
}

void EnumComboBox::showEvent(QShowEvent *event)
{
    QComboBox::showEvent(event);
    // Qt already reports the box as visible during this event, so a text set whole while it was
    // hidden is fitted now.
    fitText();
}

void EnumComboBox::paintEvent(QPaintEvent *)
{
    // This replaces the style's painting, so no arrow is drawn; the line edit is a child widget
    // and paints the text itself. Rebuilding the path on each paint makes it follow the size.
    outline = QPainterPath();
    outline.addRoundedRect(QRectF(0, 0, width(), height()), 2, 2, Qt::AbsoluteSize);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(outline, QBrush(fillColor));
    painter.setPen(outlinePen);
    painter.drawPath(outline);
}

EnumUI::EnumUI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
               QWidget *parent)
    : AttrUI(editor, std::move(input), ctx, selMgr, parent)
{
    m_combo = new EnumComboBox(this);
    // addItem() on an empty combo box makes row 0 current and emits currentIndexChanged. With the
    // flag down, comboBoxIndexChanged() would overwrite the input with the first enum item before
    // its value had been read.
    m_updating = true;
    m_combo->setItemDelegate(new QStyledItemDelegate(m_combo));
    m_combo->setMinimumContentsLength(10);
    // Sized by ten characters whatever its labels: Qt 5 deprecates the policy that does this
    // without reserving an icon's room, and offers no other.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    m_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLength);
    QT_WARNING_POP
    const int column = m_mainGrid->count();
    m_mainGrid->addWidget(m_combo, 0, column);
    m_mainGrid->setColumnStretch(column, 1);
    connect(m_combo, SIGNAL(currentIndexChanged(int)), this, SLOT(comboBoxIndexChanged(int)));

    const String language("auto");
    for (uint64_t i = 0;; ++i) {
        const vantu_sdk::AttrInfo info = m_input.info();
        if (!info || i >= info->numEnumItems())
            break;
        // A null item still gets a row, with an empty label, so that row n stays enum item n.
        // update() and comboBoxIndexChanged() both use one as the other.
        const IEnumItem *item = info->enumItemAt(i);
        const QString label = item ? autoui::fromSdk(item->label(language)) : QString();
        QString help = item ? autoui::fromSdk(item->help(language)) : QString();
        if (help.isEmpty())
            help = label;
        m_combo->addItem(label);
        const int row = m_combo->count() - 1;
        m_combo->setItemData(row, int(Qt::AlignCenter), Qt::TextAlignmentRole);
        m_combo->setItemData(row, help, Qt::ToolTipRole);
        m_combo->setItemData(row, help, Qt::StatusTipRole);
    }
    update();
    finishLayout();
    m_updating = false;
}

void EnumUI::update()
{
    const bool shown = showInputUI();
    m_combo->setVisible(shown);
    if (!shown)
        return;
    m_updating = true;
    // The value's text is kept beside the item, since a value that matches no item is shown too:
    // an Int of 7 without an entry reads "7 (not found)". A number that cannot be read is treated
    // as 0.
    QString text;
    const IEnumItem *item = nullptr;
    const vantu_sdk::AttrInfo info = m_input.info();
    if (info) {
        switch (m_input.type()) {
        case AttrType::Int: {
            long long value = 0;
            if (!m_input->get(value, false, nullptr))
                value = 0;
            text = QString::number(value);
            item = info->findEnumItem(value);
            break;
        }
        case AttrType::UInt: {
            unsigned long long value = 0;
            if (!m_input->get(value, false, nullptr))
                value = 0;
            text = QString::number(value);
            item = info->findEnumItem((long long)value);
            break;
        }
        case AttrType::Real: {
            double value = 0.0;
            if (!m_input->get(value, false, nullptr))
                value = 0.0;
            // The foundation's own formatting: a user locale's comma never reaches it.
            text = autoui::fromSdk(formatDouble(value, 12));
            item = info->findEnumItem(value);
            break;
        }
        case AttrType::String: {
            const String value = m_input.asString(false, nullptr);
            text = autoui::fromSdk(value);
            item = info->findEnumItem(value);
            break;
        }
        default:
            break;
        }
    }
    if (item) {
        m_combo->setCurrentIndex(int(item->index()));
        // setCurrentIndex() emits nothing when the row is already current. That happens after a
        // value that was not found, because setCurrentText() changes the text of an editable box
        // but not its row, so the whole text is set here directly.
        m_combo->showWhole(m_combo->itemText(int(item->index())));
    } else {
        m_combo->setCurrentText(text + QStringLiteral(" (not found)"));
        m_combo->showWhole(text + QStringLiteral(" (not found)"));
    }
    // Setting the entries' data sets the same text again, which moves the cursor to the end
    // without a change to tell of.
    m_combo->lineEdit()->setCursorPosition(0);
    m_updating = false;
}

void EnumUI::comboBoxIndexChanged(int index)
{
    if (m_updating)
        return;
    // Held up during the write, so that a change of the combo box in the meantime does not start a
    // second write.
    m_updating = true;
    const vantu_sdk::AttrInfo info = m_input.info();
    const int current = m_combo->currentIndex();
    // Without attribute info or a current row there is no item: nothing is written, though the
    // signal at the end still goes out.
    const IEnumItem *item = info && current >= 0 ? info->enumItemAt((unsigned long long)current) : nullptr;
    if (item) {
        switch (m_input.type()) {
        case AttrType::Int:
            m_input->setInt((long long)item->intValue());
            break;
        case AttrType::UInt:
            m_input->setUInt((unsigned long long)item->intValue());
            break;
        case AttrType::Real:
            m_input->setReal(item->realValue());
            break;
        case AttrType::String:
            m_input->setString(item->strValue());
            break;
        default:
            break;
        }
    }
    m_updating = false;
    Q_EMIT currentIndexChanged(index);
}

StringUI::StringUI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
                   QWidget *parent)
    : AttrUI(editor, std::move(input), ctx, selMgr, parent)
{
    m_lineEdit = new QLineEdit(this);
    m_updating = true;
    m_lineEdit->setAlignment(Qt::AlignCenter);
    m_lineEdit->setObjectName(QStringLiteral("StringUI"));
    m_lineEdit->setMinimumWidth(30);
    m_lineEdit->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_mainGrid->addWidget(m_lineEdit, 0, m_mainGrid->count());
    connect(m_lineEdit, SIGNAL(editingFinished()), this, SLOT(lineEditEditingFinished()));
    update();
    finishLayout();
    m_updating = false;
}

void StringUI::update()
{
    const bool shown = showInputUI();
    m_lineEdit->setVisible(shown);
    if (!shown)
        return;
    const QString value = autoui::fromSdk(m_input.asString(false, nullptr));
    // The old state is restored, not simply cleared, because the constructor calls update() with
    // the flag up and keeps it up through finishLayout().
    const bool was = m_updating;
    m_updating = true;
    // setText() moves the cursor to the end and clears the undo history, so a text that is already
    // right is left alone.
    if (m_lineEdit->text() != value)
        m_lineEdit->setText(value);
    m_updating = was;
}

void StringUI::lineEditEditingFinished()
{
    if (m_updating)
        return;
    const String value = autoui::toSdk(m_lineEdit->text());
    // editingFinished can also come from losing focus with nothing changed; the comparison avoids
    // a needless write and signal.
    if (value == m_input.asString(false, nullptr))
        return;
    m_input.setString(value);
    Q_EMIT textChanged(autoui::fromSdk(value));
}

void PlainTextEdit::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    Q_EMIT focusChanged(true);
}

void PlainTextEdit::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    // The reason for the focus change is not looked at, so switching to another window counts as
    // leaving the editor too.
    Q_EMIT focusChanged(false);
}

TextUI::TextUI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
               QWidget *parent)
    : AttrUI(editor, std::move(input), ctx, selMgr, parent)
{
    m_edit = new PlainTextEdit(this);
    m_updating = true;
    m_edit->setObjectName(QStringLiteral("TextUI"));
    m_edit->setMinimumWidth(30);
    m_edit->setFocusPolicy(Qt::StrongFocus);
    m_mainGrid->addWidget(m_edit, 0, m_mainGrid->count());
    connect(m_edit, SIGNAL(focusChanged(bool)), this, SLOT(focusChanged(bool)));
    update();
    finishLayout();
    m_updating = false;
}

void TextUI::update()
{
    const bool shown = showInputUI();
    m_edit->setVisible(shown);
    if (!shown)
        return;
    const QString value = autoui::fromSdk(m_input.asString(false, nullptr));
    const bool was = m_updating;
    m_updating = true;
    // As with the single line, setting an equal text would cost the user the cursor position and
    // undo history.
    if (m_edit->toPlainText() != value)
        m_edit->setPlainText(value);
    m_updating = was;
}

void TextUI::focusChanged(bool focused)
{
    if (focused || m_updating)
        return;
    const String value = autoui::toSdk(m_edit->toPlainText());
    // Leaving the editor without a change writes nothing and emits nothing.
    if (value == m_input.asString(false, nullptr))
        return;
    m_input.setString(value);
    Q_EMIT textChanged(autoui::fromSdk(value));
}

} // namespace qx::gui

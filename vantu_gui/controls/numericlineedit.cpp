#include "vantu_gui/controls/numericlineedit.h"

#include <QTimer>
#include <QWheelEvent>

namespace qx::gui {

namespace {

// On the next pass of the event loop: the line edit moves the cursor after the event that
// asked for the selection.
void selectAllLater(QLineEdit *edit)
{
    QTimer::singleShot(0, edit, [edit] { edit->selectAll(); });
}

} // namespace

NumericLineEdit::NumericLineEdit(QWidget *parent) : QLineEdit(parent)
{
    setFocusPolicy(Qt::WheelFocus);
    connect(this, &QLineEdit::returnPressed, this, [this] { selectAllLater(this); });
}

void NumericLineEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    selectAllLater(this);
}

void NumericLineEdit::wheelEvent(QWheelEvent *event)
{
    if (hasFocus())
        Q_EMIT onWheelEvent(event);
    else
        event->ignore();
}

} // namespace qx::gui

#include "vantu_gui/controls/doublespin.h"

#include "vantu_gui/controls/numbertext.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTimer>
#include <QWheelEvent>

namespace qx::gui {

DoubleSpin::DoubleSpin(QWidget *parent) : QDoubleSpinBox(parent)
{
    // The spin box parses its text in its own locale: the C locale, like every number field,
    // after typedNumberText has turned the user's decimal mark into a point.
    setLocale(numberLocale());
    setFocusPolicy(Qt::WheelFocus);
    wheelTimer = new QTimer(this);
    wheelTimer->setInterval(500);
    wheelTimer->setSingleShot(true);
    connect(wheelTimer, &QTimer::timeout, this, &DoubleSpin::timeout);
    connect(this, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &DoubleSpin::onValueChanged);
}

QString DoubleSpin::textFromValue(double value) const
{
    // Shown in the user's locale; validate and valueFromText read both marks back.
    QString text = formatFixed(value, decimals());
    const QChar point = displayLocale().decimalPoint();
    if (text.contains(point)) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(point))
            text.append(QLatin1Char('0'));
    }
    return text;
}

QValidator::State DoubleSpin::validate(QString &text, int &position) const
{
    // The text stays as typed; only the judgement is made on its C-locale form.
    QString typed = typedNumberText(text);
    // A comma left over could only be a group separator, which the toolkit would drop.
    if (typed.contains(QLatin1Char(',')))
        return QValidator::Invalid;
    return QDoubleSpinBox::validate(typed, position);
}

double DoubleSpin::valueFromText(const QString &text) const
{
    return QDoubleSpinBox::valueFromText(typedNumberText(text));
}

void DoubleSpin::wheelEvent(QWheelEvent *event)
{
    if (!hasFocus()) {
        // Lets the surrounding form scroll.
        event->ignore();
        return;
    }
    if (!wheeling) {
        wheeling = true;
        Q_EMIT aboutToChange(value());
    } else {
        Q_EMIT changing(value());
    }
    wheelTimer->start();
    QDoubleSpinBox::wheelEvent(event);
}

void DoubleSpin::mousePressEvent(QMouseEvent *event)
{
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    const QRect up =
        style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, this);
    const QRect down =
        style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxDown, this);
    if (up.contains(event->pos()) || down.contains(event->pos())) {
        pressing = true;
        Q_EMIT aboutToChange(value());
    }
    QDoubleSpinBox::mousePressEvent(event);
}

void DoubleSpin::onValueChanged(double)
{
    if (pressing)
        Q_EMIT changing(value());
}

void DoubleSpin::mouseReleaseEvent(QMouseEvent *event)
{
    if (pressing) {
        pressing = false;
        Q_EMIT changed(value());
    }
    QDoubleSpinBox::mouseReleaseEvent(event);
}

void DoubleSpin::timeout()
{
    if (wheeling) {
        wheeling = false;
        Q_EMIT changed(value());
    }
}

void DoubleSpin::focusInEvent(QFocusEvent *event)
{
    QLineEdit *edit = lineEdit();
    QTimer::singleShot(0, edit, [edit] { edit->selectAll(); });
    Q_EMIT gotFocus();
    QDoubleSpinBox::focusInEvent(event);
}

void DoubleSpin::focusOutEvent(QFocusEvent *event)
{
    if (wheeling) {
        wheeling = false;
        Q_EMIT changed(value());
    }
    Q_EMIT lostFocus();
    QDoubleSpinBox::focusOutEvent(event);
}

} // namespace qx::gui

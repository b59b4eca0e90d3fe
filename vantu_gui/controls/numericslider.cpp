/*
 * Turns mouse drags, typed text and wheel steps into one clamped number and draws it as a filled
 * bar with a label and a text field. The handlers store the number with setValue and call update,
 * which derives paths, colours and field text from the public members; paintEvent only draws those
 * cached results. Code that assigns value, a range or color directly must therefore call update
 * itself. Drags go through candidate, which maps a pixel to a stepped value, while typing and the
 * wheel go straight to clampHard.
 */
#include "vantu_gui/controls/numericslider.h"

#include "vantu_gui/controls/doublevalidator.h"
#include "vantu_gui/controls/numbertext.h"
#include "vantu_gui/controls/numericlineedit.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace qx::gui {

NumericSlider::NumericSlider(QWidget *parent) : QWidget(parent)
{
    hbox = new QHBoxLayout(this);
    hbox->setContentsMargins(0, 0, 0, 0);
    hbox->setSpacing(0);
    lineEdit = new NumericLineEdit(this);
    hbox->addWidget(lineEdit, 1, Qt::AlignRight);
    validator = new DoubleValidator(this);
    wheelTimer = new QTimer(this);
    wheelTimer->setInterval(500);
    wheelTimer->setSingleShot(true);

    // The style sheet makes this field transparent, so that the bar shows through.
    lineEdit->setObjectName(QStringLiteral("SliderEditBox"));
    lineEdit->setValidator(validator);
    lineEdit->setContentsMargins(0, 0, 4, 0);
    lineEdit->setAlignment(Qt::AlignRight);

    connect(lineEdit, &QLineEdit::textChanged, this, &NumericSlider::lineEditTextChanged);
    connect(lineEdit, &QLineEdit::editingFinished, this, &NumericSlider::lineEditEditingFinished);
    connect(lineEdit, &NumericLineEdit::onWheelEvent, this, &NumericSlider::lineEditWheelEvent);
    connect(wheelTimer, &QTimer::timeout, this, &NumericSlider::lineEditWheelTimeout);

    labelFont = lineEdit->font();
    labelFont.setPointSizeF(labelFont.pointSizeF() * 0.9);
    textPen = QPen(palette().color(QPalette::WindowText));
}

// Hides QWidget::update, which is not virtual: a call through a QWidget pointer only schedules a
// paint of the shapes already cached. softMin and softMax must differ, since their distance is a
// divisor.
void NumericSlider::update()
{
    const double w = width();
    const double h = height();
    const double v = value > softMax ? softMax : value < softMin ? softMin : value;
    // The fill grows from zero, or from softMin when the range lies above zero. With a range of -1
    // to 1 and a width of 200, 0.5 gives start 1, so the fill begins at 100 and is 50 wide; -0.5
    // gives start 0.5, so it runs from 50 to 100.
    const double origin = std::max(0.0, softMin);
    const double length = std::fabs(v - origin);
    const double scale = 1.0 / std::fabs(softMax - softMin);
    const double start =
        softMin >= 0.0 ? 0.0 : (v < 0.0 ? std::fabs(softMin) - length : std::fabs(softMin));
    const double fillX = std::max(0.0, start * scale) * w;
    const double fillW = length * scale * w;
    // The owner assigns the value directly; fixup restores the text from this copy.
    validator->value = value;

    barColor = palette().color(QPalette::Dark);
    fillColor = palette().color(QPalette::AlternateBase);
    barPath = QPainterPath();
    barPath.addRoundedRect(QRectF(0, 0, w, h), 2, 2);
    fillPath = QPainterPath();
    fillPath.addRoundedRect(QRectF(fillX, 0, std::max(3.0, fillW), h), 1, 1);
    outlinePen =
        QPen(QBrush(QColor(0, 0, 0, 64)), 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);

    // A changed text emits textChanged, which refits the field's width; setText does not emit
    // editingFinished, so this cannot loop back into the edit handler.
    lineEdit->setText(formatFixed(value, decimals));

    const QFontMetrics metrics(labelFont);
    const double margin = (h - metrics.height()) / 2.0;
    textRect = QRectF(margin + 1, margin, w - (margin + 1), h);

    if (color.isValid()) {
        barColor = color;
        const int luma = int(0.299 * color.red() + 0.587 * color.green() + 0.114 * color.blue());
        // Dark colours get white text, light ones black: (100, 150, 200) has luma 140, and 255 -
        // 140 = 115 exceeds 104, so white is chosen.
        const QColor contrast = 255 - luma > 104 ? QColor(Qt::white) : QColor(Qt::black);
        textPen = QPen(contrast);
        fillColor = contrast;
        fillColor.setAlpha(60);
        const double position = (v - softMin) * scale * w;
        fillPath = QPainterPath();
        fillPath.addRoundedRect(QRectF(position - 3, 0, 6, h), 1, 1);
    }
    repaint();
}

double NumericSlider::clampHard(double number) const
{
    return number > max ? max : std::max(number, min);
}

double NumericSlider::candidate(double x) const
{
    // While the mouse is grabbed x may lie outside the widget, so raw can leave the display range
    // and only the hard range stops it. step and the width must not be zero. With step 0.1, value
    // 0.23 and raw 0.52, the grid gives 0.5, the offset 0.03 is added and the result is 0.53.
    const double raw = softMin + std::fabs(softMax - softMin) * x / width();
    // Whole steps that keep the value's offset from the step grid.
    const double snapped =
        step * std::round(raw / step) + (value - step * std::round(value / step));
    return clampHard(snapped);
}

// Neither repaints nor emits; the handlers follow it with update and the signals of their edit.
void NumericSlider::setValue(double number)
{
    value = number;
    validator->value = number;
}

void NumericSlider::mousePressEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton) {
        grabMouse();
        dragging = true;
        lastPos = QPointF(event->pos());
        previousValue = value;
        newValue = candidate(event->pos().x());
        if (newValue != value) {
            setValue(newValue);
            update();
        }
        // The new value is already stored here, so a listener must take the old one from the
        // argument, not from value.
        Q_EMIT aboutToChange(previousValue);
    }
    QWidget::mousePressEvent(event);
}

void NumericSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging) {
        lastPos = QPointF(event->pos());
        newValue = candidate(event->pos().x());
        if (newValue != value) {
            setValue(newValue);
            update();
            Q_EMIT changing(value);
        }
    }
    QWidget::mouseMoveEvent(event);
}

void NumericSlider::mouseReleaseEvent(QMouseEvent *event)
{
    if (dragging) {
        releaseMouse();
        dragging = false;
        lastPos = QPointF(event->pos());
        newValue = candidate(event->pos().x());
        if (newValue != value) {
            setValue(newValue);
            update();
        }
        // Sent even when the value did not move, so that the aboutToChange of the press is closed.
        Q_EMIT changed(value);
    }
    QWidget::mouseReleaseEvent(event);
}

void NumericSlider::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    update();
}

void NumericSlider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(barPath, barColor);
    painter.fillPath(fillPath, fillColor);
    painter.strokePath(barPath, outlinePen);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(textPen);
    painter.setFont(labelFont);
    painter.setOpacity(0.75);
    painter.drawText(textRect, label, QTextOption());
}

void NumericSlider::lineEditTextChanged(const QString &text)
{
    // The field is kept as narrow as its text plus 12 pixels, which leaves the rest of the bar to
    // take presses.
    const QFontMetrics metrics(lineEdit->font());
    int textWidth = 12;
    for (const QChar character : text)
        textWidth += metrics.horizontalAdvance(character);
    lineEdit->setMaximumWidth(textWidth);
}

void NumericSlider::lineEditEditingFinished()
{
    const QString text = lineEdit->text();
    double number = 0.0;
    if (!parseTypedNumber(text, number)) {
        validator->value = value;
        update();
        return;
    }
    if (precision != 0) {
        number = std::round(number * 1e8) * 1e-8;
        const double integer = std::trunc(number);
        int typed = 0;
        // Counts the typed decimals by taking the integer digits, the point and a minus sign off
        // the text length: "-12.345" has 7 characters, so 7 - 2 - 1 - 1 = 3. A whole number leaves
        // typed at 0, and precision decides.
        if (number != integer && integer != 0.0) {
            const int digits = QString::number(std::fabs(integer), 'f', 0).size();
            typed = int(text.trimmed().size()) - digits - 1 - (number < 0.0 ? 1 : 0);
        }
        const int shown = std::max(typed, precision);
        if (shown != decimals) {
            decimals = shown;
            Q_EMIT precisionChanged(decimals);
        }
    }
    const double clamped = clampHard(number);
    if (clamped != value) {
        previousValue = value;
        newValue = clamped;
        Q_EMIT aboutToChange(previousValue);
        setValue(clamped);
        update();
        Q_EMIT changed(value);
        // Listeners of changed may have assigned members themselves, so the bar is redrawn from
        // what they left.
        update();
    }
}

void NumericSlider::lineEditWheelEvent(QWheelEvent *event)
{
    // The first event of a burst announces the old value; later ones report the value reached
    // before their own step is added. The final value is reported by changed at the timeout.
    if (!wheeling) {
        wheeling = true;
        Q_EMIT aboutToChange(value);
    } else {
        Q_EMIT changing(value);
    }
    previousValue = value;
    const int steps = int(std::round(event->angleDelta().y() * 0.0083333));
    newValue = clampHard(value + steps * step);
    if (newValue != value) {
        setValue(newValue);
        update();
    }
    event->accept();
    // Starting a running timer restarts it, so a burst ends after 500 ms without a wheel event.
    wheelTimer->start();
}

void NumericSlider::lineEditWheelTimeout()
{
    wheeling = false;
    Q_EMIT changed(value);
}

} // namespace qx::gui

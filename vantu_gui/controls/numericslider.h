#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QWidget>

class QHBoxLayout;
class QTimer;

namespace qx::gui {

class DoubleValidator;
class NumericLineEdit;

// A flat bar filled to its value over a display range, with the value as text at its right
// end; dragging, typing and the wheel over the focused text change it, each edit reported as
// aboutToChange, changing..., changed.
class NumericSlider : public QWidget {
    Q_OBJECT
public:
    explicit NumericSlider(QWidget *parent);

    // Recomputes geometry, colours and text from the members and repaints at once.
    void update();

    double previousValue = 0.0;
    double newValue = 0.0;
    double value = 0.0;
    // Hard range: every value the slider produces is clamped into it.
    double min = 0.0;
    double max = 1.0;
    // Display range: the bar's width.
    double softMin = 0.0;
    double softMax = 1.0;
    double step = 0.01;
    // Least number of decimals shown; 0 keeps typed decimals from being adopted.
    int precision = 3;
    int decimals = 3;
    QString label;
    QPointF lastPos;
    bool dragging = false;
    QPainterPath barPath;
    QColor barColor;
    QPainterPath fillPath;
    QColor fillColor;
    QPen outlinePen;
    QPen textPen;
    QFont labelFont;
    QRectF textRect;
    QHBoxLayout *hbox;
    NumericLineEdit *lineEdit;
    DoubleValidator *validator;
    QTimer *wheelTimer;
    bool wheeling = false;
    // When valid, the bar is drawn in it with a marker at the value.
    QColor color;

Q_SIGNALS:
    void aboutToChange(double value);
    void changing(double value);
    void changed(double value);
    void precisionChanged(int decimals);

public Q_SLOTS:
    void lineEditTextChanged(const QString &text);
    void lineEditEditingFinished();
    void lineEditWheelEvent(QWheelEvent *event);
    void lineEditWheelTimeout();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    double candidate(double x) const;
    double clampHard(double number) const;
    void setValue(double number);
};

} // namespace qx::gui

#pragma once

#include <QDoubleSpinBox>

class QTimer;

namespace qx::gui {

// A spin box that drops trailing zeros and reports an arrow press or a wheel burst as
// aboutToChange, changing..., changed.
class DoubleSpin : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit DoubleSpin(QWidget *parent);

    QString textFromValue(double value) const override;
    // Typed text is read as every number field reads it (parseTypedNumber): a decimal comma
    // is taken, never dropped as a group separator.
    QValidator::State validate(QString &text, int &position) const override;
    double valueFromText(const QString &text) const override;

    bool wheeling = false;
    // An arrow button is held.
    bool pressing = false;
    QTimer *wheelTimer;

Q_SIGNALS:
    void aboutToChange(double value);
    void changing(double value);
    void changed(double value);
    void gotFocus();
    void lostFocus();

public Q_SLOTS:
    void timeout();
    void onValueChanged(double value);

protected:
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
};

} // namespace qx::gui

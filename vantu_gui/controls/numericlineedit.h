#pragma once

#include <QLineEdit>

namespace qx::gui {

// The number text of a slider: selects itself for retyping, and turns the wheel into value
// steps only while it has focus, so that an unfocused field lets the form scroll.
class NumericLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit NumericLineEdit(QWidget *parent);

Q_SIGNALS:
    void onWheelEvent(QWheelEvent *event);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
};

} // namespace qx::gui

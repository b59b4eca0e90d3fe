#pragma once

#include <QDoubleValidator>

namespace qx::gui {

// Validator of a number field that repairs text it cannot accept: the last accepted value,
// else the default, else 0, held in the hard range when one is set. It reads what a person
// types as parseTypedNumber does, so a decimal comma is a keystroke it takes.
class DoubleValidator : public QDoubleValidator {
    Q_OBJECT
public:
    explicit DoubleValidator(QObject *parent);

    State validate(QString &text, int &position) const override;
    void fixup(QString &text) const override;

    // The lowest double: no minimum.
    double min;
    // The highest double: no maximum.
    double max;
    // The last accepted value; the highest double: none yet.
    double value;
    // The highest double: none.
    double defaultValue;
};

} // namespace qx::gui

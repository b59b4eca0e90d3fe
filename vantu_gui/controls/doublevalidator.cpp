#include "vantu_gui/controls/doublevalidator.h"

#include "vantu_gui/controls/numbertext.h"

#include <QLocale>

#include <algorithm>
#include <limits>

namespace qx::gui {

namespace {

constexpr double kHighest = std::numeric_limits<double>::max();
constexpr double kLowest = std::numeric_limits<double>::lowest();

} // namespace

DoubleValidator::DoubleValidator(QObject *parent)
    : QDoubleValidator(parent), min(kLowest), max(kHighest), value(kHighest), defaultValue(kHighest)
{
    setLocale(numberLocale());
}

QValidator::State DoubleValidator::validate(QString &text, int &position) const
{
    // The text stays as typed; only the judgement is made on its C-locale form.
    QString typed = typedNumberText(text);
    // A comma left over could only be a group separator, which the toolkit would drop.
    if (typed.contains(QLatin1Char(',')))
        return Invalid;
    return QDoubleValidator::validate(typed, position);
}

void DoubleValidator::fixup(QString &text) const
{
    double number = 0.0;
    if (!parseTypedNumber(text, number))
        number = value != kHighest ? value : defaultValue != kHighest ? defaultValue : 0.0;
    if (min != kLowest && max != kHighest)
        number = number > max ? max : std::max(number, min);
    // The fewest decimals that give the number back, never more than the validator allows:
    // its default allowance of 1000 would write a thousand zeros, which the slider would
    // then adopt as the decimals to show.
    text = displayLocale().toString(number, 'f', QLocale::FloatingPointShortest);
    const int point = text.indexOf(displayLocale().decimalPoint());
    if (point >= 0 && text.size() - point - 1 > decimals())
        text = formatFixed(number, decimals());
}

} // namespace qx::gui

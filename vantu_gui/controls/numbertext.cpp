/*
 * Converts between numbers and the text of number fields. Writing uses the user's locale; reading
 * typed text tries that locale first, then the C locale on a rewritten copy. Both pass through
 * withoutGrouping, so grouping marks are neither written nor accepted.
 */
#include "vantu_gui/controls/numbertext.h"

#include <cmath>

namespace qx::gui {

namespace {

QLocale withoutGrouping(QLocale locale)
{
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

} // namespace

QLocale numberLocale()
{
    return withoutGrouping(QLocale::c());
}

QLocale displayLocale()
{
    return withoutGrouping(QLocale());
}

bool parseNumber(const QString &text, double &value)
{
    bool ok = false;
    // Read into a local first, so that value keeps its content when the text is refused.
    const double parsed = numberLocale().toDouble(text.trimmed(), &ok);
    if (ok)
        value = parsed;
    return ok;
}

QString formatFixed(double value, int decimals)
{
    if (std::fabs(value) < 1e-12)
        value = 0.0;
    return displayLocale().toString(value, 'f', decimals);
}

QString formatShort(double value, int significant)
{
    if (std::fabs(value) < 1e-12)
        value = 0.0;
    return displayLocale().toString(value, 'g', significant);
}

QString typedNumberText(const QString &text)
{
    QString typed = text;
    const QChar point(QLatin1Char('.'));
    const QChar comma(QLatin1Char(','));
    const QChar userPoint = QLocale().decimalPoint();
    if (userPoint != point && !typed.contains(point))
        typed.replace(userPoint, point);
    // People who write a decimal comma type it whatever the locale says; in a number field
    // it is never a group separator, which the fields neither show nor accept.
    if (!typed.contains(point) && typed.count(comma) == 1)
        typed.replace(comma, point);
    // Under a locale with a decimal point, "1,5" is "1.5" by now, while "1,234,567" keeps its
    // commas.
    return typed;
}

bool parseTypedNumber(const QString &text, double &value)
{
    bool ok = false;
    // Under a German locale "1,5" is read here; "1.234" is refused as grouped, then read as 1.234
    // in the C locale.
    const double parsed = withoutGrouping(QLocale()).toDouble(text.trimmed(), &ok);
    if (ok) {
        value = parsed;
        return true;
    }
    return parseNumber(typedNumberText(text), value);
}

} // namespace qx::gui

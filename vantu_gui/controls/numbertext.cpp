#include "vantu_gui/controls/numbertext.h"

#include <cmath>

namespace qx::gui {

QLocale numberLocale()
{
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

bool parseNumber(const QString &text, double &value)
{
    bool ok = false;
    const double parsed = numberLocale().toDouble(text.trimmed(), &ok);
    if (ok)
        value = parsed;
    return ok;
}

QString formatFixed(double value, int decimals)
{
    if (std::fabs(value) < 1e-12)
        value = 0.0;
    return numberLocale().toString(value, 'f', decimals);
}

} // namespace qx::gui

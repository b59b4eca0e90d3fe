#pragma once

#include <QLocale>
#include <QString>

namespace qx::gui {

// Numbers in the controls' text are in the C locale whatever the user's locale, so that a
// typed "1.500" is one and a half everywhere and scene values never take a grouping mark.
// The C locale without grouping marks, for widgets that parse in their own locale.
QLocale numberLocale();
// false when the text is no number.
bool parseNumber(const QString &text, double &value);
// Fixed notation with that many decimals, no grouping; a magnitude below 1e-12 is written
// as 0, so that no negative zero shows.
QString formatFixed(double value, int decimals);

} // namespace qx::gui

#pragma once

#include <QLocale>
#include <QString>

namespace qx::gui {

// Numbers a person reads in the controls are written in the user's locale (QLocale()), so that
// a German reader sees "240,000" where a C reader sees "240.000"; scene values, files and text
// for copying never go through it. Neither form carries grouping marks.
// The C locale without grouping marks, for widgets that parse in their own locale.
QLocale numberLocale();
// The user's locale without grouping marks: what the controls write numbers in.
QLocale displayLocale();
// A number in the C locale; false when the text is no number.
bool parseNumber(const QString &text, double &value);
// Fixed notation with that many decimals in the user's locale, no grouping; a magnitude below
// 1e-12 is written as 0, so that no negative zero shows.
QString formatFixed(double value, int decimals);
// The shortest text that reads back as value (at most 'g' with that many significant
// digits), in the user's locale, no grouping.
QString formatShort(double value, int significant);

// What a person typed, rewritten for the C locale: the user's decimal mark, or a lone comma in
// a text without a point, becomes a point. Group separators are left in place, so that the C
// locale refuses them instead of dropping them: "1,5" is one and a half, never fifteen.
QString typedNumberText(const QString &text);
// A number as a person types it into any number field: in the user's locale first, then as
// typedNumberText reads it; false (the text is refused) when neither reads it.
bool parseTypedNumber(const QString &text, double &value);

} // namespace qx::gui

#pragma once

#include "foundation/mathtypes.h"
#include "vantu_sdk/input.h"

#include <QColor>
#include <QString>

#include <initializer_list>

class QDoubleSpinBox;

// Small helpers the attribute widgets share.
namespace qx::gui::autoui {

// A limit of the input, or the fallback when it has none.
double limitOr(const vantu_sdk::Input &input, bool (vantu_sdk::interfaces::IInput::*getter)(double &) const,
               double fallback);

// The stored value of a vector-like input as count components (2 to 4; the rest 0), read in
// the input's own type: the scene warns of every converting read and write, so a position or a
// quaternion read as a plain vector would warn on each refresh of its widget. The zero vector
// and false when it cannot be read.
bool storedComponents(const vantu_sdk::Input &input, int count, double (&out)[4]);
// Writes count components (2 to 4) in the input's own type, for the same reason.
bool setComponents(const vantu_sdk::Input &input, int count, const double (&components)[4]);

// Texts between Qt and the SDK are UTF-8.
QString fromSdk(const String &text);
String toSdk(const QString &text);

// A tool tip that shows the text as it stands: Qt renders a tip that looks like markup (a
// display name such as "<b>Big</b>") as rich text.
QString plainToolTip(const QString &text);

// Each channel times 255, rounded.
QColor eightBit(const math::RgbaT<double> &colour);

StringVector stringList(std::initializer_list<const char *> texts);

// Lets a narrow spin box show its whole number: its step arrows give way to the text while
// the box is too narrow for both, and come back when it has room (wheel and arrow keys still
// step the value).
void keepNumberVisible(QDoubleSpinBox *spin);

} // namespace qx::gui::autoui

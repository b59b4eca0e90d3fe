#pragma once

#include "foundation/mathtypes.h"
#include "vantu_sdk/input.h"

#include <QColor>
#include <QString>

#include <initializer_list>

// Small helpers the attribute widgets share.
namespace qx::gui::autoui {

// A limit of the input, or the fallback when it has none.
double limitOr(const vantu_sdk::Input &input, bool (vantu_sdk::interfaces::IInput::*getter)(double &) const,
               double fallback);

// Texts between Qt and the SDK are UTF-8.
QString fromSdk(const String &text);
String toSdk(const QString &text);

// Each channel times 255, rounded.
QColor eightBit(const math::RgbaT<double> &colour);

StringVector stringList(std::initializer_list<const char *> texts);

} // namespace qx::gui::autoui

#pragma once

#include "vantu_sdk/input.h"

#include <QString>

#include <initializer_list>

namespace qx::gui::autoui {

// Texts between Qt and the SDK are UTF-8.

// A limit of the input, or the fallback when it has none.
double limitOr(const vantu_sdk::Input &input, bool (vantu_sdk::interfaces::IInput::*getter)(double &) const,
               double fallback);

QString fromSdk(const String &text);
String toSdk(const QString &text);

StringVector stringList(std::initializer_list<const char *> texts);

} // namespace qx::gui::autoui

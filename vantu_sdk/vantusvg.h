#pragma once

#include "foundation/string.h"

namespace qx::vantu_sdk {

// The SVG text of the icon embedded in the program under name (a node type or an interface
// icon name); empty when there is none. Safe from any thread.
String findVantuSvg(const String &name);

// Whether the program embeds an icon under name, without inflating it. Safe from any thread.
bool hasVantuSvg(const String &name);

} // namespace qx::vantu_sdk

#pragma once

#include "foundation/string.h"
#include "vantu_sdk/impl/undomanager.h"
#include "vantu_sdk/valuetypes.h"

namespace qx::vantu_sdk::impl {

// Tags that node actions put in front of a node name when they remove or restore it; the
// scene strips them before it looks the name up.
extern const String s_undoAddPrefix;
extern const String s_redoAddPrefix;
extern const String s_undoRemovePrefix;
extern const String s_redoRemovePrefix;

// name without the first occurrence, anywhere in it, of each of the four tags in turn.
String removeUndoPrefixes(const String &name);

// "r,g,b" of a colour in 0..1: each channel times 255, rounded and held to 0..255 (colours
// out of range, as colour-space conversions give them, show as the nearest byte), alpha left
// out.
String colourDesc(const Rgbad &colour);

} // namespace qx::vantu_sdk::impl

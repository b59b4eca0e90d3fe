#pragma once

#include "foundation/string.h"

namespace qx::vantu_sdk::impl {

// One renaming of an input or output that older scene files still use.
struct AttrMapping {
    String oldName;
    String newName;
};

// The current name of an input that a scene file calls name on a node of type nodeType
// (only that exact type, not its ancestors); the name itself when it was never renamed.
// Logs each renaming it applies.
String updateInputName(const String &nodeType, const String &name);
// The same for the outputs that connections name.
String updateOutputName(const String &nodeType, const String &name);

} // namespace qx::vantu_sdk::impl

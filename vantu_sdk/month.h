#pragma once

#include "foundation/string.h"

namespace qx::vantu_sdk {

// The number (1 for January to 12 for December) of an English month name, matched whole and
// ASCII case-insensitively; 1 for any other text.
int parseMonth(const String &name);

} // namespace qx::vantu_sdk

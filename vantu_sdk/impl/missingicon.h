#pragma once

#include "foundation/string.h"

namespace qx::vantu_sdk::impl {

// The icon of node types that have none of their own: an SVG 1.1 document of 288 x 288 units
// drawing one grey question mark as a single filled path.
extern const String s_missingSvgIcon;

} // namespace qx::vantu_sdk::impl

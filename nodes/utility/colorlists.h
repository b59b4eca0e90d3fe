#pragma once

#include "foundation/stringvector.h"
#include "vantu_sdk/nodeprocs.h"

// Value lists of the colour-management enum inputs, read from the colour configuration
// (vantu_sdk::ColorConfig: the OpenColorIO configuration named by the OCIO environment
// variable, or the built-in spaces), and the change procedure of the "ocioDisplay" type. Each list
// function appends to the vector it is given and does nothing for null.
extern "C" {
qx::vantu_sdk::EnumValuesFunction ocioDisplay_colorSpace_enumValues;
qx::vantu_sdk::EnumValuesFunction settings_colorSpace_enumValues;
qx::vantu_sdk::EnumValuesFunction renderPass_colorSpace_enumValues;
qx::vantu_sdk::EnumValuesFunction optional_colorSpace_enumValues;
qx::vantu_sdk::EnumValuesFunction ocioDisplay_display_enumValues;
qx::vantu_sdk::EnumValuesFunction ocioDisplay_view_enumValues;
qx::vantu_sdk::EnumValuesFunction ocioDisplay_looks_enumValues;
qx::vantu_sdk::NodeChangedFunction ocioDisplayChanged;
}

namespace qx::nodes {

// The process-wide colour-space names of the colour configuration
// (vantu_sdk::ColorConfig::colorSpaces): "linear", "sRGB", "Rec709", then the configuration's
// own. Built on the first call; later calls return the same list, which callers must not
// change.
StringVector colorSpaces();

} // namespace qx::nodes

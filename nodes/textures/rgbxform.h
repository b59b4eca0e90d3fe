#pragma once

#include "vantu_sdk/nodeprocs.h"

// Procedures of the "rgbXform" node type: inverts a colour, turns its hue, changes its
// saturation, contrast and brightness, and limits its channels to a range.
extern "C" {
qx::vantu_sdk::NodeInitFunction rgbXformInit;
qx::vantu_sdk::NodePrepFunction rgbXformPrep;
qx::vantu_sdk::NodeEvalFunction rgbXformEval;
qx::vantu_sdk::NodeFreeFunction rgbXformFree;
}

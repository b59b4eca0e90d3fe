#pragma once

#include "vantu_sdk/nodeprocs.h"

// Procedures of the "thicknessMap" node type, which maps a scalar onto a thickness between a
// minimum and a maximum. Materials read its "min" and "max" inputs themselves to learn the
// range.
extern "C" {
qx::vantu_sdk::NodeInitFunction thicknessMapInit;
qx::vantu_sdk::NodePrepFunction thicknessMapPrep;
qx::vantu_sdk::NodeEvalFunction thicknessMapEval;
qx::vantu_sdk::NodeFreeFunction thicknessMapFree;
}

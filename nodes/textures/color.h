#pragma once

#include "vantu_sdk/nodeprocs.h"

// Procedures of the "color" node type (one colour handed on) and the "randomColor" node type
// (a colour drawn from the evaluation context's hash, one per instance).
extern "C" {
qx::vantu_sdk::NodeInitFunction colorInit;
qx::vantu_sdk::NodePrepFunction colorPrep;
qx::vantu_sdk::NodeEvalFunction colorEval;
qx::vantu_sdk::NodeFreeFunction colorFree;

qx::vantu_sdk::NodeInitFunction randomColorInit;
qx::vantu_sdk::NodePrepFunction randomColorPrep;
qx::vantu_sdk::NodeEvalFunction randomColorEval;
qx::vantu_sdk::NodeFreeFunction randomColorFree;
}

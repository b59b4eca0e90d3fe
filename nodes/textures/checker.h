#pragma once

#include "vantu_sdk/nodeprocs.h"

// Procedures of the procedural textures "checker" (two colours on a 2 x 2 pattern per unit of
// UV) and "grid" (lines of one colour over a background).
extern "C" {
qx::vantu_sdk::NodeInitFunction checkerInit;
qx::vantu_sdk::NodePrepFunction checkerPrep;
qx::vantu_sdk::NodeEvalFunction checkerEval;
qx::vantu_sdk::NodeFreeFunction checkerFree;

qx::vantu_sdk::NodeInitFunction gridInit;
qx::vantu_sdk::NodePrepFunction gridPrep;
qx::vantu_sdk::NodeEvalFunction gridEval;
qx::vantu_sdk::NodeFreeFunction gridFree;
}

#pragma once

#include "vantu_sdk/nodeprocs.h"

// Procedures of the "normalMap" node type: a shading normal decoded from a tangent-space
// colour (its own image or a connected one), corrected for the mirrorings and rotations of
// the UV transforms feeding the image. Its other outputs are those of a file texture.
extern "C" {
qx::vantu_sdk::NodeInitFunction normalMapInit;
qx::vantu_sdk::NodePrepFunction normalMapPrep;
qx::vantu_sdk::NodeEvalFunction normalMapEval;
qx::vantu_sdk::NodeFreeFunction normalMapFree;
}

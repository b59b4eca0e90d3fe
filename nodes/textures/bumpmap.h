#pragma once

#include "vantu_sdk/nodeprocs.h"

// Procedures of the "bumpMap" node type: a perturbed shading normal from the heights of its
// own image or of a connected texture, by finite differences one texel apart. Its other
// outputs are those of a file texture.
extern "C" {
qx::vantu_sdk::NodeInitFunction bumpMapInit;
qx::vantu_sdk::NodePrepFunction bumpMapPrep;
qx::vantu_sdk::NodeEvalFunction bumpMapEval;
qx::vantu_sdk::NodeFreeFunction bumpMapFree;
}

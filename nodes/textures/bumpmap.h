#pragma once

#include "vantu_sdk/nodeprocs.h"

// Procedures of the "bumpMap" node type: a perturbed shading normal from the heights of its
// own image or of a connected texture, by finite differences one texel apart. Its other
// outputs are those of a file texture.
extern "C" {
bool bumpMapInit(qx::vantu_sdk::interfaces::INode *node, void **data);
bool bumpMapPrep(qx::vantu_sdk::interfaces::INode *node, void *data);
bool bumpMapEval(qx::vantu_sdk::EvalCtx *ctx, void *result);
bool bumpMapFree(qx::vantu_sdk::interfaces::INode *node, void **data);
}

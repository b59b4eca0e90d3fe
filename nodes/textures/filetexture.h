#pragma once

#include "foundation/stringvector.h"
#include "vantu_sdk/nodeprocs.h"

// Procedures of the "fileTexture" node type, a colour texture read from an image file, and
// the value list of its colorSpace input ("Auto", then the configured colour spaces).
extern "C" {
bool fileTextureInit(qx::vantu_sdk::interfaces::INode *node, void **data);
bool fileTexturePrep(qx::vantu_sdk::interfaces::INode *node, void *data);
bool fileTextureEval(qx::vantu_sdk::EvalCtx *ctx, void *result);
bool fileTextureFree(qx::vantu_sdk::interfaces::INode *node, void **data);
void fileTexture_colorSpace_enumValues(qx::StringVector *values);
}

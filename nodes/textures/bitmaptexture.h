#pragma once

#include "vantu_sdk/nodeprocs.h"

// Procedures of the "bitmapTexture" node type: a colour texture whose pixels a client of the
// SDK hands over in one of four buffers (8-bit or float, RGB or RGBA), sampled at the nearest
// pixel.
extern "C" {
bool bitmapTextureInit(qx::vantu_sdk::interfaces::INode *node, void **data);
bool bitmapTexturePrep(qx::vantu_sdk::interfaces::INode *node, void *data);
bool bitmapTextureEval(qx::vantu_sdk::EvalCtx *ctx, void *result);
bool bitmapTextureFree(qx::vantu_sdk::interfaces::INode *node, void **data);
}

#pragma once

#include "vantu_sdk/nodeprocs.h"

// Procedures of the "bitmapTexture" node type: a colour texture whose pixels a client of the
// SDK hands over in one of four buffers (8-bit or float, RGB or RGBA), sampled at the nearest
// pixel.
extern "C" {
qx::vantu_sdk::NodeInitFunction bitmapTextureInit;
qx::vantu_sdk::NodePrepFunction bitmapTexturePrep;
qx::vantu_sdk::NodeEvalFunction bitmapTextureEval;
qx::vantu_sdk::NodeFreeFunction bitmapTextureFree;
}

#pragma once

#include "foundation/stringvector.h"
#include "vantu_sdk/nodeprocs.h"

// Procedures of the "fileTexture" node type, a colour texture read from an image file, and
// the value list of its colorSpace input ("Auto", then the configured colour spaces).
extern "C" {
qx::vantu_sdk::NodeInitFunction fileTextureInit;
qx::vantu_sdk::NodePrepFunction fileTexturePrep;
qx::vantu_sdk::NodeEvalFunction fileTextureEval;
qx::vantu_sdk::NodeFreeFunction fileTextureFree;
qx::vantu_sdk::EnumValuesFunction fileTexture_colorSpace_enumValues;
}

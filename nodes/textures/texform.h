#pragma once

#include "vantu_sdk/nodeprocs.h"

// Procedures of the UV transforms: "texform" (repeat, offset, rotation about a centre, flips,
// tile mirroring, row stagger and wrapping; in decal mode scaled about the centre) and
// "mayaTexform" (the texture placed in a frame of its own size, position and rotation first).
extern "C" {
qx::vantu_sdk::NodeInitFunction texformInit;
qx::vantu_sdk::NodePrepFunction texformPrep;
qx::vantu_sdk::NodeEvalFunction texformEval;
qx::vantu_sdk::NodeFreeFunction texformFree;

qx::vantu_sdk::NodeInitFunction mayaTexformInit;
qx::vantu_sdk::NodePrepFunction mayaTexformPrep;
qx::vantu_sdk::NodeEvalFunction mayaTexformEval;
qx::vantu_sdk::NodeFreeFunction mayaTexformFree;
}

#pragma once

#include "vantu_sdk/nodeprocs.h"

// Procedures of the "complexIor" node type (and, by inheritance, of the types based on it): a
// complex index of refraction as an n table (outIorN) and a k table (outIorK) from a file,
// pasted text or a built-in material, with a display colour.
extern "C" {
qx::vantu_sdk::NodeInitFunction complexIorInit;
qx::vantu_sdk::NodePrepFunction complexIorPrep;
qx::vantu_sdk::NodeEvalFunction complexIorEval;
qx::vantu_sdk::NodeFreeFunction complexIorFree;
}

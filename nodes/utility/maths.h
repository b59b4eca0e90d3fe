#pragma once

#include "vantu_sdk/nodeprocs.h"

// Procedures of the maths node types: "number" (a value with a range), "scalarOp" and
// "vectorOp" (eight binary operations), "scalarToVector", "vectorToScalar" and "invert" (one
// minus a value, optionally taken in another colour space).
extern "C" {
qx::vantu_sdk::NodeInitFunction numberInit;
qx::vantu_sdk::NodePrepFunction numberPrep;
qx::vantu_sdk::NodeEvalFunction numberEval;
qx::vantu_sdk::NodeFreeFunction numberFree;

qx::vantu_sdk::NodeInitFunction scalarOpInit;
qx::vantu_sdk::NodePrepFunction scalarOpPrep;
qx::vantu_sdk::NodeEvalFunction scalarOpEval;
qx::vantu_sdk::NodeFreeFunction scalarOpFree;

qx::vantu_sdk::NodeInitFunction vectorOpInit;
qx::vantu_sdk::NodePrepFunction vectorOpPrep;
qx::vantu_sdk::NodeEvalFunction vectorOpEval;
qx::vantu_sdk::NodeFreeFunction vectorOpFree;

qx::vantu_sdk::NodeInitFunction scalarToVectorInit;
qx::vantu_sdk::NodePrepFunction scalarToVectorPrep;
qx::vantu_sdk::NodeEvalFunction scalarToVectorEval;
qx::vantu_sdk::NodeFreeFunction scalarToVectorFree;

qx::vantu_sdk::NodeInitFunction vectorToScalarInit;
qx::vantu_sdk::NodePrepFunction vectorToScalarPrep;
qx::vantu_sdk::NodeEvalFunction vectorToScalarEval;
qx::vantu_sdk::NodeFreeFunction vectorToScalarFree;

qx::vantu_sdk::NodeInitFunction invertInit;
qx::vantu_sdk::NodePrepFunction invertPrep;
qx::vantu_sdk::NodeEvalFunction invertEval;
qx::vantu_sdk::NodeFreeFunction invertFree;
}

#pragma once

#include "vantu_sdk/nodeprocs.h"

// Procedures of the value node types: "decimalTime" (a decimal time of day split into hour,
// minute and second), "string" and "dir" (a text passed on unchanged) and "path" (directory,
// file name and extension, and the joined path), which the input and output path types share.
extern "C" {
qx::vantu_sdk::NodeInitFunction decimalTimeInit;
qx::vantu_sdk::NodePrepFunction decimalTimePrep;
qx::vantu_sdk::NodeEvalFunction decimalTimeEval;
qx::vantu_sdk::NodeFreeFunction decimalTimeFree;

qx::vantu_sdk::NodeInitFunction stringInit;
qx::vantu_sdk::NodePrepFunction stringPrep;
qx::vantu_sdk::NodeEvalFunction stringEval;
qx::vantu_sdk::NodeFreeFunction stringFree;

qx::vantu_sdk::NodeInitFunction dirInit;
qx::vantu_sdk::NodePrepFunction dirPrep;
qx::vantu_sdk::NodeEvalFunction dirEval;
qx::vantu_sdk::NodeFreeFunction dirFree;

qx::vantu_sdk::NodeInitFunction pathInit;
qx::vantu_sdk::NodePrepFunction pathPrep;
qx::vantu_sdk::NodeEvalFunction pathEval;
qx::vantu_sdk::NodeFreeFunction pathFree;
}

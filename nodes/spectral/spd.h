#pragma once

#include "vantu_sdk/nodeprocs.h"

// Procedures of the "spd" node type: a spectral power distribution (outSpectrum) and the unit
// of its values (outUnit) from an SPD file, pasted SPD text or a built-in lamp, with a fixed
// yellow display colour.
extern "C" {
qx::vantu_sdk::NodeInitFunction spdInit;
qx::vantu_sdk::NodePrepFunction spdPrep;
qx::vantu_sdk::NodeEvalFunction spdEval;
qx::vantu_sdk::NodeFreeFunction spdFree;
}

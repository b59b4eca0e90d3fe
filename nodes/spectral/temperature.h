#pragma once

#include "vantu_sdk/nodeprocs.h"

// Procedures of the "temperature" node type: a black-body spectrum (outSpectrum) and a fitted
// display colour (outColor) of the temperature in kelvin of its "value" input.
extern "C" {
qx::vantu_sdk::NodeInitFunction temperatureInit;
qx::vantu_sdk::NodePrepFunction temperaturePrep;
qx::vantu_sdk::NodeEvalFunction temperatureEval;
qx::vantu_sdk::NodeFreeFunction temperatureFree;
}

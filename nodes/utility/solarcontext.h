#pragma once

#include "vantu_sdk/nodeprocs.h"
#include "vantu_sdk/valuetypes.h"

namespace qx::vantu_sdk {
class EvalCtx;
namespace interfaces {
class IInput;
class INode;
} // namespace interfaces
} // namespace qx::vantu_sdk

namespace qx::nodes {

// The sun's rotation for an altitude and an azimuth (from the south toward the west), in
// radians: Rx(altitude + pi/2) Rz(azimuth). Its third row, read as east, north and up, points
// from the sun toward the observer.
vantu_sdk::Mat3d sunRotation(double altitude, double azimuth);

} // namespace qx::nodes

// Procedures of the "solarContext" node type, which "sun" and "skyDome" run: the sun's
// position for a date, a time of day and a place (outAngles, outDir, outXform) and the
// place's UTC offset (outUtcOffset). The change procedures keep city and coordinates
// consistent as the "location" type does.
extern "C" {
qx::vantu_sdk::NodeInitFunction solarContextInit;
qx::vantu_sdk::NodePrepFunction solarContextPrep;
qx::vantu_sdk::NodeEvalFunction solarContextEval;
qx::vantu_sdk::NodeFreeFunction solarContextFree;
qx::vantu_sdk::NodeChangedFunction solarContextChanged;
qx::vantu_sdk::NodeChangedFunction skyDomeChanged;
}

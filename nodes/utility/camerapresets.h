#pragma once

#include "vantu_sdk/nodeprocs.h"

#include <cstdint>

// Change procedures of the "camera" type, which keeps its "preset" and "resolution" inputs
// consistent (choosing a preset sets its size, editing the size chooses "custom"), and of
// "beautyPass", which reacts to nothing.
extern "C" {
qx::vantu_sdk::NodeChangedFunction cameraChanged;
qx::vantu_sdk::NodeChangedFunction beautyPassChanged;
}

namespace qx::nodes {

// One standard image format of the camera's "preset" input.
struct CameraPreset {
    const char *name;
    uint32_t width;
    uint32_t height;
};

// The formats in the order in which a preset value is matched (ignoring case); "custom" is
// none of them.
extern const CameraPreset cameraPresets[29];

} // namespace qx::nodes

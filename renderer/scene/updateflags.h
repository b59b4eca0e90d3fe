#pragma once

#include <cstdint>

namespace qx::vantu {

// What changed since the last render, for the render-scene update and the render start: one
// byte per kind of change, 0 or 1.
struct UpdateFlags {
    uint8_t camera = 0;
    uint8_t materials = 0; // materials and textures
    uint8_t environment = 0;
    uint8_t groundPlane = 0;
    uint8_t materialAssignment = 0;
    uint8_t geometry = 0;
    uint8_t light = 0;
    uint8_t transform = 0; // transforms and the sun
};

} // namespace qx::vantu

#pragma once

#include "vantu_sdk/scene.h"

namespace qx::vantu_sdk::impl {

// Brings a scene read from a file of an older format revision up to the inputs the current
// node definitions declare, in place, by the file version the scene reports. Reports nothing.
void backCompat(vantu_sdk::Scene scene);

} // namespace qx::vantu_sdk::impl

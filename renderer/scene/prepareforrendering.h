#pragma once

#include "renderer/scene/updateflags.h"
#include "vantu_sdk/path.h"
#include "vantu_sdk/scene.h"

namespace qx::vantu_sdk {

// Readies the SDK scene before the render scene reads it: runs the smart nodes' Prep
// procedures, preprocesses the dirty meshes among the leaves of paths and applies their
// geometry modifiers, creates and wires the internal "defaultUVs" and "impactInfo" nodes and
// the named UV channels, and runs the Prep procedures of what the render state depends on.
// May set the materials byte (smart nodes) and the geometry byte (modified geometry) of
// flags; clears none. An update of the camera alone does nothing. False, after logging, when
// a mesh or a Prep procedure failed.
bool prepareForRendering(Scene scene, vantu::UpdateFlags &flags, const PathVector &paths);

} // namespace qx::vantu_sdk

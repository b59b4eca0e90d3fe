#pragma once

#include "vantu_sdk/node.h"

namespace qx::vantu {

class Material;

// The creation point of the layered render material, through which the render scene builds
// the material of "conductor", "dielectric", "orenNayar", "subsurface", "sheet",
// "complexMaterial" and "complexSheet" nodes.

// Builds the layered material of such a node: the material, then the initialisation of its
// embedded substrate, then its own (their results are not checked here). Null while the
// program has no layered material; the render scene then falls back to a Lambert material.
Material *createLayeredMaterial(const vantu_sdk::Node &node);
// Reads the node again into a material that createLayeredMaterial built; the result of the
// layer's initialisation.
bool updateLayeredMaterial(Material &material);

} // namespace qx::vantu

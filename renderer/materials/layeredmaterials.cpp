#include "renderer/materials/layeredmaterials.h"

namespace qx::vantu {

// The layered material is not part of this build yet: no material is made, and the render
// scene renders such nodes with its fallback.
Material *createLayeredMaterial(const vantu_sdk::Node &)
{
    return nullptr;
}

bool updateLayeredMaterial(Material &)
{
    return false;
}

} // namespace qx::vantu

#include "renderer/materials/layeredmaterials.h"

#include "renderer/materials/materiallayer.h"

namespace qx::vantu {

// The layered material initialises its embedded substrate when it is made, then itself; a
// failed initialisation leaves a material that renders nothing, with the error logged.
Material *createLayeredMaterial(const vantu_sdk::Node &node)
{
    auto *material = new MaterialLayer(node);
    material->initialize();
    return material;
}

bool updateLayeredMaterial(Material &material)
{
    auto *layered = dynamic_cast<MaterialLayer *>(&material);
    return layered && layered->initialize();
}

} // namespace qx::vantu

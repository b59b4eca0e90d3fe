#include "renderer/materials/materialaperture.h"

#include <cstdint>
#include <limits>

namespace qx::vantu {

bool MaterialAperture::initialize()
{
    isSubpathOrigin = true;
    // Above every other material, emitters included.
    priority = std::numeric_limits<int32_t>::max();
    initializeCommon(node);
    return true;
}

} // namespace qx::vantu

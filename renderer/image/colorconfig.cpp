#include "renderer/image/colorconfig.h"

#include "vantu_sdk/colorconfig.h"

#include <cstring>

namespace qx::vantu {

String ColorConfig::parseColorSpace(const String &text)
{
    return vantu_sdk::ColorConfig::parseColorSpace(text);
}

bool colorConfigTransformRgb(const Vector2d<float3> &source, Vector2d<float3> &target,
                             const String &colourSpace)
{
    // Nothing converted is no success: a caller must not write an image it never filled.
    if (source.empty() || !source.data || !target.data || target.width != source.width ||
        target.height != source.height)
        return false;
    // The renderer's own space: whatever the configuration calls it, nothing to convert.
    if (colourSpace.compareNoCase(String("linear")) == 0) {
        std::memcpy(static_cast<void *>(target.data), source.data, source.count * sizeof(float3));
        return true;
    }
    return vantu_sdk::colorConfigTransformRgb(&source.data->x, &target.data->x, source.width,
                                              source.height, colourSpace);
}

} // namespace qx::vantu

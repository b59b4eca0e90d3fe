#include "renderer/image/colorconfig.h"

#include "vantu_sdk/colorconfig.h"

#include <cstring>

namespace qx::vantu {

String ColorConfig::parseColorSpace(const String &text)
{
    return vantu_sdk::ColorConfig::parseColorSpace(text);
}

bool isLinearColorSpace(const String &colourSpace)
{
    // Whatever the configuration calls it, nothing to convert.
    return colourSpace.compareNoCase(String("linear")) == 0;
}

bool colorConfigTransformRgb(const Vector2d<float3> &source, Vector2d<float3> &target,
                             const String &colourSpace)
{
    // Nothing converted is no success: a caller must not write an image it never filled.
    if (source.empty() || !source.data || !target.data || target.width != source.width ||
        target.height != source.height)
        return false;
    return colorConfigTransformRows(source.data, target.data, source.width, source.height,
                                    colourSpace);
}

bool colorConfigTransformRows(const float3 *source, float3 *target, uint32_t width,
                              uint32_t rows, const String &colourSpace)
{
    if (!source || !target || width == 0 || rows == 0)
        return false;
    if (isLinearColorSpace(colourSpace)) {
        std::memcpy(static_cast<void *>(target), source, uint64_t(width) * rows * sizeof(float3));
        return true;
    }
    return vantu_sdk::colorConfigTransformRgb(&source->x, &target->x, width, rows, colourSpace);
}

} // namespace qx::vantu

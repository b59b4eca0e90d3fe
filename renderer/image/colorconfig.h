#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/vector2d.h"

#include "foundation/string.h"

namespace qx::vantu {

// The colour spaces images are written in: the process-wide colour configuration
// (vantu_sdk::ColorConfig) as the image code uses it.
class ColorConfig {
public:
    // The name of a configured colour space that text (a file name, say) contains, or the
    // empty string.
    static String parseColorSpace(const String &text);
};

// target = source converted from the renderer's linear RGB into colourSpace ("sRGB" when
// empty). False, logged, when the colour space cannot be converted into; false without a
// message when source is empty or target is not of its size.
bool colorConfigTransformRgb(const Vector2d<float3> &source, Vector2d<float3> &target,
                             const String &colourSpace);
// The same for rows pixels of width-wide rows at source into target; the conversion is per
// pixel, so converting an image a few rows at a time gives the same values as converting it
// whole.
bool colorConfigTransformRows(const float3 *source, float3 *target, uint32_t width,
                              uint32_t rows, const String &colourSpace);
// Whether the colour space is the renderer's own, which needs no conversion.
bool isLinearColorSpace(const String &colourSpace);

} // namespace qx::vantu

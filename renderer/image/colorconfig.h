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

} // namespace qx::vantu

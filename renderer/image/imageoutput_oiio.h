#pragma once

// Private to .cpp files: writing an image file through OpenImageIO.

#include "foundation/string.h"

#include <OpenImageIO/imageio.h>

namespace qx::vantu {

// Writes pixels (of pixelType, laid out as spec describes) to path in the format its extension
// names. The file is written beside path and renamed over it once closed, so that a failed
// write never leaves a broken image in its place. False, logged, on any failure.
bool writeImageFile(const String &path, const OIIO::ImageSpec &spec, OIIO::TypeDesc pixelType,
                    const void *pixels);

} // namespace qx::vantu

#pragma once

// Private to .cpp files: writing an image file through OpenImageIO.

#include "foundation/string.h"

#include <OpenImageIO/imageio.h>

namespace qx::vantu {

// Writes pixels (of pixelType, laid out as spec describes) to path in the format its extension
// names. The image is encoded in memory, written beside path and renamed over it once stored
// whole, so that a failed write never leaves a broken image in its place. False, logged with the
// file and the system's reason, on any failure.
bool writeImageFile(const String &path, const OIIO::ImageSpec &spec, OIIO::TypeDesc pixelType,
                    const void *pixels);

} // namespace qx::vantu

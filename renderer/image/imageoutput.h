#pragma once

// Writing an image file: PNG and EXR by the program's own encoders, every other format
// through the image library module.

#include "foundation/string.h"
#include "vantu_sdk/imageio.h"

namespace qx::vantu {

using ImageFileRequest = vantu_sdk::imageio::EncodeRequest;

// Writes the request's pixels to path in the format its extension names. The image is encoded
// in memory, written beside path and renamed over it once stored whole, so that a failed write
// never leaves a broken image in its place. False, logged with the file and the reason, on any
// failure. Of the attributes, a PNG keeps "Software", "DocumentName" (as its title) and
// "oiio:ColorSpace", an EXR all but "oiio:ColorSpace" and "compression" ("DateTime" as
// capDate); both formats are written only as the renderer writes them (PNG: 8 or 16-bit
// files of 3 or 4 channels; EXR: 16 or 32-bit RGB from floats, zip compressed), other
// requests go to the image library.
bool writeImageFile(const String &path, const ImageFileRequest &request);

} // namespace qx::vantu

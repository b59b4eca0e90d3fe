#pragma once

#include "renderer/image/imageopen.h"

namespace qx::vantu {

// An OpenEXR file read through the OpenEXR library the program links anyway: a single-part
// flat image of R, G, B and optionally A channels of halves or floats, whose data window is its
// display window and whose header carries none of the image library's own colour space, gamma
// or orientation fields. Every other file (and one OpenEXR cannot open) is not claimed. The
// pixels and header fields are those the image library gives.
ImageOpen openExr(const String &path);

} // namespace qx::vantu

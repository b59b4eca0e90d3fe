#pragma once

#include "foundation/string.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace qx::vantu {

// An RGB image to encode as a scanline OpenEXR file with zip compression: width x height
// pixels of three floats, stored as 32-bit floats or (half) as 16-bit halves.
struct ExrImage {
    uint32_t width = 0;
    uint32_t height = 0;
    bool half = false;
    const float *pixels = nullptr;
    // String attributes of the header (Software, DocumentName, capDate, ...).
    std::vector<std::pair<String, String>> attributes;
};

// The file's bytes, appended to out; false with the library's reason.
bool encodeExr(const ExrImage &image, std::vector<unsigned char> &out, String &reason);

} // namespace qx::vantu

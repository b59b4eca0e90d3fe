#pragma once

#include "foundation/string.h"

#include <cstdint>
#include <vector>

namespace qx::vantu {

// A PNG image to encode: width x height pixels of 3 (RGB) or 4 (RGBA) channels at 8 or 16
// bits, 16-bit samples in the machine's order. Alpha is stored as given: the renderer's
// images are opaque, so there is nothing to un-premultiply.
struct PngImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 3;
    uint32_t bits = 8;
    const void *pixels = nullptr;
    // Written as text chunks when not empty.
    String software;
    String title;
    // Also marked by the colour chunks (ignoring case): "linear" by a gamma of 1, names such as
    // "Gamma2.2" by the inverse of their exponent, "sRGB" by the sRGB chunk with its gamma and
    // chromaticities; other names by their text alone.
    String colorSpace;
};

// The PNG file of the image (signature, header, colour and text chunks, the pixels deflated
// with adaptive row filters, end), appended to out. False with the reason for a size or depth
// PNG cannot hold, or when zlib fails.
bool encodePng(const PngImage &image, std::vector<unsigned char> &out, String &reason);

} // namespace qx::vantu

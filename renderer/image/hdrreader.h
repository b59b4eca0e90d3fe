#pragma once

#include "foundation/string.h"

#include "vantu_sdk/imageio.h"

#include <memory>

namespace qx::vantu {

// A file opened by one of our own decoders, so that reading an image dome does not load the
// image library and the hundreds of shared libraries behind it.
struct ImageOpen {
    // False when the file is not one the decoder takes: the image library reads it then.
    bool claimed = false;
    // The reader, or null with the reason in error when a claimed file's header is broken.
    std::unique_ptr<vantu_sdk::imageio::ImageReader> reader;
    String error;
};

// A Radiance RGBE file, claimed unless it is of another orientation or pixel format or has a
// gamma or exposure to apply. Reads the header only; the pixels are decoded by the reader's
// readFloat, which logs why a broken file fails. The pixels and header fields are those the image
// library gives.
ImageOpen openRadiance(const String &path);

} // namespace qx::vantu

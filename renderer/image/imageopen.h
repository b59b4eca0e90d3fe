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

} // namespace qx::vantu

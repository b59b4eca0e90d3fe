#pragma once

#include "renderer/image/imageopen.h"

namespace qx::vantu {

// A Radiance RGBE file, claimed unless it is of another orientation or pixel format or has a
// gamma or exposure to apply. Reads the header only; the pixels are decoded by the reader's
// readFloat, which logs why a broken file fails. The pixels and header fields are those the image
// library gives.
ImageOpen openRadiance(const String &path);

} // namespace qx::vantu

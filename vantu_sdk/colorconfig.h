#pragma once

#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "vantu_sdk/valuetypes.h"

namespace qx::vantu_sdk {

// The colour spaces the system names: the built-in "linear", "sRGB" and "Rec709" and those of
// the OpenColorIO configuration in use (the file named by OCIO, else OpenImageIO's built-in
// one), read once per process. Every function may be called from any thread.
class ColorConfig {
public:
    // "linear", "sRGB", "Rec709", then the configuration's spaces in its order, without names
    // already listed (ignoring case) and without "default", "rgb" and "RGB".
    static StringVector colorSpaces();
    // The configured colour space that text (a file name, say) names, or the empty string.
    static String parseColorSpace(const String &text);
    // The listed name equal to name ignoring case, as the list writes it ("srgb" gives
    // "sRGB"); "linear" for any case of "linear"; else the empty string.
    static String findColorSpace(const String &name);
    // The colour converted from space `from` to space `to`, channel by channel in single
    // precision; alpha is kept. Between linear and sRGB or Rec709 the built-in curves, other
    // pairs through OpenColorIO; unknown spaces leave the colour unchanged.
    static Rgbad transform(const Rgbad &colour, const String &from, const String &to);
    static Rgbad linearToColorSpace(const Rgbad &colour, const String &to);
};

} // namespace qx::vantu_sdk

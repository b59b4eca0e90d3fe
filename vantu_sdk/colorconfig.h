#pragma once

#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "vantu_sdk/imageio.h"
#include "vantu_sdk/valuetypes.h"

#include <cstdint>

namespace qx::vantu_sdk {

// The colour spaces the system names: the built-in "linear", "sRGB" and "Rec709" and those of
// the OpenColorIO configuration that OCIO names (read once per process through the image
// library, which is loaded only then). Every function may be called from any thread.
class ColorConfig {
public:
    // "linear", "sRGB", "Rec709", then the configuration's spaces in its order, without names
    // already listed (ignoring case) and without "default", "rgb" and "RGB".
    static StringVector colorSpaces();
    // The listed colour space that text (a file name, say) names, as the list writes it, or
    // the empty string.
    static String parseColorSpace(const String &text);
    // The listed name equal to name ignoring case, as the list writes it ("srgb" gives
    // "sRGB"); "linear" for any case of "linear"; else the empty string.
    static String findColorSpace(const String &name);
    // The colour converted from space `from` to space `to`, channel by channel in single
    // precision; alpha is kept. Between linear and sRGB or Rec709 the built-in curves, other
    // pairs through OpenColorIO; unknown spaces leave the colour unchanged.
    static Rgbad transform(const Rgbad &colour, const String &from, const String &to);
    static Rgbad linearToColorSpace(const Rgbad &colour, const String &to);

    // The configuration's displays, its default display, the views of a display and its
    // looks; empty without a configuration.
    static StringVector displays();
    static String defaultDisplay();
    static StringVector views(const String &display);
    static StringVector looks();

    // When OCIO is unset (or blank), points it at the configuration file that "ocio.txt" in
    // the user directory names; logs what it found or why it failed, and nothing when there
    // is no such file. The configuration is read once per process, on first use: call this
    // before that.
    static void useUserDirectoryConfig();
};

// Converts width x height pixels of three floats (red, green, blue) from linear into space
// ("sRGB" when empty) through colorProcessor; target may be source. False, logged, for a space
// that cannot be converted into or a failed conversion; false without a message for an
// empty image.
// A processor between two colour spaces: without a configuration the image library's built-in
// conversions (between equal names, and from linear to sRGB and Rec709 and back), else the
// configuration's. Null when the pair cannot be converted.
imageio::ColorProcessorPtr colorProcessor(const String &from, const String &to);

// The conversions and the name search that serve without a configuration: the image
// library's own, reproduced bit for bit so that images keep their values without it. Between
// names equal ignoring case nothing is converted; linear goes to and from sRGB (its curve
// raised to the power through the library's polynomial log2 and exp2) and Rec709 (powf);
// other pairs give null. The search answers the name of "linear", "sRGB", "Rec709",
// "default", "rgb" and "RGB" whose last occurrence in text, ignoring case, ends rightmost
// (on a tie the longer), as written here, or the empty string.
imageio::ColorProcessorPtr builtInColorProcessor(const String &from, const String &to);
String parseBuiltInColorSpace(const String &text);

bool colorConfigTransformRgb(const float *source, float *target, uint32_t width, uint32_t height,
                             const String &space);

} // namespace qx::vantu_sdk

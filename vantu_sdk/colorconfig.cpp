#include "vantu_sdk/colorconfig.h"

#include "foundation/file.h"
#include "foundation/fs.h"
#include "foundation/hashmap.h"
#include "foundation/logging.h"
#include "foundation/os.h"
#include "foundation/path.h"

#include <OpenImageIO/color.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>

namespace qx::vantu_sdk {

namespace {

using Processor = std::shared_ptr<const OIIO::ColorProcessor>;

std::mutex s_colorSpacesMutex;
StringVector s_colorSpaces;
std::mutex s_processorsMutex;
ds::HashMap<uint64_t, Processor> s_processors;

// One configuration for the process, made on first use with an empty name: OpenImageIO then
// reads the configuration that OCIO names, or uses its built-in one.
const OIIO::ColorConfig &config()
{
    static const OIIO::ColorConfig s_config("");
    return s_config;
}

bool listed(const StringVector &names, const String &name)
{
    for (const String &entry : names)
        if (entry.compareNoCase(name) == 0)
            return true;
    return false;
}

bool named(const String &name, const char *builtIn)
{
    return name.compareNoCase(String(builtIn)) == 0;
}

using Curve = float (*)(float);

float linearToSrgb(float c)
{
    return c > 0.0031308f ? 1.055f * std::pow(c, 0.41666666f) - 0.055f : 12.92f * c;
}
float linearToRec709(float c)
{
    return c >= 0.018f ? 1.099f * std::pow(c, 0.45f) - 0.099f : 4.5f * c;
}
float srgbToLinear(float c)
{
    return c > 0.04045f ? std::pow(0.94786733f * c + 0.052132703f, 2.4f) : 0.07739938f * c;
}
float rec709ToLinear(float c)
{
    return c >= 0.081f ? std::pow(0.9099181f * c + 0.09008189f, 2.2222223f) : 0.22222222f * c;
}

Curve builtInCurve(const String &from, const String &to)
{
    if (named(from, "linear") && named(to, "srgb"))
        return linearToSrgb;
    if (named(from, "linear") && named(to, "rec709"))
        return linearToRec709;
    if (named(from, "srgb") && named(to, "linear"))
        return srgbToLinear;
    if (named(from, "rec709") && named(to, "linear"))
        return rec709ToLinear;
    return nullptr;
}

} // namespace

StringVector ColorConfig::colorSpaces()
{
    static const char *const s_ignored[] = {"default", "rgb", "RGB"};
    std::lock_guard lock(s_colorSpacesMutex);
    if (!s_colorSpaces.isEmpty())
        return s_colorSpaces;
    StringVector names;
    for (const char *builtIn : {"linear", "sRGB", "Rec709"})
        names.push_back(String(builtIn));
    const OIIO::ColorConfig &configuration = config();
    for (int i = 0; i < configuration.getNumColorSpaces(); ++i) {
        const char *name = configuration.getColorSpaceNameByIndex(i);
        if (!name || !*name)
            continue;
        const String text(name);
        bool ignored = false;
        for (const char *skip : s_ignored)
            ignored = ignored || text == String(skip);
        if (!ignored && !listed(names, text))
            names.push_back(text);
    }
    s_colorSpaces = names;
    return s_colorSpaces;
}

String ColorConfig::parseColorSpace(const String &text)
{
    // The library also finds names the list leaves out ("rgb", "default"), which nothing can
    // convert into: a file named "cornell_rgb.png" would then lose its image.
    const std::string found(config().parseColorSpaceFromString(text.buf()));
    return found.empty() ? String() : findColorSpace(String(found.c_str()));
}

String ColorConfig::findColorSpace(const String &name)
{
    if (named(name, "linear"))
        return String("linear");
    for (const String &entry : colorSpaces())
        if (entry.compareNoCase(name) == 0)
            return entry;
    return String();
}

Rgbad ColorConfig::transform(const Rgbad &colour, const String &from, const String &to)
{
    if (from.compareNoCase(to) == 0)
        return colour;
    if (const Curve curve = builtInCurve(from, to))
        return Rgbad{curve(float(colour.r)), curve(float(colour.g)), curve(float(colour.b)),
                     colour.a};

    const uint64_t h1 = from.hash(), h2 = to.hash();
    const uint64_t key = h1 ^ (h1 * 64 + h2 + h1 / 4 + 0x9E3779B9ull);
    Processor processor;
    {
        std::lock_guard lock(s_processorsMutex);
        if (const Processor *cached = s_processors.tryGet(key)) {
            processor = *cached;
        } else if (listed(colorSpaces(), from)) {
            // A pair that cannot be converted is kept as null, so it is not tried again.
            processor = config().createColorProcessor(from.buf(), to.buf(), "", "");
            s_processors.set(key, processor);
        }
    }
    if (!processor)
        return colour;
    float pixel[3] = {float(colour.r), float(colour.g), float(colour.b)};
    processor->apply(pixel, 1, 1, 3, sizeof(float), 3 * sizeof(float), 3 * sizeof(float));
    return Rgbad{pixel[0], pixel[1], pixel[2], colour.a};
}

Rgbad ColorConfig::linearToColorSpace(const Rgbad &colour, const String &to)
{
    return transform(colour, String("linear"), to);
}

namespace {

// Messages about the configuration stand out in the start-up log as a block of their own.
void logOcioBlock(LogType type, const String &message)
{
    logBanner("OCIO CONFIG");
    logCustom("%s", "");
    logMessage(type, message);
    logCustom("%s", "");
}

} // namespace

void ColorConfig::useUserDirectoryConfig()
{
    const String fromEnvironment = os::getEnv(String("OCIO")).trim();
    if (!fromEnvironment.isEmpty()) {
        logOcioBlock(LogType::Info,
                     String::format("Using OCIO config from env: '%s'", fromEnvironment.buf()));
        return;
    }
    const String listing = fs::Path::join(fs::vantuUserDir(), String("ocio.txt"));
    if (!fs::Path::isFile(listing))
        return;
    File file;
    if (!file.open(listing, File::Mode::Read, File::Format::Text)) {
        logOcioBlock(
            LogType::Error,
            String::format("Found '%s' but failed to open it, will use built-in color spaces.",
                           listing.buf()));
        return;
    }
    const String named = file.read().trim();
    file.close();
    if (!fs::Path::isFile(named)) {
        logOcioBlock(
            LogType::Error,
            String::format("Found '%s' but could not find the OCIO config it specifies: '%s'",
                           listing.buf(), named.buf()));
        return;
    }
    if (os::setEnv(String("OCIO"), named) != 0) {
        logOcioBlock(LogType::Error, String::format("Found '%s' but failed to set OCIO to: '%s'",
                                                    listing.buf(), named.buf()));
        return;
    }
    const String readBack = os::getEnv(String("OCIO"));
    if (readBack != named)
        logOcioBlock(LogType::Error,
                     String::format(
                         "Found '%s' and set OCIO to '%s', but it did not match when retrieved: %s",
                         listing.buf(), named.buf(), readBack.buf()));
    else
        logOcioBlock(LogType::Info, String::format("OCIO set to: '%s'", readBack.buf()));
}

bool colorConfigTransformRgb(const float *source, float *target, uint32_t width, uint32_t height,
                             const String &space)
{
    if (!source || !target || width == 0 || height == 0)
        return false;
    const String to = space.isEmpty() ? String("sRGB") : space;
    const OIIO::ImageSpec spec(int(width), int(height), 3, OIIO::TypeDesc::FLOAT);
    const OIIO::ImageBuf from(spec, const_cast<float *>(source));
    OIIO::ImageBuf into(spec, target);
    // Not cached: images are converted once per output, not per pixel. Bands of one image
    // convert on several threads; the shared configuration makes one processor at a time.
    OIIO::ColorProcessorHandle processor;
    {
        std::lock_guard lock(s_processorsMutex);
        processor = config().createColorProcessor("linear", to.buf(), "", "");
    }
    if (!processor) {
        logError("Cannot convert from '%s' to '%s.", "linear", to.buf());
        return false;
    }
    const bool converted =
        OIIO::ImageBufAlgo::colorconvert(into, from, processor.get(), false, OIIO::ROI::All(), 0);
    if (into.has_error())
        logError("Conversion from '%s' to '%s' failed: %s", "linear", to.buf(),
                 into.geterror().c_str());
    return converted;
}

} // namespace qx::vantu_sdk

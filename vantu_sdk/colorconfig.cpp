#include "vantu_sdk/colorconfig.h"

#include "foundation/file.h"
#include "foundation/fs.h"
#include "foundation/hashmap.h"
#include "foundation/logging.h"
#include "foundation/os.h"
#include "foundation/path.h"

#include "vantu_sdk/imageio.h"

#include <emmintrin.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qx::vantu_sdk {

namespace {

using Processor = imageio::ColorProcessorPtr;

std::mutex s_colorSpacesMutex;
StringVector s_colorSpaces;
std::mutex s_processorsMutex;
ds::HashMap<uint64_t, Processor> s_processors;

// A configuration file named by OCIO is read by the image library; without one the system
// has the image library's built-in spaces and curves of its own, and never loads it.
bool configured()
{
    static const bool s_configured = !os::getEnv(String("OCIO")).trim().isEmpty();
    return s_configured;
}

// The image library for the configuration named by OCIO; null (logged by the loader) when
// it is missing, and the built-in spaces serve instead.
imageio::Library *configLibrary()
{
    return configured() ? imageio::library() : nullptr;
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

// The image library's built-in conversions, reproduced bit for bit, so that images written
// without a configuration keep their values: its sRGB curve raises to the power through a
// polynomial approximation of log2 and exp2 (single precision, no fused operations), its
// Rec709 curve through powf.
float bitsToFloat(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

uint32_t floatToBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// As the library's vector code clamps (max, then min): NaN passes through, and its bits are
// then read as a number.
float clampVector(float value, float low, float high)
{
    value = low > value ? low : value;
    return high < value ? high : value;
}

float approximateLog2(float value)
{
    const float x =
        clampVector(value, std::numeric_limits<float>::min(), std::numeric_limits<float>::max());
    const uint32_t bits = floatToBits(x);
    const int32_t exponent = int32_t(bits >> 23) - 127;
    const float f = bitsToFloat((bits & 0x007FFFFFu) | 0x3f800000u) - 1.0f;
    const float f2 = f * f;
    const float f4 = f2 * f2;
    float hi = f * -0.00931049621349f + 0.05206469089414f;
    float lo = f * 0.47868480909345f + -0.72116591947498f;
    hi = f * hi + -0.13753123777116f;
    hi = f * hi + 0.24187369696082f;
    hi = f * hi + -0.34730547155299f;
    lo = f * lo + 1.442689881667200f;
    return ((f4 * hi) + (f * lo)) + float(exponent);
}

float approximateExp2(float value)
{
    float x = clampVector(value, -126.0f, 126.0f);
    const int32_t m = int32_t(x);
    x -= float(m);
    x = 1.0f - (1.0f - x);
    float r = 1.33336498402e-3f;
    r = x * r + 9.810352697968e-3f;
    r = x * r + 5.551834031939e-2f;
    r = x * r + 0.2401793301105f;
    r = x * r + 0.693144857883f;
    r = x * r + 1.0f;
    return bitsToFloat(floatToBits(r) + (uint32_t(m) << 23));
}

float approximatePow(float x, float y)
{
    return approximateExp2(y * approximateLog2(x));
}

float builtInLinearToSrgb(float x)
{
    return x <= 0.0031308f ? 12.92f * x : 1.055f * approximatePow(x, 1.0f / 2.4f) + -0.055f;
}
float builtInSrgbToLinear(float x)
{
    return x <= 0.04045f ? x * (1.0f / 12.92f)
                         : approximatePow(x * (1.0f / 1.055f) + 0.055f * (1.0f / 1.055f), 2.4f);
}
float builtInLinearToRec709(float x)
{
    return x < 0.018f ? x * 4.5f : 1.099f * std::pow(x, 0.45f) - 0.099f;
}
float builtInRec709ToLinear(float x)
{
    return x < 0.081f ? x * (1.0f / 4.5f)
                      : std::pow((x + 0.099f) * (1.0f / 1.099f), 1.0f / 0.45f);
}

// The sRGB curves four values at a time (SSE2, part of every x86-64), in the same operations
// and order as the single-value ones, so that both give the same bits.
using Curve4 = __m128 (*)(__m128);

// a b + c, rounded twice.
__m128 madd(__m128 a, __m128 b, float c)
{
    return _mm_add_ps(_mm_mul_ps(a, b), _mm_set1_ps(c));
}

__m128 approximateLog2x4(__m128 value)
{
    const __m128 x = _mm_min_ps(_mm_set1_ps(std::numeric_limits<float>::max()),
                                _mm_max_ps(_mm_set1_ps(std::numeric_limits<float>::min()), value));
    const __m128i bits = _mm_castps_si128(x);
    const __m128i exponent = _mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 f = _mm_sub_ps(
        _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF)),
                                      _mm_set1_epi32(0x3f800000))),
        one);
    const __m128 f2 = _mm_mul_ps(f, f);
    const __m128 f4 = _mm_mul_ps(f2, f2);
    __m128 hi = madd(f, _mm_set1_ps(-0.00931049621349f), 0.05206469089414f);
    __m128 lo = madd(f, _mm_set1_ps(0.47868480909345f), -0.72116591947498f);
    hi = madd(f, hi, -0.13753123777116f);
    hi = madd(f, hi, 0.24187369696082f);
    hi = madd(f, hi, -0.34730547155299f);
    lo = madd(f, lo, 1.442689881667200f);
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(f4, hi), _mm_mul_ps(f, lo)),
                      _mm_cvtepi32_ps(exponent));
}

__m128 approximateExp2x4(__m128 value)
{
    __m128 x = _mm_min_ps(_mm_set1_ps(126.0f), _mm_max_ps(_mm_set1_ps(-126.0f), value));
    const __m128i m = _mm_cvttps_epi32(x);
    x = _mm_sub_ps(x, _mm_cvtepi32_ps(m));
    const __m128 one = _mm_set1_ps(1.0f);
    x = _mm_sub_ps(one, _mm_sub_ps(one, x));
    __m128 r = _mm_set1_ps(1.33336498402e-3f);
    r = madd(x, r, 9.810352697968e-3f);
    r = madd(x, r, 5.551834031939e-2f);
    r = madd(x, r, 0.2401793301105f);
    r = madd(x, r, 0.693144857883f);
    r = madd(x, r, 1.0f);
    return _mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(r), _mm_slli_epi32(m, 23)));
}

__m128 select(__m128 mask, __m128 whenTrue, __m128 whenFalse)
{
    return _mm_or_ps(_mm_and_ps(mask, whenTrue), _mm_andnot_ps(mask, whenFalse));
}

__m128 builtInLinearToSrgbx4(__m128 x)
{
    const __m128 power =
        approximateExp2x4(_mm_mul_ps(_mm_set1_ps(1.0f / 2.4f), approximateLog2x4(x)));
    return select(_mm_cmple_ps(x, _mm_set1_ps(0.0031308f)), _mm_mul_ps(_mm_set1_ps(12.92f), x),
                  _mm_add_ps(_mm_mul_ps(_mm_set1_ps(1.055f), power), _mm_set1_ps(-0.055f)));
}

__m128 builtInSrgbToLinearx4(__m128 x)
{
    const __m128 base = _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(1.0f / 1.055f)),
                                   _mm_set1_ps(0.055f * (1.0f / 1.055f)));
    const __m128 power =
        approximateExp2x4(_mm_mul_ps(_mm_set1_ps(2.4f), approximateLog2x4(base)));
    return select(_mm_cmple_ps(x, _mm_set1_ps(0.04045f)),
                  _mm_mul_ps(x, _mm_set1_ps(1.0f / 12.92f)), power);
}

class CurveProcessor final : public imageio::ColorProcessor {
public:
    CurveProcessor(Curve curve, Curve4 curve4) : m_curve(curve), m_curve4(curve4) {}
    void apply(float *rgb, uint64_t count) const override
    {
        if (!m_curve)
            return;
        const uint64_t values = count * 3;
        uint64_t i = 0;
        if (m_curve4)
            for (; i + 4 <= values; i += 4)
                _mm_storeu_ps(rgb + i, m_curve4(_mm_loadu_ps(rgb + i)));
        for (; i < values; ++i)
            rgb[i] = m_curve(rgb[i]);
    }

private:
    Curve m_curve;
    Curve4 m_curve4;
};

} // namespace

imageio::ColorProcessorPtr builtInColorProcessor(const String &from, const String &to)
{
    if (from.compareNoCase(to) == 0)
        return std::make_shared<const CurveProcessor>(nullptr, nullptr);
    Curve curve = nullptr;
    Curve4 curve4 = nullptr;
    if (named(from, "linear") && named(to, "srgb")) {
        curve = builtInLinearToSrgb;
        curve4 = builtInLinearToSrgbx4;
    } else if (named(from, "srgb") && named(to, "linear")) {
        curve = builtInSrgbToLinear;
        curve4 = builtInSrgbToLinearx4;
    } else if (named(from, "linear") && named(to, "rec709")) {
        curve = builtInLinearToRec709;
    } else if (named(from, "rec709") && named(to, "linear")) {
        curve = builtInRec709ToLinear;
    }
    return curve ? std::make_shared<const CurveProcessor>(curve, curve4) : nullptr;
}

String parseBuiltInColorSpace(const String &text)
{
    std::string lower(text.buf() ? text.buf() : "");
    for (char &c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    static const char *const s_names[] = {"rgb", "RGB", "sRGB", "linear", "Rec709", "default"};
    std::string found;
    std::string::size_type rightmost = std::string::npos;
    for (const char *name : s_names) {
        std::string key(name);
        for (char &c : key)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        const std::string::size_type at = lower.rfind(key);
        if (at == std::string::npos)
            continue;
        const std::string::size_type end = at + key.size();
        if (rightmost == std::string::npos || end >= rightmost) {
            rightmost = end;
            found = name;
        }
    }
    return String(found.c_str());
}

StringVector ColorConfig::colorSpaces()
{
    static const char *const s_ignored[] = {"default", "rgb", "RGB"};
    std::lock_guard lock(s_colorSpacesMutex);
    if (!s_colorSpaces.isEmpty())
        return s_colorSpaces;
    StringVector names;
    for (const char *builtIn : {"linear", "sRGB", "Rec709"})
        names.push_back(String(builtIn));
    const imageio::Library *library = configLibrary();
    for (const std::string &name : library ? library->colorSpaceNames() : std::vector<std::string>()) {
        const String text(name.c_str());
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
    const imageio::Library *library = configLibrary();
    const std::string found =
        library ? library->parseColorSpace(text.buf()) : std::string(parseBuiltInColorSpace(text).buf());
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
            processor = colorProcessor(from, to);
            s_processors.set(key, processor);
        }
    }
    if (!processor)
        return colour;
    float pixel[3] = {float(colour.r), float(colour.g), float(colour.b)};
    processor->apply(pixel, 1);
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

imageio::ColorProcessorPtr colorProcessor(const String &from, const String &to)
{
    if (!configured())
        return builtInColorProcessor(from, to);
    const imageio::Library *library = configLibrary();
    return library ? library->colorProcessor(from.buf(), to.buf()) : builtInColorProcessor(from, to);
}

namespace {

StringVector namesOf(const std::vector<std::string> &names)
{
    StringVector list;
    for (const std::string &name : names)
        list.push_back(String(name.c_str()));
    return list;
}

} // namespace

StringVector ColorConfig::displays()
{
    const imageio::Library *library = configLibrary();
    return library ? namesOf(library->displayNames()) : StringVector();
}

String ColorConfig::defaultDisplay()
{
    const imageio::Library *library = configLibrary();
    return library ? String(library->defaultDisplayName().c_str()) : String();
}

StringVector ColorConfig::views(const String &display)
{
    const imageio::Library *library = configLibrary();
    return library ? namesOf(library->viewNames(display.buf())) : StringVector();
}

StringVector ColorConfig::looks()
{
    const imageio::Library *library = configLibrary();
    return library ? namesOf(library->lookNames()) : StringVector();
}

bool colorConfigTransformRgb(const float *source, float *target, uint32_t width, uint32_t height,
                             const String &space)
{
    if (!source || !target || width == 0 || height == 0)
        return false;
    const String to = space.isEmpty() ? String("sRGB") : space;
    // Not cached: images are converted once per output, not per pixel. Bands of one image
    // convert on several threads; the shared configuration makes one processor at a time.
    Processor processor;
    {
        std::lock_guard lock(s_processorsMutex);
        processor = colorProcessor(String("linear"), to);
    }
    if (!processor) {
        logError("Cannot convert from '%s' to '%s.", "linear", to.buf());
        return false;
    }
    const uint64_t count = uint64_t(width) * height;
    if (target != source)
        std::memcpy(target, source, count * 3 * sizeof(float));
    processor->apply(target, count);
    return true;
}

} // namespace qx::vantu_sdk

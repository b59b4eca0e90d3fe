#include "renderer/image/vsi.h"

#include "renderer/core/threadimageregion.h"
#include "renderer/image/colorconfig.h"
#include "renderer/image/imageoutput.h"

#include "foundation/logging.h"
#include "foundation/fs.h"
#include "foundation/os.h"
#include "foundation/path.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

namespace qx::vantu {

namespace {

// How a file format stores what it is asked for: the depths it keeps (0 ends the list; none
// listed: every depth), the depth any other request is forced to, the compression attribute.
struct OutputFormat {
    const char *ext;
    uint64_t kept[2];
    uint64_t forced;
    const char *compressionName;
    const char *compression;
    bool srgb;
};

constexpr OutputFormat s_formats[] = {
    {"PNG", {8, 16}, 16, nullptr, nullptr, true},
    {"JPG", {8, 0}, 8, nullptr, nullptr, true},
    {"BMP", {8, 0}, 8, nullptr, nullptr, true},
    {"TGA", {8, 16}, 16, "Compression", "rle", true},
    {"TIF", {0, 0}, 0, "compression", "lzw", false},
    {"IFF", {0, 0}, 0, nullptr, nullptr, false},
    {"DPX", {0, 0}, 0, nullptr, nullptr, false},
    {"EXR", {16, 32}, 16, "compression", "zip", false},
    {"HDR", {32, 0}, 32, nullptr, nullptr, false},
};

const OutputFormat *findFormat(const String &ext)
{
    for (const OutputFormat &format : s_formats)
        if (ext == String(format.ext))
            return &format;
    return nullptr;
}

// The depth a format writes for a request, with the warning when it differs.
uint64_t outputDepth(const OutputFormat *format, const String &ext, uint64_t bits)
{
    const auto requested = static_cast<unsigned long long>(bits);
    if (!format) {
        logWarning("Attempting to write unknown output format %s at %llu bit.", ext.buf(),
                   requested);
        return bits;
    }
    if (format->kept[0] == 0 || format->kept[0] == bits || format->kept[1] == bits)
        return bits;
    logWarning("Forcing %s output from %llu to %llu bit.", ext.buf(), requested,
               static_cast<unsigned long long>(format->forced));
    return format->forced;
}

// ASCII letters only: a file name's other bytes stay as they are.
String upperAscii(const String &text)
{
    std::string out(text.buf() ? text.buf() : "");
    for (char &c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return String(out.c_str());
}

String localDateTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[64] = {};
    if (!localtime_r(&now, &local) || std::strftime(text, sizeof(text), "%FT%T%z", &local) == 0)
        return String("");
    return String(text);
}

} // namespace

bool Vsi::generateOutputImageRgba8(const String &colorSpace, const Vector2d<float3> *source,
                                   bool forDisplay)
{
    const Vector2d<float3> &from = source ? *source : buffers.linearImage;
    Vector2d<uint32_t> &rgba = buffers.rgba8Image;
    const Vector2d<float3> &linear = buffers.linearImage;
    if ((rgba.width != linear.width || rgba.height != linear.height) &&
        !rgba.create(linear.width, linear.height))
        return false;
    // Every pixel is written below; a lent image keeps its own.
    if (!buffers.ownRgba8Image(false))
        return false;
    if (rgba.empty() || !from.data || from.width != rgba.width || from.height != rgba.height)
        return false;
    String space = forDisplay && !displayTransform ? String("linear") : colorSpace;
    // When the space does not convert (its reason logged once here), the display shows the
    // linear values instead.
    if (!convertsInto(space))
        space = String("linear");
    runImageBands(0, 0, rgba.width, rgba.height, hardwareThreads(),
                  [&](ThreadImageRegion &band) { generateOutputImageRegionRgba8(band, from, space); });
    return true;
}

bool Vsi::convertsInto(const String &colorSpace) const
{
    if (isLinearColorSpace(colorSpace))
        return true;
    const Vector2d<float3> &linear = buffers.linearImage;
    Vector<float3, true> row;
    return !linear.empty() && row.create(linear.width) &&
           colorConfigTransformRows(linear.data, row.data, linear.width, 1, colorSpace);
}

void Vsi::generateOutputImageRegionRgba8(const ThreadImageRegion &band,
                                         const Vector2d<float3> &source, const String &space)
{
    // Rows converted at a time: the conversion is per pixel, so a band converts its own rows
    // into scratch of its own and no converted copy of the whole image is ever held. Eight
    // rows keep the scratch of all bands below 0.5 MiB at 512 pixels wide (the last image's
    // file is converted while the render state is saved).
    constexpr uint32_t chunkRows = 8;
    Vector2d<uint32_t> &rgba = buffers.rgba8Image;
    const uint32_t width = source.width;
    const uint32_t first = band.begin.y;
    const uint32_t end = band.end.y;
    const bool linear = isLinearColorSpace(space);
    VsiDithering dithering;
    Vector<float3, true> scratch;
    if (!dithering.create(width) || (!linear && !scratch.create(uint64_t(width) * chunkRows)))
        return;
    // Rows [row, row + n) of the source in the output space.
    const auto converted = [&](uint32_t row, uint32_t n) -> const float3 * {
        const float3 *rows = &source.at(0, row);
        if (linear)
            return rows;
        if (!colorConfigTransformRows(rows, scratch.data, width, n, space))
            std::memcpy(static_cast<void *>(scratch.data), rows, uint64_t(width) * n * sizeof(float3));
        return scratch.data;
    };
    // Errors diffuse down over several rows before the first carried error reaches a whole
    // level (about five rows for a fraction of 0.2), so a band that started with no errors
    // would leave its first rows undithered: the mean of an area of short bands (many threads,
    // few rows) fell by up to a third of a level, and every band border showed. The band
    // therefore dithers the rows above it first, without writing them.
    constexpr uint32_t warmUpRows = 8;
    const uint32_t start = first > warmUpRows ? first - warmUpRows : 0;
    for (uint32_t chunk = start; chunk < end; chunk += chunkRows) {
        const uint32_t rows = std::min(chunkRows, end - chunk);
        const float3 *values = converted(chunk, rows);
        for (uint32_t y = chunk; y < chunk + rows; ++y) {
            const float3 *row = values + uint64_t(y - chunk) * width;
            uint32_t *out = y >= first ? &rgba.at(0, y) : nullptr;
            for (uint32_t x = 0; x < width; ++x) {
                const float3 &v = row[x];
                const Rgb carried = dithering.carried(x);
                const auto quantise = [](float value, float carry, float &error) {
                    float o = value * 255.99985f + carry;
                    o = o == o ? std::clamp(o, 0.0f, 255.99985f) : 0.0f;
                    const uint32_t q = uint32_t(o) & 255u;
                    error = o - float(q);
                    return q;
                };
                Rgb error;
                const uint32_t r = quantise(v.x, carried.r, error.r);
                const uint32_t g = quantise(v.y, carried.g, error.g);
                const uint32_t b = quantise(v.z, carried.b, error.b);
                dithering.add(error, x);
                if (out)
                    out[x] = r | g << 8 | b << 16 | 0xff000000u;
            }
            dithering.shift();
        }
    }
}

bool Vsi::writeImage(const String &path, uint64_t bits, String colorSpace)
{
    const Vector2d<float3> &image = buffers.linearImage;
    if (image.empty() || !image.data) {
        logError("Cannot write image, Rgb buffer is not valid.");
        return false;
    }
    const String ext = upperAscii(fs::Path::ext(path, false));
    const String fileName = fs::Path::file(path, false, true);
    const OutputFormat *format = findFormat(ext);
    const uint64_t depth = outputDepth(format, ext, bits);

    using Type = ImageFileRequest::Type;
    ImageFileRequest request;
    request.width = int32_t(image.width);
    request.height = int32_t(image.height);
    request.channels = depth == 8 ? 4 : 3;
    request.fileType = depth == 8 ? Type::UInt8 : depth == 16 ? Type::UInt16 : Type::Float;
    request.attributes = {{"Software", "Vantu"},
                          {"DocumentName", fileName.buf()},
                          {"DateTime", localDateTime().buf()}};
    if (format && format->compressionName)
        request.attributes.emplace_back(format->compressionName, format->compression);

    if (colorSpace.compareNoCase(String("auto")) == 0)
        colorSpace = String("");
    if (colorSpace.isEmpty())
        colorSpace = ColorConfig::parseColorSpace(fileName);
    if (colorSpace.isEmpty())
        colorSpace = String(format && format->srgb ? "sRGB" : "linear");
    request.attributes.emplace_back("oiio:ColorSpace", colorSpace.buf());

    // An 8-bit file is written from the 8-bit image, converted a band at a time; the others
    // need the whole image converted, unless it stays linear.
    const bool linear = isLinearColorSpace(colorSpace);
    Vector2d<float3> converted;
    const bool convertedOk =
        depth == 8 ? convertsInto(colorSpace)
                   : linear || (converted.create(image.width, image.height) &&
                                colorConfigTransformRgb(image, converted, colorSpace));
    if (!convertedOk) {
        logError("Failed to transform buffer for writing.");
        return false;
    }
    if (depth == 8 && !generateOutputImageRgba8(colorSpace, nullptr, false)) {
        logError("Failed to transform buffer for writing.");
        return false;
    }

    request.sourceType = depth == 8 ? Type::UInt8 : Type::Float;
    request.pixels = depth == 8 ? static_cast<const void *>(buffers.rgba8Image.data)
                     : linear   ? static_cast<const void *>(image.data)
                                : static_cast<const void *>(converted.data);
    if (!writeImageFile(path, request))
        return false;
    logInfo("Saved %s: %s [%llu-bit %s, %s, %llu x %llu]", ext.buf(), path.buf(),
            static_cast<unsigned long long>(depth), ext.buf(), colorSpace.buf(),
            static_cast<unsigned long long>(image.width),
            static_cast<unsigned long long>(image.height));
    return true;
}

} // namespace qx::vantu

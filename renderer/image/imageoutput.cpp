#include "renderer/image/imageoutput.h"

#include "renderer/image/exrwriter.h"
#include "renderer/image/pngwriter.h"

#include "foundation/logging.h"
#include "foundation/path.h"
#include "foundation/savefile.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace qx::vantu {

namespace {

using Type = ImageFileRequest::Type;

String attribute(const ImageFileRequest &request, const char *name)
{
    for (const auto &[key, value] : request.attributes)
        if (key == name)
            return String(value.c_str());
    return String();
}

// Float samples to integers as the image library quantises them: scaled, rounded half away
// from zero, clamped (NaN gives 0).
template <class T> T quantise(float value, float scale)
{
    float scaled = std::round(value * scale);
    if (!(scaled >= 0.0f))
        scaled = 0.0f;
    return T(std::min(scaled, scale));
}

bool encodeAsPng(const String &path, const ImageFileRequest &request,
                 std::vector<unsigned char> &bytes, String &reason)
{
    PngImage image;
    image.width = uint32_t(request.width);
    image.height = uint32_t(request.height);
    image.channels = uint32_t(request.channels);
    image.bits = request.fileType == Type::UInt16 ? 16 : 8;
    image.software = attribute(request, "Software");
    image.title = attribute(request, "DocumentName");
    image.colorSpace = attribute(request, "oiio:ColorSpace");
    const uint64_t count = uint64_t(image.width) * image.height * image.channels;
    std::vector<uint8_t> bytes8;
    std::vector<uint16_t> samples16;
    if (request.sourceType == Type::UInt8 && image.bits == 8) {
        image.pixels = request.pixels;
    } else if (request.sourceType == Type::Float && request.pixels) {
        const auto *values = static_cast<const float *>(request.pixels);
        if (image.bits == 8) {
            bytes8.resize(count);
            for (uint64_t i = 0; i < count; ++i)
                bytes8[i] = quantise<uint8_t>(values[i], 255.0f);
            image.pixels = bytes8.data();
        } else {
            samples16.resize(count);
            for (uint64_t i = 0; i < count; ++i)
                samples16[i] = quantise<uint16_t>(values[i], 65535.0f);
            image.pixels = samples16.data();
        }
    }
    return encodePng(image, bytes, reason);
}

bool encodeAsExr(const ImageFileRequest &request, std::vector<unsigned char> &bytes,
                 String &reason)
{
    ExrImage image;
    image.width = uint32_t(request.width);
    image.height = uint32_t(request.height);
    image.half = request.fileType != Type::Float;
    image.pixels = static_cast<const float *>(request.pixels);
    for (const auto &[key, value] : request.attributes) {
        if (key == "oiio:ColorSpace" || key == "compression")
            continue;
        image.attributes.emplace_back(String(key == "DateTime" ? "capDate" : key.c_str()),
                                      String(value.c_str()));
    }
    return encodeExr(image, bytes, reason);
}

// PNG and EXR as the renderer writes them are ours; anything else is the library's.
bool ownPng(const String &ext, const ImageFileRequest &request)
{
    return ext.compareNoCase(String("png")) == 0 && (request.channels == 3 || request.channels == 4) &&
           request.fileType != Type::Float &&
           (request.sourceType == Type::Float ||
            (request.sourceType == Type::UInt8 && request.fileType == Type::UInt8));
}

bool ownExr(const String &ext, const ImageFileRequest &request)
{
    return ext.compareNoCase(String("exr")) == 0 && request.channels == 3 &&
           request.sourceType == Type::Float &&
           (attribute(request, "compression").isEmpty() ||
            attribute(request, "compression") == String("zip"));
}

} // namespace

bool writeImageFile(const String &path, const ImageFileRequest &request)
{
    const String ext = fs::Path::ext(path, false);
    std::vector<unsigned char> bytes;
    if (ownPng(ext, request) || ownExr(ext, request)) {
        String reason;
        const bool png = ownPng(ext, request);
        if (!(png ? encodeAsPng(path, request, bytes, reason)
                  : encodeAsExr(request, bytes, reason))) {
            logError("Failed to encode image '%s' (%s).", path.buf(), reason.buf());
            return false;
        }
    } else {
        const vantu_sdk::imageio::Library *library = vantu_sdk::imageio::library();
        if (!library) {
            logError("Cannot write image '%s': its format needs the image library, which is "
                     "missing.",
                     path.buf());
            return false;
        }
        ImageFileRequest forLibrary = request;
        forLibrary.path = path.buf();
        std::string error;
        if (!library->encode(forLibrary, bytes, error)) {
            logError("%s", error.c_str());
            return false;
        }
    }

    // Written beside the image and renamed over it once whole: a failed write leaves the
    // previous image, and a killed one leaves a file that the next write of the image removes.
    fs::WholeFileStep failedStep = fs::WholeFileStep::Open;
    String reason;
    if (fs::writeWholeFile(path, path + String(".part"), bytes.data(), bytes.size(), failedStep,
                           reason))
        return true;
    switch (failedStep) {
    case fs::WholeFileStep::Open:
        logError("Failed to open image '%s' for writing (%s).", path.buf(), reason.buf());
        break;
    case fs::WholeFileStep::Write:
        logError("Failed to write image '%s' (%s).", path.buf(), reason.buf());
        break;
    case fs::WholeFileStep::Move:
        logError("Failed to move image '%s' into place (%s).", path.buf(), reason.buf());
        break;
    }
    return false;
}

} // namespace qx::vantu

#include "renderer/image/imageoutput_oiio.h"

#include "foundation/file.h"
#include "foundation/logging.h"
#include "foundation/savefile.h"

#include <OpenImageIO/filesystem.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace qx::vantu {

namespace {

String orUnspecified(const std::string &text)
{
    return String(text.empty() ? "<unspecified>" : text.c_str());
}

} // namespace

bool writeImageFile(const String &path, const OIIO::ImageSpec &spec, OIIO::TypeDesc pixelType,
                    const void *pixels)
{
    std::unique_ptr<OIIO::ImageOutput> output = OIIO::ImageOutput::create(path.buf());
    if (!output) {
        logError("OIIO failed to create output file: %s", orUnspecified(OIIO::geterror()).buf());
        return false;
    }
    // The image is encoded in memory and written by our own file code: some of the library's
    // writers (PNG) report no failed write, and a full disk then left a truncated image that
    // replaced the good one.
    OIIO::Filesystem::IOVecOutput encoded;
    if (!output->supports("ioproxy") || !output->set_ioproxy(&encoded) ||
        !output->open(path.buf(), spec, OIIO::ImageOutput::Create)) {
        logError("OIIO failed to open output file: %s", orUnspecified(output->geterror()).buf());
        return false;
    }
    if (!output->write_image(pixelType, pixels)) {
        logError("OIIO failed to write output file: %s", orUnspecified(output->geterror()).buf());
        output->close();
        return false;
    }
    if (!output->close()) {
        logError("OIIO failed to close output file: %s", orUnspecified(output->geterror()).buf());
        return false;
    }

    // Written beside the image and renamed over it once whole: a failed write leaves the
    // previous image, and a killed one leaves a file that the next write of the image removes.
    const std::vector<unsigned char> &bytes = encoded.buffer();
    fs::SaveFile saveFile(path + String(".part"));
    File file;
    if (saveFile.path().isNull() ||
        !file.open(saveFile.path(), File::Mode::Write, File::Format::Binary)) {
        logError("Failed to open image '%s' for writing (%s).", path.buf(),
                 (saveFile.path().isNull() ? saveFile.error() : file.error()).buf());
        return false;
    }
    const bool written = file.write(bytes.data(), bytes.size(), Compression::None);
    if (!file.close() || !written) {
        logError("Failed to write image '%s' (%s).", path.buf(), file.error().buf());
        return false;
    }
    // What the file system holds is what was encoded, or the image is not put in place.
    std::error_code sizeError;
    const auto stored = std::filesystem::file_size(saveFile.path().buf(), sizeError);
    if (sizeError || stored != bytes.size()) {
        logError("Failed to write image '%s' (%s).", path.buf(),
                 sizeError ? sizeError.message().c_str() : "the file came out short");
        return false;
    }
    if (!saveFile.moveTo(path)) {
        logError("Failed to move image '%s' into place (%s).", path.buf(),
                 saveFile.error().buf());
        return false;
    }
    fs::removeSaveLeftovers(path + String(".part"));
    return true;
}

} // namespace qx::vantu

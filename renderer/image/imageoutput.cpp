#include "renderer/image/imageoutput_oiio.h"

#include "foundation/logging.h"
#include "foundation/savefile.h"

#include <OpenImageIO/filesystem.h>

#include <memory>
#include <string>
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

#include "renderer/image/imageoutput_oiio.h"

#include "foundation/fs.h"
#include "foundation/logging.h"
#include "foundation/os.h"

#include <cstdio>
#include <memory>
#include <string>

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
    const String written = fs::createUniqueFile(path + String(".part"));
    if (written.isEmpty() || !output->open(written.buf(), spec, OIIO::ImageOutput::Create)) {
        const std::string reason = written.isEmpty() ? std::string() : output->geterror();
        if (!written.isEmpty())
            fs::rmFile(written);
        logError("OIIO failed to open output file: %s", orUnspecified(reason).buf());
        return false;
    }
    if (!output->write_image(pixelType, pixels)) {
        logError("OIIO failed to write output file: %s", orUnspecified(output->geterror()).buf());
        output->close();
        fs::rmFile(written);
        return false;
    }
    if (!output->close()) {
        logError("OIIO failed to close output file: %s", orUnspecified(output->geterror()).buf());
        fs::rmFile(written);
        return false;
    }
    if (std::rename(written.buf(), path.buf()) != 0) {
        os::captureCurrentError(String("rename"));
        logError("OIIO failed to close output file: %s", os::currentErrorMessage().buf());
        fs::rmFile(written);
        return false;
    }
    return true;
}

} // namespace qx::vantu

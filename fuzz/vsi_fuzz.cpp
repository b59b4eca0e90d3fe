// The render-state reader on any bytes: the header, and the body into buffers of the size the
// header names, as a resuming solver reads it.

#include "fuzzsupport.h"

#include "foundation/file.h"
#include "renderer/image/vsi.h"
#include "vantu_sdk/vsiheader.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qx;
    fuzz::quietLog();
    const String path(fuzz::putFile("input.vsi", data, size).c_str());
    File file;
    vantu::VsiHeader header;
    if (!header.read(path, file, nullptr))
        return 0;
    // A solver allocates for the camera's resolution, which the header must match; small
    // resolutions keep the runs fast.
    if (header.xRes == 0 || header.yRes == 0 || header.xRes > 64 || header.yRes > 64)
        return 0;
    vantu::Vsi vsi;
    if (!vsi.createProduction({header.xRes, header.yRes}, header.sharpness, nullptr))
        return 0;
    vsi.readBody(header, file, nullptr);
    return 0;
}

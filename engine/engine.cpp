#include "engine/engine.h"

#include "foundation/logging.h"
#include "foundation/vector.h"

#include <zlib.h>

namespace qx::vantu_sdk {

namespace impl {

// Generated at build time from engine/thirdpartynotices.txt.
extern const uint8_t thirdPartyLicense[];
extern const uint64_t thirdPartyLicenseSize;
extern const uint64_t thirdPartyLicenseInflatedSize;

namespace {

ds::Vector<uint8_t> inflate(const uint8_t *data, uint64_t size, uint64_t inflatedSize)
{
    ds::Vector<uint8_t> bytes;
    if (inflatedSize == 0)
        return bytes;
    bytes.reserve(inflatedSize);
    uLongf length = uLongf(inflatedSize);
    if (uncompress(bytes.data, &length, data, uLong(size)) != Z_OK || length != inflatedSize)
        return ds::Vector<uint8_t>();
    bytes.count = length;
    return bytes;
}

const ds::Vector<uint8_t> &thirdPartyLicenseData()
{
    static const ds::Vector<uint8_t> s_data =
        inflate(thirdPartyLicense, thirdPartyLicenseSize, thirdPartyLicenseInflatedSize);
    return s_data;
}

} // namespace

} // namespace impl

String Engine::thirdPartyLicenseInfo()
{
    // Filled once under the compiler's one-time initialisation, so any thread may ask.
    static const String s_thirdPartyLicenseInfo = [] {
        const ds::Vector<uint8_t> &data = impl::thirdPartyLicenseData();
        if (data.count == 0) {
            logError("The library notices stored in the program could not be decompressed.");
            return String();
        }
        return String(reinterpret_cast<const char *>(data.data), data.count);
    }();
    return s_thirdPartyLicenseInfo;
}

} // namespace qx::vantu_sdk

extern "C" uint64_t vantuSdkBuildDate()
{
    return 1624760503;
}

#include "engine/engine.h"

#include "foundation/compression.h"
#include "foundation/logging.h"
#include "foundation/vector.h"

namespace qx::vantu_sdk {

namespace impl {

// Generated at build time from engine/thirdpartynotices.txt.
extern const uint8_t thirdPartyLicense[];
extern const uint64_t thirdPartyLicenseSize;
extern const uint64_t thirdPartyLicenseInflatedSize;

namespace {

const ds::Vector<uint8_t> &thirdPartyLicenseData()
{
    static const ds::Vector<uint8_t> s_data =
        decompress(thirdPartyLicense, thirdPartyLicenseSize, false, thirdPartyLicenseInflatedSize);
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

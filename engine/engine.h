#pragma once

#include "foundation/string.h"

#include <cstdint>

namespace qx::vantu_sdk {

// The engine facade through which clients drive rendering.
class Engine {
public:
    // The notices of the libraries the program uses, decompressed once from the copy stored
    // in the program; empty when it cannot be decompressed.
    static String thirdPartyLicenseInfo();
};

} // namespace qx::vantu_sdk

// The SDK's build time in seconds since 1970-01-01 UTC.
extern "C" uint64_t vantuSdkBuildDate();

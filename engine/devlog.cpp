#include "engine/devlog.h"

#include "foundation/os.h"
#include "foundation/string.h"

namespace qx::vantu {

namespace util {

// The foundation keeps the one cached reading of VANTU_DEV for the whole process.
bool devMode()
{
    return os::devMode();
}

bool devMode2()
{
    if (!devMode())
        return false;
    static const bool s_devMode = os::getEnv("VANTU_DEV2") == String("1");
    return s_devMode;
}

} // namespace util

} // namespace qx::vantu

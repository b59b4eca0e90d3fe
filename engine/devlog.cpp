#include "engine/devlog.h"

#include "foundation/os.h"

namespace qx::vantu {

namespace util {

// The foundation keeps the one cached reading of each switch for the whole process, so that
// the renderer reads the same ones.
bool devMode()
{
    return os::devMode();
}

bool devMode2()
{
    return os::devMode2();
}

std::atomic<int> _globalInteger{0};

} // namespace util

} // namespace qx::vantu

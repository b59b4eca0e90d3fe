#pragma once

#include "foundation/devlog.h"

#include <atomic>

namespace qx::vantu {

namespace util {

// VANTU_DEV is exactly "1": extra diagnostics in the engine and the solvers. Read once.
bool devMode();
// VANTU_DEV2 is exactly "1" while devMode() is on: a second level of diagnostics. Read once.
bool devMode2();
// A number the developer picks from the keyboard while the program runs, for trying out
// variants; 0 at start. Atomic, as renderer threads may read it.
extern std::atomic<int> _globalInteger;

} // namespace util

// The developer log lives in the foundation, so that the renderer writes it too.
using qx::logDevEnabled;
using qx::logDevError;
using qx::logDevInfo;
using qx::logDevWarning;

} // namespace qx::vantu

#pragma once

#include <cstdint>

namespace qx {
class Args;
}

// Everything of the start-up after the first reading of the command line: the informational
// options, then the application. The result is the process's exit status.
int QX_main(qx::Args &args);

// The GUI's build time in seconds since 1970-01-01 UTC.
extern "C" uint64_t vantuGuiBuildDate();
// The program's build time in seconds since 1970-01-01 UTC, as the splash screen and the
// start-up banner show it.
extern "C" uint64_t vantuBuildDate();

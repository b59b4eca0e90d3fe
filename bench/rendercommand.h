#pragma once

// The benchmark program's "render" command: renders one scene file through the engine facade
// as its arguments say and prints one line of figures.

namespace qx::bench {

// Runs "render <scene> [options]" with the arguments after "render"; returns the process's
// exit status: 0 when the scene rendered (and, with --check, gave a usable image), 1 when it
// did not, 2 for bad arguments.
int renderCommand(int argc, const char *const *argv);

} // namespace qx::bench

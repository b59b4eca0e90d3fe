#pragma once

// "vantu_bench agree": renders seeded small scenes (agreescenes.h) in every mode that is
// unbiased for them and holds each against the unidirectional path tracer with multiple
// importance sampling, region by region.

namespace qx::bench {

int agreeCommand(int argc, const char *const *argv);

} // namespace qx::bench

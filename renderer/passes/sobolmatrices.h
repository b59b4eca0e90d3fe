#pragma once

#include <cstdint>

namespace qx::vantu::sobol {

// The Sobol generator matrices of the auxiliary passes' sampler, built once from the embedded
// Joe-Kuo direction numbers: numDimensions dimensions of size columns, each column a 52-bit
// value (dimension d, column k at d * size + k; column k is applied for bit k of the point's
// index). Dimension 0 is the bit reversal.
struct Matrices {
    static constexpr uint32_t numDimensions = 1024;
    static constexpr uint32_t size = 52;

    // Null when the embedded numbers cannot be read (a damaged build); the passes then refuse
    // to render.
    static const uint64_t *matrices();
};

} // namespace qx::vantu::sobol

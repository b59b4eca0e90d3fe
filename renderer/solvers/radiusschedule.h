#pragma once

#include <cmath>
#include <cstdint>

namespace qx::vantu {

// The progressive photon-mapping radius reduction (alpha 0.9): the iteration that brings the
// count to n multiplies the gather radii by sqrt((n + 0.9) / (n + 1)), at every count, so that
// the photons' estimate converges however long a render runs. (The production solver's stopped
// after 47 iterations, and the bias of its photons stayed as it was then.) The product of the
// factors is kept in double precision and applied to the starting radii where they are read:
// multiplied into the float radii in place, with the factor in single precision, they stopped
// shrinking once the factor came within half a float step of 1, from about 1.7 million
// iterations on.
class RadiusSchedule {
public:
    // Back to the starting radii.
    void restart() { m_scale = 1.0; }
    // The reduction after the iteration that brought the count to n.
    void shrink(uint32_t n) { m_scale *= std::sqrt((double(n) + 0.9) / (double(n) + 1.0)); }
    // The product of the reductions so far: the radii are the starting ones times this.
    double scale() const { return m_scale; }

private:
    double m_scale = 1.0;
};

} // namespace qx::vantu

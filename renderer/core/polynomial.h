#pragma once

namespace qx::vantu {

// Real roots of polynomials given by their coefficients from the constant term up, after
// Schwarze, "Cubic and Quartic Roots", Graphics Gems I (1990). A quantity strictly between
// -1e-12 and 1e-12 counts as zero. Roots are written unsorted; the count is returned.

// c0 + c1 x + c2 x^2 (c2 not zero): 0 to 2 roots.
int SolveQuadric(double *roots, const double *coefficients);
// c0 + c1 x + c2 x^2 + c3 x^3 (c3 not zero): 1 to 3 roots.
int SolveCubic(double *roots, const double *coefficients);
// c0 + ... + c4 x^4 (c4 not zero): 0 to 4 roots, by Ferrari's method.
int SolveQuartic(double *roots, const double *coefficients);

} // namespace qx::vantu

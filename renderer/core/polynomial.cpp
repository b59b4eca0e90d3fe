#include "renderer/core/polynomial.h"

#include <cmath>
#include <numbers>

namespace qx::vantu {

namespace {

bool isZero(double x)
{
    return x > -1e-12 && x < 1e-12;
}

} // namespace

int SolveQuadric(double *roots, const double *c)
{
    // Normal form x^2 + 2 p x + q.
    const double p = c[1] / (2.0 * c[2]);
    const double q = c[0] / c[2];
    const double d = p * p - q;
    if (isZero(d)) {
        roots[0] = -p;
        return 1;
    }
    if (d < 0.0)
        return 0;
    const double s = std::sqrt(d);
    roots[0] = s - p;
    roots[1] = -s - p;
    return 2;
}

int SolveCubic(double *roots, const double *c)
{
    // Normal form x^3 + A x^2 + B x + C, then x = y - A/3: y^3 + 3 p y + 2 q.
    const double a = c[2] / c[3], b = c[1] / c[3], cc = c[0] / c[3];
    const double a2 = a * a;
    const double p = (b - a2 / 3.0) / 3.0;
    const double q = (2.0 / 27.0 * a * a2 - a * b / 3.0 + cc) / 2.0;
    const double p3 = p * p * p;
    const double d = q * q + p3;
    int count;
    if (isZero(d)) {
        if (isZero(q)) {
            roots[0] = 0.0;
            count = 1;
        } else {
            const double u = std::cbrt(-q);
            roots[0] = 2.0 * u;
            roots[1] = -u;
            count = 2;
        }
    } else if (d < 0.0) {
        const double phi = std::acos(-q / std::sqrt(-p3)) / 3.0;
        const double m = 2.0 * std::sqrt(-p);
        roots[0] = m * std::cos(phi);
        roots[1] = -m * std::cos(phi + std::numbers::pi / 3.0);
        roots[2] = -m * std::cos(phi - std::numbers::pi / 3.0);
        count = 3;
    } else {
        const double s = std::sqrt(d);
        roots[0] = std::cbrt(s - q) - std::cbrt(s + q);
        count = 1;
    }
    for (int i = 0; i < count; ++i)
        roots[i] -= a / 3.0;
    return count;
}

int SolveQuartic(double *roots, const double *c)
{
    // Normal form x^4 + A x^3 + B x^2 + C x + D, then x = y - A/4: y^4 + p y^2 + q y + r.
    const double a = c[3] / c[4], b = c[2] / c[4], cc = c[1] / c[4], d = c[0] / c[4];
    const double a2 = a * a;
    const double p = b - 3.0 * a2 / 8.0;
    const double q = a2 * a / 8.0 - a * b / 2.0 + cc;
    const double r = -3.0 * a2 * a2 / 256.0 + a2 * b / 16.0 - a * cc / 4.0 + d;
    int count;
    if (isZero(r)) {
        const double cubic[4] = {q, p, 0.0, 1.0};
        count = SolveCubic(roots, cubic);
        roots[count++] = 0.0;
    } else {
        // One root of the resolvent cubic splits the quartic into two quadratics.
        const double resolvent[4] = {r * p / 2.0 - q * q / 8.0, -r, -p / 2.0, 1.0};
        SolveCubic(roots, resolvent);
        const double z = roots[0];
        double u = z * z - r, v = 2.0 * z - p;
        if (isZero(u))
            u = 0.0;
        else if (u > 0.0)
            u = std::sqrt(u);
        else
            return 0;
        if (isZero(v))
            v = 0.0;
        else if (v > 0.0)
            v = std::sqrt(v);
        else
            return 0;
        const double s = q < 0.0 ? -1.0 : 1.0;
        const double first[3] = {z - u, s * v, 1.0};
        count = SolveQuadric(roots, first);
        const double second[3] = {z + u, -s * v, 1.0};
        count += SolveQuadric(roots + count, second);
    }
    for (int i = 0; i < count; ++i)
        roots[i] -= a / 4.0;
    return count;
}

} // namespace qx::vantu

#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/randommanager.h"
#include "renderer/core/spectrum.h"
#include "support/chisquare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <vector>

// Checks of scattering functions that hold for any BSDF: its samples follow its own density,
// and integrals of value x cosine over the sphere.
namespace qx::vantu::test {

// A spectrum of one value in every lane.
inline SpecF filledSpec(float value)
{
    SpecF out;
    for (float &lane : out.values)
        lane = value;
    return out;
}

// A sampled direction (local frame) with the density the sampler reported.
struct DrawnDirection {
    double3 direction;
    double pdf = 0.0;
};

// Draws count directions with a fixed-seed PCG32 stream and checks them against pdf (a
// solid-angle density over the whole sphere, local frame) with a chi-square test over
// zBins x phiBins cells of equal (z, phi) extent; cells expecting few samples are pooled.
// Failed draws (nullopt) must match the density's missing mass. Also checks that every
// sample reports the density pdf gives for its direction.
inline void expectSamplesFollowPdf(const std::function<std::optional<DrawnDirection>(double2)> &draw,
                                   const std::function<double(const double3 &)> &pdf,
                                   double significance, int count = 200000, int zBins = 16,
                                   int phiBins = 32)
{
    const double pi = std::numbers::pi;
    const int cells = zBins * phiBins;
    std::vector<double> observed(size_t(cells) + 1, 0.0), expected(size_t(cells) + 1, 0.0);
    // Expected mass of each cell: midpoint rule on a sub-grid; dw = dz dphi.
    const int sub = 6;
    const double dz = 2.0 / zBins, dphi = 2.0 * pi / phiBins;
    double total = 0.0;
    for (int i = 0; i < zBins; ++i)
        for (int j = 0; j < phiBins; ++j) {
            double mass = 0.0;
            for (int a = 0; a < sub; ++a)
                for (int b = 0; b < sub; ++b) {
                    const double z = -1.0 + (i + (a + 0.5) / sub) * dz;
                    const double phi = (j + (b + 0.5) / sub) * dphi;
                    const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
                    mass += pdf({r * std::cos(phi), r * std::sin(phi), z});
                }
            mass *= dz * dphi / (sub * sub);
            expected[size_t(i * phiBins + j)] = mass * count;
            total += mass;
        }
    expected[size_t(cells)] = std::max(0.0, 1.0 - total) * count;

    StandardRandomManager random;
    int pdfMismatches = 0;
    for (int n = 0; n < count; ++n) {
        const std::optional<DrawnDirection> drawn = draw(random.uniformDouble2());
        if (!drawn) {
            observed[size_t(cells)] += 1.0;
            continue;
        }
        const double3 &d = drawn->direction;
        const double expectedPdf = pdf(d);
        if (std::fabs(drawn->pdf - expectedPdf) > 1e-9 * std::max(1.0, expectedPdf))
            ++pdfMismatches;
        const double phi = std::atan2(d.y, d.x) + (d.y < 0.0 ? 2.0 * pi : 0.0);
        const int i = std::min(zBins - 1, std::max(0, int((d.z + 1.0) / dz)));
        const int j = std::min(phiBins - 1, std::max(0, int(phi / dphi)));
        observed[size_t(i * phiBins + j)] += 1.0;
    }
    EXPECT_EQ(pdfMismatches, 0);
    int dof = 0;
    const double statistic = chiSquare(observed, expected, dof);
    ASSERT_GT(dof, 0);
    EXPECT_LT(statistic, chiSquareThreshold(dof, significance)) << "dof " << dof;
}

// The mean and the standard error of the mean of count values of f at PCG32 pairs.
struct Estimate {
    double mean = 0.0;
    double error = 0.0;
};

inline Estimate estimate(int count, const std::function<double(double2)> &f)
{
    StandardRandomManager random;
    double sum = 0.0, sumSquares = 0.0;
    for (int n = 0; n < count; ++n) {
        const double value = f(random.uniformDouble2());
        sum += value;
        sumSquares += value * value;
    }
    const double mean = sum / count;
    const double variance = std::max(0.0, sumSquares / count - mean * mean);
    return {mean, std::sqrt(variance / count)};
}

// A direction uniform over the upper hemisphere (density 1 / 2pi).
inline double3 uniformHemisphere(double2 u)
{
    const double z = u.x;
    const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
    const double phi = 2.0 * std::numbers::pi * u.y;
    return {r * std::cos(phi), r * std::sin(phi), z};
}

} // namespace qx::vantu::test

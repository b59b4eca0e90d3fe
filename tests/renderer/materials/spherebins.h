#pragma once

// Shared by the material tests: a chi-square check of direction samplers against their
// densities over bins of the sphere, and quadrature of densities over the sphere.

#include "renderer/core/basictypes.h"
#include "renderer/core/randommanager.h"
#include "support/chisquare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace qx::vantu::test {

// Bins of equal solid angle: zBins bands of z over [zLow, 1], phiBins sectors of azimuth.
struct SphereBins {
    int zBins = 16;
    int phiBins = 32;
    double zLow = -1.0;

    int count() const { return zBins * phiBins; }

    // The bin of a unit direction; -1 when it is not unit or lies below zLow.
    int of(const double3 &v) const
    {
        const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        if (!(std::fabs(length - 1.0) < 1e-6) || v.z < zLow)
            return -1;
        const int zi = std::min(zBins - 1, int((v.z - zLow) / (1.0 - zLow) * zBins));
        double phi = std::atan2(v.y, v.x);
        if (phi < 0.0)
            phi += 2.0 * M_PI;
        const int pi = std::min(phiBins - 1, int(phi / (2.0 * M_PI) * phiBins));
        return zi * phiBins + pi;
    }

    // The integral of a density over each bin, by the midpoint rule on sub x sub cells.
    std::vector<double> integrate(const std::function<double(const double3 &)> &pdf,
                                  int sub = 24) const
    {
        std::vector<double> out(size_t(count()), 0.0);
        const double dz = (1.0 - zLow) / (zBins * sub);
        const double dphi = 2.0 * M_PI / (phiBins * sub);
        for (int zi = 0; zi < zBins * sub; ++zi) {
            const double z = zLow + (zi + 0.5) * dz;
            const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
            for (int pi = 0; pi < phiBins * sub; ++pi) {
                const double phi = (pi + 0.5) * dphi;
                const double3 v{r * std::cos(phi), r * std::sin(phi), z};
                out[size_t((zi / sub) * phiBins + pi / sub)] += pdf(v) * dz * dphi;
            }
        }
        return out;
    }
};

// Draws count directions with a fixed-seed PCG32 stream and checks the histogram against the
// density integrated over the bins (significance 0.01 spread over `cases` checks). A sample
// that fails or falls outside the bins counts against the fit.
inline void expectSamplesFit(const SphereBins &bins, int count, int cases,
                             const std::function<bool(double3 &, RandomManager &)> &sample,
                             const std::function<double(const double3 &)> &pdf)
{
    StandardRandomManager random;
    std::vector<double> observed(size_t(bins.count()), 0.0);
    int lost = 0;
    for (int i = 0; i < count; ++i) {
        double3 v;
        const int b = sample(v, random) ? bins.of(v) : -1;
        if (b < 0)
            ++lost;
        else
            observed[size_t(b)] += 1.0;
    }
    EXPECT_EQ(lost, 0);
    std::vector<double> expected = bins.integrate(pdf);
    double total = 0.0;
    for (double &e : expected) {
        total += e;
        e *= count;
    }
    EXPECT_NEAR(total, 1.0, 2e-3) << "the density does not integrate to 1 over the bins";
    // Bins expecting fewer than 5 events form one bin; when even that one expects fewer, it
    // joins the smallest of the others, so that a stray event or two there is judged fairly.
    std::vector<double> fitObserved, fitExpected;
    double pooledObserved = 0.0, pooledExpected = 0.0;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] < 5.0) {
            pooledObserved += observed[i];
            pooledExpected += expected[i];
        } else {
            fitObserved.push_back(observed[i]);
            fitExpected.push_back(expected[i]);
        }
    }
    if (pooledExpected >= 5.0 || fitExpected.empty()) {
        fitObserved.push_back(pooledObserved);
        fitExpected.push_back(pooledExpected);
    } else {
        const size_t smallest = size_t(
            std::min_element(fitExpected.begin(), fitExpected.end()) - fitExpected.begin());
        fitObserved[smallest] += pooledObserved;
        fitExpected[smallest] += pooledExpected;
    }
    int dof = 0;
    const double statistic = chiSquare(fitObserved, fitExpected, dof);
    EXPECT_LT(statistic, chiSquareThreshold(dof, 0.01 / cases)) << "dof " << dof;
}

} // namespace qx::vantu::test

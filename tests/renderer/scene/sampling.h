#pragma once

// Shared by the shape tests: placing a shape, and a chi-square goodness-of-fit check of area
// samples against bins of known probability.

#include "renderer/core/randommanager.h"
#include "renderer/materials/materiallambert.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/intersector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace qx::vantu::test {

// An instance of the shape at position 10 with its areas computed, as a render start leaves it.
inline std::unique_ptr<Instance> placed(Intersector &shape, const Matrix4d &transform)
{
    static const MaterialLambert material;
    auto instance = std::make_unique<Instance>(10, vantu_sdk::Node(), 1, shape, transform, material,
                                               FaceMaterials(), 256);
    shape.onPrecomputeAreas(*instance);
    return instance;
}

// Critical chi-square value for dof degrees of freedom at the one-sided normal quantile z
// (Wilson-Hilferty approximation).
inline double chiSquareCritical(double dof, double z)
{
    const double a = 2.0 / (9.0 * dof);
    const double b = 1.0 - a + z * std::sqrt(a);
    return dof * b * b * b;
}

// Draws count samples with a fixed-seed PCG32 stream; bin returns the bin of a sample pair
// (or -1 when the sample failed or fell outside every bin). Checks that no sample is lost and
// that the histogram fits the expected bin probabilities at significance 1e-3 (0.01 spread
// over the shape tests).
inline void expectFitsBins(int count, const std::vector<double> &probabilities,
                           const std::function<int(double2)> &bin)
{
    StandardRandomManager random;
    std::vector<double> observed(probabilities.size(), 0.0);
    int lost = 0;
    for (int i = 0; i < count; ++i) {
        const int b = bin(random.uniformDouble2());
        if (b < 0 || b >= int(observed.size()))
            ++lost;
        else
            observed[size_t(b)] += 1.0;
    }
    EXPECT_EQ(lost, 0);
    double chi2 = 0.0;
    for (size_t i = 0; i < observed.size(); ++i) {
        const double expected = probabilities[i] * count;
        ASSERT_GT(expected, 5.0) << "bin " << i;
        chi2 += (observed[i] - expected) * (observed[i] - expected) / expected;
    }
    EXPECT_LT(chi2, chiSquareCritical(double(observed.size() - 1), 3.09));
}

// n equal bins.
inline std::vector<double> uniformBins(int n)
{
    return std::vector<double>(size_t(n), 1.0 / n);
}

// The bin of a value in [0, 1) split into n equal parts, -1 outside.
inline int binOf(double value, int n)
{
    if (!(value >= 0.0 && value <= 1.0))
        return -1;
    return std::min(n - 1, int(value * n));
}

} // namespace qx::vantu::test

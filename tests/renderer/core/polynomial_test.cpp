#include "renderer/core/polynomial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace qx::vantu;

namespace {

std::vector<double> sorted(const double *roots, int count)
{
    std::vector<double> out(roots, roots + count);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(PolynomialTest, CubicAndQuarticRoots)
{
    struct Case {
        const char *name;
        int degree;
        std::vector<double> coefficients; // constant term first
        std::vector<double> roots;
    };
    const Case cases[] = {
        {"three roots", 3, {-6, 11, -6, 1}, {1, 2, 3}},
        {"double root", 3, {2, -3, 0, 1}, {-2, 1}},
        {"triple root at zero", 3, {0, 0, 0, 2}, {0}},
        {"one real root", 3, {-1, 0, 0, 1}, {1}},
        {"four roots", 4, {24, -50, 35, -10, 1}, {1, 2, 3, 4}},
        {"scaled four roots", 4, {48, -100, 70, -20, 2}, {1, 2, 3, 4}},
        {"no real root", 4, {1, 0, 0, 0, 1}, {}},
        {"two real roots", 4, {-1, 0, 0, 0, 1}, {-1, 1}},
        {"zero is a root", 4, {0, 6, -5, -2, 1}, {-2, 0, 1, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        double roots[4];
        const int n = c.degree == 3 ? SolveCubic(roots, c.coefficients.data())
                                    : SolveQuartic(roots, c.coefficients.data());
        std::vector<double> found = sorted(roots, n);
        found.erase(std::unique(found.begin(), found.end(),
                                [](double a, double b) { return std::abs(a - b) < 1e-6; }),
                    found.end());
        ASSERT_EQ(found.size(), c.roots.size());
        for (size_t i = 0; i < found.size(); ++i)
            EXPECT_NEAR(found[i], c.roots[i], 1e-6);
    }
}

} // namespace

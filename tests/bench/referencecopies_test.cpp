#include "referencecopies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace qx::bench {
namespace {

// Copies of a known image, each with its own Gaussian noise (as time-limited renders with
// different sample counts have): the estimated variance of their mean must match the variance
// the mean really has, both the one the noise model gives and the one measured against the
// known image.
TEST(ReferenceCopies, VarianceOfTheMeanMatchesTheCopiesNoise)
{
    struct Case {
        const char *name;
        std::vector<double> deviations;
        double level;
    };
    const Case cases[] = {
        {"two alike", {0.1, 0.1}, 0.5},
        {"two unlike", {0.2, 0.05}, 0.5},
        {"two short and four long", {0.08, 0.08, 0.05, 0.05, 0.05, 0.05}, 0.5},
        {"one far noisier", {0.3, 0.02, 0.02}, 0.5},
        // Bright values with little noise: the spread must not drown in the level.
        {"bright and close", {0.002, 0.001, 0.003, 0.002}, 60.0},
    };
    constexpr size_t Values = 200000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(17);
        std::normal_distribution<double> gauss(0.0, 1.0);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        std::vector<double> truth(Values);
        for (double &t : truth)
            t = c.level * (0.5 + uniform(rng));
        ReferenceCopies reference;
        for (double deviation : c.deviations) {
            std::vector<float> copy(Values);
            for (size_t i = 0; i < Values; ++i)
                copy[i] = float(truth[i] + deviation * gauss(rng));
            reference.copies.push_back(std::move(copy));
        }
        ASSERT_TRUE(combineCopies(reference));
        ASSERT_EQ(reference.mean.size(), Values);
        ASSERT_EQ(reference.variance.size(), Values);

        const double count = double(c.deviations.size());
        double expected = 0.0;
        for (double deviation : c.deviations)
            expected += deviation * deviation / (count * count);
        // The estimate's standard error from its own spread over the values, and that of the
        // mean's squared error against the known image.
        double sum = 0.0, squares = 0.0, error = 0.0, errorSquares = 0.0;
        for (size_t i = 0; i < Values; ++i) {
            const double v = reference.variance[i];
            sum += v;
            squares += v * v;
            const double e = (reference.mean[i] - truth[i]) * (reference.mean[i] - truth[i]);
            error += e;
            errorSquares += e * e;
        }
        const double mean = sum / Values, errorMean = error / Values;
        const double standardError = std::sqrt((squares / Values - mean * mean) / Values);
        const double errorStandardError =
            std::sqrt((errorSquares / Values - errorMean * errorMean) / Values);
        EXPECT_NEAR(reference.meanVariance, mean, 1e-9 * mean);
        EXPECT_NEAR(mean, expected, 4.0 * standardError);
        EXPECT_NEAR(errorMean, expected, 4.0 * errorStandardError);
    }
}

// Two copies: the variance of their mean is a quarter of their squared difference, value by
// value, and their mean is the plain mean.
TEST(ReferenceCopies, TwoCopiesGiveAQuarterOfTheirSquaredDifference)
{
    ReferenceCopies reference;
    reference.copies = {{0.25f, 1.0f, 3.0f}, {0.75f, 1.0f, 2.0f}};
    ASSERT_TRUE(combineCopies(reference));
    const float mean[] = {0.5f, 1.0f, 2.5f}, variance[] = {0.0625f, 0.0f, 0.25f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(reference.mean[i], mean[i]);
        EXPECT_FLOAT_EQ(reference.variance[i], variance[i]);
    }
    EXPECT_DOUBLE_EQ(reference.meanVariance, (0.0625 + 0.25) / 3.0);
}

TEST(ReferenceCopies, OneCopyIsItsOwnMeanWithNoNoiseToTell)
{
    ReferenceCopies reference;
    reference.copies = {{0.1f, 0.7f, 123.456f}};
    ASSERT_TRUE(combineCopies(reference));
    EXPECT_EQ(reference.mean, reference.copies.front());
    EXPECT_EQ(reference.variance, std::vector<float>(3, 0.0f));
    EXPECT_EQ(reference.meanVariance, 0.0);
}

TEST(ReferenceCopies, CopiesThatDoNotMatchAreRefused)
{
    struct Case {
        const char *name;
        std::vector<std::vector<float>> copies;
    };
    const Case cases[] = {
        {"none", {}},
        {"empty", {{}, {}}},
        {"sizes differ", {{1.0f, 2.0f, 3.0f}, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}}},
        {"a later copy empty", {{1.0f, 2.0f, 3.0f}, {1.0f, 2.0f, 3.0f}, {}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReferenceCopies reference;
        reference.copies = c.copies;
        EXPECT_FALSE(combineCopies(reference));
    }
}

} // namespace
} // namespace qx::bench

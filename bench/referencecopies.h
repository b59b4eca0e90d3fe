#pragma once

// Several independent long renders of one scene ("copies") made into one reference: their mean,
// and the noise that mean still holds, estimated from how far the copies lie apart.

#include <cstddef>
#include <vector>

namespace qx::bench {

// A reference made of independent renders of the same size.
struct ReferenceCopies {
    // Each copy's values as read (three floats per pixel, row after row).
    std::vector<std::vector<float>> copies;
    // The plain mean of the copies, value by value.
    std::vector<float> mean;
    // Value by value, the variance of that mean: the sample variance across the copies divided
    // by their count. Unbiased from two copies on, also when the copies had different sample
    // counts (each copy's own variance enters the plain mean with the same weight); all 0 with
    // one copy, whose noise cannot be told.
    std::vector<float> variance;
    // The mean of `variance` over every value: the mean's noise as a mean squared error.
    double meanVariance = 0.0;
};

// Fills `mean`, `variance` and `meanVariance` from `copies`; false when there is no copy, a copy
// is empty or the copies' sizes differ.
bool combineCopies(ReferenceCopies &reference);

// The variance of the mean of `count` independent estimates of one quantity: their sample
// variance divided by `count`; 0 for fewer than two.
double varianceOfMean(const double *values, size_t count);

} // namespace qx::bench

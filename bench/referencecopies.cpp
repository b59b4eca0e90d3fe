#include "referencecopies.h"

namespace qx::bench {

double varianceOfMean(const double *values, size_t count)
{
    if (count < 2)
        return 0.0;
    double mean = 0.0;
    for (size_t k = 0; k < count; ++k)
        mean += values[k];
    mean /= double(count);
    // Deviations from the mean, not a difference of sums of squares: the copies agree to
    // several digits, which that difference would lose.
    double squares = 0.0;
    for (size_t k = 0; k < count; ++k)
        squares += (values[k] - mean) * (values[k] - mean);
    return squares / (double(count - 1) * double(count));
}

bool combineCopies(ReferenceCopies &reference)
{
    const auto &copies = reference.copies;
    if (copies.empty() || copies.front().empty())
        return false;
    const size_t values = copies.front().size();
    for (const std::vector<float> &copy : copies)
        if (copy.size() != values)
            return false;
    reference.mean.assign(values, 0.0f);
    reference.variance.assign(values, 0.0f);
    std::vector<double> samples(copies.size());
    double total = 0.0;
    for (size_t i = 0; i < values; ++i) {
        double sum = 0.0;
        for (size_t k = 0; k < copies.size(); ++k) {
            samples[k] = copies[k][i];
            sum += samples[k];
        }
        const double variance = varianceOfMean(samples.data(), samples.size());
        reference.mean[i] = float(sum / double(copies.size()));
        reference.variance[i] = float(variance);
        total += variance;
    }
    reference.meanVariance = total / double(values);
    return true;
}

} // namespace qx::bench

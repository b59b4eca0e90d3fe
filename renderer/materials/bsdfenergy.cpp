/*
 * Measures how much energy one scattering event of the interface BSDF loses, and how large a
 * correction gives it back. Both integrators walk a Fibonacci lattice, turn each point into a
 * visible normal, skip rejected normals, and pass accepted ones to the BSDF's own sampler. The
 * summed sample weights are compared with the number of accepted normals, and the shortfall is
 * spread over the samples that succeeded. The bin helpers give the roughness, cosine and index
 * ratio at which a table entry is evaluated.
 */
#include "renderer/materials/bsdfenergy.h"

#include "renderer/materials/bsdfmsa.h"

#include <algorithm>
#include <cmath>

namespace qx::vantu {

namespace {

// A Fibonacci lattice of size F(k) with generator F(k - 1), centred in its cells.
struct Lattice {
    uint32_t size = 1;
    uint32_t generator = 1;

    // Steps through the Fibonacci numbers until one reaches n: for n = 100 the pair ends at 89 and
    // 144, so size is 144 and generator 89. An n of 0 or 1 keeps the single point.
    explicit Lattice(uint32_t n)
    {
        uint32_t previous = 1;
        uint32_t current = 1;
        while (current < n) {
            const uint32_t next = previous + current;
            previous = current;
            current = next;
        }
        size = current;
        generator = previous;
    }
    double2 point(uint32_t i) const
    {
        // The product is widened to 64 bits because it can exceed 32 bits before the modulo. With
        // size 5 and generator 3, point 2 gives row 6 % 5 = 1 and the position (0.5, 0.3).
        const uint64_t row = uint64_t(i) * generator % size;
        return {(double(i) + 0.5) / double(size), (double(row) + 0.5) / double(size)};
    }
};

double3 direction(double cosine)
{
    // The clamp keeps the root real if rounding pushes the cosine just past 1. A fixed azimuth is
    // enough because both callers use equal roughness on the two axes.
    return {std::sqrt(std::max(0.0, 1.0 - cosine * cosine)), 0.0, cosine};
}

SpecF uniform(float value)
{
    SpecF out;
    for (float &lane : out.values)
        lane = value;
    return out;
}

// One visible normal from the pair u, accepted or not as the BSDF's sampler accepts it: b.m,
// or 0.
double drawNormal(double3 &m, const BsdfMSA &bsdf, const BsdfMSA::Context &context,
                  const double3 &b, const double2 &u)
{
    // Eight equal pairs give the same normal eight times: this is one draw's acceptance.
    double2 pairs[8];
    std::fill(pairs, pairs + 8, u);
    unsigned tries = 0;
    return bsdf.generateM(m, tries, b, context, pairs);
}

} // namespace

float BsdfEnergy::binRoughness(uint32_t bin)
{
    return (float(bin) + 0.5f) / 256.0f;
}

double BsdfEnergy::binCosine(uint32_t bin)
{
    return (double(bin) + 0.5) / 256.0;
}

float BsdfEnergy::sliceRatio(uint32_t slice)
{
    static constexpr float bounds[17] = {1.0f,       1.0905237f, 1.189242f,  1.2968966f, 1.4142964f,
                                         1.5423237f, 1.6819407f, 1.8341961f, 2.0002344f, 2.181303f,
                                         2.3787625f, 2.594097f,  2.8289242f, 3.085009f,  3.3642755f,
                                         3.6688218f, 4.0009375f};
    // Sixteen slices need seventeen bounds, so the clamp to 15 keeps s + 1 inside the array. Slice
    // 0 gives sqrt(1 * 1.0905237), about 1.044.
    const uint32_t s = std::min(slice, 15u);
    return float(std::sqrt(double(bounds[s]) * double(bounds[s + 1])));
}

uint32_t BsdfEnergy::latticeSize(uint32_t n)
{
    return Lattice(n).size;
}

BsdfEnergy::ConductorCell BsdfEnergy::conductorCell(float roughness, double cosine, uint32_t points)
{
    BsdfMSA bsdf;
    bsdf.microfacet.dielectric = false;
    BsdfMSA::Context context;
    context.roughness = {roughness, roughness};
    const SpecF one = uniform(1.0f);
    context.ior = one;
    // Both sides point at the context's own index of 1, so the context must stay in place while
    // the loop runs.
    context.iorIncident = &context.ior;
    context.iorOther = &context.ior;

    const double3 b = direction(cosine);
    const Lattice lattice(points);
    uint64_t accepted = 0;
    uint64_t succeeded = 0;
    double weights = 0.0;
    double cosines = 0.0;
    for (uint32_t i = 0; i < lattice.size; ++i) {
        double3 m;
        if (drawNormal(m, bsdf, context, b, lattice.point(i)) == 0.0)
            continue;
        ++accepted;
        BsdfSample sample;
        if (!bsdf.sampleMicrofacetWithFM(sample, one, b, m, context, 0.5, false, false))
            continue;
        ++succeeded;
        weights += double(sample.weight[0]);
        cosines += sample.direction.z;
    }
    ConductorCell cell;
    if (accepted == 0) {
        // Half-open evidence is avoided: with no accepted normal, single becomes one lattice
        // point's share instead of 0, and both multiples stay 0.
        cell.single = 1.0f / float(lattice.size);
        return cell;
    }
    const double albedo = weights / double(accepted);
    const double lost = std::max(0.0, 1.0 - albedo);
    cell.single = float(double(accepted) / double(lattice.size));
    if (succeeded != 0) {
        // With 100 accepted, weights of 90 and 80 successes, lost is 0.1 and the uniform value
        // 0.125, which over 80 samples returns the missing 10. If the cosines sum to 50, the
        // cosine value is 0.2, and 0.2 * 50 is again 10.
        cell.multipleUniform = float(lost * double(accepted) / double(succeeded));
        cell.multipleCosine = float(lost * double(accepted) / cosines);
    }
    return cell;
}

float BsdfEnergy::dielectricMultiple(float roughness, double cosine, float etaIncident,
                                     float etaOther, uint32_t points)
{
    BsdfMSA bsdf;
    bsdf.microfacet.dielectric = true;
    BsdfMSA::Context context;
    context.roughness = {roughness, roughness};
    // The context keeps the addresses of these two locals, so they must outlive the loop.
    const SpecF incident = uniform(etaIncident);
    const SpecF other = uniform(etaOther);
    context.ior = other;
    context.iorIncident = &incident;
    context.iorOther = &other;

    const double3 b = direction(cosine);
    const Lattice lattice(points);
    uint64_t accepted = 0;
    double weights = 0.0;
    // A sum of lobe probabilities, not a count, since both lobes are tried for one normal. With
    // 100 accepted, weights of 97 and successes of 60, the result is 3 / 60 = 0.05.
    double successes = 0.0;
    for (uint32_t i = 0; i < lattice.size; ++i) {
        double3 m;
        const double c = drawNormal(m, bsdf, context, b, lattice.point(i));
        if (c == 0.0)
            continue;
        ++accepted;
        SpecF F;
        bsdf.computeFresnel(F, std::min(c, 1.0), context, true);
        const double P = double(Reflectance::reflectionProbability(F));
        // Both lobe choices, weighted by their probabilities: u = 0 always reflects (when
        // reflection is possible), u just below 1 always transmits.
        BsdfSample sample;
        if (P > 0.0 && bsdf.sampleMicrofacetWithFM(sample, F, b, m, context, 0.0, false, false)) {
            weights += P * double(sample.weight[0]);
            successes += P;
        }
        if (P < 1.0 &&
            bsdf.sampleMicrofacetWithFM(sample, F, b, m, context, 1.0 - 1e-12, false, false)) {
            weights += (1.0 - P) * double(sample.weight[0]);
            successes += 1.0 - P;
        }
    }
    if (accepted == 0 || successes == 0.0)
        return 0.0f;
    // Only successful samples receive the energy.
    return float(std::max(0.0, double(accepted) - weights) / successes);
}

} // namespace qx::vantu

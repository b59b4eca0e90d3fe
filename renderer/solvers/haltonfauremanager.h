#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/randommanager.h"
#include "renderer/solvers/haltonsampler.h"

#include <cstdint>
#include <vector>

namespace qx::vantu {

// The photon-mapping solver's quasi-random draws: the coordinates of one point of a scrambled
// Halton sequence, dimension after dimension through a map from draw order to Halton
// dimension, then a PCG32 stream once the 256 draws of the map are used up. The owner sets
// sampleIndex and resets dimension to 0 for every sample.
class HaltonFaureManager : public RandomManager {
public:
    // Point 0, the map [2, 3, ..., 257], the sampler's permutations from a fixed seed and a
    // fixed PCG32 stream.
    void initialize();
    // Point 0, the map `first` followed by the numbers above its largest value (at least 2),
    // the permutations from permutationSeed and PCG32 with initial state seed on stream.
    void initializeLong(uint64_t seed, uint64_t stream, uint64_t permutationSeed,
                        const std::vector<uint32_t> &first);
    // Restarts the PCG32 stream behind the sequence at the generator's state.
    void restartGenerator(const Rng &generator)
    {
        m_state = generator.state;
        m_inc = generator.inc;
    }

    uint32_t uniformUint() override { return pcg32Step(m_state, m_inc); }
    uint32_t uniformUint(uint32_t bound) override;
    double uniformDouble() override;
    double2 uniformDouble2() override;
    double uniformRandomDouble() override { return unitDoubleFromUint(uniformUint()); }
    double2 uniformRandomDouble2() override;
    float uniformFloat() override;
    float2 uniformFloat2() override;

    std::vector<uint32_t> dimensionMap;
    HaltonSampler sampler;
    uint32_t sampleIndex = 0;
    uint32_t dimensionCount = 256;
    uint32_t dimension = 0;

private:
    // The next coordinate of the point, through the map, then the sampler's own dimensions;
    // false once the 256 draws are used up.
    bool nextCoordinate(float &value);

    uint64_t m_state = 0x94a4fa4e892363ull;
    uint64_t m_inc = 0xe40738bbull;
};

// The photon-mapping solver's random manager: an embedded Halton manager for mode 1, a PCG32
// stream of its own for mode 0; other modes give 0 from the coordinate draws.
class RudevovaRandomManager : public RandomManager {
public:
    // Seeds the own PCG32 as published (pcg32_srandom_r): the stream's increment from the
    // sequence's low 32 bits, then one step from initState.
    void seed(uint64_t initState, uint64_t sequence)
    {
        m_inc = 2 * uint64_t(uint32_t(sequence)) + 1;
        m_state = (m_inc + initState) * 0x5851F42D4C957F2Dull + m_inc;
    }
    uint32_t uniformUint() override { return pcg32Step(m_state, m_inc); }
    uint32_t uniformUint(uint32_t bound) override;
    double uniformDouble() override;
    double2 uniformDouble2() override;
    double uniformRandomDouble() override { return unitDoubleFromUint(uniformUint()); }
    double2 uniformRandomDouble2() override;
    float uniformFloat() override;
    float2 uniformFloat2() override;

    HaltonFaureManager haltonFaure;
    uint32_t mode = 1;

private:
    uint64_t m_state = 0xea1b84321029ee21ull;
    uint64_t m_inc = 0xb47c73972972b7b7ull;
};

} // namespace qx::vantu

/*
 * Hands out sample coordinates from two sources: a scrambled Halton point while it has dimensions
 * left, and a PCG32 stream after that. In HaltonFaureManager the coordinate draws meet in
 * nextCoordinate, which advances dimension, while integer and uniformRandom draws go straight to
 * the generator and use up no dimension. RudevovaRandomManager sits in front and picks the source
 * by mode for its coordinate draws.
 */
#include "renderer/solvers/haltonfauremanager.h"

#include <algorithm>
#include <bit>

namespace qx::vantu {

namespace {

constexpr uint32_t s_mapSize = 256;

uint32_t boundedDraw(uint64_t &state, uint64_t inc, uint32_t bound)
{
    // An empty range has no value to give: 0 without drawing rather than divide by zero.
    if (bound == 0)
        return 0;
    // This is 2^32 mod bound. Rejecting values below it leaves a multiple of bound, so the
    // remainder is unbiased: for bound 3 the threshold is 1 and just the value 0 is drawn again.
    const uint32_t threshold = (0u - bound) % bound;
    for (;;) {
        const uint32_t value = pcg32Step(state, inc);
        if (value >= threshold)
            return value % bound;
    }
}

// A coordinate narrowed to float stays below 1: a double just under 1 rounds up to 1.0f.
float narrowed(double value)
{
    const float result = float(value);
    return result < 1.0f ? result : std::bit_cast<float>(0x3F7FFFFFu);
}

} // namespace

void HaltonFaureManager::initialize()
{
    sampleIndex = 0;
    dimensionCount = 256;
    dimension = 0;
    sampler.initPermutations(7369937085ull);
    m_state = 0x94a4fa4e892363ull;
    m_inc = 0xe40738bbull;
    dimensionMap.resize(s_mapSize);
    for (uint32_t j = 0; j < s_mapSize; ++j)
        dimensionMap[j] = j + 2;
}

void HaltonFaureManager::initializeLong(uint64_t seed, uint64_t stream, uint64_t permutationSeed,
                                        const std::vector<uint32_t> &first)
{
    sampleIndex = 0;
    dimensionCount = 256;
    dimension = 0;
    sampler.initPermutations(permutationSeed);
    // PCG32 needs an odd increment, which 2 * stream + 1 guarantees.
    m_inc = 2 * stream + 1;
    m_state = (seed + m_inc) * 0x5851F42D4C957F2Dull + m_inc;
    // The map always holds 256 entries, whatever came before.
    dimensionMap.resize(s_mapSize);
    const uint32_t given = uint32_t(std::min<size_t>(first.size(), s_mapSize));
    // Starting at 2 makes an empty list continue with 3, 4, 5 and so on. With first = {5, 3} the
    // map goes on with 6, 7, 8, so the filled entries never repeat a given one.
    uint32_t largest = 2;
    for (uint32_t j = 0; j < given; ++j) {
        dimensionMap[j] = first[j];
        largest = std::max(largest, first[j]);
    }
    for (uint32_t j = given; j < s_mapSize; ++j)
        dimensionMap[j] = largest + 1 + (j - given);
}

uint32_t HaltonFaureManager::uniformUint(uint32_t bound)
{
    return boundedDraw(m_state, m_inc, bound);
}

// dimension moves on success alone, so an exhausted point keeps returning false until the owner
// resets it. The middle branch is reached when dimensionCount exceeds the map's size.
bool HaltonFaureManager::nextCoordinate(float &value)
{
    const uint32_t d = dimension;
    if (d < dimensionMap.size())
        value = sampler.sample(dimensionMap[d], sampleIndex);
    else if (d < dimensionCount)
        value = sampler.sample(d, sampleIndex);
    else
        return false;
    ++dimension;
    return true;
}

double HaltonFaureManager::uniformDouble()
{
    float value = 0.0f;
    return nextCoordinate(value) ? double(value) : uniformRandomDouble();
}

double2 HaltonFaureManager::uniformDouble2()
{
    const double first = uniformDouble();
    return {first, uniformDouble()};
}

double2 HaltonFaureManager::uniformRandomDouble2()
{
    const double first = uniformRandomDouble();
    return {first, uniformRandomDouble()};
}

float HaltonFaureManager::uniformFloat()
{
    float value = 0.0f;
    return nextCoordinate(value) ? value : unitFloatFromUint(uniformUint());
}

float2 HaltonFaureManager::uniformFloat2()
{
    const float first = uniformFloat();
    return {first, uniformFloat()};
}

// Uses this manager's own stream in every mode, so integer draws leave the embedded Halton point
// where it was.
uint32_t RudevovaRandomManager::uniformUint(uint32_t bound)
{
    return boundedDraw(m_state, m_inc, bound);
}

double RudevovaRandomManager::uniformDouble()
{
    if (mode == 1)
        return haltonFaure.uniformDouble();
    if (mode == 0)
        return uniformRandomDouble();
    return 0.0;
}

double2 RudevovaRandomManager::uniformDouble2()
{
    const double first = uniformDouble();
    return {first, uniformDouble()};
}

double2 RudevovaRandomManager::uniformRandomDouble2()
{
    const double first = uniformRandomDouble();
    return {first, uniformRandomDouble()};
}

float RudevovaRandomManager::uniformFloat()
{
    if (mode == 1)
        return haltonFaure.uniformFloat();
    if (mode == 0)
        return unitFloatFromUint(uniformUint());
    return 0.0f;
}

// Goes through the double draws, so each component must be narrowed: in mode 0 a double just below
// 1 could otherwise become 1.0f.
float2 RudevovaRandomManager::uniformFloat2()
{
    const float first = narrowed(uniformDouble());
    return {first, narrowed(uniformDouble())};
}

} // namespace qx::vantu

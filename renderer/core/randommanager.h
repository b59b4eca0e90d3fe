#pragma once

#include "renderer/core/basictypes.h"

#include <bit>
#include <cstdint>

namespace qx::vantu {

// One step of the PCG32 generator with the XSH-RR output (O'Neill 2014, pcg32_random_r).
inline uint32_t pcg32Step(uint64_t &state, uint64_t inc)
{
    const uint64_t old = state;
    state = old * 0x5851F42D4C957F2Dull + inc;
    const uint32_t xorShifted = uint32_t(((old >> 18) ^ old) >> 27);
    const int rotation = int(old >> 59);
    return std::rotr(xorShifted, rotation);
}

// A 32-bit draw as a double in [0, 1): the factor is one unit in the last place below
// 1 / 4294967295, so 4294967295 gives 0.9999999999999998.
inline double unitDoubleFromUint(uint32_t value)
{
    return double(value) * std::bit_cast<double>(uint64_t(0x3DF00000000FFFFF));
}

// A 32-bit draw as a float in [0, 1): the factor is one unit in the last place below 2^-32,
// so 4294967295 (which rounds to 2^32) gives 0.99999994.
inline float unitFloatFromUint(uint32_t value)
{
    return float(value) * std::bit_cast<float>(uint32_t(0x2F7FFFFF));
}

// The source of every random decision of the sampling code: a plain pseudo-random generator
// or a per-pixel quasi-random sampler. The "double" draws are the next sample dimensions, the
// "random double" draws stay pseudo-random in quasi-random samplers.
class RandomManager {
public:
    virtual uint32_t uniformUint() = 0;
    // A value in [0, n).
    virtual uint32_t uniformUint(uint32_t n) = 0;
    virtual double uniformDouble() = 0;
    virtual double2 uniformDouble2() = 0;
    virtual double uniformRandomDouble() = 0;
    virtual double2 uniformRandomDouble2() = 0;
    virtual float uniformFloat() = 0;
    virtual float2 uniformFloat2() = 0;

protected:
    // Generators are owned by their concrete type, never deleted through this interface.
    ~RandomManager() = default;
};

// The PCG32 generator behind the random-manager interface. Not thread-safe: every worker owns
// one. Generators constructed alike produce the same sequence.
class StandardRandomManager : public RandomManager {
public:
    uint64_t state = 0x0094A4FA4E892363ull;
    uint64_t inc = 0xE40738BBull;

    uint32_t uniformUint() override { return pcg32Step(state, inc); }

    // The unbiased bounded draw of PCG32 (pcg32_boundedrand_r). The empty range n = 0 has no
    // value to give; it returns 0 without drawing rather than divide by zero.
    uint32_t uniformUint(uint32_t n) override
    {
        if (n == 0)
            return 0;
        const uint32_t threshold = (0u - n) % n;
        for (;;) {
            const uint32_t value = pcg32Step(state, inc);
            if (value >= threshold)
                return value % n;
        }
    }

    double uniformDouble() override { return unitDoubleFromUint(pcg32Step(state, inc)); }
    double2 uniformDouble2() override
    {
        const double first = uniformDouble();
        return {first, uniformDouble()};
    }
    double uniformRandomDouble() override { return uniformDouble(); }
    double2 uniformRandomDouble2() override { return uniformDouble2(); }
    float uniformFloat() override { return unitFloatFromUint(pcg32Step(state, inc)); }
    float2 uniformFloat2() override
    {
        const float first = uniformFloat();
        return {first, uniformFloat()};
    }
};

// A bare PCG32 generator value, for code that hands a generator around by value.
struct Rng {
    uint64_t state = 0x0094A4FA4E892363ull;
    uint64_t inc = 0xE40738BBull;

    uint32_t uniformUint() { return pcg32Step(state, inc); }
};

// The SplitMix64 finaliser (Steele, Lea and Flood 2014): a bijection of 64-bit words under
// which neighbouring inputs give unrelated outputs.
inline uint64_t mixBits64(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The generator of one key (a, b, c): a starting point on one PCG32 stream scattered by the
// key. Draws that are keyed by what they sample (the seed, a pixel, a sample index) rather than
// taken from a worker's running stream are the same whichever worker makes them, so a seeded
// render gives the same image on any number of threads.
inline Rng keyedRng(uint64_t a, uint64_t b, uint64_t c)
{
    uint64_t h = mixBits64(a + 0x9E3779B97F4A7C15ull);
    h = mixBits64(h + b);
    h = mixBits64(h + c);
    return {h, 0xDA3E39CB94B95BDBull};
}

} // namespace qx::vantu

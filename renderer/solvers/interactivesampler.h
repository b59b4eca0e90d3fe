#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/randommanager.h"
#include "renderer/core/vector.h"

#include <cstdint>
#include <memory>

namespace qx::vantu {

// The interactive solver's sample system: per-pixel 16-bit scramble words and eight one- and
// eight two-dimensional shuffled index sequences over 65536 samples, from which each pixel
// sample draws its first eight dimensions of each kind (bit-reversed, and the second Sobol'
// dimension for pairs); later dimensions and later samples draw from PCG32.
class LdsSystem {
public:
    // The word that scrambles one dimension of a pixel's samples, from the pixel's word. Every
    // dimension has its own: with one word for all, two dimensions of the same sample differ
    // by the same exclusive-or pattern in every pixel, so the image only ever sees a few of
    // their joint values and estimates that depend on two draws at once (a path surviving
    // Russian roulette twice) stay off by a fixed amount however long it renders.
    static uint16_t dimensionWord(uint16_t pixelWord, uint32_t dimension, bool pair);

    static constexpr uint32_t SequenceLength = 65536;
    static constexpr uint32_t SequenceCount = 8;
    // A sample index from which every draw is pseudo-random.
    static constexpr uint32_t PseudoRandomIndex = 65536;

    // A permutation of 0 to 65535.
    using SequenceSamples = Vector<uint16_t, true>;

    // The shuffled sequences and the per-pixel scramble words of one resolution.
    struct Tables {
        // Fills the tables for a width x height image from a generator of fixed seed: the same
        // tables for the same resolution at every call. False, with no tables, when memory
        // runs out or the image has 2^32 pixels or more.
        bool build(uint32_t width, uint32_t height);
        bool built() const { return !sequences2d[SequenceCount - 1].empty(); }
        void free();

        SequenceSamples sequences1d[SequenceCount];
        SequenceSamples sequences2d[SequenceCount];
        // Row order, width x height.
        Vector<uint16_t, true> pixelScrambles;
        uint32_t width = 0;
        uint32_t height = 0;
    };

    // The tables of a width x height image, shared: built once and kept while that is the
    // last resolution asked for, so that a start at the same size builds nothing. Null, with
    // the error logged by build, when they cannot be built.
    static std::shared_ptr<const Tables> sharedTables(uint32_t width, uint32_t height);

    class Sampler;
};

// One worker's draws over the solver's tables. The worker sets scramble, the sample index and
// both dimensions per pixel sample.
class LdsSystem::Sampler : public StandardRandomManager {
public:
    // 1 / (2^32 - 1): the largest PCG32 output gives (about) 1.
    static constexpr double OutputScale = 2.328306437080797e-10;

    // Seeds the generator by the published PCG32 seeding with initial state and sequence
    // both `index`.
    void seed(uint32_t index);
    // Restarts the generator at the key of one pixel sample (a kind of sample, the pixel's
    // row-major index, the sample): the draws past the tables are then the same whichever
    // worker takes the sample and whatever it sampled before.
    void restart(uint64_t kind, uint64_t pixel, uint64_t sample)
    {
        const Rng key = keyedRng(kind, pixel, sample);
        state = key.state;
        inc = key.inc;
    }

    // The next one-dimensional sample, in [0, 1).
    double nextImportance1d();
    // The next two-dimensional sample for a 16-bit scramble word; either coordinate may be 1.
    double2 nextImportanceSample2d(uint16_t word);
    double pseudoRandom() { return double(uniformUint()) * OutputScale; }

    const Tables *sequences = nullptr;
    uint16_t scramble = 0;
    uint32_t sampleIndex = PseudoRandomIndex;
    uint32_t dimension1d = 0;
    uint32_t dimension2d = 0;
};

// The fixed-point radical inverse of n in base b over 32 bits, as a float in [0, 1].
float fixedRadicalInverse(uint32_t base, uint32_t n);
// The 16 bits of v in reverse order.
uint16_t reverseBits16(uint16_t v);
// The second dimension of the 16-bit Sobol' sequence at index v.
uint16_t sobolSecond16(uint16_t v);

} // namespace qx::vantu

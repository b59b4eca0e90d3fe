#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/randommanager.h"

#include <cstdint>
#include <memory>

namespace qx::vantu {

// The random source of the auxiliary passes: a word per pixel, shuffled once per render, from
// which each camera sample of the pixel derives the digital shifts that randomise its point of
// a Sobol sequence. Filled by create before the workers start, then only read.
class PassRandomManager {
public:
    class Sampler;

    // (Re)builds the pixel words for a size.x x size.y image from a PCG32 stream with initial
    // state 0 and the seed as its stream. False (and the table empty) when the image holds
    // 2^32 pixels or more or the words cannot be allocated.
    bool create(uint2 size, unsigned seed);

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    uint32_t count() const { return m_count; }
    uint32_t word(uint32_t x, uint32_t y) const { return m_words[uint64_t(y) * m_width + x]; }

private:
    std::unique_ptr<uint32_t[]> m_words;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_count = 0;
};

// One worker's draws. The first 512 Sobol dimensions serve uniformDouble and uniformDouble2
// (dimensions 0 to 7 are left to the pixel's own position); beyond them, and for every other
// draw, the worker's private PCG32 stream.
class PassRandomManager::Sampler : public RandomManager {
public:
    // Bound to the table, with a PCG32 stream of initial state 0 and the worker's index as
    // stream.
    Sampler(const PassRandomManager *table, uint32_t workerIndex);

    // Starts the draws of camera sample `sample` of a pixel.
    void initializePixel(uint2 pixel, unsigned sample);

    uint32_t uniformUint() override { return pcg32Step(m_state, m_inc); }
    // The draws below read PCG32 too: every draw of this source is random, never a constant.
    uint32_t uniformUint(uint32_t bound) override;
    double uniformDouble() override;
    double2 uniformDouble2() override;
    double uniformRandomDouble() override { return unitDoubleFromUint(uniformUint()); }
    double2 uniformRandomDouble2() override;
    float uniformFloat() override { return unitFloatFromUint(uniformUint()); }
    float2 uniformFloat2() override;

    uint32_t dimension() const { return m_dimension; }

    // The last Sobol dimension that serves draws.
    static constexpr uint32_t s_lastSobolDimension = 511;

private:
    const PassRandomManager *m_table = nullptr;
    const uint64_t *m_matrices = nullptr;
    uint32_t m_sampleIndex = 0;
    uint32_t m_dimension = 0;
    uint32_t m_shiftWord = 0;
    uint64_t m_state = 0;
    uint64_t m_inc = 1;
};

} // namespace qx::vantu

/*
 * Stands in for a real solver and supplies accumulation data, so that tests can check buffers
 * without rendering. The fake solver carries a chosen run key and elapsed time and ignores thread
 * and parameter events. The fill writes a pattern that depends on a seed into buffers that already
 * exist, and the comparison tells whether two Vsi objects hold identical accumulation bytes.
 */
#pragma once

#include "renderer/image/vsi.h"
#include "renderer/solvers/solver.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace qx::vantu::test {

// A solver whose run key and render time the test sets.
class FakeSolver : public Solver {
public:
    explicit FakeSolver(uint64_t key, double seconds = 0.0) : Solver(vantu_sdk::Node())
    {
        iHost = key;
        setSeconds(seconds);
    }
    bool onSupportsResume() const override { return true; }
    bool onParameter(const SolverParameter &) override { return false; }
    void onCreateThreads(unsigned) override {}
    void onStart() override {}
    void onStartThread(Thread &) override {}

    // A render timer that ran for that long (or never ran, for 0).
    void setSeconds(double seconds)
    {
        // Starting from a fresh timer drops an earlier time, so a later call with 0 really gives a
        // timer that never ran.
        renderTimer = Timer();
        if (seconds > 0.0) {
            // Seconds become ticks by dividing by the tick length: with a tick of 0.001 s, 2 s
            // would give end = 2001.
            renderTimer.begin = 1;
            renderTimer.end = 1 + uint64_t(std::llround(seconds / Timer::s_InvClockFrequency));
        }
    }
};

// Distinct values in every accumulation buffer, derived from seed.
inline void fillAccumulation(Vsi &vsi, uint32_t seed)
{
    VsiBuffers::NewProduction &sums = vsi.buffers.newProduction;
    VsiBuffers::Production &production = vsi.buffers.production;
    for (uint64_t i = 0; i < sums.xyzSums.count; ++i)
        sums.xyzSums[i] = {float(i + seed), float(i) * 0.5f, -float(seed) * 0.25f};
    for (uint64_t i = 0; i < sums.subpixelSums.count; ++i)
        sums.subpixelSums[i] = float(i) * 1.25f + float(seed);
    // Small values and halves survive the conversion to half precision exactly.
    for (uint64_t i = 0; i < production.albedoSums.count; ++i)
        production.albedoSums[i] = half3::fromFloat({float(i % 7), 0.5f, float(seed % 5)});
    for (uint64_t i = 0; i < production.normalSums.count; ++i)
        production.normalSums[i] = half4::fromFloat({-1.0f, float(i % 3), float(seed), 0.125f});
}

// Sizes are compared first, so memcmp never reads past the smaller image, and empty images skip
// it. Being bitwise, it tells -0 from 0 and accepts equal NaN patterns.
template <class T> bool sameBytes(const Vector2d<T> &a, const Vector2d<T> &b)
{
    return a.width == b.width && a.height == b.height &&
           (a.empty() || std::memcmp(a.data, b.data, a.count * sizeof(T)) == 0);
}

// The accumulation of a and b holds the same bytes.
inline bool sameAccumulation(const Vsi &a, const Vsi &b)
{
    const VsiBuffers &x = a.buffers;
    const VsiBuffers &y = b.buffers;
    return sameBytes(x.newProduction.xyzSums, y.newProduction.xyzSums) &&
           sameBytes(x.newProduction.subpixelSums, y.newProduction.subpixelSums) &&
           sameBytes(x.production.albedoSums, y.production.albedoSums) &&
           sameBytes(x.production.normalSums, y.production.normalSums) &&
           sameBytes(x.production.sampleCounts, y.production.sampleCounts);
}

} // namespace qx::vantu::test

#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/spectrum.h"

#include <algorithm>

// Per-lane arithmetic shared by the layered material's files.
namespace qx::vantu::layerlanes {

inline void fill(SpecF &out, float value)
{
    for (float &lane : out.values)
        lane = value;
}

inline SpecF oneMinus(const SpecF &a)
{
    SpecF out;
    for (uint32_t i = 0; i < SpecF::size(); ++i)
        out[i] = 1.0f - a[i];
    return out;
}

inline SpecF clampedToOne(const SpecF &a)
{
    SpecF out;
    for (uint32_t i = 0; i < SpecF::size(); ++i)
        out[i] = std::min(a[i], 1.0f);
    return out;
}

// Scales a record's reverse density by share and its reverse weight by the inverse, so that
// the reverse value stays; a share outside [1e-6, 1e6] leaves the record alone.
template <class Record> void shareReverse(Record &record, double share)
{
    if (!(share >= 1e-6) || !(share <= 1e6))
        return;
    record.pdfReverse *= share;
    const float inverse = float(1.0 / share);
    for (float &lane : record.weightReverse.values)
        lane *= inverse;
}

// A scalar times per-lane factors, multiplied left to right.
template <class... Lanes> SpecF product(float s, const Lanes &...factors)
{
    SpecF out;
    for (uint32_t i = 0; i < SpecF::size(); ++i)
        out[i] = (s * ... * factors[i]);
    return out;
}

inline double3 negate(const double3 &v)
{
    return {-v.x, -v.y, -v.z};
}

} // namespace qx::vantu::layerlanes

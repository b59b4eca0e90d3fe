#pragma once

#include "renderer/core/basictypes.h"

namespace qx::vantu {

struct ColorConversion;

// A microfacet normal distribution with its shadowing term and visible-normal sampling, in the
// local shading frame. Roughness is per tangent axis; owners hold implementations by value.
class Microfacet {
public:
    virtual double onD(const double3 &m, const float2 &roughness) const = 0;
    virtual double onG(const double3 &a, const double3 &b, const double3 &m,
                       const float2 &roughness) const = 0;
    virtual void onUpdateWavelengths(const ColorConversion &conversion) = 0;
    // Samples a normal visible from v; always succeeds.
    virtual bool onGenerateM(double3 &m, const double3 &v, const float2 &roughness,
                             const double2 &u) const = 0;

protected:
    ~Microfacet() = default;
};

} // namespace qx::vantu

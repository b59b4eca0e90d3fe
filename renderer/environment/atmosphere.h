#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/spectrum.h"

namespace qx::vantu {

// Stand-in of the environment interface: only the sun radiance that a sun emitter asks of the
// environment it belongs to. The environments replace it with the full interface.
class Atmosphere {
public:
    Atmosphere() = default;
    virtual ~Atmosphere() = default;
    Atmosphere(const Atmosphere &) = delete;
    Atmosphere &operator=(const Atmosphere &) = delete;

    // The sun's radiance along the unit direction towards the sun, times scale; the base
    // has no sun and answers 0 in all lanes.
    virtual void onComputeSunRadiance(SpecF &radiance, const double3 &direction,
                                      float scale) const
    {
        (void)direction;
        (void)scale;
        radiance = SpecF();
    }
};

} // namespace qx::vantu

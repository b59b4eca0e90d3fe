#pragma once

// The impact of a Lambertian reflector of one reflectance, inline: vertex creation makes it
// at every such hit without the virtual call, and onImpact makes it the same way.

#include "renderer/materials/materialimpact.h"
#include "renderer/materials/materiallambert.h"

namespace qx::vantu {

inline bool MaterialLambert::constantImpact(MaterialContext &context, const double3 &outgoing,
                                            float3 geometricNormal, const float2 *uvs,
                                            const SpecF &iorIncident, const SpecF *iorOther,
                                            bool radiancePath) const
{
    // A Lambertian reads only the outgoing cosine: the square root and three divisions of the
    // normalisation were the longest chain of its hits.
    if (!impactCommon(context, outgoing, geometricNormal, uvs, iorIncident, iorOther, radiancePath,
                      false))
        return false;
    static_cast<Context &>(context).reflectance = reflectance;
    return true;
}

} // namespace qx::vantu

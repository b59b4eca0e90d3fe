#pragma once

// The impact steps every material shares, inline: each surface vertex of every path passes
// here, and a material's own impact then pays no second call for them. Included by the
// materials' .cpp files only.

#include "renderer/materials/material.h"
#include "renderer/scene/vectormath.h"
#include "vantu_sdk/interfaces/iinput.h"

namespace qx::vantu {

inline void Material::setImpactHeader(MaterialContext &context, const float2 *uvs,
                                      const SpecF &iorIncident, const SpecF *iorOther) const
{
    context.iorIncident = &iorIncident;
    if (iorOther) {
        context.iorOther = iorOther;
        context.flags &= ~MaterialFlag::IorOtherMissing;
    } else {
        context.iorOther = &iorIncident;
        context.flags |= MaterialFlag::IorOtherMissing;
    }
    context.mediumAttenuation = nullptr;

    context.opacity = opacity;
    if (opacityInput && opacityInput->connected())
        context.opacity = texturedOpacity(context.instance, uvs);
}

inline bool Material::impactCommon(MaterialContext &context, const double3 &outgoing,
                                   float3 geometricNormal, const float2 *uvs,
                                   const SpecF &iorIncident, const SpecF *iorOther,
                                   bool radiancePath) const
{
    using namespace vecmath;
    setImpactHeader(context, uvs, iorIncident, iorOther);

    // Without a normal map the frame stays as it is when the path is a light path or the
    // outgoing direction is above the shading surface: the test's cosine is then the local z.
    const TangentFrame &frame = context.frame;
    const double facing = dot(outgoing, toDouble(frame.normal));
    const bool mapped = normalInput && normalInput->connected() && uvSourceNode;
    const bool kept = !mapped && (radiancePath || float(facing) >= 1e-6f);
    if (!kept && updateNormalMappingTangentFrame(context.frame, context.instance, outgoing,
                                                 geometricNormal, uvs, radiancePath))
        context.flags |= MaterialFlag::NormalBent;

    const double3 local{dot(outgoing, toDouble(frame.tangent)),
                        dot(outgoing, toDouble(frame.bitangent)),
                        kept ? facing : dot(outgoing, toDouble(frame.normal))};
    const double len = length(local);
    const double3 unit{local.x / len, local.y / len, local.z / len};
    if (!(unit.z >= BsdfEpsilon))
        return false;
    context.outgoingLocal = unit;
    return true;
}

} // namespace qx::vantu

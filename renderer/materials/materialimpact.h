#pragma once

// The impact steps every material shares, inline: each surface vertex of every path passes
// here, and a material's own impact then pays no second call for them. Included by the
// materials' .cpp files only.

#include "renderer/materials/material.h"
#include "renderer/scene/vectormath.h"
#include "vantu_sdk/interfaces/iinput.h"

#include <emmintrin.h>

#include <cmath>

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

    context.opacity = opacityTextured ? texturedOpacity(context.instance, uvs) : opacity;
}

// (tangent . d, bitangent . d), each summed in dot's order. The frame's floats are read one at
// a time: the vertex has just copied the frame in 16-byte pieces, and a wider read across two
// of them cannot take its bytes from those stores and waits until both are written back.
inline __m128d tangentialComponents(const TangentFrame &frame, const double3 &d)
{
    const auto pair = [](const float &a, const float &b) {
        return _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(&a), _mm_load_ss(&b)));
    };
    const __m128d x = pair(frame.tangent.x, frame.bitangent.x);
    const __m128d y = pair(frame.tangent.y, frame.bitangent.y);
    const __m128d z = pair(frame.tangent.z, frame.bitangent.z);
    const __m128d sum =
        _mm_add_pd(_mm_mul_pd(_mm_set1_pd(d.x), x), _mm_mul_pd(_mm_set1_pd(d.y), y));
    return _mm_add_pd(sum, _mm_mul_pd(_mm_set1_pd(d.z), z));
}

inline bool Material::impactCommon(MaterialContext &context, const double3 &outgoing,
                                   float3 geometricNormal, const float2 *uvs,
                                   const SpecF &iorIncident, const SpecF *iorOther,
                                   bool radiancePath, bool normalise) const
{
    using namespace vecmath;
    setImpactHeader(context, uvs, iorIncident, iorOther);

    // Without a normal map the frame stays as it is when the path is a light path or the
    // outgoing direction is above the shading surface: the test's cosine is then the local z.
    const TangentFrame &frame = context.frame;
    const double facing = dot(outgoing, toDouble(frame.normal));
    const bool mapped = normalInput && normalInput->connected() && uvSourceNode;
    const bool kept = !mapped && (radiancePath || float(facing) >= 1e-6f);
    if (!kept && updateNormalMappingTangentFrame(
                     context.frame, context.instance, outgoing, geometricNormal, uvs, radiancePath,
                     (context.flags & MaterialFlag::FrameReversed) != 0))
        context.flags |= MaterialFlag::NormalBent;

    double tangential[2];
    _mm_storeu_pd(tangential, tangentialComponents(frame, outgoing));
    const double3 local{tangential[0], tangential[1],
                        kept ? facing : dot(outgoing, toDouble(frame.normal))};
    // A light path keeps a vertex whose mapped normal faces away from the light when camera
    // paths seen from elsewhere would turn that normal and be lit: its connections shade it in
    // their own frames (CameraSideFrame); its own samples and evaluations still refuse it.
    const bool keptFacingAway = mapped && radiancePath && shadesPerCameraDirection();
    if (!normalise) {
        if (!(local.z >= BsdfEpsilon) && !(keptFacingAway && std::isfinite(local.z)))
            return false;
        context.outgoingLocal = local;
        return true;
    }
    const double len = length(local);
    const double3 unit{local.x / len, local.y / len, local.z / len};
    if (!(unit.z >= BsdfEpsilon) && !(keptFacingAway && std::isfinite(unit.z)))
        return false;
    context.outgoingLocal = unit;
    return true;
}

} // namespace qx::vantu

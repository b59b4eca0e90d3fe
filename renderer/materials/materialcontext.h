#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/spectrum.h"
#include "renderer/scene/tangentframe.h"

#include <cstddef>
#include <cstdint>

#include <xmmintrin.h>

namespace qx::vantu {

class Instance;

// Bits of MaterialContext::flags written by the common impact; other bits belong to the
// materials that set them.
namespace MaterialFlag {
// No index of refraction was given for the far side: iorOther repeats iorIncident.
constexpr uint32_t IorOtherMissing = 2;
// The shading normal was turned toward the outgoing direction (back-facing correction).
constexpr uint32_t NormalBent = 4;
// The frame's normal is the surface's shading normal reversed (a hit from behind): a normal map
// is read in the surface's own frame and its normal reversed, so both sides shade one surface.
constexpr uint32_t FrameReversed = 8;
} // namespace MaterialFlag

// Zeroes Bytes bytes at p (a multiple of 16) with 16-byte stores. Records made at every vertex
// use it for their larger zero runs: the compiler's own clear of such a run is a string store,
// whose start-up costs more than the stores themselves.
template <size_t Bytes> inline void clearWithVectorStores(void *p)
{
    static_assert(Bytes % 16 == 0, "whole 16-byte stores");
    auto *bytes = static_cast<unsigned char *>(p);
    const __m128 zero = _mm_setzero_ps();
#pragma GCC unroll 16
    for (size_t offset = 0; offset < Bytes; offset += 16)
        _mm_storeu_ps(reinterpret_cast<float *>(bytes + offset), zero);
}

// The per-impact record of a material: this common header, followed by the fields the
// material (or its BSDF) appends in a derived record of contextSize bytes. The caller
// reserves the storage per vertex (no allocation per hit) and fills frame, instance and
// minRoughness and clears flags before the impact.
struct MaterialContext {
    MaterialContext() { clearWithVectorStores<sizeof(mediumSpectra)>(mediumSpectra); }
    // The header of a surface vertex's impact with the fields its caller fills given: built
    // with them rather than cleared and overwritten, at every hit.
    MaterialContext(const TangentFrame &shadingFrame, const Instance *hitInstance,
                    float roughnessFloor)
        : frame(shadingFrame), instance(hitInstance), minRoughness(roughnessFloor)
    {
        clearWithVectorStores<sizeof(mediumSpectra)>(mediumSpectra);
    }

    TangentFrame frame;
    // The outgoing direction in the shading frame; unit length, z > 0 after a successful
    // impact.
    double3 outgoingLocal;
    // Extinction k of the far side (conductors); null otherwise.
    const SpecF *extinctionOther = nullptr;
    // Attenuation and scattering coefficients per lane of the medium behind the surface;
    // null when there is none (or it does not scatter).
    const SpecF *mediumAttenuation = nullptr;
    const SpecF *mediumScattering = nullptr;
    // Indices of refraction of the side the path arrives from and of the far side.
    const SpecF *iorIncident = nullptr;
    const SpecF *iorOther = nullptr;
    // The hit instance; a blend clears it in a sub-context to mark a failed sub-impact.
    const Instance *instance = nullptr;
    // The lowest roughness this vertex may use (path regularisation).
    float minRoughness = 0.0f;
    // Opacity at this hit in [0, 1]; in a blend's sub-context the sub-material's share.
    float opacity = 1.0f;
    // Phase-function anisotropy of the medium behind the surface.
    float mediumValue = 0.0f;
    // Scattering mode of that medium: none 0, physical 1, radius 2.
    uint8_t mediumMode = 0;
    uint32_t flags = 0;
    // Per-hit medium coefficients that mediumAttenuation or mediumScattering may point to; zero
    // until a material writes them (the constructor clears them).
    union {
        SpecF mediumSpectra[3];
    };

    // The traced-wavelength lane (0-7) of the path the current thread traces; -1 until a
    // render thread has drawn one.
    static thread_local int32_t _staticIndexWavelength;

    // The hero lane as an index: lane 0 while no lane has been drawn, so an unset lane is
    // never used to index a spectrum.
    static uint32_t heroLane()
    {
        const int32_t lane = _staticIndexWavelength;
        return lane >= 0 && lane < int32_t(tracedWavelengthCount) ? uint32_t(lane) : 0u;
    }
};

} // namespace qx::vantu

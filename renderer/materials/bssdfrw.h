#pragma once

#include "renderer/core/spectrum.h"
#include "renderer/materials/bsdf.h"
#include "renderer/materials/materialcontext.h"
#include "renderer/materials/medium.h"
#include "vantu_sdk/node.h"

namespace qx::vantu {

// The surface of the random-walk subsurface material: no reflection lobe; light crosses into
// a scattering medium whose coefficients it puts into the material context for the path code's
// walk. The owning material draws the transmission sample that starts the walk.
class BssdfRW : public Bsdf {
public:
    // The per-impact record: the common header and a copy of the arriving side's index.
    struct Context : MaterialContext {
        SpecF ior;
        float unused = 0.0f;
    };

    BssdfRW() = default;
    ~BssdfRW() = default;

    // Takes the node's "radius", "scale", "color" and "anisotropy" into the medium (radius
    // form, depth 1).
    void create(const vantu_sdk::Node &node);

    bool onHasBrdf() const override { return false; }
    bool onHasBtdf() const override { return true; }
    bool onRefractive() const override { return false; }
    bool onTransparent() const override { return false; }
    float onLowestSmoothness() const override { return 0.0f; }
    float onHighestSmoothness() const override { return 0.0f; }
    bool onHasTextureReflectance() const override { return false; }
    unsigned onPrepare() override { return sizeof(Context); }
    void onUpdateWavelengths(const ColorConversion &conversion) override;
    const SpecF *onPointerIor() const override { return nullptr; }
    const SpecF *onPointerAttenuation() const override;
    const SpecF *onPointerScattering() const override;
    // Records the indices and the medium behind the surface in the context (a Context); a
    // textured colour is evaluated at the hit into the context's medium spectra.
    void onImpact(MaterialContext &context, const Instance &instance, const float2 *uvs,
                  const SpecF *ior, const SpecF *iorOther) const override;

    Medium medium;
};

} // namespace qx::vantu

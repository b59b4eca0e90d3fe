#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/spectrum.h"
#include "renderer/materials/material.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"

namespace qx::vantu {

// An ideal diffuse reflector whose reflectance is a colour, constant or textured: the
// "lambert" node type, the render scene's built-in materials and its fallback.
class MaterialLambert : public Material {
public:
    // The per-impact record: the common header and the reflectance at the hit.
    struct Context : MaterialContext {
        SpecF reflectance;
    };

    // Built with black as the default colour.
    explicit MaterialLambert(const vantu_sdk::Node &node = vantu_sdk::Node());
    ~MaterialLambert() override;

    // Reads the node; color is used when the node has no "reflectance" input.
    void initialize(const Rgb &color);

    void onPrepare() override;
    void onUpdateWavelengths(const ColorConversion &conversion) override;
    bool onImpact(MaterialContext &context, RandomManager &random, const double3 &outgoing,
                  float3 geometricNormal, const float2 *uvs, const SpecF &iorIncident,
                  const SpecF *iorOther, bool radiancePath) const override;
    void onSample(MaterialSamples &samples, const MaterialContext &context) const override;
    void onEvaluate(MaterialEvaluate &evaluation, const double3 &direction,
                    const double3 &geometricNormal, const MaterialContext &context) const override;
    bool onAlbedo(SpecF &out, const MaterialContext &context) const override;
    // onImpact for an untextured reflectance (constantDiffuse), inline for vertex creation,
    // which includes materiallambertinline.h and makes the commonest impact without the
    // virtual call.
    bool constantImpact(MaterialContext &context, const double3 &outgoing, float3 geometricNormal,
                        const float2 *uvs, const SpecF &iorIncident, const SpecF *iorOther,
                        bool radiancePath) const;
    // Handles "REF", changing nothing.
    bool onApplyCommand(const String &command, const String &argument,
                        const String &value) override;

    // Reflectance per lane at the current wavelengths when it does not vary over the surface.
    SpecF reflectance;
    Rgb defaultColor;
    vantu_sdk::Input reflectanceInput;
    // The reflectance input is fed by another node: impacts read it at the hit.
    bool reflectanceTextured = false;
};

} // namespace qx::vantu

#pragma once

#include "renderer/core/array.h"
#include "renderer/materials/material.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"

#include <cstdint>

namespace qx::vantu {

// A blend of up to seven other materials of the scene ("blendMaterial"), mixed by per-element
// weights: unordered in proportion to the weights (scaled down together when they add up to
// more than 1), or ordered, each element taking its weight of what the elements before it left
// uncovered. The blend's own opacity scales the mixture and its own normal map bends the
// frames of the sub-materials. Every sub-material's impact runs in a sub-context inside the
// blend's context; one sub-material, chosen by weight, is sampled.
class MaterialComposition : public Material {
public:
    static constexpr uint32_t MaxSubMaterials = 7;

    // One blended material.
    struct SubMaterialData {
        // Owned by the render scene.
        const Material *material = nullptr;
        // The element's "opacity" input (a percentage).
        vantu_sdk::Input weightInput;
        // The sub-material's node.
        vantu_sdk::Node node;
        // Byte offset of the sub-material's context inside the blend's context.
        uint32_t contextOffset = 0;
        // subOpacity x weightValue after normalisation or ordering; -1 when either is textured.
        float preparedWeight = 0.0f;
        // The sub-material's constant opacity; -1 when its opacity input is connected.
        float subOpacity = 0.0f;
        // The element's opacity / 100 in [0, 1]; -1 when connected; 0 without an input.
        float weightValue = 0.0f;
    };

    // The blend's per-impact record: the common header and the per-hit weights; the
    // sub-materials' contexts follow at their records' contextOffset.
    struct Context : MaterialContext {
        float weights[MaxSubMaterials];
    };

    // Built with no sub-materials.
    explicit MaterialComposition(const vantu_sdk::Node &node);
    // Releases the weight inputs; the sub-materials belong to the render scene.
    ~MaterialComposition() override;

    // Back to no sub-materials, unordered, nothing prepared.
    void clear();
    // Appends a sub-material with its element's "opacity" input and widens the smoothness
    // range; false, with nothing written, when the blend holds seven already.
    bool addSubMaterial(const Material &material, const vantu_sdk::Input &weightInput,
                        const vantu_sdk::Node &subNode);

    // Every sub-material must be prepared before.
    void onPrepare() override;
    // Nothing: the sub-materials are materials of the scene, updated by it.
    void onUpdateWavelengths(const ColorConversion &conversion) override;
    bool onImpact(MaterialContext &context, RandomManager &random, const double3 &outgoing,
                  float3 geometricNormal, const float2 *uvs, const SpecF &iorIncident,
                  const SpecF *iorOther, bool radiancePath) const override;
    const SpecF *onImpactTransparency(SpecF &transparency, const SpecF *&attenuationOut,
                                      const Instance &instance, const double3 &outgoing,
                                      const Impact &impact, const TangentFrame &frame,
                                      const HitUVs &uvs, const SpecF &iorIncident,
                                      const SpecF *iorOther, const SpecF *attenuationOther,
                                      float callerOpacity) const override;
    void onExtendedImpact(MaterialSamples &samples, MaterialContext &context) const override;
    void onSample(MaterialSamples &samples, const MaterialContext &context) const override;
    void onEvaluate(MaterialEvaluate &evaluation, const double3 &direction,
                    const double3 &geometricNormal, const MaterialContext &context) const override;
    bool onAlbedo(SpecF &out, const MaterialContext &context) const override;
    // Handles nothing.
    bool onApplyCommand(const String &command, const String &argument,
                        const String &value) override;

    // Some weight or opacity varies over the surface: weights are computed at every hit.
    bool texturedWeights = false;
    bool ordered = false;
    // The blend's constant opacity x coverage, computed by onPrepare without textured weights.
    float overallOpacity = 0.0f;
    ArrayN<SubMaterialData, MaxSubMaterials> subMaterials;
};

} // namespace qx::vantu

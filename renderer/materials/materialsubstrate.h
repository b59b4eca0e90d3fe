#pragma once

#include "renderer/materials/bsdfmsa.h"
#include "renderer/materials/bsdforennayar.h"
#include "renderer/materials/bssdfrw.h"
#include "renderer/materials/material.h"
#include "vantu_sdk/node.h"

namespace qx::vantu {

// A material of exactly one BSDF and no layer: a conductor, a dielectric or a complex-index
// material (the microfacet interface), a random-walk subsurface material, or an Oren-Nayar
// diffuse material. It lives embedded in the layered material, which forwards to it when its
// node has no usable layer; the layered material calls its operations directly. All three
// BSDFs are members; the node's type selects the one in use.
class MaterialSubstrate : public Material {
public:
    explicit MaterialSubstrate(const vantu_sdk::Node &node);
    ~MaterialSubstrate() override;

    // Reads the node (the base's node); false when it is of none of the types "conductor",
    // "dielectric", "complexMaterial", "subsurface" and "orenNayar".
    bool initialize();

    // Chooses the BSDF in use and prepares it.
    void onPrepare() override;
    uint32_t onEnergyTables() const override;
    void onUpdateWavelengths(const ColorConversion &conversion) override;
    bool onImpact(MaterialContext &context, RandomManager &random, const double3 &outgoing,
                  float3 geometricNormal, const float2 *uvs, const SpecF &iorIncident,
                  const SpecF *iorOther, bool radiancePath) const override;
    bool onInterior(const SpecF *&ior, const SpecF *&attenuation) const override;
    // The index and extinction inside a refractive BSDF; false when it has none of its own.
    static bool interiorOf(const Bsdf &bsdf, const SpecF *&ior, const SpecF *&attenuation);
    const SpecF *onInteriorScattering() const override;
    bool onInteriorAt(MaterialContext &context, const Instance &instance,
                      const float2 *uvs) const override;
    const SpecF *onImpactTransparency(SpecF &transparency, const SpecF *&attenuationOut,
                                      const Instance &instance, const double3 &outgoing,
                                      const Impact &impact, const TangentFrame &frame,
                                      const HitUVs &uvs, const SpecF &iorIncident,
                                      const SpecF *iorOther, const SpecF *attenuationOther,
                                      float callerOpacity) const override;
    // Appends at most one entry.
    void onSample(MaterialSamples &samples, const MaterialContext &context) const override;
    void onEvaluate(MaterialEvaluate &evaluation, const double3 &direction,
                    const double3 &geometricNormal, const MaterialContext &context) const override;
    // The phase function of the medium the branch travels in (its phase anisotropy), for a
    // path leaving that medium through this surface along direction (the transmission side
    // only): one entry of density 1 whose weights are the Henyey-Greenstein value for the
    // world directions direction and other.
    void onEvaluateBtdfBackwardsVolumetric(MaterialEvaluate &evaluation, const NodeBranch &branch,
                                           const double3 &direction, const double3 &other,
                                           const double3 &geometricNormal,
                                           const MaterialContext &context) const override;
    // The Fresnel transmittance back across the surface along a sampled microfacet normal.
    void onComputeFresnel(SpecF &out, RandomManager &random, const MaterialContext &context,
                          const double3 &direction, bool flag) const override;
    bool onAlbedo(SpecF &out, const MaterialContext &context) const override;

    BssdfRW randomWalk;
    BsdfMSA interfaceBsdf;
    BsdfOrenNayar orenNayar;
    // The member in use, chosen by onPrepare; points into this object.
    Bsdf *activeBsdf = nullptr;
};

} // namespace qx::vantu

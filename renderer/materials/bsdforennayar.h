#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/spectrum.h"
#include "renderer/materials/bsdf.h"
#include "renderer/materials/materialcontext.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"

namespace qx::vantu {

// The diffuse BSDF of the "orenNayar" node type: cosine-weighted sampling, the Lambertian
// weight scaled by the factor of the qualitative model of Oren and Nayar (1994). With
// roughness 0 it is exactly Lambertian. Reflects only.
class BsdfOrenNayar : public Bsdf {
public:
    // The per-impact record: the common header, the reflectance and the roughness term s at
    // the hit.
    struct Context : MaterialContext {
        SpecF reflectance;
        float roughnessTerm = 0.0f;
    };

    BsdfOrenNayar() = default;
    ~BsdfOrenNayar() = default;

    // Takes the node's "reflectance" and "gd" inputs.
    void initialize(const vantu_sdk::Node &node);

    bool onHasBrdf() const override { return true; }
    bool onHasBtdf() const override { return false; }
    bool onRefractive() const override { return false; }
    bool onTransparent() const override { return false; }
    float onLowestSmoothness() const override { return 0.0f; }
    float onHighestSmoothness() const override { return 0.0f; }
    bool onHasTextureReflectance() const override;
    unsigned onPrepare() override { return sizeof(Context); }
    void onUpdateWavelengths(const ColorConversion &conversion) override;
    const SpecF *onPointerIor() const override { return nullptr; }
    const SpecF *onPointerAttenuation() const override { return nullptr; }
    void onImpact(MaterialContext &context, const Instance &instance, const float2 *uvs,
                  const SpecF *ior, const SpecF *iorOther) const override;

    // Draws a direction a for the fixed direction b from u (cosine-weighted); false when
    // either density is below 1e-6.
    bool sample(BsdfSample &out, const Context &context, const double3 &b,
                const double2 &u) const;
    // The pair a (new) and b (fixed); pdf 0 when a grazes the surface.
    void evaluate(BsdfContribution &out, const double3 &a, const double3 &b,
                  const Context &context) const;

    // The terms A and B of a roughness term s.
    static double termA(double s) { return 1.0 - 0.5 * s / (s + 0.33); }
    static double termB(double s) { return 0.45 * s / (s + 0.09); }
    // The Oren-Nayar factor of two directions given by the cosines of their polar angles and
    // of their azimuth difference, for roughness term s.
    static double factor(double cosA, double cosB, double cosPhi, double s);
    // The cosine of the azimuth difference of two local directions; 0 when either lies along
    // the normal.
    static double cosAzimuth(const double3 &a, const double3 &b);

    const ColorConversion *conversion = nullptr;
    SpecF reflectance;
    // The untextured roughness term s = 4 x^3 of the roughness fraction x.
    double roughnessTerm = 0.0;
    vantu_sdk::Input reflectanceInput;
    vantu_sdk::Input roughnessInput;
};

} // namespace qx::vantu

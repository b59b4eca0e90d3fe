#pragma once

#include "renderer/core/spectrum.h"
#include "renderer/materials/microfacet.h"
#include "renderer/materials/reflectance.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"

namespace qx::vantu {

// The GGX distribution of the interface BSDF, with the surface parameters every microfacet
// surface shares (roughness, anisotropy, thin film, complex index). The distribution's width
// per axis is the square of the roughness.
class MicrofacetGGX : public Microfacet {
public:
    // The thin film of film and the roughness of the input handles; no dispersion.
    void createConductor(const vantu_sdk::Node &film);
    // As createConductor, then the Abbe number and the dispersion flag; a dielectric has no
    // colour.
    void createDielectric(const vantu_sdk::Node &film, const vantu_sdk::Input &abbeInput,
                          bool dispersionFlag, bool);

    // The complex index per lane.
    void onUpdateWavelengths(const ColorConversion &conversion) override;

    double onD(const double3 &m, const float2 &roughness) const override;
    // Separable Smith shadowing G1(a) G1(b).
    double onG(const double3 &a, const double3 &b, const double3 &m,
               const float2 &roughness) const override;
    // Heitz 2017, sampling the GGX distribution of visible normals.
    bool onGenerateM(double3 &m, const double3 &v, const float2 &roughness,
                     const double2 &u) const override;

    // The specular kernel for the reflection of the fixed direction b into a about m: the
    // weights F G1(a) and F G1(b), and the densities p(a | b) and p(b | a) as x and y. Both
    // densities are 0 (and the weights untouched) when either direction is shadowed.
    double2 evaluateBRDF(SpecF &weight, SpecF &weightReverse, const SpecF &fresnel,
                         const double3 &a, const double3 &b, const double3 &m,
                         const float2 &roughness) const;

    // Equal widths on both axes at every hit: no anisotropy, fixed or textured (a rotation,
    // fixed or textured, then turns the distribution into itself).
    bool isotropic() const
    {
        return roughness.x == roughness.y && !(anisotropy > 0.0f) &&
               !(anisotropyInput && anisotropyInput->connected());
    }

    // Smith's masking of one direction for the normal m; 0 when v is on m's back side.
    static double G1(const double3 &v, const double3 &m, const float2 &roughness);

    const ColorConversion *conversion = nullptr;
    // Traced wavelengths, nm.
    SpecF wavelengths;
    bool dielectric = false;
    bool tintTransmission = false;
    bool hasReflectanceColour = false;
    bool dispersion = false;
    // Real part n and imaginary part k of the complex index per lane.
    SpecF ior;
    SpecF extinction;
    // Each in [0.001, 1].
    float2 roughness{0.001f, 0.001f};
    float anisotropy = 0.0f;
    // Radians.
    float rotation = 0.0f;
    float abbe = 100.0f;
    float filmIor = 1.0f;
    // nm, as the film node gives it; 0 without a film.
    float filmThickness = 0.0f;
    float filmThicknessMin = 0.0f;
    float filmThicknessMax = 1000000.0f;
    ComplexIor complexIor;
    vantu_sdk::Input reflectanceInput;
    vantu_sdk::Input roughnessInput;
    vantu_sdk::Input anisotropyInput;
    vantu_sdk::Input rotationInput;
    vantu_sdk::Input iorInput;
    vantu_sdk::Input thicknessInput;

private:
    void createFilm(const vantu_sdk::Node &film);
    void createRoughness();
};

} // namespace qx::vantu

#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/spectrum.h"
#include "renderer/materials/materialcontext.h"

#include <cfloat>
#include <cstdint>
#include <mutex>

namespace qx::vantu {

class Instance;
class MaterialNode;
struct ColorConversion;

// Marks a pointer of a fresh record as "not yet written": non-null, never dereferenced.
template <class T> inline const T *unsetRecordPointer()
{
    return reinterpret_cast<const T *>(uintptr_t(2147483647));
}

// Serialises the one-time preparation of the BSDF data tables; lives for the whole run.
extern std::mutex s_prepareMutex;

// The energy-compensation tables a BSDF reads (a mask). Each is decoded when the first
// prepared material that reads it starts a render, so a scene without such materials pays
// for none of them.
enum EnergyTables : uint32_t {
    NoEnergyTables = 0,
    ConductorEnergyTables = 1,
    DielectricEnergyTables = 2,
    AllEnergyTables = 3,
};

// Densities and cosines below this count as zero.
constexpr double BsdfEpsilon = 1e-6;
// 1 / pi and 2 pi as the scattering code writes them out.
constexpr double InvPi = 0.3183098861837907;
constexpr double TwoPi = 6.283185307179586;

// One sampled direction. Weights are value x |cosine| / density, forward and reverse, so
// the value times the cosine is weight x pdf either way.
struct BsdfSample {
    // Solid-angle density of direction given the fixed direction, and the reverse.
    double pdf = 0.0;
    double pdfReverse = 0.0;
    SpecF weight;
    SpecF weightReverse;
    // The sampled direction in the local shading frame.
    double3 direction{DBL_MAX, DBL_MAX, DBL_MAX};
    // Index of the medium the direction enters when it crosses the surface; null when it
    // stays on its side.
    const SpecF *transmittedIor = unsetRecordPointer<SpecF>();
    // 1 - max roughness for microfacet lobes, 0 for diffuse lobes, -1 for a pass-through.
    float smoothness = FLT_MAX;
    // The single lane the direction is valid for (dispersion); 255 for all lanes.
    uint8_t indexWavelength = 255;
    uint8_t marked = 1;
    // The context of the material that produced the sample (written by the material).
    const MaterialContext *context = nullptr;
};

// One evaluated pair of directions a (new) and b (fixed). A pdf below 1e-6 means no
// contribution; the other fields are then undefined.
struct BsdfContribution {
    double pdf = 0.0;
    double pdfReverse = 0.0;
    SpecF weight;
    SpecF weightReverse;
    const MaterialContext *context = unsetRecordPointer<MaterialContext>();
    float smoothness = FLT_MAX;
};

// A surface scattering function owned by a material. Sampling and evaluation are not
// virtual: the owner knows the concrete class and calls its own sample and evaluate with its
// concrete context type. Owners hold the concrete objects by value and destroy them as such.
class Bsdf {
public:
    // The role of a microfacet interface in its material, chosen by the material that builds
    // it.
    enum EnumTypeSurface : uint32_t {
        // The top of a layer over a refracting dielectric base.
        TopOverDielectric = 0,
        // The top of a layer over a conductor, subsurface or Oren-Nayar base.
        TopOverOpaque = 1,
        // The first face of a sheet.
        Sheet = 2,
        // The surface of the material node itself (conductor, dielectric, complex index).
        Substrate = 3,
        // The second face of a sheet.
        SheetBase = 4,
    };

    virtual bool onHasBrdf() const = 0;
    virtual bool onHasBtdf() const = 0;
    // Transmission bends rays by an index of refraction.
    virtual bool onRefractive() const = 0;
    // Transmission passes straight through a thin sheet.
    virtual bool onTransparent() const = 0;
    virtual float onLowestSmoothness() const = 0;
    virtual float onHighestSmoothness() const = 0;
    // The reflectance colour is driven by a connected node.
    virtual bool onHasTextureReflectance() const = 0;
    // Size in bytes of the BSDF's per-impact context record.
    virtual unsigned onPrepare() = 0;
    // It scatters alike in every direction about the normal at every hit and reads nothing
    // of the tangent but the frame's orientation: any orthonormal frame about the shading
    // normal draws the same samples in distribution. Asked at preparation.
    virtual bool onIsotropic() const { return false; }
    // The energy tables its sampling and evaluation read.
    virtual uint32_t onEnergyTables() const { return NoEnergyTables; }
    virtual void onUpdateWavelengths(const ColorConversion &conversion) = 0;
    // Index of refraction per lane, or null.
    virtual const SpecF *onPointerIor() const = 0;
    // Attenuation per lane of the medium behind the surface, or null.
    virtual const SpecF *onPointerAttenuation() const = 0;
    // Scattering per lane of that medium, or null when it only absorbs.
    virtual const SpecF *onPointerScattering() const { return nullptr; }
    // Fills the BSDF's part of the per-impact context at a hit.
    virtual void onImpact(MaterialContext &context, const Instance &instance, const float2 *uvs,
                          const SpecF *ior, const SpecF *iorOther) const = 0;
    // Hooks for a directional reflectance; nothing computes one yet.
    virtual double onComputeReflectance(const double3 &direction, const MaterialNode &node) const;
    virtual double onComputeReflectanceUniformSamplingBruteForce(const double3 &direction,
                                                                 const MaterialNode &node,
                                                                 unsigned samples) const;
    virtual void onComputeReflectanceImportanceSamplingBruteForce(SpecF &out,
                                                                  const double3 &direction,
                                                                  const MaterialNode &node,
                                                                  unsigned samples) const;

protected:
    Bsdf() = default;
    Bsdf(const Bsdf &) = default;
    Bsdf &operator=(const Bsdf &) = default;
    ~Bsdf() = default;
};

} // namespace qx::vantu

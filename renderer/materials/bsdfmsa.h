#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/spectrum.h"
#include "renderer/core/vector.h"
#include "renderer/materials/bsdf.h"
#include "renderer/materials/materialcontext.h"
#include "renderer/materials/medium.h"
#include "renderer/materials/microfacetggx.h"
#include "renderer/materials/reflectance.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace qx::vantu {

// One cell of an energy-compensation table.
struct WhiteFurnaceFactor {
    // The probability that a visible normal drawn for the fixed direction reflects it above
    // the surface; single-scattering densities are divided by it.
    float single = 0.0f;
    // The energy that single scattering loses at the cell, added back to the weights.
    float multiple = 0.0f;
};

// The microfacet interface BSDF: GGX reflection and refraction, thin films, complex indices,
// with the energy that single scattering loses restored from built-in tables. It is the top
// of a layer, the surface of a dielectric or a conductor, and the two faces of a sheet.
class BsdfMSA : public Bsdf {
public:
    // The per-impact record: the common header, then the interface's values at the hit.
    struct Context : MaterialContext {
        // Index n per lane on the inner side (or the conductor's n).
        SpecF ior;
        // Extinction k per lane (conductors; dielectrics carry a copy).
        SpecF extinction;
        // Each component in [0.001, 1] and at least the context's minRoughness.
        float2 roughness;
        // Rotation of the tangent frame about the normal, radians.
        float rotation = 0.0f;
        // Thin-film thickness (nm) and index.
        float filmThickness = 0.0f;
        float filmIor = 1.0f;
    };

    // The energy-compensation tables and the two functions that correct the single-scattering
    // weights with them. A cell of a 65536-cell block is roughness bin x 256 + cosine bin.
    class WhiteFurnace {
    public:
        static constexpr uint32_t CellCount = 65536;
        static constexpr uint32_t SliceCount = 16;

        // Conductor cells whose multiple term belongs to a cosine-weighted lobe, and to the
        // uniform lobe.
        static Vector<WhiteFurnaceFactor> S_vDataConductorCosAngle;
        static Vector<WhiteFurnaceFactor> S_vDataConductorUniform;
        // Dielectric cells, 16 slices of 65536 by index ratio, for light arriving from the
        // lower index (enter) and from the higher index (exit).
        static Vector<WhiteFurnaceFactor> S_vDataDielectricEnter;
        static Vector<WhiteFurnaceFactor> S_vDataDielectricExit;
        // Upper bounds of the index-ratio slices, and a coarse map from a ratio to its slice.
        static float S_aIors[SliceCount];
        static uint8_t S_aIorsMapping[128];

        // The bin of a roughness in [0, 1] and of a direction cosine.
        static uint32_t roughnessBin(float roughness);
        static uint32_t cosineBin(double cosine);
        // The slice of an index ratio of at least 1.
        static uint32_t slice(float ratio);

        // Corrects the weights of a conductor pair (a new, b fixed) for multiple scattering;
        // returns the factors (rB, rA) for pdf and pdfReverse. pdf and pdfReverse are the
        // single-scattering densities of a from b and of b from a.
        static float2 AdjustConductor(SpecF &weight, SpecF &weightReverse, const SpecF &f0,
                                      const double3 &a, const double3 &b, float2 roughness,
                                      bool radiancePath, bool nearSpecularPath, double pdf,
                                      double pdfReverse);
        // The same for a dielectric pair, with the lobe scale applied to both weights.
        static float2 AdjustDielectric(SpecF &weight, SpecF &weightReverse, const double3 &a,
                                       const double3 &b, float2 roughness, float iorIncident,
                                       float iorOther, float nonRefractiveIor, float scale,
                                       bool radiancePath, bool multiScattering);
    };

    BsdfMSA() = default;
    ~BsdfMSA();
    BsdfMSA(const BsdfMSA &) = delete;
    BsdfMSA &operator=(const BsdfMSA &) = delete;

    // Builds the interface from a material or layer node for its role.
    void create(const vantu_sdk::Node &node, EnumTypeSurface surface);
    // A dielectric from inputs; depth in metres.
    void createDielectric(const vantu_sdk::Input &roughness, const vantu_sdk::Input &anisotropy,
                          const vantu_sdk::Input &rotation, const vantu_sdk::Input &ior,
                          const vantu_sdk::Input &abbe, const vantu_sdk::Node &thinFilm,
                          const vantu_sdk::Input &transmittance, float depth,
                          const vantu_sdk::Node &scattering,
                          const vantu_sdk::Node &scatteringRadius, bool dispersion,
                          bool multiScattering);
    // A dielectric from complex-index spectra.
    void createDielectric(const ComplexIor &ior, const vantu_sdk::Input &roughness,
                          const vantu_sdk::Input &anisotropy, const vantu_sdk::Input &rotation,
                          const vantu_sdk::Node &thinFilm, bool dispersion);
    // A conductor from complex-index spectra; transmits makes it a layer interface with a
    // transmission lobe into an infinitely deep medium.
    void createConductor(const ComplexIor &ior, const vantu_sdk::Input &roughness,
                         const vantu_sdk::Input &anisotropy, const vantu_sdk::Input &rotation,
                         const vantu_sdk::Node &thinFilm, bool transmits);

    bool onHasBrdf() const override { return true; }
    bool onHasBtdf() const override { return microfacet.dielectric; }
    bool onRefractive() const override { return microfacet.dielectric && nonRefractiveIor == 0.0f; }
    bool onTransparent() const override { return nonRefractiveIor > 0.0f; }
    float onLowestSmoothness() const override { return lowestSmoothness; }
    float onHighestSmoothness() const override { return highestSmoothness; }
    bool onHasTextureReflectance() const override;
    unsigned onPrepare() override { return sizeof(Context); }
    bool onIsotropic() const override { return microfacet.isotropic(); }
    uint32_t onEnergyTables() const override
    {
        return microfacet.dielectric ? DielectricEnergyTables : ConductorEnergyTables;
    }
    void onUpdateWavelengths(const ColorConversion &conversion) override;
    const SpecF *onPointerIor() const override { return &microfacet.ior; }
    const SpecF *onPointerAttenuation() const override;
    const SpecF *onPointerScattering() const override;
    // Fills the Context at context's address for a hit; ior is the arriving side's index,
    // iorOther the far side's or null.
    void onImpact(MaterialContext &context, const Instance &instance, const float2 *uvs,
                  const SpecF *ior, const SpecF *iorOther) const override;
    // The medium behind a dielectric at a hit: mediumAttenuation (a textured transmittance
    // read into mediumSpectra[0]), mediumScattering, mediumMode and mediumValue. With tint, a
    // tinting interface writes its colour into this thread's tint and has no attenuation.
    void impactMedium(MaterialContext &context, const Instance &instance, const float2 *uvs,
                      bool tint) const;

    // Fresnel reflectance at cosTheta; inside: the path arrives from the iorIncident side.
    void computeFresnel(SpecF &out, double cosTheta, const Context &context, bool inside) const;
    // Draws a visible normal for b from up to eight pairs u[0..7], keeping the first whose
    // mirror direction lies above the surface. Returns b.m (tries = draws used), or 0 when all
    // eight fail (tries unchanged).
    double generateM(double3 &m, unsigned &tries, const double3 &b, const Context &context,
                     const double2 *u) const;
    // The pair a (new) and b (fixed) in the unrotated frame; pdf 0 means no contribution.
    // A negative reflectionProbability uses the Fresnel rule.
    void evaluate(BsdfContribution &out, const double3 &a, const double3 &b, const Context &context,
                  bool radiancePath, bool nearSpecularPath,
                  float reflectionProbability = -1.0f) const;
    // The reflection lobe for a given Fresnel term and normal, in the caller's frame.
    bool evaluateBrdfWithFM(BsdfContribution &out, const SpecF &F, const double3 &a,
                            const double3 &b, const double3 &m, const Context &context,
                            bool radiancePath, bool nearSpecularPath) const;
    // The refraction lobe (Walter et al. 2007) for a given Fresnel term and normal, without
    // energy compensation; the pass-through of an index-matched interface.
    bool evaluateMicrofacetBtdfWithFM(BsdfContribution &out, const SpecF &F,
                                      const SpecF &iorIncident, const SpecF &iorOther,
                                      const double3 &a, const double3 &b, const double3 &m,
                                      float2 roughness, bool radiancePath) const;
    bool evaluateMicrofacetBtdfWithFM(BsdfSample &out, const SpecF &F, const SpecF &iorIncident,
                                      const SpecF &iorOther, const double3 &a, const double3 &b,
                                      const double3 &m, float2 roughness, bool radiancePath) const;
    // Samples a direction for b about the normal m (from generateM), choosing reflection or
    // transmission with u; writes the Fresnel term it used into F.
    bool sampleWithM(BsdfSample &out, SpecF &F, const double3 &b, const double3 &m, double u,
                     const Context &context, bool radiancePath, bool nearSpecularPath) const;
    // As sampleWithM for a given Fresnel term, without energy compensation. A negative
    // reflectionProbability uses the Fresnel rule.
    bool sampleMicrofacetWithFM(BsdfSample &out, const SpecF &F, const double3 &b, const double3 &m,
                                const Context &context, double u, bool radiancePath, bool unused,
                                float reflectionProbability = -1.0f) const;
    // The reflection about m alone, compensated, no lobe probability.
    bool sampleBrdfWithFM(BsdfSample &out, const SpecF &F, const double3 &b, const double3 &m,
                          const Context &context, bool radiancePath, bool nearSpecularPath) const;
    // The refraction about m alone, compensated; on total internal reflection out holds the
    // reflection with pdf -1 and the result is false.
    bool sampleBtdfWithFM(BsdfSample &out, const SpecF &F, const double3 &b, const double3 &m,
                          const Context &context, bool radiancePath) const;
    // Both samples of one normal: 0 both, 1 transmission only, 2 reflection only, 3 neither,
    // 4 reflection below the surface and no pass-through, 5 b.m below 1e-6.
    unsigned dualSampleWithFM(BsdfSample &reflection, BsdfSample &transmission, const SpecF &F,
                              const double3 &b, const double3 &m, const Context &context,
                              bool radiancePath) const;

    MicrofacetGGX microfacet;
    Medium medium;
    // 1 - max and 1 - min of the untextured roughness pair (0 and 1 when it is textured).
    float lowestSmoothness = 0.0f;
    float highestSmoothness = 1.0f;
    // The far side's index of a non-refracting (transparent) interface; 0 otherwise.
    float nonRefractiveIor = 0.0f;
    // Add the multiple-scattering energy of the dielectric tables.
    bool multiScattering = true;

    // The transmittance colour of the latest tinting impact of this thread (all 1 until then).
    static thread_local SpecF s_specColor;

private:
    void setSmoothness();
};

// The one-time fill of the energy-compensation tables from the data built into the program.
class BsdfData {
public:
    // Whether a fill has run, whether every fill so far succeeded and which tables
    // (EnergyTables) are in.
    struct State {
        bool called = false;
        bool preparedOk = false;
        uint32_t loaded = NoEnergyTables;
    };
    // A block of embedded data: a zlib stream.
    struct Stream {
        const uint8_t *data = nullptr;
        uint64_t size = 0;
    };

    // Fills every table once per process under s_prepareMutex; false (with "Failed to
    // initialize internal BSDF data." logged) when the tables are unusable, then and on every
    // later call.
    static bool Prepare();
    // As Prepare for the tables given (EnergyTables; the dielectric tables bring the conductor
    // tables, whose singles they share): each table is decoded once, by the first call that
    // asks for it. Render-scene preparation calls it with the tables its materials read, and
    // stops on false.
    static bool Prepare(uint32_t tables);
    // Prepare with the lock, the state and the two streams given: a table is written only
    // when its stream decodes completely.
    static bool Prepare(std::mutex &mutex, State &state, const Stream &conductors,
                        const Stream &dielectrics, uint32_t tables = AllEnergyTables);

    // The embedded streams.
    static Stream conductorStream();
    static Stream dielectricStream();
};

} // namespace qx::vantu

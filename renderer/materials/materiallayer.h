#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/spectrum.h"
#include "renderer/materials/bsdf.h"
#include "renderer/materials/bsdfmsa.h"
#include "renderer/materials/bsdforennayar.h"
#include "renderer/materials/bssdfrw.h"
#include "renderer/materials/material.h"
#include "renderer/materials/materialsubstrate.h"
#include "renderer/materials/scattering.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"

#include <cstdint>

namespace qx::vantu {

// The general surface material: a rough dielectric interface (the top) over an absorbing and
// possibly scattering medium, lying over one base BSDF (a conductor, a refractive dielectric,
// the second face of a sheet, a random-walk subsurface or an Oren-Nayar surface). At every
// impact it walks through the layer once, stochastically, and sampling and evaluation read
// that stored walk. A node without a usable layer renders through the embedded substrate.
class MaterialLayer : public Material {
public:
    // How the medium is weighted against the surface opacity of the layer.
    enum class MediumOpacity : uint8_t {
        Inherit = 0,  // weighted like the surface
        Ignore = 1,   // independent of the surface opacity
        Disabled = 2, // no medium
        Opaque = 3,   // the medium is opaque
    };

    // One event sampled in the medium.
    struct VolumetricEvent {
        // Density of the direction, including the probability of the event.
        double pdf = 0.0;
        double3 direction;
        SpecF weight;
        // False when the path crossed without scattering.
        bool scattered = false;
    };

    // The per-impact record: the common header, the stored walk through the layer, the
    // medium parameters at the hit, and the contexts of the top and of the base; the base's
    // context is last, so contextSize is the layered part plus the base context's size.
    struct Context : MaterialContext {
        // The outcome of the walk at one interface.
        struct Event {
            // The arriving direction in the interface's own (rotated) frame.
            double3 direction;
            double3 normal;
            BsdfSample reflection;
            BsdfSample transmission;
            SpecF fresnel;
            float topProbability = 0.0f;
            bool chooseReflection = false;
            uint32_t dualResult = 0;
        };
        // The event at the entry interface, with the pairs its normal came from and the
        // pairs used whenever a path leaves through it from inside.
        struct Layer : Event {
            struct Exit {
                double2 pairs[8];
            };
            double2 pairs[8];
            Exit exit;
        };
        struct Medium {
            // The walk's work fields.
            Scattering::DualSample dual;
            SpecF forwardWeight;
            VolumetricEvent forwardEvent;
            SpecF entryTransmittance;
            float passProbability = 1.0f;
            double eventRandom = 0.0;
            double eventRandom2 = 0.0;
            float returnPassProbability = 1.0f;
            double returnDistance = 0.0;
            float returnPassProbabilityScattered = 1.0f;
            double returnDistanceScattered = 0.0;
            // The medium at this impact.
            SpecF scatteringColor;
            SpecF attenuation;
            SpecF transmittance;
            // Metres.
            float thickness = 1.0f;
            // The longest path through the layer counted at grazing angles.
            float maxPathLength = 1000.5f;
            float meanAttenuation = 0.0f;
            float scatteringAlbedo = 0.0f;
            float scatteringAnisotropy = 0.0f;
        };
        // Storage of the base BSDF's context; the active base's member is the live one.
        union BaseContext {
            BaseContext() {}
            ~BaseContext() {}
            BsdfMSA::Context msa;
            BssdfRW::Context randomWalk;
            BsdfOrenNayar::Context orenNayar;
        };

        bool entryRougher = false;
        Layer layer;
        float surfaceOpacity = 1.0f;
        float entrySmoothness = 1.0f;
        bool topSkipped = false;
        Medium medium;
        double2 farRandom[8];
        Event far;
        Event farScattered;
        float farSmoothness = 1.0f;
        BsdfMSA::Context topContext;
        BaseContext baseContext;
    };

    explicit MaterialLayer(const vantu_sdk::Node &node);
    ~MaterialLayer() override;

    // Builds the record from the node; true on success. Called again on every node change.
    bool initialize();

    void onPrepare() override;
    uint32_t onEnergyTables() const override;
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
    // Without a layer, the embedded substrate's dielectric; with one, the dielectric under the
    // coat (none over an opaque, subsurface or diffuse base).
    bool onInterior(const SpecF *&ior, const SpecF *&attenuation) const override;
    const SpecF *onInteriorScattering() const override;
    bool onInteriorAt(MaterialContext &context, const Instance &instance,
                      const float2 *uvs) const override;
    void onExtendedImpact(MaterialSamples &samples, MaterialContext &context) const override;
    void onSample(MaterialSamples &samples, const MaterialContext &context) const override;
    void onEvaluate(MaterialEvaluate &evaluation, const double3 &direction,
                    const double3 &geometricNormal, const MaterialContext &context) const override;
    void onEvaluateBtdfBackwardsVolumetric(MaterialEvaluate &evaluation, const NodeBranch &branch,
                                           const double3 &direction, const double3 &other,
                                           const double3 &geometricNormal,
                                           const MaterialContext &context) const override;
    // 0 in every lane with a layer.
    void onComputeFresnel(SpecF &out, RandomManager &random, const MaterialContext &context,
                          const double3 &direction, bool flag) const override;
    bool onAlbedo(SpecF &out, const MaterialContext &context) const override;

    // Appends the contributions for the new direction a in the local frame.
    void evaluate(MaterialEvaluate &evaluation, const double3 &a,
                  const MaterialContext &context) const;

    // Walk steps. Samples the top at the stored entry event: a reflection stays in the list
    // (false), a transmission is returned in entered (true).
    bool sampleEnterTopNR(MaterialSamples &samples, BsdfSample &entered,
                          const MaterialContext &context, const BsdfMSA::Context &topContext,
                          const BsdfMSA &top) const;
    // Samples the entry interface for a path reaching it from inside along insideDirection.
    bool sampleExit0(MaterialSamples &samples, BsdfSample &exit, SpecF &fresnel,
                     const double3 &insideDirection, const MaterialContext &context,
                     const BsdfMSA::Context &exitContext, const BsdfMSA &exitInterface) const;
    // One event for a path crossing the medium along direction.
    bool sampleMedium(MaterialSamples &samples, VolumetricEvent &event,
                      const Context::Medium &medium, const double3 &direction, double u,
                      const double2 &phasePair, bool scatters) const;
    // The transmission of interface for a path leaving the layer from inside, from the
    // stored exit pairs; true when its density is at least 1e-6.
    bool sampleExitBtdf1asLowestRough(BsdfContribution &contribution, SpecF &fresnel,
                                      double3 &exitDirection, const double3 &insideDirection,
                                      const BsdfMSA::Context &context, const BsdfMSA &interface,
                                      const Context::Layer::Exit &exit, bool flag) const;

    // The probability of reflecting at an interface of Fresnel reflectance fresnel rather
    // than crossing into the layer.
    static float topSelectionProbability(const SpecF &fresnel);
    // The medium-opacity mode of a "mediumOpacity" text, compared without regard to case.
    static MediumOpacity mediumOpacityFromText(const String &text);
    // Per-lane attenuation of a transmittance colour: -ln T (27.63 for T below 1e-12), never
    // negative, halved when halve is set; mean receives the lane mean.
    static void attenuationFromTransmittance(SpecF &out, float &mean, const SpecF &transmittance,
                                             bool halve);
    // e^(-attenuation d) per lane; 1 in every lane for |d| < 1e-12.
    static void transmittanceOver(SpecF &out, const SpecF &attenuation, double d);
    // The probability that a path of length d crosses the medium without scattering.
    static float crossingProbability(const Context::Medium &medium, double d, bool scatters);
    // thickness / cosine, at most maxPathLength.
    static double pathLength(const Context::Medium &medium, double cosine);
    // Smoothness of an interface at this impact: 1 for matching indices, else 1 - its
    // roughness, scaled down for low index ratios.
    static float interfaceSmoothness(const BsdfMSA::Context &context);
    // Turns v about z by angle (no change for 0).
    static double3 turn(const double3 &v, float angle);
    // The smoothness of a path of two lobes; -1 marks a pass-through.
    static float combineSmoothness(float a, float b)
    {
        if (a == -1.0f)
            return b;
        if (b == -1.0f)
            return a;
        return a * b;
    }

    vantu_sdk::Node substrateNode;
    vantu_sdk::Node layerNode;
    vantu_sdk::Node scatteringNode;
    vantu_sdk::Input surfaceOpacityInput;
    vantu_sdk::Input thicknessInput;
    vantu_sdk::Input transmittanceInput;
    vantu_sdk::Input scatteringColorInput;
    vantu_sdk::Input scatteringAlbedoInput;
    vantu_sdk::Input scatteringAnisotropyInput;
    float surfaceOpacity = 0.0f;
    SpecF transmittance;
    SpecF attenuation;
    float meanAttenuation = 0.0f;
    SpecF scatteringColor;
    float scatteringAnisotropy = 0.0f;
    float scatteringAlbedo = 0.0f;
    bool baseIsDielectric = false;
    bool hasMedium = false;
    bool hasScattering = false;
    bool hasSubstrate = false;
    bool baseIsSubsurface = false;
    MediumOpacity mediumOpacity = MediumOpacity::Inherit;
    // The active base; points into this record; null without a layer.
    Bsdf *base = nullptr;
    BsdfMSA top;
    BsdfMSA baseMSA;
    BssdfRW baseRandomWalk;
    BsdfOrenNayar baseOrenNayar;
    MaterialSubstrate substrate;

private:
    // The interface a walk enters through and the one across the medium, with their contexts:
    // the top first for a path arriving from outside, the base first for one from inside.
    struct Sides {
        const BsdfMSA &entry;
        const BsdfMSA::Context &entryContext;
        const BsdfMSA &far;
        const BsdfMSA::Context &farContext;
    };
    Sides sidesOf(const Context &context) const;

    // The effective medium flags of an impact: the medium of a skipped top counts only when
    // it does not inherit the surface opacity.
    bool absorbs(const Context &context) const;
    bool scatters(const Context &context) const;
    // The scattering smoothness: anisotropy^4 for forward anisotropy, else 0.
    float scatteringSmoothness(const Context &context) const;
    // The Fresnel transmittance 1 - F of the top for a path leaving along direction, for
    // samples that end on an emitter subpath (at the normal the evaluation of that direction
    // draws from the stored exit pairs); 1 otherwise. False when no normal can be drawn.
    bool exitFactor(SpecF &out, const MaterialSamples &samples, const Context &context,
                    const double3 &direction) const;

    void extendedImpactSubsurface(MaterialSamples &samples, Context &context) const;
    void extendedImpactTransmitting(MaterialSamples &samples, Context &context) const;
    void extendedImpactOpaque(MaterialSamples &samples, Context &context) const;
    // The probability that a walk over an opaque base fixed at direction (local) takes the
    // top's reflection: the share of the top in the light the layer returns, from the
    // reflectances at the macroscopic normal, so that it is one value for a direction whichever
    // walk asks (0 where the top is skipped).
    float opaqueTopProbability(const Context &context, const double3 &direction) const;

    void sampleSubsurface(MaterialSamples &samples, const Context &context) const;
    void sampleOpaque(MaterialSamples &samples, const Context &context) const;
    // The samples of the base under the top, for a path that entered the layer by entered.
    void sampleUnderTop(MaterialSamples &samples, const Context &context,
                        const BsdfSample &entered) const;
    void sampleTransmitting(MaterialSamples &samples, const Context &context) const;
    void appendDiffuseEscape(MaterialSamples &samples, const Context &context, int form,
                             const SpecF &weightFactor, const SpecF &exitFresnel,
                             const SpecF &farFresnel, float farProbability,
                             bool exitHoldsIor) const;

    void evaluateSubsurface(MaterialEvaluate &evaluation, const double3 &a,
                            const Context &context) const;
    void evaluateOpaque(MaterialEvaluate &evaluation, const double3 &a,
                        const Context &context) const;
    // The contributions of the base under the top to evaluateOpaque, given the light's
    // crossing of the top (lightSide) and the camera's (h).
    void evaluateUnderTop(MaterialEvaluate &evaluation, const double3 &a, const Context &context,
                          const SpecF &lightSide, const SpecF &h) const;
    void evaluateDielectricBelow(MaterialEvaluate &evaluation, const double3 &a,
                                 const Context &context) const;
    void evaluateTransmittingAbove(MaterialEvaluate &evaluation, const double3 &a,
                                   const Context &context) const;
    void evaluateSheetBelow(MaterialEvaluate &evaluation, const double3 &a,
                            const Context &context) const;
};

} // namespace qx::vantu

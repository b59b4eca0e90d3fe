#pragma once

#include "foundation/bufref.h"
#include "foundation/mathtypes.h"
#include "foundation/string.h"
#include "renderer/core/array.h"
#include "renderer/core/basictypes.h"
#include "renderer/core/spectrum.h"
#include "renderer/materials/bsdf.h"
#include "renderer/materials/materialcontext.h"
#include "renderer/scene/tangentframe.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"

#include <cstdint>
#include <new>

namespace qx::vantu {

class Instance;
class MaterialNode;
class NodeBranch;
class RandomManager;
struct ColorConversion;
struct Impact;

// The UV sets of a hit, one per channel.
using HitUVs = Array<float2, 16>;

// Bits of Material::scatteringKinds.
namespace ScatteringKind {
constexpr uint8_t Reflection = 1;   // a reflection lobe
constexpr uint8_t Transmission = 2; // light crosses the surface
constexpr uint8_t Refraction = 4;   // the crossing bends light
} // namespace ScatteringKind

// An entry of a vertex's sample list: exactly a BSDF sample, so a BSDF samples straight
// into it.
using MaterialSample = BsdfSample;

// The continuation directions produced at one path vertex. The caller starts every vertex
// with an empty list; the list holds at most Capacity entries and refuses further ones.
struct MaterialSamples {
    static constexpr uint32_t Capacity = 16;

    // Entries at count and above are not initialised: a list is made at every path vertex,
    // and add() hands out fresh entries.
    MaterialSamples() {}

    union {
        MaterialSample samples[Capacity];
    };
    uint32_t count = 0;
    // The vertex's low-discrepancy pair for the first direction choice.
    double2 pair;
    // The source of every further random number.
    RandomManager *random = nullptr;
    // The vertex lies on an emitter subpath.
    bool radiancePath = false;
    // Single-BSDF materials produce no sample; a blend does not accept the list.
    bool restricted = false;
    // Camera subpaths whose accumulated smoothness is at least 0.93 in magnitude.
    bool nearSpecularPath = false;
    // A light path that also goes where camera paths turn a mapped normal towards themselves
    // (light tracing alone, RadianceTree::cameraSideFrames).
    bool cameraSideFrames = false;

    // The next entry, fresh, counted in the list; null (nothing written) when the list is full.
    // Inline: every BSDF sample goes through it, and the sampler then overwrites most of the
    // fresh entry's defaults, which the compiler drops only where it sees both.
    MaterialSample *add()
    {
        if (count >= Capacity)
            return nullptr;
        // Every member has an initializer: no clearing of the whole entry first.
        return new (&samples[count++]) MaterialSample;
    }
    // Gives the last entry back.
    void removeLast()
    {
        if (count > 0)
            --count;
    }
};

// The contributions of one pair of directions at a vertex. Holds at most Capacity entries;
// further ones are dropped, never written past the end.
struct MaterialEvaluate {
    static constexpr uint32_t Capacity = 16;

    // Entries at count and above are not initialised, as in MaterialSamples.
    MaterialEvaluate() {}

    union {
        BsdfContribution contributions[Capacity];
    };
    uint32_t count = 0;
    bool radiancePath = false;
    bool restricted = false;
    bool nearSpecularPath = false;

    // Appends an entry when both densities are at least 1e-6 (a NaN fails) and the record
    // has room; true when it appended. Inline: every material's evaluation ends here.
    bool addContribution(const MaterialContext &context, double pdf, double pdfReverse,
                         const SpecF &weight, const SpecF &weightReverse, float smoothness)
    {
        if (!(pdf >= BsdfEpsilon) || !(pdfReverse >= BsdfEpsilon) || count >= Capacity)
            return false;
        // Built from its values in one go: defaults stored first and then overwritten were kept
        // by the compiler, which cannot tell that the spectra copied in are not the entry.
        ::new (&contributions[count++])
            BsdfContribution{pdf, pdfReverse, weight, weightReverse, &context, smoothness};
        return true;
    }
    // The next entry, fresh, counted in the record; null when the record is full.
    BsdfContribution *add()
    {
        if (count >= Capacity)
            return nullptr;
        return new (&contributions[count++]) BsdfContribution;
    }
};

// The base of every surface the renderer can hit. One object serves all render threads: the
// queries are const and every per-hit value lives in the caller's records.
class Material {
public:
    explicit Material(const vantu_sdk::Node &node);
    // Releases the handles: opacity input, normal input, UV source, node.
    virtual ~Material();
    Material(const Material &) = delete;
    Material &operator=(const Material &) = delete;

    // Once before rendering: prepare the BSDFs, set contextSize and prepared.
    virtual void onPrepare() = 0;
    // After onPrepare: the energy tables (EnergyTables) its BSDFs read while rendering.
    virtual uint32_t onEnergyTables() const { return 0; }
    // On every change of the traced wavelengths, before any impact: store the conversion and
    // recompute the constant spectra.
    virtual void onUpdateWavelengths(const ColorConversion &conversion) = 0;
    // Fills the per-impact context; false discards the vertex.
    virtual bool onImpact(MaterialContext &context, RandomManager &random,
                          const double3 &outgoing, float3 geometricNormal, const float2 *uvs,
                          const SpecF &iorIncident, const SpecF *iorOther,
                          bool radiancePath) const;
    // Opacity at a hit, in [0, 1].
    virtual float onImpactOpacity(const Instance &instance, const HitUVs &uvs) const;
    // For shadow rays: the index of the medium the ray continues in, or null when the surface
    // blocks it; transparency receives the fraction that passes per lane.
    virtual const SpecF *onImpactTransparency(SpecF &transparency, const SpecF *&attenuationOut,
                                              const Instance &instance, const double3 &outgoing,
                                              const Impact &impact, const TangentFrame &frame,
                                              const HitUVs &uvs, const SpecF &iorIncident,
                                              const SpecF *iorOther,
                                              const SpecF *attenuationOther,
                                              float callerOpacity) const;
    // The index and extinction (null: clear) inside the material's dielectric, for a path that
    // enters it without scattering and so has no context of it; false when it has no index.
    virtual bool onInterior(const SpecF *&ior, const SpecF *&attenuation) const;
    // The scattering inside the material's dielectric as its untextured medium has it, for
    // shadow rays that cross into it: null when it only absorbs.
    virtual const SpecF *onInteriorScattering() const { return nullptr; }
    // The same read at a hit on another surface, for a path that returns into the dielectric
    // it entered without scattering, with instance the dielectric's own: the index into
    // iorOther and the medium fields of context (mediumAttenuation, mediumScattering,
    // mediumValue, mediumMode), textured values read at the hit into its mediumSpectra, as
    // an impact on the dielectric's own surface gives them; false when it has no index.
    virtual bool onInteriorAt(MaterialContext &context, const Instance &instance,
                              const float2 *uvs) const;
    // Draws the stochastic choices of the vertex once, before sampling and evaluation. A
    // material that overrides it sets drawsAtImpact, so that tracers may skip the call for the
    // others.
    virtual void onExtendedImpact(MaterialSamples &samples, MaterialContext &context) const;
    virtual void onSample(MaterialSamples &samples, const MaterialContext &context) const = 0;
    // direction is a unit vector (to the rounding of a float frame).
    virtual void onEvaluate(MaterialEvaluate &evaluation, const double3 &direction,
                            const double3 &geometricNormal,
                            const MaterialContext &context) const = 0;
    // For a path that leaves the medium the branch travels in through this surface along
    // direction: the medium's phase function for direction and other. Nothing by default.
    virtual void onEvaluateBtdfBackwardsVolumetric(MaterialEvaluate &evaluation,
                                                   const NodeBranch &branch,
                                                   const double3 &direction,
                                                   const double3 &other,
                                                   const double3 &geometricNormal,
                                                   const MaterialContext &context) const;
    virtual void onComputeFresnel(SpecF &out, RandomManager &random,
                                  const MaterialContext &context, const double3 &direction,
                                  bool flag) const;
    virtual double onComputeReflectanceUniformSamplingBruteForce(const double3 &direction,
                                                                 const MaterialNode &node,
                                                                 unsigned samples) const;
    virtual double onComputeReflectanceImportanceSamplingBruteForce(const double3 &direction,
                                                                    const MaterialNode &node,
                                                                    unsigned samples) const;
    virtual bool onAlbedo(SpecF &out, const MaterialContext &context) const;
    // The interactive-command hook; true when the command was handled.
    virtual bool onApplyCommand(const String &command, const String &argument,
                                const String &value);

    // Reads the attributes every material takes from its node: opacity, normal map, UV
    // channel.
    void initializeCommon(const vantu_sdk::Node &node);
    // What the impacts of this material read, decided from its node once per preparation
    // rather than at every hit: whether the opacity is textured and whether the hit's UV
    // channels are read at all. Emitters and compositions always read the UVs.
    void decideInputReads(bool alwaysReadsUvs);
    // Normal mapping and back-facing correction of frame; true when the normal was turned
    // toward outgoing. reversed says that frame is the surface's own frame seen from behind
    // (MaterialFlag::FrameReversed).
    bool updateNormalMappingTangentFrame(TangentFrame &frame, const Instance *instance,
                                         const double3 &outgoing, float3 geometricNormal,
                                         const float2 *uvs, bool radiancePath,
                                         bool reversed) const;
    // Whether a light path's vertex of this material keeps its mapped normal facing away from
    // the light and is shaded, per connection towards the camera side, in the frame a camera
    // path would use (CameraSideFrame).
    bool shadesPerCameraDirection() const;
    // Whether tabulated complex-index data (pairs of wavelength in nm and value) should be
    // rendered as a dielectric.
    static bool AnalyzeComplexIorForConsiderDielectric(BufRefT<math::VecT<2, double>> n,
                                                       BufRefT<math::VecT<2, double>> k);

    vantu_sdk::Node node;
    // The node that supplies the UVs of the normal map; empty without a normal map.
    vantu_sdk::Node uvSourceNode;
    // The "normal" input, kept only when it is connected.
    vantu_sdk::Input normalInput;
    vantu_sdk::Input opacityInput;
    // UV channel of the normal map or of a textured reflectance: 0 to 15, -1 none, -2 a
    // channel found per instance through a named-UV node.
    int64_t uvIndex = -1;
    const ColorConversion *conversion = nullptr;
    // Position in the render scene's material list; -1 until the scene adds it.
    int32_t sceneIndex = -1;
    // The node's "id" colour, each component at most 1.
    Rgb idColor;
    int32_t priority = 0;
    float lowestSmoothness = -1.0f;
    float highestSmoothness = -1.0f;
    uint32_t componentCount = 0xffffffffu;
    // Bytes of the per-impact context the caller reserves per impact.
    uint32_t contextSize = 0xffffffffu;
    uint8_t scatteringKinds = ScatteringKind::Reflection;
    bool prepared = false;
    bool isEmitter = false;
    bool isSubpathOrigin = false;
    // Shadow rays crossing this material must ask onImpactTransparency.
    bool maybeTransparent = false;
    // The material overrides onExtendedImpact.
    bool drawsAtImpact = false;
    bool failed = false;
    // Whether an impact may read the hit's UV channels: some input of the node is fed by
    // another node (a texture, a normal map) or refers to one. True until decideInputReads.
    bool readsUvs = true;
    // The opacity input is fed by another node, so an impact reads the opacity at the hit.
    bool opacityTextured = false;
    // The material scatters the same way about the shading normal in every direction and
    // reads no tangent (no normal map, no anisotropy): any orthonormal frame about the shading
    // normal gives the same samples in distribution, so a hit builds the cheapest one instead
    // of asking the shape for its tangent.
    bool frameAboutNormal = false;
    // A MaterialLambert of one reflectance over the whole surface: its impact is the common
    // one and a copy of that reflectance, which vertex creation makes inline
    // (MaterialLambert::constantImpact) instead of calling onImpact at every hit.
    bool constantDiffuse = false;
    // The material's per-impact record depends on the shading frame only through the frame
    // and outgoingLocal, so CameraSideFrame may turn both in place.
    bool cameraSideFrames = false;
    float opacity = 1.0f;
    // The colour in which the material pass shows the material; (0, 0, 0) until the render
    // scene gives it one.
    float passColour[3] = {0.0f, 0.0f, 0.0f};
    // Set on emitters held elsewhere (the image-dome emitters), which the scene never
    // destroys.
    bool ownedElsewhere = false;

protected:
    // The header of an impact: the two index pointers (the far side repeating the arriving
    // side when it is missing), no medium, the opacity at the hit. Inline (materialimpact.h).
    void setImpactHeader(MaterialContext &context, const float2 *uvs, const SpecF &iorIncident,
                         const SpecF *iorOther) const;
    // What onImpact does here, for the materials' own impacts to start with without a call:
    // the header, the frame's correction or normal map, the outgoing direction in the frame.
    // Without normalise the direction is left as the frame gives it: outgoing is a unit
    // vector and the frame orthonormal, so its length is 1 to rounding, for a material that
    // reads only its cosine. Inline (materialimpact.h).
    bool impactCommon(MaterialContext &context, const double3 &outgoing, float3 geometricNormal,
                      const float2 *uvs, const SpecF &iorIncident, const SpecF *iorOther,
                      bool radiancePath, bool normalise = true) const;
    // The opacity input's value at a hit, clamped to [0, 1].
    float texturedOpacity(const Instance *instance, const float2 *uvs) const;
};

// The footprint of an emitter's light cone on a quad light's plane: centre and radii in
// quad-local units, radius in world units.
struct EmitterApertureDL {
    double centerX = 0.0;
    double centerY = 0.0;
    double radiusX = 0.0;
    double radiusY = 0.0;
    double radius = 0.0;
};

// An emitter's direct-light data: the footprint followed by its validity.
struct EmitterDataDL {
    EmitterApertureDL aperture;
    uint8_t valid = 0;
};

// A light-path vertex shaded, for one connection direction towards the camera side, in the
// frame a camera path arriving from that direction shades it in. A camera path turns a mapped
// normal that faces away from it towards itself; a light path, which does not know where it
// will be seen from, keeps the mapped normal, and would otherwise draw black where the camera
// side draws the turned normal's light. The vertex's frame and outgoing direction are turned
// in place for the guard's lifetime (read its lobes and their shading normals within it), and
// put back when it goes. arrival is the direction the light path travelled to the vertex. A
// direction through a transmitting surface is seen from behind, where the camera turns the
// reversed normal; the frame then holds that turned normal reversed, on the arrival's side.
class CameraSideFrame {
public:
    // The normal the camera side turns the mapped normal n to for a camera path leaving
    // towards (facing being the facing normal), in double precision, whether or not the
    // camera turns it there (n facing away from towards): a smooth function of towards, whose
    // derivatives hold at the edge of the directions the camera turns it for too. A light
    // path inverting the camera's smooth reflection about that normal solves for the camera
    // direction with it.
    static double3 turnedNormal(const double3 &n, const double3 &towards, const double3 &facing);

    CameraSideFrame(const Material *material, MaterialContext *context, const double3 &towards,
                    float3 facing, const double3 &arrival);
    ~CameraSideFrame();
    CameraSideFrame(const CameraSideFrame &) = delete;
    CameraSideFrame &operator=(const CameraSideFrame &) = delete;
    // Whether the camera side turns the mapped normal for that direction.
    bool turned() const { return changed != nullptr; }

private:
    MaterialContext *changed = nullptr;
    TangentFrame frame;
    double3 outgoingLocal;
};

} // namespace qx::vantu

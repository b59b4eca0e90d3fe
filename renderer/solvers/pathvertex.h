#pragma once

#include "renderer/core/array.h"
#include "renderer/core/basictypes.h"
#include "renderer/core/pathstorage.h"
#include "renderer/core/pdfareaproduct.h"
#include "renderer/core/randommanager.h"
#include "renderer/core/spectrum.h"
#include "renderer/materials/emitter.h"
#include "renderer/materials/material.h"
#include "renderer/materials/materialaperture.h"
#include "renderer/scene/intersector.h"

#include <bit>
#include <climits>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx::vantu {

class Camera;
class Instance;
class RandomManager;
class Scene;
struct EmitterSample;
struct Impact;
struct Ray;
struct TracingScene;

// Kinds of path vertex.
namespace VertexKind {
constexpr uint8_t Ended = 0;       // the material rejected the impact, or a light path ended
constexpr uint8_t Invisible = 1;   // the surface is hidden from this path; the ray goes on
constexpr uint8_t Subordinate = 2; // a dielectric of lower precedence; the ray goes on
constexpr uint8_t Aperture = 4;    // the camera aperture
constexpr uint8_t Emitter = 5;     // an emitter, the environment, a sun disk, a light start
constexpr uint8_t Surface = 6;     // an ordinary surface
constexpr uint8_t Medium = 7;      // a scattering point inside a medium
} // namespace VertexKind

// Bits of NodeTree::flags.
namespace VertexFlag {
constexpr uint16_t FrontSide = 1;        // the ray hit the front of the geometric normal
constexpr uint16_t LocalEnvironment = 8; // an environment whose emitter lights nothing itself
constexpr uint16_t Escaped = 0x10;       // the ray left the scene
constexpr uint16_t SunDisk = 0x11;       // ... and hit a sun disk
constexpr uint16_t NoEnvironment = 0x18; // ... and there is no environment
constexpr uint16_t SmoothReflection = 0x20;
constexpr uint16_t SmoothRefraction = 0x40;
constexpr uint16_t RoughEvent = 0x80;
} // namespace VertexFlag

// Bits of NodeBranch::flags above the illumination type in bits 0-1.
namespace BranchFlag {
constexpr uint16_t IlluminationMask = 3;
constexpr uint16_t Reflection = 4;        // the sample had no transmission index
constexpr uint16_t HeroWavelength = 0x10; // the path carries the hero lane only
constexpr uint16_t InMedium = 0x20;       // the path has been inside a participating medium
constexpr uint16_t Marked = 0x40;         // walks back along the path stop here
constexpr uint16_t Mirrored = 0x80;       // a glossy sample bent below the surface, mirrored
} // namespace BranchFlag

// A smoothness above this is a delta event; a smoothness of PassThrough is no event at all.
constexpr float DeltaSmoothness = 0.995f;
constexpr float PassThrough = -1.0f;

class NodeTree;

// The medium a path travels in between two surfaces.
struct NestedBranch {
    const Material *material = nullptr;
    // Index of refraction per lane; ones outside every medium.
    const SpecF *ior = nullptr;
    // Extinction per lane, or null (no attenuation).
    const SpecF *sigmaT = nullptr;
    // Scattering per lane, or null; non-null means free flights are sampled (sigmaT then is
    // never null).
    const SpecF *sigmaS = nullptr;
    float phaseG = 0.0f;
    // 0 none; 1 a physical medium of one extinction in every lane; 2 a chromatic medium, whose
    // distances are sampled per lane (see tracedMediumKind).
    uint8_t mediumKind = 0;
};

// The kind a medium of the given mode and extinction is traced as. A physical medium whose
// extinction differs between lanes is traced as a chromatic one: a free flight drawn with the
// mean extinction has a density no lane's weight shares, and only a lane's own distance keeps
// the weights of its points, its passes and the reverse walks unbiased.
inline uint8_t tracedMediumKind(uint8_t mode, const SpecF *sigmaT)
{
    if (mode != 1 || !sigmaT)
        return mode;
    for (uint32_t i = 1; i < tracedWavelengthCount; ++i)
        if ((*sigmaT)[i] != (*sigmaT)[0])
            return 2;
    return mode;
}

// Bounces of a branch, split between rough and smooth events.
struct ControlBounces {
    float rough = 0.0f;
    float smooth = 0.0f;

    // Counts one event of smoothness s; a pass-through (s = -1) counts nothing. Inline: every
    // continuation counts its event.
    void update(float s)
    {
        if (s < 0.0f)
            return;
        if (s <= 0.55f) {
            rough += 1.0f;
        } else if (s >= 0.75f) {
            smooth += 1.0f;
        } else {
            smooth += 5.0000005f * s - 2.7500002f;
            rough += 3.7500002f - 5.0000005f * s;
        }
    }
};

// How far a path is a caustic path, for the caustic weighting of camera paths.
struct CausticState {
    // 0 start, 1 smooth events so far, 2 a rough event after the smooth chain, 3 no caustic.
    enum Code : uint32_t { Start = 0, SmoothChain = 1, AfterSmooth = 2, NotCaustic = 3 };

    double total = 0.0;
    float factor = 0.0f;
    // Product of the smoothness values after the chain; -1 none.
    float product = -1.0f;
    uint32_t code = Start;

    // The transition of one event of smoothness s after the segment length distance; the new
    // code.
    uint32_t update(float s, double distance);
};

// Probability of counting an event of smoothness s as smooth: 0 up to 0.55, 1 from 0.75, a
// square ramp between.
inline float smoothProbability(float s)
{
    if (s <= 0.55f)
        return 0.0f;
    if (s >= 0.75f)
        return 1.0f;
    const float ramp = 5.0000005f * s - 2.7500002f;
    return ramp * ramp;
}

// One sampled continuation out of a vertex; a vertex keeps the branch that reached it.
class NodeBranch : public NestedBranch {
public:
    NodeBranch() = default;
    // The branch of a material sample leaving from; a is the probability with which the
    // branch was kept, rm (optional) decides the illumination type of a smooth/rough mix. Rm is
    // the generator's own type where the caller knows it: its draw is then a direct call.
    template <class Rm>
    NodeBranch(const NodeTree &from, const ControlBounces &bounces, const NestedBranch *nested,
               const MaterialSample &sample, double cosine, float a, Rm *rm);
    NodeBranch(const NodeTree &from, const ControlBounces &bounces, const NestedBranch *nested,
               const MaterialSample &sample, double cosine, float a, std::nullptr_t)
        : NodeBranch(from, bounces, nested, sample, cosine, a,
                     static_cast<RandomManager *>(nullptr))
    {
    }

    uint16_t illumination() const { return flags & BranchFlag::IlluminationMask; }
    // The branch of the last real scattering event (this one unless a pass-through).
    const NodeBranch &origin() const { return chainOrigin ? *chainOrigin : *this; }
    // The medium record a continuation out of the reached vertex carries on.
    const NestedBranch &medium() const { return nested ? *nested : *this; }

    double3 direction;
    double cosine = 0.0;
    double pdfForward = 0.0;
    double pdfReverse = 0.0;
    NodeTree *parent = nullptr;
    const NestedBranch *nested = nullptr;
    const NodeBranch *chainOrigin = nullptr;
    ControlBounces bounces;
    CausticState caustic;
    float smoothness = 0.0f;
    SpecF weight;
    SpecF weightReverse;
    uint16_t flags = 0;
};

// The vertex record common to camera and light subpaths. Every member (and every member of
// the branch) has a default member initializer or is set by the constructors: trees build
// vertices by default-initialisation. The one exception is a vertex made for a step of the
// subpath recursion (the std::in_place constructor), which vertex creation fills.
class NodeTree {
public:
    NodeTree()
    {
        clearArrival();
        clearOutcome();
    }
    // A vertex built with the branch that reaches it in place.
    explicit NodeTree(const NodeBranch &arrival) : incoming(arrival)
    {
        clearArrival();
        clearOutcome();
    }
    // A vertex for a step of the subpath recursion, its incoming branch made where it lives
    // from the branch constructor's arguments (a branch made elsewhere and copied in was a few
    // hundred bytes per vertex). The arrival and outcome members are left to vertex creation,
    // which sets them on every vertex it keeps: their defaults were a few dozen stores per
    // vertex that a surface vertex overwrites.
    template <class... BranchArgs>
    explicit NodeTree(std::in_place_t, BranchArgs &&...branch)
        : incoming(std::forward<BranchArgs>(branch)...)
    {
    }

    // The defaults of what a vertex takes from the ray event (vertex creation sets these first
    // on every vertex, except the UV channels, which it clears wherever the shape does not
    // write every channel).
    void clearArrival()
    {
        distance = 0.0;
        setStretch(0.0);
        passed = 1.0;
        hitNormal = {};
        surfaceUv = {};
        primitive = InvalidId;
        instanceIndex = InvalidId;
        smoothnessProduct = -1.0f;
        flags = 0;
        clearUvs();
    }
    void clearUvs() { clearWithVectorStores<sizeof(uvs)>(&uvs); }
    // The defaults of what vertex creation makes of the event (a surface vertex sets them all;
    // an escape, a medium point or a skipped surface starts from these).
    void clearOutcome()
    {
        position = {};
        instance = nullptr;
        material = nullptr;
        geometricNormal = {};
        facingNormal = {};
        nestedIndex = InvalidId;
        kind = VertexKind::Ended;
        pdfArea = {};
        context = nullptr;
        deferredNext = nullptr;
        inverseDistanceSquared = 0.0;
        throughput = {};
    }

    // Members without an initializer, and those in anonymous unions (whose own initializers
    // do not run), are set by clearArrival and clearOutcome.

    // Distance to the last real scattering vertex (1e24 for a ray that left the scene, 1 when
    // there is no environment).
    double distance;
    // Length of the arriving stretch alone: from the surface the path last passed without
    // scattering, or equal to distance when it passed none.
    double stretch;
    // Probability that the free flights of the arriving segment's stretches up to here all
    // passed (1 outside scattering media); a vertex reached past this one without scattering
    // multiplies its density by it.
    double passed;
    // Sets the arriving stretch's length; what was formed from the old one is dropped.
    void setStretch(double length)
    {
        stretch = length;
        flightMedium = nullptr;
        walkTail = 0;
        backFormed = false;
    }
    // The arriving stretch's per-lane transmittance and albedo in its scattering medium, which
    // every reverse flight of the weights across it reads: formed once, on the first read, for
    // the medium flightMedium names (null: not formed). Every connection's weights walk the
    // subpaths, so in a fog the same stretches were recomputed, eight exponentials each, for
    // every pair of vertices.
    mutable const SpecF *flightMedium = nullptr;
    mutable const SpecF *flightScattering = nullptr;
    mutable SpecF flightTransmittance;
    mutable SpecF flightAlbedo;
    // Every lane of the stretch's extinction and albedo is the same: the lanes' choice of
    // distance weighs nothing, and the flight's factor is the one lane's.
    mutable bool flightGrey = false;
    // The lanes' transmittances, and their densities at the stretch's end, lie within a few
    // units in the last place of a float of each other: the flight's factor reads no lanes.
    mutable bool flightLanesAlike = false;
    // What the weights' walk adds from this vertex's predecessor on, entered along this
    // vertex's arriving branch, per unit square of the density product carried into it: the
    // strategies it passes and (towards the emitter) the light sample and hit at its end, up
    // to the end of the subpath or to tailResume, the vertex from whose predecessor on the
    // walk must step again (a flight there reads the lanes); tailDensity and tailLanes are
    // what the walk's density product and lanes are multiplied by on the way there. Once the
    // walk's bounce count and smoothness no longer change a continuation probability, the
    // rest is the same for every connection; carried along the subpath, each connection
    // costs a step or two a side rather than a walk over every vertex (in a fog 12-17 for
    // each of some 200 pairs a sample). walkTail names the walk it was formed for (0: not
    // formed).
    mutable PdfAreaProduct tailStrategies;
    mutable PdfAreaProduct tailDirectAndHit;
    mutable PdfAreaProduct tailDensity;
    mutable SpecF tailLanes;
    mutable const NodeTree *tailResume = nullptr;
    mutable uint8_t walkTail = 0;
    // What every connection to a light vertex reads of its path back to the emitter (this
    // vertex included), formed on the first connection from its predecessor's (backFormed):
    // found by walks back for each connection, they cost some 70 steps a connection in a fog.
    // Whether a vertex there casts no shadows (backUnshadowed); for the photons' test, the
    // vertex nearest the emitter that a caustic record is made at (photonRecord, null none),
    // the vertex after it towards here (photonNext, null when the record is made here) and the
    // smoothness of the events that leave the two towards here (photonNext's unset when it is
    // this vertex: the connection's event is read).
    mutable bool backFormed = false;
    mutable bool backUnshadowed = false;
    mutable float photonRecordEvent = 0.0f;
    mutable float photonNextEvent = 0.0f;
    mutable const NodeTree *photonRecord = nullptr;
    mutable const NodeTree *photonNext = nullptr;
    union {
        float3 hitNormal;
    };
    union {
        float2 surfaceUv;
    };
    uint32_t primitive;
    uint32_t instanceIndex;
    // The position; for a missing environment the ray direction.
    union {
        double3 position;
    };
    const Instance *instance;
    const Material *material;
    union {
        float3 geometricNormal;
    };
    // The geometric normal turned towards the side the path arrived from.
    union {
        float3 facingNormal;
    };
    // Every channel zero until the shape writes it (a texture may read a channel the shape
    // leaves unset).
    union {
        HitUVs uvs;
    };
    // Entry of the nested-dielectric stack that becomes active when the path leaves here.
    uint32_t nestedIndex;
    // When that entry's dielectric was entered without scattering: its medium as read at this
    // hit, which replaces the entry's record here (the stack replay repeats it); else null.
    const NestedBranch *reentered = nullptr;
    uint8_t kind;
    NodeBranch incoming;
    union {
        PdfAreaProduct pdfArea;
    };
    MaterialContext *context;
    // Vertices skipped on lower-precedence dielectrics since the previous vertex.
    NodeTree *deferredNext;
    // The solver's guiding tile record of the vertex's image tile, or null.
    void *tileRecord = nullptr;
    double inverseDistanceSquared;
    union {
        SpecF throughput;
    };
    // Product of the smoothness values after the first vertex; -1 none.
    float smoothnessProduct;
    // 1 at the subpath start; -1 marks the overflow sentinel.
    int32_t depth = 0;
    uint16_t flags;
    uint32_t childCount = 0;
    uint32_t children[4] = {InvalidId, InvalidId, InvalidId, InvalidId};

    bool isMedium() const { return kind == VertexKind::Medium; }
    bool isSurfaceOrEmitter() const
    {
        return kind == VertexKind::Emitter || kind == VertexKind::Surface;
    }
};

// The frame of the shading normal n of surface vertex v and its surface's tangent, as a material
// that reads the tangent shades in; the frame about n alone where the surface gives none. For
// what shows the tangent of a hit whose material took any frame about its normal.
TangentFrame surfaceTangentFrame(const NodeTree &v, float3 n);

// Inline: every continuation of every path is built here.
template <class Rm>
inline NodeBranch::NodeBranch(const NodeTree &from, const ControlBounces &bounces_,
                              const NestedBranch *nested_, const MaterialSample &sample,
                              double cosine_, float a, Rm *rm)
    : direction(sample.direction), cosine(cosine_), parent(const_cast<NodeTree *>(&from)),
      nested(nested_), bounces(bounces_), smoothness(sample.smoothness),
      weightReverse(sample.weightReverse)
{
    caustic.total = 0.0;
    caustic.code = CausticState::Start;
    const float inverseA = 1.0f / a;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        weight[i] = sample.weight[i] * inverseA;

    // The medium is formed apart and stored once: read back from the record, the copy's
    // overlapping stores could not hand the bytes on, and every continuation waited for them.
    NestedBranch medium;
    if (nested) {
        medium = *nested;
    } else {
        medium.material = from.material;
        medium.ior = sample.transmittedIor;
        if (const MaterialContext *context = sample.context) {
            medium.sigmaT = context->mediumAttenuation;
            medium.sigmaS = context->mediumScattering;
            medium.phaseG = context->mediumValue;
            medium.mediumKind = tracedMediumKind(context->mediumMode, medium.sigmaT);
        }
    }
    // A scattering medium always attenuates.
    if (medium.sigmaS && !medium.sigmaT)
        medium.sigmaS = nullptr;
    static_cast<NestedBranch &>(*this) = medium;

    const float s = smoothness;
    if (std::fabs(s) > DeltaSmoothness) {
        pdfForward = a;
        pdfReverse = 1.0;
    } else {
        pdfForward = double(a) * sample.pdf;
        pdfReverse = sample.pdfReverse;
    }

    // The flags are gathered apart and stored once: the record may share memory with from or
    // the sample as far as the compiler knows, so each change in place was a store and a load.
    const bool reflection = sample.transmittedIor == nullptr;
    uint16_t gathered = reflection ? BranchFlag::Reflection : 0;
    if (sample.marked)
        gathered |= BranchFlag::Marked | BranchFlag::Mirrored;
    const uint16_t inherited = from.incoming.flags;
    if (inherited & BranchFlag::HeroWavelength) {
        gathered |= BranchFlag::HeroWavelength;
    } else if (sample.indexWavelength != 255) {
        // Dispersion: the direction holds for the hero lane only, which now stands for all
        // eight.
        gathered |= BranchFlag::HeroWavelength;
        const uint32_t hero = MaterialContext::heroLane();
        const float kept = weight[hero] * 8.0f;
        weight = SpecF();
        weight[hero] = kept;
    }
    if ((inherited & BranchFlag::InMedium) || medium.sigmaS)
        gathered |= BranchFlag::InMedium;

    uint16_t type = inherited & BranchFlag::IlluminationMask;
    if (s == PassThrough) {
        chainOrigin = from.incoming.chainOrigin ? from.incoming.chainOrigin : &from.incoming;
    } else {
        chainOrigin = nullptr;
        if (rm && type != uint16_t(EnumTypeIllumination::Illumination)) {
            const double u = rm->uniformDouble();
            if (!(double(smoothProbability(s)) > u))
                type = uint16_t(EnumTypeIllumination::Illumination);
            else if (type == uint16_t(EnumTypeIllumination::Background))
                type = uint16_t(reflection ? EnumTypeIllumination::Reflection
                                           : EnumTypeIllumination::Refraction);
        }
    }
    flags = gathered | type;
}

class ImportanceTree;
class RadianceTree;

// A vertex of a camera subpath.
class ImportanceNode : public NodeTree {
public:
    using NodeTree::NodeTree;

    // Starts the camera subpath at the aperture for a device position and a lens sample:
    // fills this vertex and the first branch. False when the camera gives no ray.
    // imageFactor is the camera's image-plane calibration (1 when none).
    bool generateOnCamera(NodeBranch &branch, ImportanceTree &tree, const Camera &camera,
                          float2 pixel, const double2 &lens, float imageFactor = 1.0f);
    // What the aperture vertex reads from the camera's getters: the same for every sample
    // while the camera's revision stays.
    struct CameraConstants {
        float3 normal;
        float importance = 0.0f;
    };
    static CameraConstants cameraConstants(const Camera &camera, float imageFactor = 1.0f);
    // The same with the first branch made in the record of the vertex it reaches, which is
    // taken from tree as this vertex's child and returned (for the subpath recursion, which
    // fills it; the sentinel when the store is full), and the camera's values read beforehand.
    // Null when the camera gives no ray.
    ImportanceNode *generateOnCamera(ImportanceTree &tree, const Camera &camera, float2 pixel,
                                     const double2 &lens, const CameraConstants &constants);
    // Fills ms with the continuations out of this vertex.
    void sample(MaterialSamples &ms) const;

    // The random numbers of this vertex's direct-lighting emitter sample: one, then a pair.
    double dlRandom[3] = {0.0, 0.0, 0.0};

private:
    // Fills this vertex and the tree's aperture sample; c receives the cosine of the first
    // branch. False when the camera gives no ray.
    bool startOnCamera(ImportanceTree &tree, const Camera &camera, float2 pixel,
                       const double2 &lens, const CameraConstants &constants, double &c);
};

// A vertex of a light subpath.
class RadianceNode : public NodeTree {
public:
    using NodeTree::NodeTree;

    // Starts a light subpath at an emitter sample: fills this vertex, the first branch and
    // the sample it was built from; point receives the ray origin the emitter chose.
    // selectionPdf is the probability of having chosen the emitter. False when the emitter
    // sends nothing.
    bool generateOnEmitter(NodeBranch &branch, double3 &point, MaterialSample &sample,
                           const EmitterSample &es, double2 random, double selectionPdf);
    void sample(MaterialSamples &ms) const;
};

// A dielectric a path is inside.
struct NestedDeferred {
    const Instance *instance = nullptr;
    const Material *material = nullptr;
    uint32_t instanceIndex = InvalidId;
    // The medium record the path travelled in when it left this dielectric for one of higher
    // precedence (it outlives the entry: a vertex's branch, or a shadow ray's segment); null
    // for a dielectric entered without scattering, whose index no record holds.
    const NestedBranch *medium = nullptr;
    // Entered without scattering: a path returning into it reads its medium where it returns.
    bool withoutScattering = false;
};

// The medium of a dielectric read where a path returns into it: the record, and the context
// whose spectra hold the values read there.
struct ReturnedMedium {
    NestedBranch record;
    MaterialContext values;
};

// Whether a path returning into the dielectric of entry reads its medium where it returns: one
// it entered without scattering, so that no context of it holds the values at a hit. Inline:
// every surface vertex and every crossing of a shadow ray back into a dielectric asks.
inline bool readsOnReturn(const NestedDeferred &entry)
{
    return entry.withoutScattering && entry.material && entry.instance;
}
// Reads that medium at a hit with uvs on the surface the path leaves by, as an impact on the
// dielectric's own surface reads it, into returned, whose record then points into its values.
// False when the material has no index of its own (nothing is read).
bool readOnReturn(ReturnedMedium &returned, const NestedDeferred &entry, const float2 *uvs);

// The dielectrics a path is inside, with the instance of the active medium (-1 none).
using NestedDielectrics = DielectricList<NestedDeferred>;

// In/out record of a nested-dielectric update.
struct NestedDielectricsUpdate {
    const SpecF *iorOutside = nullptr;
    const SpecF *ior = nullptr;
    const SpecF *sigmaTOutside = nullptr;
    const SpecF *sigmaT = nullptr;
    // In: the hit material; out: the material of the medium that becomes active.
    const Material *material = nullptr;
    uint32_t entryIndex = InvalidId;
    int32_t currentPriority = 0;
    // In: the medium inside the hit material, kept by the entry of a path that enters it
    // without scattering (null when unknown).
    const NestedBranch *interior = nullptr;
};

// Medium records of the dielectrics a sample's paths entered without scattering, one per
// material, alive until the tree is reset.
class InteriorMedia {
public:
    const NestedBranch *of(const Material *material);
    void reset() { m_count = 0; }

private:
    static constexpr uint32_t s_room = 16;
    NestedBranch m_records[s_room];
    uint32_t m_count = 0;
};

// Updates stack for a path hitting instance: true for a real interface, false for a
// dielectric of lower precedence, which the path enters or leaves without scattering. Inline:
// every surface vertex passes here.
inline bool updateOnImpact(NestedDielectrics &stack, NestedDielectricsUpdate &u,
                           uint32_t instanceIndex, const Instance &instance)
{
    if (int64_t(instanceIndex) == int64_t(stack.currentMedium)) {
        // Leaving the active medium: the innermost remaining dielectric of highest precedence
        // takes over, else the outside.
        uint32_t best = InvalidId;
        int32_t bestPriority = INT_MAX;
        for (uint32_t i = 0; i < stack.count; ++i) {
            // A record of the outside (no instance) holds the material the path started from,
            // an emitter on light paths, which is no dielectric to come back into.
            const Material *m = stack[i].instanceIndex == InvalidId ? nullptr : stack[i].material;
            if (m && m->priority < bestPriority) {
                best = i;
                bestPriority = m->priority;
            }
        }
        if (best != InvalidId) {
            u.material = stack[best].material;
            u.entryIndex = best;
            // The far side is the medium the path left for the active one.
            if (const NestedBranch *medium = stack[best].medium) {
                u.ior = medium->ior;
                u.sigmaT = medium->sigmaT;
            }
        } else {
            u.ior = u.iorOutside;
            u.sigmaT = u.sigmaTOutside;
        }
        return true;
    }
    if (!u.material || u.material->priority <= u.currentPriority)
        return true;
    for (uint32_t i = 0; i < stack.count; ++i) {
        if (stack[i].instance == &instance && stack[i].material == u.material) {
            stack[i] = stack[stack.count - 1];
            --stack.count;
            return false;
        }
    }
    if (NestedDeferred *entry = stack.add())
        *entry = {&instance, u.material, instanceIndex, u.interior, true};
    return false;
}

// Returns into the dielectric of stack entry index: its instance becomes the active medium and
// the entry leaves the stack.
void leaveForEntry(NestedDielectrics &stack, uint32_t index);
// The medium a path at surface vertex v returns into through v's surface: the record kept
// with v's stack entry while v's object is the active medium of stack (the state at v); null
// when there is none.
const NestedBranch *returnMedium(const NestedDielectrics &stack, const NodeTree &v);
// Copies the entries and the active index of one stack into another of the same room.
void copyStack(NestedDielectrics &to, const NestedDielectrics &from);

// Evaluations walk a finished subpath tree and need, at every vertex, the nested-dielectric
// stack that tracing had there (shadow rays and connections start from it). Tracing leaves
// only the stack of its last continuation, so the walk replays what tracing did to it.

// At vertex v (not an emitter vertex): the dielectrics skipped on the segment that reached v
// entered or left in order, then the update of v's own surface.
void replayArrival(NestedDielectrics &stack, const NodeTree &v, InteriorMedia &interiors);
// The change tracing made to stack when it continued from v into its child c through v's
// surface.
void replayCrossing(NestedDielectrics &stack, const NodeTree &v, const NodeTree &c,
                    const Scene &scene);

// The product of two smoothness values, where a pass-through on either side takes the other.
inline float combineSmoothness(float a, float b)
{
    if (a == PassThrough)
        return b;
    if (b == PassThrough)
        return a;
    return a * b;
}

// Whether a camera path of smoothness product sp is near-specular: its vertex is shaded as one
// seen first (MaterialSamples::nearSpecularPath).
inline bool nearSpecularProduct(float sp)
{
    return sp >= 0.93f || sp <= -0.93f;
}

// Eight ones: the index of refraction outside every medium.
const SpecF &unitSpectrum();
// Whether two indices of refraction are the same (both null counts as the same).
bool sameIor(const SpecF *a, const SpecF *b);
// Whether crossing from the medium of record through a surface of material into a far side of
// index ior and extinction sigmaT (not the arriving side's own, as through a sheet) enters the
// object: a new index, a medium of its own behind an index-matched boundary (which light
// crosses without refracting but still has to travel through), or a dielectric with an inside
// of its own even when it matches the arriving side and is clear: its precedence owns the
// space it shares with dielectrics of lower precedence.
bool entersObject(const SpecF *ior, const SpecF *sigmaT, const NestedBranch &record,
                  const Material *material);
// exp(exponent), 0 where a double would underflow.
float extinctionFactor(double exponent);
// extinctionFactor(-sigma d) per lane. A lane of the same extinction as the one before takes
// its factor: a grey medium's stretch is one exponential, not eight, and every connection in a
// fog forms a few.
inline void extinctionFactors(SpecF &factors, const SpecF &sigma, double d)
{
    factors[0] = extinctionFactor(-double(sigma[0]) * d);
    for (uint32_t i = 1; i < tracedWavelengthCount; ++i)
        factors[i] =
            sigma[i] == sigma[i - 1] ? factors[i - 1] : extinctionFactor(-double(sigma[i]) * d);
}

namespace PtUtils {
namespace detail {
// One coordinate of SeparateBasedOnWo.
inline double separate(double c, float n)
{
    if (std::fabs(c) > 32.0) {
        const int32_t bits = std::bit_cast<int32_t>(float(c));
        const int32_t steps = int32_t(256.0 * double(n));
        return double(std::bit_cast<float>(bits >= 0 ? bits + steps : bits - steps));
    }
    return double(float(c + double(n * 1.52587890625e-05f)));
}
} // namespace detail

// Moves p off a surface along n: 256 n float steps for coordinates beyond 32 in magnitude,
// else n 2^-16; the result is rounded to float precision.
inline void SeparateBasedOnWo(double3 &p, float3 n)
{
#if defined(__SSE2__)
    // Every ray leaving a surface and both ends of every connection pass here, nearly always
    // with all three coordinates near the origin: those take the short form in two lanes at
    // once, with the same roundings (float product, double sum, float result).
    const __m128d xy = _mm_loadu_pd(&p.x);
    const __m128d z = _mm_load_sd(&p.z);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    const __m128d limit = _mm_set1_pd(32.0);
    const int far = _mm_movemask_pd(_mm_cmpgt_pd(_mm_and_pd(xy, magnitude), limit)) |
                    _mm_movemask_pd(_mm_cmpgt_sd(_mm_and_pd(z, magnitude), limit));
    if (!far) {
        const __m128 step =
            _mm_mul_ps(_mm_setr_ps(n.x, n.y, n.z, 0.0f), _mm_set1_ps(1.52587890625e-05f));
        const __m128d movedXy = _mm_add_pd(xy, _mm_cvtps_pd(step));
        const __m128d movedZ = _mm_add_sd(z, _mm_cvtps_pd(_mm_movehl_ps(step, step)));
        _mm_storeu_pd(&p.x, _mm_cvtps_pd(_mm_cvtpd_ps(movedXy)));
        _mm_store_sd(&p.z, _mm_cvtss_sd(movedZ, _mm_cvtsd_ss(_mm_setzero_ps(), movedZ)));
        return;
    }
#endif
    p = {detail::separate(p.x, n.x), detail::separate(p.y, n.y), detail::separate(p.z, n.z)};
}
} // namespace PtUtils

// Bytes of material context each vertex may use on average.
constexpr uint32_t ContextBytesPerVertex = 7168;
// The vertices of every solver's path store, and the material context their scratch holds
// together: a material whose context is larger (blends nested thousands deep) is never shaded.
constexpr uint32_t PathTreeCapacity = 512;
constexpr uint64_t PathContextBytes = uint64_t(PathTreeCapacity) * ContextBytesPerVertex;
// Bytes of context of a medium vertex.
constexpr uint32_t MediumContextBytes = 232;

// Storage of one vertex's share of the context scratch.
struct alignas(32) ContextScratch {
    unsigned char bytes[ContextBytesPerVertex];
};

// The per-worker tree of one kind of vertex: the vertices, a scratch buffer for their
// material contexts and the nested-dielectric stacks. Nothing is allocated per sample.
template <class T> class PathTree : public SolverTree<T, ContextScratch, NestedDeferred> {
public:
    using Base = SolverTree<T, ContextScratch, NestedDeferred>;

    PathTree() { sentinel.depth = -1; }

    // (Re)allocates room for n vertices; false, with a tree whose paths end at once, when
    // memory runs out.
    bool create(uint32_t n)
    {
        const bool ok = Base::create(n);
        reset();
        return ok;
    }
    // Forgets the previous sample's vertices.
    void reset()
    {
        this->nodes.clear();
        this->materialSamples.clear();
        this->entered.reset();
        this->snapshotDepth = 0;
        scratchOffset = 0;
        deferredHead = nullptr;
        deferredTail = nullptr;
        interiors.reset();
    }
    uint32_t used() const { return uint32_t(this->nodes.size()); }
    uint32_t capacity() const { return uint32_t(this->nodes.capacity()); }
    T &at(uint32_t index) { return this->nodes[index]; }
    const T &at(uint32_t index) const { return this->nodes[index]; }
    // The live stack.
    NestedDielectrics &stack() { return this->entered; }
    const NestedDielectrics &stack() const { return this->entered; }

    // A fresh vertex appended as a child of parent (or the first vertex when parent is null),
    // depth set and, when given, its incoming branch copied from arrival; the sentinel (with
    // the copy) when the store or the parent's children are full.
    T &take(T *parent, int32_t depth, const NodeBranch *arrival = nullptr);
    // The same with the incoming branch made in the vertex from the branch constructor's
    // arguments; when the sentinel is returned, the branch is made in the sentinel.
    template <class... BranchArgs> T &takeMaking(T *parent, int32_t depth, BranchArgs &&...branch);
    // Gives back the last vertex taken from parent.
    void giveBack(T &vertex);
    // count bytes of context scratch, or null when the scratch is spent.
    MaterialContext *takeContext(uint32_t count);
    // count bytes of the same scratch for another per-sample record, or null.
    void *takeScratch(uint32_t count);
    // Appends a skipped vertex to the deferred list; takeDeferred empties the list.
    void defer(NodeTree &vertex);
    NodeTree *takeDeferred();

    // Saves the live stack before a vertex branches; restore() goes back to it before each
    // further continuation and release() drops it after the last.
    bool save();
    void restore();
    void release();

    T sentinel;
    uint32_t scratchOffset = 0;
    NodeTree *deferredHead = nullptr;
    NodeTree *deferredTail = nullptr;
    InteriorMedia interiors;
};

// The camera-side tree, with the aperture vertex's material, sample and context.
class ImportanceTree : public PathTree<ImportanceNode> {
public:
    ImportanceTree();
    ImportanceTree(const ImportanceTree &) = delete;
    ImportanceTree &operator=(const ImportanceTree &) = delete;

    // A surface or emitter vertex for a ray event (Algorithms of vertex creation); null with
    // end false when the hit is skipped, with end true when the path ends.
    ImportanceNode *generateNodeOnImpact(bool &end, ImportanceNode &v, RandomManager &rm,
                                         const TracingScene &scene, const Ray &ray,
                                         const Impact &impact, const NodeBranch &branch,
                                         const SpecF *channelProbabilities);
    // A scattering point at distance along ray, made in v: the record taken for the step as
    // parent's last child (or the sentinel, when the store is full: null). Null when the store
    // is full or the medium gives no point. impact is the hit the flight would have reached
    // (none when it leaves the scene): the point keeps clear of it and of parent's surface.
    ImportanceNode *generateNodeOnMedium(ImportanceNode &v, ImportanceNode &parent,
                                         const TracingScene &scene, const Ray &ray,
                                         const Impact &impact, const NodeBranch &branch,
                                         double distance, const SpecF &channelProbabilities);

    // Per lane, one over the camera's whole response to the sample that generateOnCamera
    // started at aperture: its importance, the aperture sample's weight (the sensor's
    // transmittance over the direction's density) and the exposure of camera. An emitter of
    // source units scaled by it shows at its nominal value whatever the lens, sensor and
    // exposure.
    SpecF inverseCameraResponse(const ImportanceNode &aperture, const Camera &camera) const;

    MaterialAperture apertureMaterial;
    MaterialSample apertureSample;
    MaterialContext apertureContext;
    SpecF unit;
    uint32_t reservedRandomDepth = InvalidId;
    uint32_t freeRandomDepth = InvalidId;
    uint8_t regulariseRoughness = 0;
    uint8_t includeShadowCatchers = 0;
    // The branch that created the vertex after the aperture: the medium outside every
    // dielectric.
    const NodeBranch *outsideBranch = nullptr;
    // Surface hits that change no nesting skip the nested-dielectric update; off, every hit
    // takes the whole update (to compare the two ways).
    bool plainHits = true;
};

// The light-side tree.
class RadianceTree : public PathTree<RadianceNode> {
public:
    RadianceTree() = default;
    RadianceTree(const RadianceTree &) = delete;
    RadianceTree &operator=(const RadianceTree &) = delete;

    // A surface vertex for a ray event by the light-side rules; null with end false when the
    // hit is skipped, with end true when the path ends.
    RadianceNode *generateNodeOnImpact(bool &end, RadianceNode &v, RandomManager &rm,
                                       const TracingScene &scene, const Ray &ray,
                                       const Impact &impact, const NodeBranch &branch,
                                       const SpecF *channelProbabilities);
    RadianceNode *generateNodeOnMedium(RadianceNode &v, RadianceNode &parent,
                                       const TracingScene &scene, const Ray &ray,
                                       const Impact &impact, const NodeBranch &branch,
                                       double distance, const SpecF &channelProbabilities);

    uint32_t causticRecordDepth = InvalidId;
    // Light tracing alone: a vertex whose mapped normal a camera path would turn towards
    // itself is joined to the camera and continued in the frames camera paths shade it in
    // (CameraSideFrame). The bidirectional weights leave such paths to the camera side, whose
    // strategies at a turned vertex are weighted among themselves.
    bool cameraSideFrames = false;
    const NodeBranch *outsideBranch = nullptr;
    // The medium outside every dielectric for a light path that starts inside one (its first
    // branch runs in that one's medium); null otherwise.
    const NodeBranch *startOutside = nullptr;
};

template <class T, class Visit>
void walkWithNestedState(PathTree<T> &tree, const T &v, const Scene &scene, Visit &&visit);

// Walks the subtrees below v, whose vertex has been visited with the tree's live stack as
// tracing had it at v.
template <class T, class Visit>
void walkChildrenWithNestedState(PathTree<T> &tree, const T &v, const Scene &scene, Visit &&visit)
{
    // Tracing followed several continuations only where it could save the stack, so every
    // branching vertex finds a free snapshot here too.
    const bool branching = v.childCount > 1 && tree.save();
    for (uint32_t i = 0; i < v.childCount; ++i) {
        const T &c = tree.at(v.children[i]);
        replayCrossing(tree.stack(), v, c, scene);
        walkWithNestedState(tree, c, scene, visit);
        if (branching)
            tree.restore();
    }
    if (branching)
        tree.release();
}

// Walks the tree below v depth first with the tree's live stack replayed: visit(vertex) runs
// at every vertex with the stack tracing had there. The tree's stack and snapshots must be as
// tracing started (reset), and are balanced again when the walk returns.
template <class T, class Visit>
void walkWithNestedState(PathTree<T> &tree, const T &v, const Scene &scene, Visit &&visit)
{
    if (v.kind != VertexKind::Emitter)
        replayArrival(tree.stack(), v, tree.interiors);
    visit(v);
    walkChildrenWithNestedState(tree, v, scene, visit);
}

// Empties the tree's live stack and snapshots: the state a subpath starts in.
template <class T> void resetNestedState(PathTree<T> &tree)
{
    tree.stack().reset();
    while (tree.snapshotDepth > 0)
        tree.release();
}

// Inline: every vertex of every path is taken here.
template <class T>
[[gnu::always_inline]] inline T &PathTree<T>::take(T *parent, int32_t depth,
                                                   const NodeBranch *arrival)
{
    const uint32_t index = used();
    // Contexts are cut from the scratch by offset (takeContext), so a vertex takes no scratch
    // record of its own.
    T *vertex = parent && parent->childCount >= 4 ? nullptr : this->nodes.add();
    if (!vertex) {
        // A step reads its branch from the record it took, the sentinel too.
        if (arrival)
            sentinel.incoming = *arrival;
        return sentinel;
    }
    // Built where it lives from the members' own initializers (every member has one): a
    // fresh record assigned over it was a cleared temporary, copied.
    static_assert(std::is_trivially_destructible_v<T>);
    if (arrival)
        ::new (static_cast<void *>(vertex)) T(*arrival);
    else
        ::new (static_cast<void *>(vertex)) T;
    vertex->depth = depth;
    if (parent)
        parent->children[parent->childCount++] = index;
    return *vertex;
}

template <class T>
template <class... BranchArgs>
[[gnu::always_inline]] inline T &PathTree<T>::takeMaking(T *parent, int32_t depth,
                                                         BranchArgs &&...branch)
{
    T *vertex = parent && parent->childCount >= 4 ? nullptr : this->nodes.add();
    if (!vertex) {
        // A step reads its branch from the record it took, the sentinel too.
        std::construct_at(&sentinel.incoming, std::forward<BranchArgs>(branch)...);
        return sentinel;
    }
    const uint32_t index = used() - 1;
    ::new (static_cast<void *>(vertex)) T(std::in_place, std::forward<BranchArgs>(branch)...);
    vertex->depth = depth;
    if (parent)
        parent->children[parent->childCount++] = index;
    return *vertex;
}

template <class T> void PathTree<T>::giveBack(T &vertex)
{
    if (&vertex == &sentinel || used() == 0 || &vertex != &at(used() - 1))
        return;
    NodeTree *parent = vertex.incoming.parent;
    if (parent && parent->childCount > 0)
        parent->children[--parent->childCount] = InvalidId;
    this->nodes.removeLast();
}

template <class T> [[gnu::always_inline]] inline void *PathTree<T>::takeScratch(uint32_t count)
{
    // Contexts hold doubles and spectra: keep every one on a 32-byte boundary.
    const uint64_t size = (uint64_t(count) + 31u) & ~uint64_t(31u);
    const uint64_t room = this->materialSamples.capacity() * sizeof(ContextScratch);
    if (size == 0 || scratchOffset + size > room)
        return nullptr;
    // The scratch is one block (the store never grows), addressed as the bytes of all its
    // records: contexts span records, so the first record's array cannot be the base.
    unsigned char *bytes =
        reinterpret_cast<unsigned char *>(&this->materialSamples[0]) + scratchOffset;
    scratchOffset += uint32_t(size);
    return bytes;
}

template <class T>
[[gnu::always_inline]] inline MaterialContext *PathTree<T>::takeContext(uint32_t count)
{
    void *bytes = takeScratch(count);
    // Its members' initializers give every field its start; clearing the whole record first
    // would only be overwritten.
    return bytes ? new (bytes) MaterialContext : nullptr;
}

template <class T> void PathTree<T>::defer(NodeTree &vertex)
{
    vertex.deferredNext = nullptr;
    if (deferredTail)
        deferredTail->deferredNext = &vertex;
    else
        deferredHead = &vertex;
    deferredTail = &vertex;
}

template <class T> NodeTree *PathTree<T>::takeDeferred()
{
    NodeTree *head = deferredHead;
    deferredHead = nullptr;
    deferredTail = nullptr;
    return head;
}

template <class T> bool PathTree<T>::save()
{
    if (this->snapshotDepth >= Base::kSnapshots)
        return false;
    copyStack(this->snapshots[this->snapshotDepth], this->entered);
    ++this->snapshotDepth;
    return true;
}

template <class T> void PathTree<T>::restore()
{
    if (this->snapshotDepth > 0)
        copyStack(this->entered, this->snapshots[this->snapshotDepth - 1]);
}

template <class T> void PathTree<T>::release()
{
    if (this->snapshotDepth > 0)
        this->snapshots[--this->snapshotDepth].reset();
}

} // namespace qx::vantu

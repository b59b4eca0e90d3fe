#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/pdfareaproduct.h"
#include "renderer/core/spectrum.h"
#include "renderer/core/thread.h"
#include "renderer/image/vsi.h"
#include "renderer/materials/emitter.h"
#include "renderer/solvers/divacaustics.h"
#include "renderer/solvers/divaparameters.h"
#include "renderer/solvers/guiding.h"
#include "renderer/solvers/ldssystemdiva2.h"
#include "renderer/solvers/pathvertex.h"
#include "renderer/solvers/subpathtracing.h"
#include "renderer/solvers/tracingscene.h"
#include "renderer/solvers/treeconnection.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qx::vantu {

class Atmosphere;
class Camera;
struct ColorConversion;

// The state one worker of the production solver owns: its subpath trees and sampler, its
// connection and visibility records, its guiding grids and the per-sample bookkeeping.
class DivaThread : public ThreadImage {
public:
    SubpathThread paths;
    LdsSystemDiva2::Sampler sampler;
    ConnectionVisibility visibility;
    TreeConnection connection;
    // The camera tree's nested-dielectric stack at the first vertex where a camera subpath
    // evaluated while it is traced branches; the subtrees below it are walked from it.
    NestedDielectrics branchStack;
    MaterialSample lightSample;
    EmitterSample lightEmitter;
    // The media the current light path started in; null outside every dielectric.
    const LightStartMedia *lightStart = nullptr;
    // The first branch of such a light path as outside every dielectric.
    NodeBranch lightOutside;
    // The light sample of the camera vertex being evaluated; the connection points at it.
    EmitterSample directSample;
    // One statistics grid per guided emitter.
    guiding::WorkerGrids grids;
    // This worker's light tries per guiding block, folded into the block records between runs.
    guiding::WorkerTries tries;
    // The guided emission of the current sample: emitter (-1 none), cell, the largest
    // strategy weight its light path reached the camera with, and the cell record.
    int32_t guidedEmitter = -1;
    uint32_t guidedCell = 0;
    double guidedPdfFactor = 1.0;
    float guidedContribution = 0.0f;
    guiding::GridCell *guidedCellRecord = nullptr;
    // Smallest depth at which the sample collected light (InvalidId none) and the pixel's
    // record that receives it.
    uint32_t depthStatistic = InvalidId;
    guiding::PixelRecord *pixelRecord = nullptr;
    uint32_t sampleIndex = 0;
    float2 rasterPosition;
    // One over the camera's response to the sample, once responseReady says it is formed.
    SpecF inverseResponse;
    bool responseReady = false;
    StandardRandomManager random;
    // The sample has a light subpath whose emitter vertex has children.
    bool hasLightPath = false;
    uint64_t samplesDone = 0;
    // Light subpaths started since the render thread last collected the caustic records.
    uint64_t lightPaths = 0;
    // The photons found by the last caustic gathering; keeps its capacity between samples.
    Vector<unsigned int, false> photonIndices;
    // Samples whose value was not finite: dropped, never accumulated.
    uint64_t droppedSamples = 0;
};

// The per-sample work of the production solver: per pixel sample a camera subpath and, in
// the light-tracing and bidirectional modes, a light subpath; the camera subpath evaluated by
// every strategy the mode enables, weighted by multiple importance sampling; light vertices
// splatted onto the image. Set up once per render; the evaluation is const and runs on every
// worker at once, each with its own DivaThread.
class DivaTracer : public GuidingTiles {
public:
    // What a render traces with; the pointers stay valid while workers run.
    struct Setup {
        const TracingScene *scene = nullptr;
        const ColorConversion *conversion = nullptr;
        // Per illumination type: the environment a ray that leaves the scene sees, or null.
        const Atmosphere *atmospheres[4] = {nullptr, nullptr, nullptr, nullptr};
        // Per entry of the scene's emitter list: its guided-emitter index, or -1.
        const int32_t *guidingIndices = nullptr;
        VsiBuffers *buffers = nullptr;
        guiding::Manager *guiding = nullptr;
        LdsSystemDiva2 *samples = nullptr;
        // The caustic photons of the last iteration and the gather radii; null or inactive:
        // no photons are gathered, and the caustic paths they would carry keep their weight.
        const CausticPhotons *photons = nullptr;
        DivaParameters parameters;
        SubpathSettings subpaths;
        bool directionalGuiding = false;
    };

    DivaTracer() { bindManager(&m_setup.guiding); }
    DivaTracer(const DivaTracer &) = delete;
    DivaTracer &operator=(const DivaTracer &) = delete;

    // Binds the tracer to a render; the mode falls back to pure path tracing without emitters.
    void setUp(const Setup &setup);
    // Gives a worker its trees, records, sampler stream and guiding grids; false when memory
    // runs out.
    bool createWorker(DivaThread &thread, uint32_t index, uint32_t seed) const;

    // One sample of pixel (x, y): camera subpath, light subpath, evaluation, accumulation and
    // the pixel's sample count.
    void renderPixel(DivaThread &thread, uint32_t x, uint32_t y) const;

    void evaluateImportanceAndIndirectsRecursive(SpecF &result, DivaThread &thread,
                                                 const ImportanceNode &vertex) const;
    // Adds what camera vertex v collects by every strategy of the mode to result; the camera
    // tree's live stack holds the media of the path at v.
    void evaluateCameraVertex(SpecF &result, DivaThread &thread, const ImportanceNode &v) const;
    // Adds what camera vertex v collects without a light subpath (what it sees of emitters and
    // the environment, its light sample, the photons it gathers) to result; true when it
    // gathered photons. Inline, defined in the tracer's unit, which alone calls it.
    inline bool collectAtVertex(SpecF &result, DivaThread &thread,
                                const ImportanceNode &vertex) const;
    void addContributionsRadianceTreeRecursive(DivaThread &thread, const RadianceNode &vertex,
                                               const double3 &cameraPosition) const;
    // The gather radii of the rows first .. last (inclusive, image rows) of the render
    // region: a pixel's footprint at the first surface its centre sees, wider on smooth
    // transmitting surfaces. Runs on its own thread with the worker's trees and generator.
    void computeCausticsDirectRadiiPerThread(ImageFloat &radii, DivaThread &thread,
                                             uint32_t first, uint32_t last) const;

    void evaluateIndirectsConnectingWithRadianceTreeRecursive(SpecF &result, DivaThread &thread,
                                                              const ImportanceNode &c,
                                                              const RadianceNode &l,
                                                              bool gathered) const;

    // Multiple-importance weights: the reverse area density of x's predecessor, and the walks
    // over the remaining strategies towards the aperture and towards the emitter.
    double computeNodeBackwardsDataForMIS(SpecF *spectral, const NodeTree &x,
                                          const SpecF &eventWeight, double eventPdfReverse,
                                          unsigned bounces, float smoothness, bool densityAtEnd,
                                          bool lightSide) const;
    // The stretches of the connection whose visibility was just tested, from its camera-side
    // end: the first in the given medium, each further one in the medium behind a surface its
    // shadow ray crossed (crossed null or empty: one stretch).
    struct ConnectionStretches {
        const SpecF *sigmaT = nullptr;
        const SpecF *sigmaS = nullptr;
        const ConnectionVisibility *crossed = nullptr;
        double length = 0.0;

        // The transmittance and albedo of one scattering stretch (formed: its index, -1 none),
        // kept for the second side's flights over the same stretches: each was eight
        // exponentials a side for every pair of lobes.
        mutable int32_t formed = -1;
        mutable SpecF formedTransmittance{};
        mutable SpecF formedAlbedo{};

        uint32_t count() const { return (crossed ? crossed->segmentCount : 0) + 1; }
        // The medium of stretch k (sigmaS null: no flight is sampled there).
        NestedBranch medium(uint32_t k) const;
        double stretchLength(uint32_t k) const;
        bool scatters() const;
    };
    // The density factor of free flights over the stretches, from the camera-side end or from
    // the other, with the scattering density at the last when densityAtEnd; spectral (the
    // lanes that choose each flight) is advanced by their transmittance.
    static double connectionFlight(SpecF &spectral, const ConnectionStretches &stretches,
                                   bool fromCameraSide, bool densityAtEnd);
    // The share of a camera path at a vertex of the given throughput, continuing by a lobe of
    // the given weight along a light sample's stretches, that passes them without scattering
    // and hits the light: none where the light lies in a scattering medium, whose hits are
    // not counted.
    static double continuationFlight(const ConnectionStretches &stretches,
                                     const SpecF &throughput, const SpecF &lobeWeight);
    // The same over the stretches of the segment that reached x, from x back towards the last
    // real vertex before it (surfaces passed without scattering part it).
    static double segmentFlightBack(SpecF &spectral, const NodeTree &x, bool densityAtEnd);
    double computeConnectionNodesDataForMIS(SpecF *spectral, const NodeTree &x,
                                            const SpecF &eventWeight, double eventPdf,
                                            unsigned bounces, float smoothness,
                                            bool densityAtEnd, bool lightSide,
                                            double areaFactor,
                                            const ConnectionStretches &stretches,
                                            bool fromCameraSide) const;
    PdfAreaProduct computeMisRemainingRadiance(SpecF *spectral, const NodeTree &m,
                                               const NodeBranch &b, PdfAreaProduct p,
                                               unsigned bounces, float smoothness) const;
    PdfAreaProduct computeMisRemainingImportance(SpecF *spectral, PdfAreaProduct &directAndHit,
                                                 const NodeTree &m, const NodeBranch &b,
                                                 PdfAreaProduct p, unsigned bounces,
                                                 float smoothness) const;

    // A check of the walks' kept rests: with enabled set (before a render starts; tests only),
    // every walk is also made over every vertex, and the largest relative difference of the
    // two sums is kept.
    struct CarriedWalkCheck {
        bool enabled = false;
        std::atomic<uint64_t> compared{0};
        std::atomic<double> worst{0.0};
    };
    static CarriedWalkCheck &carriedWalkCheck();

    // The transmittance of the connection of c and l for a camera lobe: through the medium
    // c's path arrived in, or, leaving c through its surface, the medium outside every
    // dielectric when the camera tree's stack (as the evaluation walk has it at c) says the
    // path is inside c's object, else the medium behind the lobe's interface.
    SpecF connectionTransmittance(const DivaThread &thread, const ImportanceNode &c,
                                  const RadianceNode &l, const BsdfContribution &cameraLobe) const;

    // The medium a connection runs through (both null: none; sigmaS null: it only absorbs).
    struct ConnectionMedium {
        const SpecF *sigmaT = nullptr;
        const SpecF *sigmaS = nullptr;
        // The connection's shadow ray starts in this medium and attenuates by it itself.
        bool alongShadowRay = false;
    };
    // The medium of the connection of c for a camera lobe, chosen as connectionTransmittance
    // says.
    ConnectionMedium connectionMedium(const DivaThread &thread, const ImportanceNode &c,
                                      const BsdfContribution &cameraLobe) const;
    // The same for a connection leaving c on the side cosineFrom says (its cosine with c's
    // facing normal), tree being the camera tree whose stack is that of the walk at c.
    static ConnectionMedium connectionMedium(const ImportanceTree &tree, double cosineFrom,
                                             const ImportanceNode &c,
                                             const BsdfContribution &cameraLobe);
    // The transmittance of a connection of length d between c and l through medium, for both
    // solvers that connect subpaths.
    static SpecF transmittanceThrough(const ConnectionMedium &medium, double d, const NodeTree &c,
                                      const NodeTree &l);
    // A light sample's connection from v by a lobe, for both solvers: its stretches (the first
    // in the medium of connectionMedium, the others those its shadow ray, walked into crossed,
    // passed) and, when its shadow ray does not start in that medium (leaving v through its
    // surface into its object), what the first stretch absorbs, multiplied into weight (the
    // whole connection when crossed is null); false when it does.
    static ConnectionStretches lightStretches(const ImportanceTree &tree,
                                              const TreeConnection &connection,
                                              const ConnectionVisibility *crossed,
                                              const ImportanceNode &v,
                                              const BsdfContribution &lobe);
    // What a connection from c to l in medium absorbs off its shadow ray: nothing when the
    // ray starts in that medium (it attenuates by it itself), else the medium over the first
    // stretch, up to the first surface the ray crossed (crossed null or empty: the whole way),
    // beyond which the walk attenuates by the media behind each crossing.
    static SpecF offShadowRayTransmittance(const ConnectionMedium &medium,
                                           const ConnectionVisibility *crossed, double length,
                                           const NodeTree &c, const NodeTree &l);
    static bool absorbOffShadowRay(SpecF &weight, const ImportanceTree &tree,
                                   const TreeConnection &connection,
                                   const ConnectionVisibility *crossed, const ImportanceNode &v,
                                   const BsdfContribution &lobe);

    // GuidingTiles: the block records of the guiding manager carry no aperture value.
    void raiseAperture(void *tile, float footprint) const override {}

    const Setup &setup() const { return m_setup; }
    DivaMode mode() const { return m_mode; }
    // Whether light vertices are joined to the camera: false for a camera that takes no light
    // paths, where light tracing renders as "bpt" and bpt gives that strategy no weight.
    bool joinsCamera() const { return m_joinsCamera; }
    // Whether a mode that joins no light vertex to the camera traces light subpaths for the
    // photons of lights its camera paths cannot reach (see SubpathSettings).
    bool hiddenLightPhotons() const { return m_hiddenLightPhotons; }

private:
    // How the mode weights one kind of contribution: by a constant, the uniform weight of its
    // strategies, or the power heuristic over them. Fixed per render.
    enum class StrategyWeight : uint8_t { Zero, One, Uniform, PowerHeuristic };

    // collectAtVertex past its common case; out of line, so that the common case needs no
    // frame of its own.
    [[gnu::noinline]] bool collectAtOtherVertex(SpecF &result, DivaThread &thread,
                                                const ImportanceNode &v) const;
    // Adds v's light sample to result; false when it adds nothing.
    bool directLighting(SpecF &result, DivaThread &thread, const ImportanceNode &v) const;
    // directLighting for a render whose light samples all take the two-strategy weight, with
    // no bounce limit and no emitter that filters its reception or scales a source colour
    // (m_plainLightSamples): the terms that only other modes, emitters or media read are not
    // formed. Hands a vertex in a scattering medium or one that casts no shadows to
    // directLighting.
    bool plainLightSample(SpecF &result, DivaThread &thread, const ImportanceNode &v) const;
    bool emitterHit(SpecF &out, DivaThread &thread, const ImportanceNode &v) const;
    // Which photons a camera vertex gathers: the caustic ones; those of lights no camera path
    // finds (CausticRecord::hiddenLight), by every lobe at v; or of those only the ones no
    // other strategy of bidirectional rendering makes (CausticRecord::hiddenOnly).
    enum class Gather { Caustic, HiddenLight, HiddenOnly };
    // Density estimation of the photons around v that `gather` names; true when v gathers them.
    bool gatherCaustics(SpecF &out, DivaThread &thread, const ImportanceNode &v,
                        Gather gather) const;
    void connectToCamera(DivaThread &thread, const RadianceNode &l,
                         const double3 &cameraPosition) const;
    void connect(SpecF &result, DivaThread &thread, const ImportanceNode &c,
                 const RadianceNode &l, bool gathered) const;
    void traceLightPath(DivaThread &thread) const;
    void recordDenoiserValues(DivaThread &thread, const ImportanceNode &aperture,
                              uint32_t x, uint32_t y) const;
    void accumulate(DivaThread &thread, float2 position, float3 xyz) const;
    // The thread's inverse camera response for the sample's aperture vertex, formed once per
    // sample when first asked for.
    const SpecF &inverseResponse(DivaThread &thread) const;
    float3 toXyz(const SpecF &value) const;
    float bounceFadeOf(const ControlBounces &counters) const;
    // Whether the caustic photons carry the path that joins light vertex l, continuing by an
    // event of smoothness s, to camera vertex c, which continues by an event of smoothness sc
    // (c null: the camera itself): the path holds the vertex P of the photon's record, a rough
    // event leaves P and the next vertex towards the camera continues by a smooth one, so the
    // camera sees P through that event and gathers there.
    bool carriedByPhotons(const RadianceNode &l, float s, const ImportanceNode *c, float sc) const;
    // The weight of a camera path that reaches emitter vertex v (its strategy weight).
    float emitterHitWeight(DivaThread &thread, const ImportanceNode &v) const;
    // What the weights of a light sample's lobes read that is the same for all of them.
    struct LightSampleTerms {
        // v is reached by light paths only through this light sample or a camera continuation.
        bool twoStrategy = false;
        // A continuation from v can hit the emitter point (its shape has an area).
        bool area = false;
        // The connection's inverse squared length, |cosine| at the emitter point, and the
        // light sample's area density.
        double g = 0.0;
        double cosE = 0.0;
        double light = 0.0;
        // cosE * g / light: the light sample's geometry over its density, which its value
        // and its weight both read (a division per sample rather than per use).
        double geometry = 0.0;
        // The light sample's shadow ray was walked for the weights: the media it crossed.
        const ConnectionVisibility *crossed = nullptr;
    };
    LightSampleTerms lightSampleTerms(const DivaThread &thread, const ImportanceNode &v,
                                      const EmitterSample &es) const;
    // The pieces both light-sample paths share, for the thread's sample and connection: the
    // sample drawn, connected and its lobes evaluated (false when there is none); the
    // radiance the emitter point sends back along towards (the unit direction from the
    // receiver to the point); the caustic weight of a lobe of smoothness s; the shadow ray
    // walked for the weights (false when blocked; terms and flightFree as the lobes read
    // them); the guiding block's try; and the sum of the lobes carried to result with the
    // radiance times scale and the transmittance.
    bool drawLightSample(DivaThread &thread, const ImportanceNode &v,
                         const guiding::BlockRecord *block, uint32_t family) const;
    void lightSampleEmission(SpecF &Le, const EmitterSample &es, const double3 &towards) const;
    double lightSampleCaustic(const DivaThread &thread, const ImportanceNode &v, float s) const;
    // Whether a light sample at u carries the light that u's event of smoothness s sends on
    // towards an emitter, or the hit alone does. With direct lighting alone the hit also takes
    // the near-specular events of surfaces (polished metal, nearly smooth glass): a light
    // sample finds their narrow lobes so seldom that the light they send on was missing from
    // the image at any sample count a render reaches; and the glossy refractions out of a
    // denser medium. through: the event crosses u's surface.
    bool lightSampleTakes(const NodeTree &u, float s, bool through) const;
    bool walkLightSample(DivaThread &thread, const ImportanceNode &v, LightSampleTerms &terms,
                         bool &flightFree) const;
    void countLightTry(DivaThread &thread, guiding::BlockRecord *block, uint32_t family,
                       const EmitterSample &es) const;
    // geometry: the connection's |cosine at the emitter point| / (distance² × the sample's
    // area density), as LightSampleTerms holds it.
    void addLightSample(SpecF &result, DivaThread &thread, const ImportanceNode &v,
                        guiding::BlockRecord *block, uint32_t family, const SpecF &sum,
                        const SpecF &radiance, float scale, const SpecF &transmittance,
                        double geometry) const;
    // hitFlight: the free flights of a continuation by the lobe that reaches the emitter point
    // (lightHitFlight).
    static float twoStrategyWeight(const ImportanceNode &v, const BsdfContribution &lobe,
                                   const LightSampleTerms &terms, double hitFlight);
    // Its form under uniform weights.
    static float uniformTwoStrategyWeight(const LightSampleTerms &terms, double hitFlight);
    // emitted: the radiance the emitter sample sends towards v.
    float directLightingWeight(DivaThread &thread, const ImportanceNode &v, const EmitterSample &es,
                               const BsdfContribution &lobe, const SpecF &emitted,
                               const LightSampleTerms &terms, double hitFlight) const;
    // The weight a light sample carries by the lobe: absorbed holds it when the first stretch
    // behind v's surface (backSide) absorbs off the shadow ray.
    static const SpecF &lobeThroughShadowRay(SpecF &absorbed, const DivaThread &thread,
                                             const ImportanceNode &v,
                                             const BsdfContribution &lobe,
                                             const LightSampleTerms &terms, bool backSide);
    // The density factor of the free flights of v's continuation by the lobe to the emitter
    // point; 0 when it reaches the point in a scattering medium, where emitter hits do not
    // count.
    double lightHitFlight(const DivaThread &thread, const ImportanceNode &v,
                          const BsdfContribution &lobe, const LightSampleTerms &terms) const;
    float lightTracingWeight(DivaThread &thread, const RadianceNode &l,
                             const BsdfContribution &lobe, const double3 &cameraPosition) const;
    // lightTracingWeight under uniform weights.
    float uniformLightTracingWeight(const RadianceNode &l, const BsdfContribution &lobe) const;
    float connectionWeight(DivaThread &thread, const ImportanceNode &c, const RadianceNode &l,
                           const BsdfContribution &cameraLobe, const BsdfContribution &lightLobe,
                           const ConnectionMedium &medium) const;
    uint64_t emitterMask(const NodeTree &v) const;
    // The walks of computeMisRemainingRadiance and computeMisRemainingImportance; carried: a
    // walk whose bounce state is settled takes the rest kept by the vertex it entered from.
    PdfAreaProduct walkRadiance(SpecF *spectral, const NodeTree &start,
                                const NodeBranch &startBranch, PdfAreaProduct p,
                                unsigned bounces, float smoothness, bool carried) const;
    PdfAreaProduct walkImportance(SpecF *spectral, PdfAreaProduct &directAndHit,
                                  const NodeTree &start, const NodeBranch &startBranch,
                                  PdfAreaProduct p, unsigned bounces, float smoothness,
                                  bool carried) const;
    // The light sample and the hit that end the walk towards the emitter at m, entered along b,
    // y being the emitter point.
    void importanceEnd(SpecF *spectral, PdfAreaProduct &directAndHit, const NodeTree &m,
                       const NodeBranch &b, const NodeTree &y, PdfAreaProduct p, unsigned n,
                       float sp) const;
    // x with its kept rest of the walk (NodeTree::tailStrategies) formed, lanes saying whether
    // the walk carries a spectrum; a rest that resumes at x itself keeps nothing (the step
    // from x's predecessor reads the lanes).
    const NodeTree &radianceRest(const NodeTree &x, bool lanes) const;
    // The settled step of a walk from x's predecessor along x's arriving branch, which the
    // rest of x starts with: adds its strategy to x.tailStrategies and returns its density
    // factor; spectral (unit lanes, or null) is left holding the step's lanes' factor.
    PdfAreaProduct restStep(const NodeTree &x, SpecF *spectral, bool lightSide) const;
    const NodeTree &importanceRest(const NodeTree &x, bool lanes) const;
    const NodeTree *predecessor(const NodeTree &v) const { return v.incoming.origin().parent; }

    Setup m_setup;
    DivaMode m_mode = DivaMode::Bidirectional;
    // The weights of direct lighting and of emitter hits past the first vertex in the mode.
    StrategyWeight m_directWeight = StrategyWeight::PowerHeuristic;
    StrategyWeight m_hitWeight = StrategyWeight::PowerHeuristic;
    std::optional<SubpathTracer> m_tracer;
    // The photons gathered this iteration, or null.
    const CausticPhotons *m_photons = nullptr;
    uint2 m_resolution;
    float2 m_rasterToUnit;
    // The camera's per-sample constants as read at set-up, and its revision then.
    ImportanceNode::CameraConstants m_cameraConstants;
    uint64_t m_cameraRevision = 0;
    bool m_joinsCamera = true;
    bool m_hiddenLightPhotons = false;
    bool m_nothingToGather = false;
    // Whether the radiance of any emitter of the scene's list reads the UV channels.
    bool m_emittersReadChannels = true;
    // Settled at set-up: the mode weighs every light sample against the camera path's hit
    // alone, no bounce limit fades a lobe, and no emitter of the list filters its reception or
    // scales a source colour.
    bool m_plainLightSamples = false;
    // With plain light samples: every emitter of the list is an area light of one constant
    // colour without a projector.
    bool m_constantAreaLights = false;
    // Light samples carry the glossy light that camera paths mirror above a mapped normal
    // (TreeConnection::mirroredLobes), in the modes that weigh those paths' hits against them.
    bool m_mirroredLightSamples = false;
    // Per emitter of the scene's list, the dielectrics its light paths start in (null for
    // none), found at set-up.
    std::vector<std::unique_ptr<LightStartMedia>> m_lightStartMedia;
};

} // namespace qx::vantu

#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/nearestsearchmaxradius.h"
#include "renderer/core/randommanager.h"
#include "renderer/core/spectrum.h"
#include "renderer/core/vector.h"
#include "renderer/image/imagefloat.h"
#include "renderer/materials/emitter.h"
#include "renderer/solvers/haltonfauremanager.h"
#include "renderer/solvers/pathvertex.h"
#include "renderer/solvers/radiusschedule.h"
#include "renderer/solvers/solver.h"
#include "renderer/solvers/subpathtracing.h"
#include "renderer/solvers/tracingscene.h"
#include "renderer/solvers/treeconnection.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qx::vantu {
class Atmosphere;
}

namespace qx::vantu::rudevova {

// The running multiple-importance quantities of one subpath in vertex connection and merging
// (Georgiev et al. 2012), each squared for the power heuristic: dVCM the reciprocal squared
// density of the last vertex, dVC and dVM the accumulated squared density ratios of the
// connection and merging techniques.
struct MisTriple {
    double dVCM = 0.0;
    double dVC = 0.0;
    double dVM = 0.0;
};

// What a stored photon carries besides its position (80 bytes).
struct PhotonPayload {
    float power[tracedWavelengthCount];
    // The reversed arrival direction.
    float direction[3];
    float normal[3];
    float dVCM;
    float dVC;
    float dVM;
    // The light path's bounce counts before the photon's vertex, which the bounce limits of
    // the whole path a camera vertex makes by merging it read.
    ControlBounces bounces;
    // The light vertex's depth minus 1.
    uint16_t depth;
    // The photon's emitter gives its radiance independent of exposure: a camera vertex that
    // merges it weighs it by its own sample's aperture weight, as every other technique that
    // meets light of such an emitter does.
    bool exposureFree;
    uint8_t unused;
};
static_assert(sizeof(PhotonPayload) == 80, "a photon's payload is 20 words");

// A photon as a worker stores it: the payload, then the position.
struct Photon {
    PhotonPayload payload;
    float3 position;
};

// R(w) = min(1, max(1e-4, m^0.65)) of the largest lane m of w: the estimated probability with
// which a direction of weight w is followed (the light paths' roulette probability).
float continuationEstimate(const SpecF &w);

// The power to which the weights raise a density or a ratio of densities x: its square for
// the power heuristic, and with counting (uniform weights) 1 where x is not 0 and 0 where it
// is, the power heuristic's exponent 0. Walked with counting, the triples count the techniques
// that can make a path where they sum their densities, so that every weight below takes the
// same share of a path as each other technique that can make it, merging included.
inline double misPower(double x, bool counting)
{
    return counting ? (x != 0.0 ? 1.0 : 0.0) : x * x;
}

// Arrival at a vertex over a segment of length t, c the cosine between its geometric normal
// and the arriving direction: unchanged when |c| <= 1e-12.
void misArrive(MisTriple &m, double t, double c, bool counting = false);
// Departure along a sample of forward density p, reverse density q and smoothness s; cosine is
// taken at the geometric normal, b is the probability with which the sample was followed and
// reverseContinuation the one with which a subpath of the other kind would follow the reverse
// direction (R of the reverse weight for a light path, 1 for a camera path).
void misLeave(MisTriple &m, double p, double q, double reverseContinuation, float s, double cosine,
              double b, bool counting = false);

// The per-worker record of the photon-mapping solver: its camera and light trees, random
// managers, connection state, the photons of the current step and the job the pool runs.
class RudevovaThread : public ThreadImage {
public:
    static constexpr uint32_t TreeCapacity = PathTreeCapacity;

    ImportanceTree importanceTree;
    RadianceTree radianceTree;
    // The multiple-importance quantities of every vertex of the two trees, by vertex index.
    Vector<MisTriple> cameraTriples;
    Vector<MisTriple> lightTriples;
    MaterialSample materialSample;
    NodeBranch nodeBranch;
    ConnectionVisibility visibilityPath;
    TreeConnection connection;
    EmitterSample lightEmitter;
    // The first branch, as outside every dielectric, of a light path from an emitter inside one.
    NodeBranch lightOutside;
    // Per-lane factors of light that reaches the camera from emitters independent of exposure.
    SpecF apertureWeight;
    Vector<Photon> photonBuffer;
    // Candidates of the photon search, kept between queries.
    Vector<unsigned int, false> candidates;
    StandardRandomManager pathRandom;
    RudevovaRandomManager pathSampler;
    // The camera region, inclusive: x0, y0, x1, y1.
    uint32_t pixelWindow[4] = {0, 0, 0, 0};
    float2 filmPosition;
    uint2 samplePixel;
    uint2 regionPixel;
    // The merge radius at the sample's pixel, and eta = N pi r^2 of the weights.
    float mergeRadius = 1e-7f;
    double eta = 0.0;
    uint32_t photonsFound = 0;
    uint32_t densityEstimates = 0;
    // The band of the radius pre-pass, inclusive (empty when first > last).
    uint32_t bandFirst = 1;
    uint32_t bandLast = 0;
    uint64_t samplesDone = 0;
    // Samples whose value was not finite: dropped, never accumulated.
    uint64_t droppedSamples = 0;
    // The light subpath has a root with children.
    bool hasLightPath = false;
    // Photon storage ran out during the step: the photons kept so far are dropped.
    bool photonsLost = false;
};

// The photon-mapping solver of the beauty pass: progressive photon mapping combined with
// light tracing, direct lighting and connections by vertex connection and merging. Every step
// traces, per camera sample, one camera subpath and one light subpath on every worker; the
// light vertices become the photons merged by the next step's camera vertices within a
// per-pixel radius that shrinks after every step.
class Rudevova : public Solver {
public:
    // What the pool's workers run.
    enum class Job { RadiusPrepass, Estimate };

    explicit Rudevova(vantu_sdk::Node pass);
    ~Rudevova() override;

    bool onSupportsResume() const override { return true; }
    bool onParameter(const SolverParameter &parameter) override;
    void onCreate() override;
    void onCreateThreads(unsigned count) override;
    void onStart() override;
    void onStartThread(Thread &worker) override;
    String onComputeDevRenderInfoString(bool denoised) const override;

    // The render thread's body.
    void render();

    // ---- Estimation (per step) ----

    // Binds the tracing view (emitters, environments) to the render scene.
    void setUpTracing();
    // Reads the media the light paths of each emitter start in, for the current wavelengths.
    void findLightStarts();
    // Gives every worker its trees and seeds its random managers; false when memory runs out.
    bool createWorkers(unsigned count, uint64_t seed);
    // The radius pre-pass over rows firstRow .. lastRow (inclusive) of the camera region:
    // rows outside the region are skipped. Returns the rows handled.
    uint32_t computeDirectRadiiPerThread(ImageFloat &radii, Index worker, uint32_t firstRow,
                                         uint32_t lastRow);
    // The radius pre-pass of every worker's band; maxRadius is its largest radius.
    bool computeRadii();
    // One step on every worker, then the photons it stored become the photon grid. With first
    // set it shoots light paths only: the photons of the camera paths that follow. With
    // keepPhotons clear it stores none, for a step whose photons nobody would gather.
    bool estimateStep(bool first, bool keepPhotons = true);
    // One worker's share of a step: count camera samples and light paths.
    void estimate(Index worker, bool first, bool lightPathsOff, uint32_t count);
    // Moves the workers' photons into the photon store and builds the grid over them.
    void gatherPhotons();
    // Shrinks every radius by sqrt((n + 0.9) / (n + 1)); maxRadius becomes the largest.
    void shrinkRadii(uint32_t n);

    // ---- Light subpaths ----

    void traceRadiance(RudevovaThread &t, RadianceNode &vertex, const MisTriple &triple,
                       const double3 *origin) const;
    void addContributionsRadianceTreeRecursive(RudevovaThread &t, const RadianceNode &vertex,
                                               const double3 &cameraPosition) const;
    void addDirectContributionToAperture(RudevovaThread &t, const RadianceNode &vertex,
                                         const double3 &cameraPosition) const;

    // Vertices at which only direct light and emitter hits through them carry the light
    // that arrives from an emitter: medium points, which light paths end at, and surfaces
    // whose shading frame was bent by normal or bump mapping, whose object casts no shadows
    // or whose geometry lies infinitely far. Both techniques weigh only each other there.
    bool twoTechniques(const NodeTree &v) const;
    // Whether a light vertex is kept for light tracing, connections and photons, and its path
    // goes on: not in a medium, on an object that casts shadows (camera paths leaving such an
    // object see nothing but emitters), and not a first hit of the two-technique kind.
    bool lightVertexCounts(const RadianceNode &l) const;

    // ---- Camera subpaths ----

    void traceImportance(RudevovaThread &t, ImportanceNode &vertex, const MisTriple &triple) const;
    void evaluateImportanceAndIndirectsRecursive(SpecF &result, RudevovaThread &t,
                                                 const ImportanceNode &vertex) const;
    bool evaluateImportanceNode(SpecF &result, RudevovaThread &t,
                                const ImportanceNode &vertex) const;
    void evaluateIndirectsConnectingWithRadianceTreeRecursive(SpecF &result, RudevovaThread &t,
                                                              const ImportanceNode &c,
                                                              const RadianceNode &l) const;

    // ---- Settings ----

    uint32_t pathMode = 4;
    uint32_t maxPathDepth = 16;
    int32_t depthImportanceContribution = 2;
    int32_t depthRadianceContribution = 1;
    bool disableMis = false;
    bool uniqueUnion = false;
    bool usePureRandoms = false;
    bool useImportonsBSDF = false;
    bool useImportonsDL = false;
    float photonSmoothnessLimit = 0.92f;

    // ---- State ----

    // The radii of the pre-pass; those of the moment are these times the schedule's scale.
    ImageFloat radiusImage;
    RadiusSchedule radiusSchedule;
    float maxRadius = 0.0f;
    NearestSearchMaxRadius photonGrid;
    Vector<float3> photonPositions;
    Vector<PhotonPayload> photonRecords;
    SolverThreadPool<RudevovaThread> pool;
    // Camera samples (and light paths) of a worker's step: pathsPerWorker, and one more for the
    // first pathsRemainder workers, so that a step takes one sample per pixel of the region
    // whatever the worker count (a region of fewer pixels than workers once stayed black).
    uint32_t pathsPerWorker = 0;
    uint32_t pathsRemainder = 0;
    // The seed of the workers' generators; each path and each radius pixel restarts them at
    // its own key from it, so that the samples do not depend on the worker count.
    uint64_t pathSeed = 0;
    uint32_t iterationsPerStep = 1;
    TracingScene tracing;
    TracingSceneLights lights;
    // By emitter of tracing: the dielectrics around it, null when it lies outside every one.
    std::vector<std::unique_ptr<LightStartMedia>> lightStartMedia;
    // The job the pool runs next and the iteration count its samples belong to.
    Job job = Job::Estimate;
    bool jobFirst = false;
    uint32_t stepIterations = 0;
    // Whether the light paths of the running step store photons.
    bool storePhotons = true;
    // The wavelength updates of the render so far, and the one the photon map was shot after.
    // A photon's power holds its path's eight wavelengths: gathered by a camera path on other
    // ones it is read at the wrong wavelengths.
    uint32_t wavelengthSet = 0;
    uint32_t photonWavelengthSet = 0;
    // Steps whose camera paths gathered photons shot on other wavelengths (there should be
    // none).
    uint32_t stepsOnOtherWavelengths = 0;

    // The light paths of one step: N of the merging weights and normalisation.
    uint32_t lightPathCount() const
    {
        return pathsPerWorker * uint32_t(pool.workerCount()) + pathsRemainder;
    }
    uint32_t pathsOf(Index worker) const
    {
        return pathsPerWorker + (worker < pathsRemainder ? 1u : 0u);
    }
    // The index of the worker's first path among the step's.
    uint32_t firstPathOf(Index worker) const
    {
        return uint32_t(worker) * pathsPerWorker + std::min(uint32_t(worker), pathsRemainder);
    }
    // Shares the region's pixels out among the workers.
    void sharePaths(uint64_t pixels, uint32_t workers);
    // The merge radius at a region pixel, at least 1e-7.
    float radiusAt(uint2 regionPixel) const;

private:
    // The evaluations of one camera vertex.
    bool emitterHit(SpecF &result, RudevovaThread &t, const ImportanceNode &v) const;
    void directLight(SpecF &result, RudevovaThread &t, const ImportanceNode &v,
                     const MisTriple &camera) const;
    void mergePhotons(SpecF &result, RudevovaThread &t, const ImportanceNode &v,
                      const MisTriple &camera) const;
    void connect(SpecF &result, RudevovaThread &t, const ImportanceNode &c,
                 const RadianceNode &l) const;
    // Starts the light subpath of the current sample; false when there is none.
    bool startLightPath(RudevovaThread &t) const;
    // Adds a camera sample's value into the render state at the worker's film position.
    void accumulate(RudevovaThread &t, const SpecF &value) const;
    float3 toXyz(const SpecF &value) const;
    // Depth tests of uniqueUnion: camera-only techniques, direct light and merging, and
    // connections.
    bool cameraOnlyAllowed(int32_t depth) const;
    bool directAllowed(int32_t depth) const;
    bool connectionAllowed(int32_t cameraDepth, int32_t lightDepth) const;
    // Whether the beauty pass limits bounces (both limits at 256 leave every path whole).
    bool bounceLimited() const
    {
        return parameters.bouncesDiffuse != 256 || parameters.bouncesSpecular != 256;
    }
    // The fade of a path with these bounce counts past the limits, as the production solver
    // fades it: 1 within them, 0 where nothing it collects counts.
    float bounceFadeOf(const ControlBounces &counters) const;
    // The fade of a path joined from a camera subpath and a light subpath with these counts
    // and the events where they meet (smoothness PassThrough: none): the same path counts the
    // same whichever technique joins it.
    float joinedFadeOf(const ControlBounces &camera, float cameraEvent, float lightEvent,
                       const ControlBounces &light) const;
    // The weight of a technique that uses the light path when it is not the full weight: 1
    // for uniqueUnion with disableMis, 0 without light paths; negative when the full weight
    // applies.
    double simpleLightWeight() const;
    // Whether the weights are uniform over the techniques that can make a path (disableMis
    // without uniqueUnion): the triples count those techniques (misPower).
    bool countsTechniques() const { return disableMis && !uniqueUnion; }
    double power(double x) const { return misPower(x, countsTechniques()); }
    // eta^2 in the weights: the merge's density against a connection's, 1 when counting.
    double etaPower(double eta) const { return countsTechniques() ? 1.0 : eta * eta; }
    bool runJob(Job which, bool first);
};

} // namespace qx::vantu::rudevova

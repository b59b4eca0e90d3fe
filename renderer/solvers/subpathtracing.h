#pragma once

#include "renderer/cameras/cellprojection.h"
#include "renderer/core/basictypes.h"
#include "renderer/core/numeric.h"
#include "renderer/core/vector.h"
#include "renderer/solvers/guiding.h"
#include "renderer/solvers/ldssystemdiva2.h"
#include "renderer/solvers/pathvertex.h"

#include <cstdint>
#include <memory>

namespace qx::vantu {

class RandomManager;
class Scene;
struct TracingScene;

// One step along a camera subpath: the vertex branch reaches from from (a medium point, a
// surface, a sun disk or the environment), skipping surfaces the path must not see; null
// when the path ends.
ImportanceNode *traceImportance(const TracingScene &scene, ImportanceTree &tree,
                                ImportanceNode &from, RandomManager &rm, const NodeBranch &branch);
// The same for a light subpath; start, when given, replaces the ray origin at a surface.
RadianceNode *traceRadiance(const TracingScene &scene, RadianceTree &tree, RadianceNode &from,
                            RandomManager &rm, const NodeBranch &branch, const double3 *start);

// The medium record that a camera-path continuation out of v by sample carries on, after the
// tree's nested-dielectric stack has followed the sample through a dielectric boundary.
const NestedBranch *nestedBranchForSample(ImportanceTree &tree, const NodeTree &v,
                                          const MaterialSample &sample,
                                          const NestedBranch *record, const Scene &scene);
// The same for a light-path continuation.
const NestedBranch *nestedBranchForSample(RadianceTree &tree, const NodeTree &v,
                                          const MaterialSample &sample,
                                          const NestedBranch *record, const Scene &scene);
// The probability with which a path scattered in the medium of branch incoming goes on: the
// largest albedo of a chromatic medium, 1 otherwise.
float mediumSurvival(const NestedBranch &incoming);
// The continuation out of a medium point by a phase-function sample (pair), surviving a
// chromatic medium with its largest albedo; false when the path is absorbed.
bool scatterInMediumBranch(NodeBranch &next, const NodeTree &v, const NestedBranch *record,
                           const double2 &pair, RandomManager &rm);

// The dielectrics around an emitter that lies inside some: light paths from it start in the
// medium of the active one, with the others entered, instead of outside every dielectric.
struct LightStartMedia {
    static constexpr uint32_t MaxEntries = 8;
    // The instance of the active dielectric and its medium, read where a ray from the emitter
    // leaves it.
    int32_t active = -1;
    ReturnedMedium medium;
    NestedDeferred entries[MaxEntries];
    uint32_t count = 0;
};

// The dielectrics around the emitter of entry, from the crossings of a ray leaving a point of
// it: one crossed an odd number of times encloses it. The emitter is taken to lie wholly
// inside or outside each. Null when none encloses it.
std::unique_ptr<LightStartMedia> findLightStartMedia(const Scene &scene,
                                                     const EmitterSample &entry);
// The nested state of a light path from emitter media: inside its dielectrics.
void enterLightStartMedia(NestedDielectrics &stack, const LightStartMedia *media);
// Starts light, whose first continuation is branch, inside media: branch runs in the active
// dielectric's medium and outside keeps it as it was, for the path once out of every
// dielectric (outside must live as long as the path).
void startInLightStartMedia(RadianceTree &light, NodeBranch &branch, NodeBranch &outside,
                            const LightStartMedia &media);

// Which caustic paths the production solver follows.
enum class EnumCausticMode : int32_t {
    ComplexityBased = 0,
    DirectIndirect = 1,
    OnlyDirect = 3,
    None = 4,
};

// The production solver's settings that subpath tracing reads.
struct SubpathSettings {
    uint32_t maxPathDepth = 16;
    uint32_t bouncesDiffuse = 256;
    uint32_t bouncesSpecular = 256;
    EnumCausticMode caustics = EnumCausticMode::ComplexityBased;
    float causticsComplexity = 0.25f;
    // Camera paths that caustic photons carry (a smooth chain from a light onto a rough
    // surface that the camera sees through a smooth event) get no weight under
    // "directIndirect" and "complexityBased". Off while no photons are gathered, so that those
    // paths keep their light.
    bool photonsCarryCaustics = true;
    // Modes that join no light vertex to the camera trace light subpaths only for the light
    // their camera paths cannot find: a light of no area (a point or a spot) seen by way of
    // mirrors and smooth glass. Such a subpath follows delta events only and leaves a record at
    // every vertex past the first that scatters otherwise.
    bool hiddenLightRecordsOnly = false;
    // Emitter guiding: mark vertices with their image tile (direct lighting) and raise the
    // tiles' aperture values (first camera hits).
    bool guideDirectLighting = false;
    bool guideAperture = false;
};

// A light-path vertex kept for caustic gathering.
struct CausticRecord {
    float throughput[8];
    // The reversed arrival direction.
    float direction[3];
    float facingNormal[3];
    // The light path's bounce counts before the record's vertex, which the bounce limits of
    // the whole path read where a camera path gathers it.
    ControlBounces bounces;
    float position[3];
    // The light of no area reached the vertex by delta events only: no camera path finds it.
    bool hiddenLight;
};

// The guiding tiles of the image (8 x 8 pixels each), owned by the solver: the block records
// of its guiding manager, looked up inline since every camera vertex asks for one.
class GuidingTiles {
public:
    // The record of tile (x, y) in tile units, or null outside the image.
    void *tileAt(uint32_t x, uint32_t y) const
    {
        guiding::Manager *manager = *m_manager;
        // No row without blocks and no index past an empty record list pass these tests.
        if (!manager || x >= manager->blocksPerRow)
            return nullptr;
        const uint64_t index = uint64_t(y) * manager->blocksPerRow + x;
        if (index >= manager->blocks.count)
            return nullptr;
        // The vertex's direct lighting reads the block's active mask and then its seen mask;
        // vertices past the first land on blocks all over the image.
        guiding::BlockRecord *block = &manager->blocks[index];
        prefetchLine(manager->activeMaskAddress(index));
        prefetchLine(&block->seen);
        return block;
    }
    // Raises the tile's aperture value to footprint when larger.
    virtual void raiseAperture(void *tile, float footprint) const = 0;

protected:
    // manager points to where the owner keeps its manager, which may change between renders.
    // An owner that keeps it in one of its own members binds it in its constructor's body,
    // once that member is built.
    explicit GuidingTiles(guiding::Manager *const *manager = nullptr) : m_manager(manager) {}
    ~GuidingTiles() = default;
    void bindManager(guiding::Manager *const *manager) { m_manager = manager; }

private:
    guiding::Manager *const *m_manager;
};

// What one worker thread traces with: its trees, its sampler with the values reserved for
// the first vertices, the branch traced next and the light path's caustic state.
struct SubpathThread {
    ImportanceTree camera;
    RadianceTree light;
    RandomManager *sampler = nullptr;
    // The same sampler when it is the production solver's own: the camera recursion then calls
    // its draws directly. Null otherwise.
    LdsSystemDiva2::Sampler *lowDiscrepancy = nullptr;
    // The sampler's reserved values for the first camera vertex (one, then a pair) and for the
    // first light vertex.
    double reservedSingle = 0.0;
    double2 reservedPair;
    double2 reservedLightPair;
    NodeBranch branch;
    CausticState caustic;
    Vector<CausticRecord> causticRecords;
};

// Takes a camera subpath's evaluation while the path is traced. visit runs at every vertex
// once tracing has drawn its numbers and made its material impact, before any continuation
// leaves it (the tree's live stack is then the one at the vertex), in the order a walk of the
// finished tree reaches the vertices. Evaluations draw no numbers except at an emitter, which
// ends its path: as long as the path does not branch, the draws keep the order of tracing
// first and evaluating after. So at a vertex whose continuations branch, branches runs after
// visit and nothing below it is visited: its subtrees are left to a walk of the finished tree.
class ImportanceVisitor {
public:
    virtual void visit(const ImportanceNode &v) = 0;
    virtual void branches(const ImportanceNode &v) = 0;

protected:
    ~ImportanceVisitor() = default;
};

// Whether camera paths cannot meet the light of instance: a point, or a disk too small for any
// ray to hit (a spot light of radius 0 keeps one of 1e-9) in a scene of the bounding radius, so
// that what it sends by way of delta events only light subpaths find.
bool lightOutOfReach(const Instance &instance, double sceneRadius);

// Whether the caustic photons carry the camera path that ends at v and goes on to the light by
// an event of smoothness `event` at v (PassThrough when v lies on the light): the light subpath
// of the same path makes its caustic record at a vertex the camera reached by a smooth event
// and leaves by a rough one, where it gathers the photons.
bool photonsCoverCameraPath(const ImportanceNode &v, float event);

// The production solver's subpath recursion: samples every vertex's continuations and
// applies the depth and bounce limits, Russian roulette, the nested-dielectric stack and
// branching.
class SubpathTracer {
public:
    SubpathTracer(const TracingScene &scene, const SubpathSettings &settings,
                  const GuidingTiles *tiles = nullptr);

    // Traces the thread's current branch from from and everything that follows; visitor, when
    // given, sees the vertices as they are made.
    void traceImportance(SubpathThread &t, ImportanceNode &from,
                         ImportanceVisitor *visitor = nullptr) const;
    // The same from the record first, which holds the first branch (made there by
    // ImportanceNode::generateOnCamera).
    void traceImportance(SubpathThread &t, ImportanceNode &from, ImportanceNode &first,
                         ImportanceVisitor *visitor = nullptr) const;
    void traceRadiance(SubpathThread &t, RadianceNode &from, const double3 &point,
                       const double3 *start) const;
    // The weight in [0, 1] of a camera path that ends on a light at v under the caustics
    // setting; value is the solver's caustic measure; s receives the walked state.
    float computeWeightResumingCausticPath(CausticState &s, const ImportanceNode &v, double value,
                                           EnumCausticMode mode) const;

    const TracingScene &scene;
    SubpathSettings settings;
    const GuidingTiles *tiles = nullptr;
    // The settings' bounce limits as the counters are compared with them, converted once.
    struct BounceLimits {
        double rough = 0.0;
        double smooth = 0.0;
    };
    BounceLimits bounceLimits;
    // The camera's projection onto the tiles, formed when the tracer is made (the camera stays
    // as it is while a solver runs).
    CellProjection tileProjection;
};

} // namespace qx::vantu

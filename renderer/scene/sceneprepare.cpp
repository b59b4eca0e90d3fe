// The render-time preparation of the render scene: what has to hold before any ray is traced.

#include "renderer/scene/scene.h"

#include "foundation/devlog.h"
#include "foundation/logging.h"
#include "renderer/cameras/camera.h"
#include "renderer/core/randommanager.h"
#include "renderer/materials/bsdfmsa.h"
#include "renderer/materials/emitter.h"
#include "renderer/materials/emitterdirectional.h"
#include "renderer/materials/materialcomposition.h"
#include "renderer/scene/disksurface.h"
#include "renderer/solvers/pathvertex.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <typeinfo>
#include <vector>

namespace qx::vantu {

namespace {

constexpr double Pi = 3.14159265358979323846;

std::string displayNameOf(const vantu_sdk::Node &node)
{
    return node.get() ? std::string(node.get()->displayName().buf()) : std::string();
}

// The isEmitter flag is tested before the cast, so ordinary materials cost no type lookup. The
// result is null for a missing material as well as for one that does not emit.
const Emitter *emitterOf(const Material *material)
{
    return material && material->isEmitter ? dynamic_cast<const Emitter *>(material) : nullptr;
}

// Pass colours: three draws of a PCG32 stream per colour, each channel in [0.15, 0.9].
class PassColours {
public:
    PassColours(uint64_t state, uint64_t increment) : m_state(state), m_increment(increment) {}

    // Gives colour its three channels unless it has a colour already (which it keeps, so
    // colours stay stable across renders).
    void assign(float (&colour)[3])
    {
        // All zeros marks a colour not given yet. The draws below cannot produce it, since the
        // smallest channel is 0.15, so a colour given once is recognized on the next render. A
        // colour that is kept takes no draws from the stream.
        if (colour[0] != 0.0f || colour[1] != 0.0f || colour[2] != 0.0f)
            return;
        // The factor maps a 32-bit draw to 0..0.75: a draw of 2147483648 adds 0.375 and gives
        // 0.525, and the largest draw gives about 0.9.
        for (float &channel : colour)
            channel = 0.15f + float(pcg32Step(m_state, m_increment)) * 1.7462297e-10f;
    }

private:
    uint64_t m_state;
    const uint64_t m_increment;
};

// The instance counts as a light source: it emits, is not hidden from the light list and can
// send light at all.
bool isLightSource(Instance &instance)
{
    // Per-element materials rule the instance out at once, as validateInstances accepts no
    // emitters among them. canEmit reads the instance's area, so onPrecomputeAreas must have run
    // before this function is asked.
    if (instance.elementMaterials.count > 0 || (instance.renderFlags & RenderFlag::NotALight))
        return false;
    const Emitter *emitter = emitterOf(instance.material);
    return emitter && emitter->canEmit(instance);
}

bool isDirectional(const Instance &instance, const Emitter &emitter)
{
    // Either side can make the light directional: a sun counts on whatever shape it has, and an
    // emitter of another kind counts when it sits on a directionalLight shape.
    return emitter.onIsSun() ||
           (instance.intersector &&
            instance.intersector->node.isTypeOf(String("directionalLight")));
}

void grow(Bbox &box, const float3 &p)
{
    box.min = {std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z)};
    box.max = {std::max(box.max.x, p.x), std::max(box.max.y, p.y), std::max(box.max.z, p.z)};
}

// Compositions read the materials they combine, so those are prepared first.
bool isComposition(const Material &material)
{
    // typeid matches this exact class, so a class derived from MaterialComposition would be
    // prepared in the earlier pass, with the ordinary materials.
    return typeid(material) == typeid(MaterialComposition);
}

bool isEmpty(const Bbox &box)
{
    // One inverted axis is enough to make a box empty. Equal limits are not: a flat box with min.z
    // and max.z both 0 still counts and still grows the bounds.
    return box.min.x > box.max.x || box.min.y > box.max.y || box.min.z > box.max.z;
}

// The world box of the shape's local box under transform.
Bbox worldBox(const Bbox &local, const Matrix4d &transform)
{
    Bbox box;
    // The three bits of corner choose max or min per axis: corner 5, binary 101, takes max x, min
    // y and max z. All eight are needed because under a rotation a different corner may be the
    // extreme one on each world axis.
    for (int corner = 0; corner < 8; ++corner) {
        const double3 p{(corner & 1) ? local.max.x : local.min.x,
                        (corner & 2) ? local.max.y : local.min.y,
                        (corner & 4) ? local.max.z : local.min.z};
        const double3 q = transform.transformPoint(p);
        grow(box, float3{float(q.x), float(q.y), float(q.z)});
    }
    return box;
}

// An empty box becomes -1..1; an axis thinner than 1e-16 widens until it is not.
void finish(Bbox &box)
{
    if (isEmpty(box)) {
        box.min = {-1.0f, -1.0f, -1.0f};
        box.max = {1.0f, 1.0f, 1.0f};
        return;
    }
    float *mins[3] = {&box.min.x, &box.min.y, &box.min.z};
    float *maxs[3] = {&box.max.x, &box.max.y, &box.max.z};
    // The widening must survive rounding to float, hence the doubling. A flat axis at 0 becomes
    // -1e-16..1e-16 in the first pass, and the second pass confirms it. At 5 an offset of 1e-16
    // rounds away, and it takes some thirty doublings before the float limits move apart.
    for (double epsilon = 1e-16;; epsilon *= 2.0) {
        bool wide = true;
        for (int axis = 0; axis < 3; ++axis) {
            if (double(*maxs[axis]) - double(*mins[axis]) < 1e-16) {
                *mins[axis] = float(*mins[axis] - epsilon);
                *maxs[axis] = float(*maxs[axis] + epsilon);
                wide = false;
            }
        }
        if (wide)
            return;
    }
}

} // namespace

// Runs the steps in an order in which each one finds the results it reads. False means that the
// scene must not be rendered: an instance failed validation or the energy tables could not be
// prepared. rebuildPartition is only ever raised here, so a true passed in by the caller stays
// true.
bool Scene::prepareToRender(UpdateFlags flags, bool &rebuildPartition)
{
    if (flags.geometry)
        spacePartition.free(*this);
    prepareEnvironment(flags);
    adjustDefaults();

    // Starts with every shape beyond the fixed slots and strikes off those that an instance uses.
    // A shape that is not valid stays on the list even if an instance refers to it, and also
    // forces the partition to be rebuilt.
    ds::Vector<Intersector *> unused;
    for (uint64_t i = FixedIntersectorCount; i < intersectors.count; ++i)
        if (intersectors[i])
            unused.push_back(intersectors[i]);
    for (uint64_t i = FixedInstanceCount; i < instances.count; ++i) {
        const Instance *instance = instances[i];
        if (!instance || !instance->intersector)
            continue;
        if (instance->intersector->valid) {
            // The search repeats until nothing is found, so a shape listed in several slots is
            // struck off completely. For a second instance of the same shape the first search
            // already gives a negative index.
            for (int64_t at = unused.find(instance->intersector); at >= 0;
                 at = unused.find(instance->intersector))
                unused.extract(uint64_t(at));
        } else {
            rebuildPartition = true;
        }
    }
    if (!unused.empty())
        removeIntersectors(unused);
    for (uint64_t i = FixedIntersectorCount; i < intersectors.count; ++i)
        if (intersectors[i])
            intersectors[i]->onFixIfNeeded();

    // Comes before validateInstances because the light count made there asks each emitter whether
    // it can emit.
    prepareEmission();
    if (!validateInstances())
        return false;

    for (uint64_t i = FixedIntersectorCount; i < intersectors.count; ++i) {
        Intersector *shape = intersectors[i];
        // validateInstances has just settled scaleClass, so this loop has to follow it. The local
        // area is summed for class 1 alone, which is given there to emitting shapes with a
        // positive uniform scale.
        if (!shape || shape->scaleClass != 1)
            continue;
        // The sum is kept in double so that many tiny elements are not lost against a large
        // running total; it is narrowed once at the end.
        double area = 0.0;
        const unsigned elements = shape->onGetNumElements();
        for (unsigned e = 0; e < elements; ++e)
            area += shape->onComputeLocalArea(e);
        shape->localArea = float(area);
    }

    // The bounds computed here give the distance for the directional lights and the scene sphere
    // for the emitters, and decideShapeUvs reads the readsUvs flags of materials that
    // prepareMaterials has gone through. These four calls therefore cannot change places freely.
    buildLightListAndBounds();
    placeDirectionalLights();
    prepareMaterials();
    decideShapeUvs();
    // Each energy table is decoded once per process, by the first render that reads it; logs
    // its own failure.
    if (!BsdfData::Prepare(energyTables()))
        return false;
    prepareAtmospheres();

    if ((rebuildPartition || flags.geometry) && logDevEnabled())
        logSceneReport();
    return true;
}

uint32_t Scene::energyTables() const
{
    // Each material contributes its bits, so a table that several materials need is requested
    // once. With no such material the mask stays NoEnergyTables.
    uint32_t tables = NoEnergyTables;
    for (const Material *material : materials)
        if (material)
            tables |= material->onEnergyTables();
    return tables;
}

void Scene::prepareEmission()
{
    // The fixed slots may list a material twice; each reads its node once.
    std::vector<Emitter *> done;
    for (Material *material : materials) {
        auto *emitter = material && material->isEmitter ? dynamic_cast<Emitter *>(material)
                                                         : nullptr;
        if (emitter && std::find(done.begin(), done.end(), emitter) == done.end()) {
            emitter->prepareEmission();
            done.push_back(emitter);
        }
    }
}

// Stops at the first instance that cannot be rendered, after logging it, so on false the later
// instances have no fresh index and are not in m_lightCount. On the way it settles scaleClass and
// the areas that the following steps read.
bool Scene::validateInstances()
{
    PassColours colours(0x0E9841B3CDE73BA0ull, 0x622AB215ull);
    m_lightCount = 0;
    for (uint64_t i = 0; i < instances.count; ++i) {
        Instance *instance = instances[i];
        if (!instance)
            continue;
        // The index is the slot number, so empty slots leave gaps and the fixed instances are
        // numbered too.
        instance->index = Index(i);
        colours.assign(instance->passColour);
        Intersector *shape = instance->intersector;
        if (!shape)
            continue;
        // Each element must have a material here, and none may emit. By contrast, a missing single
        // material further down is let through and just means that the instance is no light.
        if (instance->elementMaterials.count > 0) {
            const unsigned elements = shape->onGetNumElements();
            for (unsigned e = 0; e < elements; ++e) {
                const Material *material = instance->materialOf(e);
                if (!material) {
                    logError("%s", ("Instance '" + displayNameOf(instance->node) +
                                    "' contains null material.")
                                       .c_str());
                    return false;
                }
                if (material->isEmitter) {
                    logError("%s", ("Emitter '" + displayNameOf(material->node) +
                                    "' is attached to Multimaterial Xform '" +
                                    displayNameOf(instance->node) +
                                    "'. Emitters are not supported in multimaterial.")
                                       .c_str());
                    return false;
                }
            }
            continue;
        }
        const Material *material = instance->material;
        if (!material || !material->isEmitter)
            continue;
        if (shape->noEmitter) {
            logError("%s", ("Emitter '" + displayNameOf(material->node) + "' is attached to '" +
                            displayNameOf(shape->node) +
                            "' which does not support emitter material.")
                               .c_str());
            return false;
        }
        // Class 0 is undecided. A first emitting instance with scale 2 gives class 1; if a later
        // instance of the same shape has scale -1, the shape moves to class 2 and is not moved
        // back here. The class belongs to the shape, so one such instance decides for all that
        // share it.
        if (shape->scaleClass == 0)
            shape->scaleClass = instance->uniformScale > 0.0f ? 1 : 2;
        else if (shape->scaleClass == 1 && instance->uniformScale < 0.0f)
            shape->scaleClass = 2;
        if (shape->scaleClass == 2 && !shape->nonUniformEmitterOk) {
            logError("%s", ("Emitter '" + displayNameOf(material->node) +
                            "' is attached to Xform '" + displayNameOf(instance->node) +
                            "' that requires uniform per-axis scale.")
                               .c_str());
            return false;
        }
        // Whole-light units divide by the instance's area, which canEmit reads.
        shape->onPrecomputeAreas(*instance);
        if (isLightSource(*instance))
            ++m_lightCount;
    }
    return true;
}

void Scene::buildLightListAndBounds()
{
    // The list is rebuilt from nothing with exactly the number of lights that validateInstances
    // counted. If the allocation fails, rendering preparation goes on, and the test against
    // emitters.count below limits what is written.
    emitters.free();
    if (m_lightCount > 0 && !emitters.create(m_lightCount))
        logError("Out of memory for the light list of %llu lights.",
                 static_cast<unsigned long long>(m_lightCount));

    // geometry takes in the lights' shapes, scene leaves them out. The centre and radius further
    // down come from scene, so a distant lamp does not inflate them.
    Bbox geometry, scene;
    uint32_t next = 0, directional = 0;
    for (uint64_t i = 0; i < instances.count; ++i) {
        Instance *instance = instances[i];
        if (!instance || !instance->intersector)
            continue;
        Intersector *shape = instance->intersector;
        if (shape->boundsChanged) {
            shape->onComputeBoundingBox(shape->bounds);
            shape->boundsChanged = false;
        }
        bool light = false;
        if (isLightSource(*instance) && next < emitters.count) {
            const Emitter *emitter = emitterOf(instance->material);
            EmitterEntry &entry = emitters[next];
            // Resetting the entry first matters because the flag is added with |= and would
            // otherwise join whatever the slot held.
            entry = EmitterEntry();
            entry.instance = instance;
            entry.material = instance->material;
            entry.index = next;
            entry.instanceIndex = uint32_t(i);
            // Directional lights have a second numbering of their own: for a sun, a lamp and
            // another sun, index runs 0, 1, 2 while directionalIndex is 0 for the first sun and 1
            // for the second.
            if (isDirectional(*instance, *emitter)) {
                entry.flags |= EmitterEntry::Directional;
                entry.directionalIndex = directional++;
            }
            instance->emitterIndex = next++;
            light = true;
        }
        // Such a shape is later moved out to a huge distance that itself depends on the bounds, so
        // it must stay out of them and out of the partition, whether or not it emits.
        if (shape->node.isTypeOf(String("directionalLight"))) {
            shape->notInPartition = true;
            continue;
        }
        if (shape->notInPartition || isEmpty(shape->bounds))
            continue;
        const Bbox box = worldBox(shape->bounds, instance->transform);
        grow(geometry, box.min);
        grow(geometry, box.max);
        if (!light) {
            grow(scene, box.min);
            grow(scene, box.max);
        }
    }
    finish(geometry);
    finish(scene);
    geometryBounds = geometry;
    sceneBounds = scene;

    boundsCentre = {(double(scene.min.x) + scene.max.x) / 2.0,
                    (double(scene.min.y) + scene.max.y) / 2.0,
                    (double(scene.min.z) + scene.max.z) / 2.0};
    const float dx = scene.max.x - scene.min.x, dy = scene.max.y - scene.min.y,
                dz = scene.max.z - scene.min.z;
    // A scene box of 2 by 2 by 1 has the diagonal 3, so the half is 1.5, the radius 1.5015 and the
    // inverse about 0.666. The margin keeps the box corners inside the sphere. finish has given
    // each axis some width, so the division is not by zero.
    m_halfDiagonal = std::sqrt(dx * dx + dy * dy + dz * dz) / 2.0f;
    boundsRadius = 1.001 * m_halfDiagonal;
    inverseBoundsRadius = 0.9990009990009991 / m_halfDiagonal;
}

double Scene::focusDistance() const
{
    if (!camera)
        return 0.0;
    const float3 p = camera->onPosition(), v = camera->onViewPoint();
    const double dx = double(v.x) - p.x, dy = double(v.y) - p.y, dz = double(v.z) - p.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

void Scene::placeDirectionalLights()
{
    // The light has to be far away compared with both the view distance and the scene, so that its
    // rays arrive nearly parallel. With a focus distance of 20 and a half diagonal of 1.5 it is
    // 2,000,000 away. Without a camera focusDistance is 0 and the scene size decides.
    const double distance = 100000.0 * std::max(focusDistance(), double(m_halfDiagonal));
    for (uint64_t i = 0; i < instances.count; ++i) {
        Instance *instance = instances[i];
        if (!instance || !instance->intersector || instance->elementMaterials.count > 0)
            continue;
        const Emitter *emitter = emitterOf(instance->material);
        if (!emitter)
            continue;
        Intersector *shape = instance->intersector;
        if (isDirectional(*instance, *emitter)) {
            // The light's disk moves to the distance against its local z axis, keeping its
            // orientation; the user's transform stays in givenTransform.
            Matrix4d m = instance->givenTransform;
            // Column 3 is the translation and column 2 the local z axis. A z axis of (0, -1, 0)
            // puts the light at y = +distance. The given translation is overwritten, so only the
            // orientation set by the user counts.
            for (int row = 0; row < 3; ++row)
                m(row, 3) = -distance * m(row, 2);
            auto *disk = dynamic_cast<DiskSurface *>(shape);
            auto *directional = dynamic_cast<const EmitterDirectional *>(emitter);
            if (disk && directional) {
                // The disk must cover the light's angular size as seen from the scene: an angle of
                // 0.01 at a distance of 2,000,000 gives tan(0.005) times the distance, a radius of
                // about 10,000. The radius thus has to follow whenever the distance changes.
                const float radius =
                    float(std::tan(directional->computeAngularSizeLight() / 2.0) * distance);
                if (radius != disk->radius) {
                    disk->radius = radius;
                    disk->geometryChanged = true;
                    disk->boundsChanged = true;
                }
            }
            instance->updateMatrixes(m, false);
        }
        // The areas from validateInstances predate the new radius and matrix, so they are computed
        // again; this line is reached for the other emitters as well.
        shape->onPrecomputeAreas(*instance);
    }
}

void Scene::prepareMaterials()
{
    const double focus = focusDistance();
    PassColours colours(0xFF533257218AEC00ull, 0x75B0EF4Dull);
    // Blends nested thousands deep need more context than any path holds; every blend above
    // the deepest one that fits is as unshadable, so one message names the outermost.
    uint64_t unshadable = 0;
    const Material *deepest = nullptr;
    const auto prepare = [&](Material *material) {
        // Emitters get the scene's measures before onPrepare runs, so that it can use them.
        // sceneDiskPdf is the uniform density over a disk of the bounds radius: 1.5015 gives 1 /
        // 7.083, about 0.141. Note that sceneDiagonal receives the camera's focus distance, not
        // the diagonal of the box.
        if (auto *emitter = material->isEmitter ? dynamic_cast<Emitter *>(material) : nullptr) {
            emitter->sceneCenter = boundsCentre;
            emitter->sceneRadius = boundsRadius;
            emitter->sceneDiskPdf = 1.0 / (Pi * boundsRadius * boundsRadius);
            emitter->sceneDiagonal = focus;
        }
        material->onPrepare();
        // Tested after onPrepare so that the size it settles is the one compared. The value
        // 0xffffffff is exempt from the limit.
        if (material->contextSize != 0xffffffffu && material->contextSize > PathContextBytes) {
            ++unshadable;
            if (!deepest || material->contextSize > deepest->contextSize)
                deepest = material;
        }
        material->decideInputReads(material->isEmitter || isComposition(*material));
        colours.assign(material->passColour);
    };
    // Compositions prepare after the materials they combine.
    for (uint64_t i = materials.count; i-- > 0;)
        if (materials[i] && !isComposition(*materials[i]))
            prepare(materials[i]);
    // The loop above takes everything but compositions, from the last slot to the first; this one
    // takes the compositions in ascending order. The two conditions are opposites, so a filled
    // slot is handled by exactly one of the loops.
    for (uint64_t i = 0; i < materials.count; ++i)
        if (materials[i] && isComposition(*materials[i]))
            prepare(materials[i]);
    if (deepest) {
        const String name = deepest->node ? deepest->node->name() : String();
        const auto bytes = static_cast<unsigned long long>(PathContextBytes);
        if (unshadable == 1)
            logWarning("Material '%s' nests its materials too deeply to be shaded (its shading "
                       "record takes %u bytes, a path holds %llu): its surfaces render black.",
                       name.buf(), deepest->contextSize, bytes);
        else
            logWarning("Material '%s' nests its materials too deeply to be shaded (its shading "
                       "record takes %u bytes, a path holds %llu), as do %llu other materials: "
                       "their surfaces render black.",
                       name.buf(), deepest->contextSize, bytes,
                       static_cast<unsigned long long>(unshadable - 1));
    }
}

void Scene::decideShapeUvs()
{
    // A path inside a dielectric that it entered without scattering reads the dielectric's
    // medium at whichever surface it leaves through, with that surface's UVs: a textured medium
    // anywhere makes every shape's UVs read.
    bool mediumReads = false;
    for (const Material *material : materials)
        if (material && !material->isEmitter && material->readsUvs &&
            (material->scatteringKinds &
             (ScatteringKind::Transmission | ScatteringKind::Refraction)))
            mediumReads = true;
    // Every shape is first set to the common answer, which also clears a decision left from an
    // earlier render. The loop over the instances then only switches reading on, so for a shared
    // shape one instance that reads UVs is enough.
    for (uint64_t i = FixedIntersectorCount; i < intersectors.count; ++i)
        if (intersectors[i])
            intersectors[i]->onDecideUvs(mediumReads);
    if (mediumReads)
        return;
    for (const Instance *instance : instances) {
        if (!instance || !instance->intersector)
            continue;
        // A missing material counts as reading UVs, so in doubt they are kept.
        bool reads = !instance->material || instance->material->readsUvs;
        for (const Material *material : instance->elementMaterials)
            reads = reads || !material || material->readsUvs;
        if (reads)
            instance->intersector->onDecideUvs(true);
    }
}

void Scene::prepareEnvironment(UpdateFlags flags)
{
    // Without an SDK scene the node is empty, yet set is still called, so the environment also
    // learns that there is none.
    const vantu_sdk::Node environmentNode(sdkScene.get() ? sdkScene.get()->environment()
                                                         : nullptr);
    environment.set(*this, environmentNode, sunNode(), flags);
}

void Scene::prepareAtmospheres()
{
    // Needs the final bounds and light placement, hence its place at the end of prepareToRender.
    // Each atmosphere is prepared before the first one creates emitters, and prepared again below
    // once its own emitters exist.
    for (uint32_t p = 0; p < AtmospherePurposeCount; ++p)
        if (Atmosphere *atmosphere = environment.atmospheres[p])
            atmosphere->onPrepare(*this);
    // The surface of the bounding sphere, 4 pi r squared: a radius of 1.5015 gives about 28.3. It
    // is assigned to each image dome instance, even for a purpose that has no atmosphere.
    const float domeArea = float(4.0 * Pi * boundsRadius * boundsRadius);
    for (uint32_t p = 0; p < AtmospherePurposeCount; ++p) {
        Atmosphere *atmosphere = environment.atmospheres[p];
        SceneAtmosphereData &data = environment.data[p];
        if (atmosphere) {
            atmosphere->createEmitters(*this, data.sunInstance);
            atmosphere->onPrepare(*this);
        }
        if (data.imageDomeInstance)
            data.imageDomeInstance->totalArea = domeArea;
    }
}

// The counts at the top include fixed and empty slots, while the lists and totals start after the
// fixed ones. A shape of 1000 elements used by three instances adds 1000 to the first total and
// 3000 to the second.
void Scene::logSceneReport() const
{
    logDevInfo("Scene Data:");
    logDevInfo("  Num Intersectors: %llu", static_cast<unsigned long long>(intersectors.count));
    logDevInfo("  Num Instances:    %llu", static_cast<unsigned long long>(instances.count));
    logDevInfo("  Intersectors:");
    unsigned long long intersectorElements = 0, instanceElements = 0;
    for (uint64_t i = FixedIntersectorCount; i < intersectors.count; ++i) {
        const unsigned elements = intersectors[i] ? intersectors[i]->onGetNumElements() : 0;
        logDevInfo("    %llu: elems: %u", static_cast<unsigned long long>(i), elements);
        intersectorElements += elements;
    }
    logDevInfo("  Instances:");
    for (uint64_t i = FixedInstanceCount; i < instances.count; ++i) {
        const Instance *instance = instances[i];
        const unsigned elements = instance && instance->intersector
                                      ? instance->intersector->onGetNumElements()
                                      : 0;
        logDevInfo("    %llu: elems: %u", static_cast<unsigned long long>(i), elements);
        instanceElements += elements;
    }
    logDevInfo("  Total Elements Intersectors: %llu", intersectorElements);
    logDevInfo("  Total Elements Instances:    %llu", instanceElements);
}

} // namespace qx::vantu

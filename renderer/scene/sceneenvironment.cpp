/*
 * Builds what rays see beyond the geometry: one atmosphere per lookup purpose, plus the hittable
 * image domes and sun disks in fixed instance slots 2 to 9. The set method empties those slots,
 * lets setAtmosphere fill one data set per purpose, and hands the four results to
 * Scene::setAtmospheres, which stores them and binds the sun emitters. That order matters, because
 * binding a sun emitter to a physical sky reads the node the sky was just initialised from. The
 * data sets hold the atmospheres by value, while the scene owns the instances, so the instance
 * pointers kept here must be cleared whenever those instances go.
 */
#include "renderer/scene/sceneenvironment.h"

#include "foundation/logging.h"
#include "renderer/cameras/nodevalues.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/matrix4d.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/updateflags.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/output.h"
#include "vantu_sdk/valuetypes.h"

#include <vector>

namespace qx::vantu {

namespace {

// The position in this table is the purpose number that set casts to EnumTypeIllumination, and the
// text is the member looked up under a dome's "overrides" input. Reordering the entries would send
// overrides to the wrong purpose.
const char *const purposeNames[AtmospherePurposeCount] = {"background", "illumination",
                                                           "reflection", "refraction"};

// Dome and sun slots interleave: purposes 0 to 3 give dome slots 2, 4, 6, 8 and sun slots 3, 5, 7,
// 9. Slots 0 and 1 are left to other users.
unsigned imageDomeSlot(uint32_t purpose)
{
    return 2u * purpose + 2u;
}

unsigned sunSlot(uint32_t purpose)
{
    return 2u * purpose + 3u;
}

// The node an image dome hands one purpose to (an environment or an image); empty when none.
vantu_sdk::Node overrideOf(const vantu_sdk::Node &dome, const char *purpose)
{
    return nodevalues::readNode(
        nodevalues::member(nodevalues::input(dome, "overrides"), purpose));
}

// Follows an image dome's overrides of one purpose to the environment that serves it, and the
// image that replaces the image of the last image dome of the chain. A chain that comes back
// to a dome already on it is refused: the purpose falls back to the first dome.
SceneEnvironmentSystem::IblOverride findOverrides(const vantu_sdk::Node &environment,
                                                  const char *purpose)
{
    SceneEnvironmentSystem::IblOverride result{environment, vantu_sdk::Node()};
    // The first dome is on the list from the start, so a dome that names itself is caught in the
    // first round.
    std::vector<vantu_sdk::Node> visited{environment};
    while (result.environment.isTypeOf(String("imageDome"))) {
        const vantu_sdk::Node next = overrideOf(result.environment, purpose);
        // An image or an empty node ends the chain here, and the current dome serves the purpose.
        if (!next.isTypeOf(String("environment")))
            break;
        bool repeated = false;
        for (const vantu_sdk::Node &dome : visited)
            repeated = repeated || dome == next;
        if (repeated) {
            logError("The '%s' overrides of environment '%s' form a cycle; '%s' serves the "
                     "purpose itself.",
                     purpose, environment->name().buf(), environment->name().buf());
            return {environment, vantu_sdk::Node()};
        }
        visited.push_back(next);
        result.environment = next;
    }
    // Reached with an image dome only through the break above, so this override is not an
    // environment: it is the replacing image or an empty node. A chain that ends at another kind
    // of environment has no image.
    if (result.environment.isTypeOf(String("imageDome")))
        result.image = overrideOf(result.environment, purpose);
    return result;
}

// The sun transform of a solar-context node: its "outXform" turned into the rotation part
// (transposed), no translation; the identity when the output is absent or not evaluable.
Matrix4d sunTransform(const vantu_sdk::Node &source)
{
    vantu_sdk::Mat3d rotation = vantu_sdk::Mat3d::identity;
    const vantu_sdk::Output out = source.output(String("outXform"));
    // Whatever a failed evaluation left in rotation is discarded, so the sun never gets a
    // half-written transform.
    if (!out || !out->eval(rotation, nullptr))
        rotation = vantu_sdk::Mat3d::identity;
    const double *m = rotation.m;
    // Rows become columns: m[1], for example, lands in element 4 of the 4x4 array. The last
    // element stays 1 and the translation entries 0.
    const double stored[16] = {m[0], m[3], m[6], 0.0, m[1], m[4], m[7], 0.0,
                               m[2], m[5], m[8], 0.0, 0.0,  0.0,  0.0,  1.0};
    Matrix4d transform;
    for (int i = 0; i < 16; ++i)
        transform.m[i] = stored[i];
    return transform;
}

// The flags are raised only on a real change, so setting the same environment again does not mark
// the disk's geometry and bounds as changed.
void setSunRadius(DiskSurface &disk, float radius)
{
    if (disk.radius == radius)
        return;
    disk.radius = radius;
    disk.geometryChanged = true;
    disk.boundsChanged = true;
}

} // namespace

SceneAtmosphereData::SceneAtmosphereData() : sunEmitter(vantu_sdk::Node())
{
    colorDome.initialize(vantu_sdk::Node());
    sunDisk.radius = 0.0f;
}

SceneAtmosphereData::~SceneAtmosphereData()
{
    sunInstance = nullptr;
    imageDomeInstance = nullptr;
}

void SceneAtmosphereData::updateSunEmitter(const vantu_sdk::Node &sun, Atmosphere *atmosphere)
{
    // Cleared first so that the last branch leaves the emitter unbound.
    sunEmitter.environment = nullptr;
    if (sun) {
        sunEmitter.initialize(sun);
        sunEmitter.environment = atmosphere;
    } else if (atmosphere && atmosphere == &physicalSky) {
        sunEmitter.initialize(physicalSky.node);
        sunEmitter.environment = atmosphere;
    } else {
        sunEmitter.initialize(vantu_sdk::Node());
    }
}

SceneEnvironmentSystem::SceneEnvironmentSystem()
{
    emptyDome.initialize(vantu_sdk::Node());
    // The slots point at a real dome from the start, which is why atmosphere() can promise a
    // non-null result.
    for (Atmosphere *&slot : atmospheres)
        slot = &emptyDome;
}

SceneEnvironmentSystem::~SceneEnvironmentSystem() = default;

// Only the slots, emitter lists and instance pointers are reset. The domes and skies in the data
// sets keep what they were last initialised with, but no slot points at them any more.
void SceneEnvironmentSystem::reset()
{
    forgetEmitters();
    environment = vantu_sdk::Node();
    for (Atmosphere *&slot : atmospheres)
        slot = &emptyDome;
    // The fixed instances went with the render scene's instance list.
    for (SceneAtmosphereData &set : data) {
        set.sunInstance = nullptr;
        set.imageDomeInstance = nullptr;
    }
}

void SceneEnvironmentSystem::forgetEmitters()
{
    // Covers all 13 atmospheres, the empty dome and three in each of four data sets, since one
    // that serves no purpose now may still list instances from an earlier environment.
    emptyDome.emitters.free();
    for (SceneAtmosphereData &set : data) {
        set.colorDome.emitters.free();
        set.imageDome.emitters.free();
        set.physicalSky.emitters.free();
    }
}

bool SceneEnvironmentSystem::set(Scene &scene, const vantu_sdk::Node &environmentNode,
                                 const vantu_sdk::Node &sun, UpdateFlags &flags)
{
    environment = environmentNode;
    // The loop below indexes the fixed instance slots, so they have to exist first.
    scene.createDefaultsIfNeeded();
    // The pointers go before the instances they refer to are deleted, so none is left dangling.
    for (SceneAtmosphereData &set : data) {
        set.sunInstance = nullptr;
        set.imageDomeInstance = nullptr;
    }
    for (unsigned slot = 2; slot < Scene::FixedInstanceCount; ++slot)
        if (scene.instances[slot])
            scene.deleteFixedInstance(slot);

    Atmosphere *chosen[AtmospherePurposeCount] = {};
    const bool imageDome = environmentNode.isTypeOf(String("imageDome"));
    for (uint32_t p = 0; p < AtmospherePurposeCount; ++p) {
        const auto purpose = EnumTypeIllumination(p);
        // Only an image dome has overrides to follow. Any other environment is set up four times,
        // once in each purpose's own data set, without a replacing image.
        if (imageDome)
            chosen[p] = setAtmosphere(scene, findOverrides(environmentNode, purposeNames[p]), sun,
                                      purpose);
        else
            chosen[p] = setAtmosphere(scene, environmentNode, vantu_sdk::Node(), sun, purpose);
    }
    scene.setAtmospheres(*chosen[0], *chosen[1], *chosen[2], *chosen[3], flags);

    // Only the illumination purpose's dome and sun count as light sources.
    static const unsigned unlit[] = {2, 6, 8, 3, 7, 9};
    // Slots 4 and 5, the dome and sun of purpose 1 (illumination), are missing from the list on
    // purpose. A slot is null when its purpose has no dome image or no sun.
    for (unsigned slot : unlit)
        if (Instance *instance = scene.instances[slot])
            instance->renderFlags |= RenderFlag::NotALight;
    return true;
}

Atmosphere *SceneEnvironmentSystem::setAtmosphere(Scene &scene, const IblOverride &override,
                                                  const vantu_sdk::Node &sun,
                                                  EnumTypeIllumination purpose)
{
    return setAtmosphere(scene, override.environment, override.image, sun, purpose);
}

Atmosphere *SceneEnvironmentSystem::setAtmosphere(Scene &scene,
                                                  const vantu_sdk::Node &environmentNode,
                                                  const vantu_sdk::Node &image,
                                                  const vantu_sdk::Node &sun,
                                                  EnumTypeIllumination purpose)
{
    // The mask keeps the index inside the four data sets.
    const uint32_t p = uint32_t(purpose) & 3u;
    SceneAtmosphereData &set = data[p];
    Atmosphere *atmosphere = nullptr;
    if (environmentNode.isTypeOf(String("colorDome"))) {
        set.colorDome.initialize(environmentNode);
        atmosphere = &set.colorDome;
    } else if (environmentNode.isTypeOf(String("skyDome"))) {
        set.physicalSky.initialize(environmentNode);
        atmosphere = &set.physicalSky;
    } else if (!environmentNode && !image) {
        set.colorDome.initialize(vantu_sdk::Node());
        atmosphere = &set.colorDome;
    } else {
        // Takes everything that is left: image domes, unrecognised environment nodes, and an empty
        // environment that comes with an image. Without a loaded image the dome still serves as
        // atmosphere but gets no instance to hit.
        set.imageDome.initialize(files, environmentNode, image, purpose);
        if (set.imageDome.emitter.image)
            set.imageDomeInstance =
                scene.setFixedInstance(imageDomeSlot(p), vantu_sdk::Node(), set.imageDome.map,
                                       Matrix4d(), set.imageDome.emitter, FaceMaterials());
        else
            scene.deleteFixedInstance(imageDomeSlot(p));
        atmosphere = &set.imageDome;
    }

    // A real sun node wins. Without one the environment node itself is tried, and it yields a sun
    // disk if it counts as a "solarContext".
    const vantu_sdk::Node source = sun.isTypeOf(String("sun")) ? sun : environmentNode;
    if (source.isTypeOf(String("solarContext"))) {
        setSunRadius(set.sunDisk, 1.0f);
        set.sunDisk.node = source;
        set.sunInstance = scene.setFixedInstance(sunSlot(p), vantu_sdk::Node(), set.sunDisk,
                                                 sunTransform(source), set.sunEmitter,
                                                 FaceMaterials());
    } else {
        setSunRadius(set.sunDisk, 0.0f);
        set.sunDisk.node = vantu_sdk::Node();
        set.sunInstance = nullptr;
        scene.deleteFixedInstance(sunSlot(p));
    }
    return atmosphere;
}

void Scene::setAtmospheres(Atmosphere &background, Atmosphere &illumination,
                           Atmosphere &reflection, Atmosphere &refraction, UpdateFlags &flags)
{
    Atmosphere *chosen[AtmospherePurposeCount] = {&background, &illumination, &reflection,
                                                  &refraction};
    for (uint32_t p = 0; p < AtmospherePurposeCount; ++p) {
        // An unchanged address means the same atmosphere object still serves the purpose, so its
        // emitter binding is kept unless the transform byte asks for a new one.
        if (!flags.transform && environment.atmospheres[p] == chosen[p])
            continue;
        environment.atmospheres[p] = chosen[p];
        environment.data[p].updateSunEmitter(sunNode(), chosen[p]);
    }
}

vantu_sdk::Node Scene::sunNode() const
{
    if (!sdkScene)
        return vantu_sdk::Node();
    vantu_sdk::Node node(sdkScene->sun());
    if (!node.isTypeOf(String("sun")))
        return vantu_sdk::Node();
    return node;
}

} // namespace qx::vantu

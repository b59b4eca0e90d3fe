#pragma once

#include "renderer/environment/colordome.h"
#include "renderer/environment/hoseksky3.h"
#include "renderer/environment/ibl.h"
#include "renderer/image/imagefilesystem.h"
#include "renderer/materials/emitter.h"
#include "renderer/materials/emitterdirectional.h"
#include "renderer/scene/disksurface.h"
#include "vantu_sdk/node.h"

#include <cstdint>

namespace qx::vantu {

class Atmosphere;
class Instance;
class Scene;
struct UpdateFlags;

// Number of environment lookup purposes (background, illumination, reflection, refraction).
constexpr uint32_t AtmospherePurposeCount = 4;

// Everything one lookup purpose can be served by, held by value so that switching the kind of
// environment allocates nothing: the three kinds of atmosphere, the sun's disk and emitter, and
// the two fixed instances that make the image dome and the sun hittable.
class SceneAtmosphereData {
public:
    SceneAtmosphereData();
    ~SceneAtmosphereData();
    SceneAtmosphereData(const SceneAtmosphereData &) = delete;
    SceneAtmosphereData &operator=(const SceneAtmosphereData &) = delete;

    // (Re)initialises the sun emitter: from the sun node and bound to atmosphere (when given);
    // without a sun, from this data set's physical sky when atmosphere is that sky (and bound to
    // it); otherwise from no node and unbound.
    void updateSunEmitter(const vantu_sdk::Node &sun, Atmosphere *atmosphere);

    ColorDome colorDome;
    Ibl imageDome;
    HosekSky3 physicalSky;
    // Radius 1 while there is a sun, 0 otherwise.
    DiskSurface sunDisk;
    EmitterDirectional sunEmitter;
    // The instances in this purpose's fixed slots, owned by the render scene; null when empty.
    Instance *sunInstance = nullptr;
    Instance *imageDomeInstance = nullptr;
};

// The render scene's environments: turns the scene's environment node (following an image
// dome's per-purpose overrides) and sun node into one atmosphere per lookup purpose, the fixed
// instances of the image domes and sun disks (slots 2 to 9), and the sun emitters bound to the
// atmospheres whose sun radiance they use. Runs on the updating thread while no solver runs.
class SceneEnvironmentSystem {
public:
    // The environment that serves one purpose and the image that replaces the image of the
    // last image dome of an override chain; either may be empty.
    struct IblOverride {
        vantu_sdk::Node environment;
        vantu_sdk::Node image;
    };

    SceneEnvironmentSystem();
    ~SceneEnvironmentSystem();
    SceneEnvironmentSystem(const SceneEnvironmentSystem &) = delete;
    SceneEnvironmentSystem &operator=(const SceneEnvironmentSystem &) = delete;

    // Rebuilds the four atmospheres, the fixed instances 2 to 9 and the sun emitters from the
    // environment and sun nodes (either may be empty). Always true.
    bool set(Scene &scene, const vantu_sdk::Node &environment, const vantu_sdk::Node &sun,
             UpdateFlags &flags);
    // Fills the purpose's data set and returns the atmosphere that serves it; never null.
    Atmosphere *setAtmosphere(Scene &scene, const vantu_sdk::Node &environment,
                              const vantu_sdk::Node &image, const vantu_sdk::Node &sun,
                              EnumTypeIllumination purpose);
    Atmosphere *setAtmosphere(Scene &scene, const IblOverride &override,
                              const vantu_sdk::Node &sun, EnumTypeIllumination purpose);
    // The state of a new system: no environment node and every slot at the empty dome (the
    // render scene's free).
    void reset();
    // Empties every atmosphere's emitter list. The lists point at instances of the render
    // scene; whoever deletes an instance calls this first, and the next preparation rebuilds
    // them.
    void forgetEmitters();

    // The atmosphere of a purpose; never null.
    Atmosphere *atmosphere(EnumTypeIllumination purpose) const
    {
        return atmospheres[uint32_t(purpose) & 3u];
    }

    // The environment node of the last set; may be empty.
    vantu_sdk::Node environment;
    // Indexed by purpose; set by Scene::setAtmospheres.
    Atmosphere *atmospheres[AtmospherePurposeCount];
    // The cache through which the image domes read their images.
    ImageFileSystem files;
    SceneAtmosphereData data[AtmospherePurposeCount];
    // The placeholder atmosphere of a new or freed render scene: black, no node.
    ColorDome emptyDome;
};

} // namespace qx::vantu

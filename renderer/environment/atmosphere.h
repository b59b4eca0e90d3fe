#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/spectrum.h"
#include "renderer/core/vector.h"
#include "renderer/environment/skymodel.h"
#include "renderer/materials/emitter.h"
#include "renderer/scene/intersector.h"
#include "vantu_sdk/node.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace qx::vantu {

class Instance;
class Scene;
struct ColorConversion;
struct Matrix4d;

// A light that belongs to an environment: the records live in the render scene.
struct AtmosphereEmitter {
    Intersector *intersector = nullptr;
    const Emitter *emitter = nullptr;
    Instance *instance = nullptr;
};

// What a ray sees when it leaves the scene, and the spectral radiance of the sun that belongs
// to the environment. Set up on the preparing thread while no worker traces; the const lookups
// are then called concurrently. Directions point away from the scene, with z up.
class Atmosphere {
public:
    Atmosphere();
    virtual ~Atmosphere();
    Atmosphere(const Atmosphere &) = delete;
    Atmosphere &operator=(const Atmosphere &) = delete;

    // The environment is the same for every position in the scene (every kind answers; the
    // base says true).
    virtual bool onIsUnidirectional() const;
    virtual void onPrepare(const Scene &scene);
    // The environment's own intersector and emitter; both null for the base.
    virtual void onGetIntersectorAndEmitter(Intersector *&intersector, Emitter *&emitter);
    // Stores the conversion; every kind then follows the new wavelengths.
    virtual void onUpdateWavelengths(const ColorConversion &conversion);
    // Radiance along a ray that leaves the scene in direction d; impact is the ray's hit on
    // the environment's intersector, filmPosition the camera ray's film position in [0, 1)^2.
    virtual void onComputeImpactRadiance(SpecF &radiance, const double3 &d, const Impact &impact,
                                         float2 filmPosition,
                                         EnumTypeIllumination purpose) const;
    // Radiance of the environment's sun seen towards d, scaled by the sun emitter's energy.
    virtual void onComputeSunRadiance(SpecF &radiance, const double3 &d, float scale) const;

    // Rebuilds the emitter list: the sun instance, then every directional light and environment
    // emitter of the scene outside its fixed slots.
    void createEmitters(const Scene &scene, Instance *sunInstance);

    const ColorConversion *conversion = nullptr;
    double sunSinElevation = 1.0;
    double sunCosElevation = 0.0;
    double2 sunAzimuth{1.0, 0.0};
    float sunSizeScale = 1.0f;
    float sunMultiplier = 1.0f;
    double3 sunDirection{0.0, 0.0, 1.0};
    Vector<AtmosphereEmitter> emitters;
    // The colour and image domes set these up on the first sun lookup after the last
    // updateSunStates (most scenes have no sun, and the model's data is large); the sky sets up
    // its own at once.
    mutable arhosek::SkyModelState skyStates[8]{};
    // The sun of skyStates at the conversion's wavelengths, set up whenever either changes.
    mutable arhosek::SunLanes sunLanes;
    vantu_sdk::Node node;

protected:
    // Finds the sun emitter that points at this environment in the emitter list and takes its
    // direction, multiplier and size; keeps the previous values when there is none.
    void prepareSun();
    // The sun fields for a sun instance's inverse transform, the sun emitter's multiplier and
    // its angular diameter in radians.
    void setSun(const Matrix4d &inverseTransform, float multiplier, double angularSize);
    // The sky-model states of the shared sun: turbidity 3, ground albedo 0.2; and its lanes
    // once there is a conversion. Takes the sun and the wavelengths as they are now; the
    // states themselves are cooked by the first lookup that needs them.
    void updateSunStates();
    // Cooks what the last updateSunStates took, once; any thread may call it.
    void ensureSunStates() const;
    // The direct solar radiance of the sky model towards d from sunLanes, times scale.
    void computeModelSunRadiance(SpecF &radiance, const double3 &d, float scale) const;

private:
    double m_sunStatesElevation = 0.0;
    float m_sunStatesSizeScale = 1.0f;
    bool m_sunStatesHaveWavelengths = false;
    float m_sunStatesWavelengths[tracedWavelengthCount]{};
    mutable std::atomic<bool> m_sunStatesReady{false};
    mutable std::mutex m_sunStatesMutex;
};

} // namespace qx::vantu

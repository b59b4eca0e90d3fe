#include "renderer/environment/atmosphere.h"

#include "renderer/core/colorconversion.h"
#include "renderer/materials/emitterdirectional.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/matrix4d.h"
#include "renderer/scene/scene.h"
#include "foundation/stringvector.h"

#include <algorithm>
#include <cmath>

namespace qx::vantu {

namespace {

// Cosines above this count as exactly overhead.
constexpr double nearZenith = 0.999999999999;

} // namespace

Atmosphere::Atmosphere()
{
    // The shared sun before any preparation has found one: overhead, of the default size.
    updateSunStates();
}

Atmosphere::~Atmosphere() = default;

bool Atmosphere::onIsUnidirectional() const
{
    return true;
}

void Atmosphere::onPrepare(const Scene &) {}

void Atmosphere::onUpdateWavelengths(const ColorConversion &newConversion)
{
    conversion = &newConversion;
}

void Atmosphere::onGetIntersectorAndEmitter(Intersector *&intersector, Emitter *&emitter)
{
    intersector = nullptr;
    emitter = nullptr;
}

void Atmosphere::onComputeImpactRadiance(SpecF &, const double3 &, const Impact &, float2,
                                         EnumTypeIllumination) const
{
}

void Atmosphere::onComputeSunRadiance(SpecF &radiance, const double3 &, float) const
{
    radiance = SpecF();
}

void Atmosphere::createEmitters(const Scene &scene, Instance *sunInstance)
{
    emitters = Vector<AtmosphereEmitter>();
    if (sunInstance)
        emitters.add() = {sunInstance->intersector,
                          static_cast<const Emitter *>(sunInstance->material),
                          sunInstance};
    StringVector lightTypes;
    lightTypes.push_back(String("directionalLight"));
    lightTypes.push_back(String("environment"));
    // The fixed slots are reached only through the sun instance.
    for (uint64_t i = Scene::FixedInstanceCount; i < scene.instances.count; ++i) {
        Instance *instance = scene.instances[i];
        if (!instance || instance->elementMaterials.count != 0 || !instance->material ||
            !instance->material->isEmitter || !instance->intersector)
            continue;
        if (!instance->intersector->node.isTypeOf(lightTypes))
            continue;
        emitters.add() = {instance->intersector,
                          static_cast<const Emitter *>(instance->material),
                          instance};
    }
}

void Atmosphere::prepareSun()
{
    for (const AtmosphereEmitter &entry : emitters) {
        if (!entry.emitter || !entry.instance || !entry.emitter->onIsSun())
            continue;
        // Only the directional emitter answers that it is a sun.
        const auto *sun = static_cast<const EmitterDirectional *>(entry.emitter);
        if (sun->environment != this)
            continue;
        setSun(entry.instance->inverseTransform, sun->multiplier, sun->computeAngularSizeLight());
        return;
    }
}

void Atmosphere::setSun(const Matrix4d &inverseTransform, float multiplier, double angularSize)
{
    const double *m = inverseTransform.m;
    const double x = m[8] + m[12], y = m[9] + m[13], z = m[10] + m[14];
    const double length = std::sqrt(x * x + y * y + z * z);
    if (length > 0.0)
        sunDirection = {-x / length, -y / length, -z / length};
    const double s = std::max(sunDirection.z, 0.0);
    if (s > nearZenith) {
        sunSinElevation = 1.0;
        sunCosElevation = 0.0;
        sunAzimuth = {1.0, 0.0};
    } else {
        sunSinElevation = s;
        sunCosElevation = std::sqrt(1.0 - s * s);
        sunAzimuth = {sunDirection.y / sunCosElevation, sunDirection.x / sunCosElevation};
    }
    sunMultiplier = multiplier;
    // 1 / (0.5327458007923315 degrees in radians): the default sun has scale 1.
    sunSizeScale = float(angularSize * 107.5480640633274);
}

void Atmosphere::updateSunStates()
{
    // Called on the preparing thread while no lookup runs, so plain stores suffice here.
    // pi/2 rounded to float, as the elevation was always computed.
    m_sunStatesElevation = 1.5707963705062866 - std::acos(sunSinElevation);
    m_sunStatesSizeScale = sunSizeScale;
    m_sunStatesHaveWavelengths = conversion != nullptr;
    if (conversion)
        std::copy_n(conversion->wavelengths.values, tracedWavelengthCount, m_sunStatesWavelengths);
    m_sunStatesReady.store(false, std::memory_order_relaxed);
}

void Atmosphere::ensureSunStates() const
{
    if (m_sunStatesReady.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(m_sunStatesMutex);
    if (m_sunStatesReady.load(std::memory_order_relaxed))
        return;
    for (arhosek::SkyModelState &state : skyStates)
        arhosek::skymodelstate_alloc_init(state, m_sunStatesElevation, 3.0, 0.2,
                                          m_sunStatesSizeScale);
    if (m_sunStatesHaveWavelengths)
        sunLanes.prepare(skyStates, m_sunStatesWavelengths);
    m_sunStatesReady.store(true, std::memory_order_release);
}

void Atmosphere::computeModelSunRadiance(SpecF &radiance, const double3 &d, float scale) const
{
    if (d.z < 0.0 || !conversion) {
        radiance = SpecF();
        return;
    }
    const double cosGamma =
        std::clamp(d.x * sunDirection.x + d.y * sunDirection.y + d.z * sunDirection.z, 1e-9, 1.0);
    ensureSunStates();
    sunLanes.radiance(d.z > nearZenith ? 1.0 : d.z, cosGamma, radiance.values);
    for (float &lane : radiance.values)
        lane *= scale;
}

} // namespace qx::vantu

#include "renderer/environment/atmosphere.h"

#include "environmentscene.h"
#include "renderer/environment/colordome.h"
#include "renderer/materials/emitterdirectional.h"
#include "renderer/scene/disksurface.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace qx::vantu::test {
namespace {

// An environment kind that keeps the base's behaviour.
class PlainAtmosphere : public Atmosphere {
public:
    void onPrepare(const Scene &) override { prepareSun(); }
};

// A placement whose local z axis points along -sun: the far disk faces the scene and the sun
// lies in direction sun.
Matrix4d facing(const double3 &sun)
{
    const double3 z{-sun.x, -sun.y, -sun.z};
    const double3 helper = std::fabs(z.x) < 0.9 ? double3{1, 0, 0} : double3{0, 1, 0};
    double3 x{helper.y * z.z - helper.z * z.y, helper.z * z.x - helper.x * z.z,
              helper.x * z.y - helper.y * z.x};
    x = unit(x.x, x.y, x.z);
    const double3 y{z.y * x.z - z.z * x.y, z.z * x.x - z.x * x.z, z.x * x.y - z.y * x.x};
    Matrix4d m;
    const double3 axes[3] = {x, y, z};
    for (int c = 0; c < 3; ++c) {
        m(0, c) = axes[c].x;
        m(1, c) = axes[c].y;
        m(2, c) = axes[c].z;
    }
    m(0, 3) = 1e5 * sun.x;
    m(1, 3) = 1e5 * sun.y;
    m(2, 3) = 1e5 * sun.z;
    return m;
}

class AtmosphereTest : public ::testing::Test {
protected:
    // A sun node of the given multiplier and size with its emitter on a disk in fixed slot 3.
    Instance *placeSun(const double3 &direction, double multiplier = 1.0,
                       double size = 0.5327458007923315)
    {
        sunNode = nodes.create("sun", "sun");
        EnvironmentScene::set(sunNode, "multiplier", multiplier);
        EnvironmentScene::set(sunNode, "size", size);
        sunEmitter = std::make_unique<EmitterDirectional>(sunNode);
        sunEmitter->sceneRadius = 1.0;
        sunEmitter->sceneDiagonal = 2.0;
        sunEmitter->onPrepare();
        DiskSurface *disk = scene.addDiskSurface();
        disk->node = sunNode;
        return scene.setFixedInstance(3, vantu_sdk::Node(), *disk, facing(direction), *sunEmitter,
                                      FaceMaterials());
    }

    // An instance outside the fixed slots whose shape stands for node.
    Instance *place(const vantu_sdk::Node &node, const Material &material)
    {
        DiskSurface *disk = scene.addDiskSurface();
        disk->node = node;
        return scene.addOrUpdateInstance(vantu_sdk::Node(), ++key, *disk, Matrix4d(), material,
                                         FaceMaterials(), true);
    }

    EnvironmentScene nodes;
    Scene scene;
    vantu_sdk::Node sunNode;
    std::unique_ptr<EmitterDirectional> sunEmitter;
    PlainAtmosphere atmosphere;
    uint64_t key = 100;
};

TEST_F(AtmosphereTest, CollectsTheSunAndTheSceneLights)
{
    Instance *sun = placeSun(unit(0.2, 0.3, 0.8));
    // Only the sun instance is taken from the fixed slots.
    atmosphere.createEmitters(scene, sun);
    ASSERT_EQ(atmosphere.emitters.count, 1u);
    EXPECT_EQ(atmosphere.emitters[0].instance, sun);
    EXPECT_EQ(atmosphere.emitters[0].emitter, sunEmitter.get());
    EXPECT_EQ(atmosphere.emitters[0].intersector, sun->intersector);

    const vantu_sdk::Node lightNode = nodes.create("directionalLight", "light");
    EmitterDirectional light(lightNode);
    const vantu_sdk::Node otherSunNode = nodes.create("sun", "otherSun");
    EmitterDirectional otherSun(otherSunNode);
    const vantu_sdk::Node pointNode = nodes.create("pointLight", "point");
    EmitterDirectional notADirectionalShape(lightNode);
    place(nodes.create("sphere", "plain"), scene.builtInMaterial);
    Instance *lightInstance = place(lightNode, light);
    // A light with per-part materials is never taken.
    Instance *parts = place(nodes.create("directionalLight", "parts"), light);
    parts->elementMaterials.create(2);
    // The shape's node decides, not the material.
    place(pointNode, notADirectionalShape);
    Instance *otherSunInstance = place(otherSunNode, otherSun);

    atmosphere.createEmitters(scene, nullptr);
    ASSERT_EQ(atmosphere.emitters.count, 2u);
    EXPECT_EQ(atmosphere.emitters[0].instance, lightInstance);
    EXPECT_EQ(atmosphere.emitters[0].emitter, &light);
    EXPECT_EQ(atmosphere.emitters[1].instance, otherSunInstance);

    atmosphere.createEmitters(scene, sun);
    ASSERT_EQ(atmosphere.emitters.count, 3u);
    EXPECT_EQ(atmosphere.emitters[0].instance, sun);
}

TEST_F(AtmosphereTest, PreparationTakesTheSunThatPointsAtIt)
{
    const double3 direction = unit(0.2, -0.3, 0.6);
    Instance *sun = placeSun(direction, 2.5);
    sunEmitter->onPrepare();
    sunEmitter->environment = &atmosphere;
    atmosphere.createEmitters(scene, sun);
    atmosphere.onPrepare(scene);
    EXPECT_NEAR(atmosphere.sunDirection.x, direction.x, 1e-8);
    EXPECT_NEAR(atmosphere.sunDirection.y, direction.y, 1e-8);
    EXPECT_NEAR(atmosphere.sunDirection.z, direction.z, 1e-8);
    EXPECT_EQ(atmosphere.sunSinElevation, atmosphere.sunDirection.z);
    const double c = std::sqrt(1 - direction.z * direction.z);
    EXPECT_NEAR(atmosphere.sunCosElevation, c, 1e-8);
    EXPECT_NEAR(atmosphere.sunAzimuth.x, direction.y / c, 1e-8);
    EXPECT_NEAR(atmosphere.sunAzimuth.y, direction.x / c, 1e-8);
    EXPECT_EQ(atmosphere.sunMultiplier, 2.5f);
    // The default sun size gives the scale 1.
    EXPECT_FLOAT_EQ(atmosphere.sunSizeScale, 1.0f);

    // A sun pointing at another environment is not this one's: nothing changes.
    PlainAtmosphere other;
    Instance *moved = placeSun(unit(0.5, 0.5, 0.1), 4.0, 1.0);
    sunEmitter->environment = &other;
    atmosphere.createEmitters(scene, moved);
    atmosphere.onPrepare(scene);
    EXPECT_NEAR(atmosphere.sunDirection.z, direction.z, 1e-8);
    EXPECT_EQ(atmosphere.sunMultiplier, 2.5f);
    // Nor does an empty list.
    atmosphere.createEmitters(scene, nullptr);
    atmosphere.onPrepare(scene);
    EXPECT_NEAR(atmosphere.sunDirection.z, direction.z, 1e-8);

    // A sun twice the default size.
    sunEmitter->environment = &atmosphere;
    EnvironmentScene::set(sunNode, "size", 2 * 0.5327458007923315);
    atmosphere.createEmitters(scene, moved);
    atmosphere.onPrepare(scene);
    EXPECT_FLOAT_EQ(atmosphere.sunSizeScale, 2.0f);
}

TEST_F(AtmosphereTest, SunAtTheZenithAndBelowTheHorizon)
{
    Instance *sun = placeSun(unit(0, 0, 1));
    sunEmitter->environment = &atmosphere;
    atmosphere.createEmitters(scene, sun);
    atmosphere.onPrepare(scene);
    EXPECT_EQ(atmosphere.sunSinElevation, 1.0);
    EXPECT_EQ(atmosphere.sunCosElevation, 0.0);
    EXPECT_EQ(atmosphere.sunAzimuth.x, 1.0);
    EXPECT_EQ(atmosphere.sunAzimuth.y, 0.0);

    const double3 below = unit(0.6, 0.3, -0.2);
    sun = placeSun(below);
    sunEmitter->environment = &atmosphere;
    atmosphere.createEmitters(scene, sun);
    atmosphere.onPrepare(scene);
    EXPECT_EQ(atmosphere.sunSinElevation, 0.0);
    EXPECT_EQ(atmosphere.sunCosElevation, 1.0);
    EXPECT_NEAR(atmosphere.sunDirection.z, below.z, 1e-8);
}

TEST_F(AtmosphereTest, BaseHasNoSunRadiance)
{
    const ColorConversion conversion = conversionAt(0.5f);
    atmosphere.onUpdateWavelengths(conversion);
    SpecF radiance;
    for (float &lane : radiance.values)
        lane = 7.0f;
    atmosphere.onComputeSunRadiance(radiance, atmosphere.sunDirection, 1.0f);
    for (float lane : radiance.values)
        EXPECT_EQ(lane, 0.0f);
    placeSun(unit(0, 0, 1));
    Intersector *intersector = scene.addDiskSurface();
    Emitter *found = sunEmitter.get();
    atmosphere.onGetIntersectorAndEmitter(intersector, found);
    EXPECT_EQ(intersector, nullptr);
    EXPECT_EQ(found, nullptr);
}

// A sun emitter pointed at a colour dome takes its radiance from the dome: the sky model's
// direct solar radiance scaled by the emitter's energy.
TEST_F(AtmosphereTest, SunEmitterAsksItsEnvironment)
{
    ColorDome dome;
    dome.initialize(vantu_sdk::Node());
    const double3 direction = unit(-0.3, 0.2, 0.7);
    Instance *sun = placeSun(direction, 3.0);
    sunEmitter->environment = &dome;
    dome.createEmitters(scene, sun);
    dome.onPrepare(scene);
    const ColorConversion conversion = conversionAt(0.2f);
    dome.onUpdateWavelengths(conversion);
    sunEmitter->onUpdateWavelengths(conversion);
    SpecF fromEmitter, fromDome;
    // The emitter is given the direction towards the viewer, the reverse of the sun's.
    sunEmitter->onImpactRadiance(fromEmitter, MaterialContext(), {-direction.x, -direction.y,
                                 -direction.z}, Impact(), 0.0f, float2(),
                                 EnumTypeIllumination::Illumination);
    dome.onComputeSunRadiance(fromDome, direction, sunEmitter->energy);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_GT(fromDome[i], 0.0f);
        EXPECT_FLOAT_EQ(fromEmitter[i], fromDome[i]);
    }
}

} // namespace
} // namespace qx::vantu::test

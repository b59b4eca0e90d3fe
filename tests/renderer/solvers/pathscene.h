#pragma once

// Shared by the path-vertex tests: a small render scene of diffuse quads and an area light with
// its space partition built, the tracing view over it and a camera that shoots one chosen ray.

#include "../materials/emitterscene.h"
#include "../materials/materialscene.h"
#include "renderer/cameras/camera.h"
#include "renderer/core/randommanager.h"
#include "renderer/materials/emitterarea.h"
#include "renderer/materials/bsdfmsa.h"
#include "renderer/materials/materiallambert.h"
#include "renderer/materials/materialsubstrate.h"
#include "renderer/scene/bevelbox.h"
#include "renderer/scene/quadsurface.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/spheresurface.h"
#include "renderer/scene/vectormath.h"
#include "renderer/solvers/pathvertex.h"
#include "renderer/solvers/tracingscene.h"

#include <gtest/gtest.h>

#include <memory>
#include <numbers>
#include <vector>

namespace qx::vantu::test {

// A camera at position that shoots every sample along aim with the given solid-angle pdf and
// lens transmittance 1; sensor area and inverse lens density are 1.
class AimedCamera : public Camera {
public:
    AimedCamera(const double3 &from, const double3 &aim, double pdf_) : pdf(pdf_)
    {
        origin = from;
        direction = vecmath::normalize(aim);
        normal = vecmath::toFloat(direction);
    }

    void onCreate(const vantu_sdk::Path &, bool) override {}
    double3 onDeviceToSensor3d(float2) const override { return origin; }
    double onSampleExitingDirection(double3 &o, double3 &d, SpecF &weight, float2,
                                    double2) const override
    {
        o = origin;
        d = direction;
        weight = unitSpectrum();
        return pdf;
    }
    void onComputeTransmittance(SpecF &weight, const double3 &) const override
    {
        weight = unitSpectrum();
    }
    double onPdfLensPoint() const override { return 1.0; }
    double onPdfInverseLensPoint() const override { return 1.0; }
    double onGetSensorArea() const override { return 1.0; }
    float3 onGetNormal() const override { return normal; }
    double onPdfExitingDirection(float2, const double3 &, const double3 &) const override
    {
        return pdf;
    }
    double onSensorDistance() const override { return 1.0; }
    float onGetFocalLength() const override { return 0.05f; }
    bool onRefractToFilm(double &, float2 &, const double3 &, const double3 &) const override
    {
        return false;
    }
    bool onRefractToDevice(double &, float2 &, const double3 &, const double3 &) const override
    {
        return false;
    }

    double3 origin;
    double3 direction;
    double pdf = 1.0;
};

// Quad frames: local z is the quad's normal.
inline Matrix4d frameMatrix(double3 x, double3 y, double3 z, double3 position)
{
    Matrix4d m;
    const double3 columns[4] = {x, y, z, position};
    for (int c = 0; c < 4; ++c) {
        m(0, c) = columns[c].x;
        m(1, c) = columns[c].y;
        m(2, c) = columns[c].z;
    }
    return m;
}

// A render scene of quads, each with its own material; build() makes the partition.
class PathScene {
public:
    PathScene()
    {
        scene.createDefaultsIfNeeded();
        tracing.scene = &scene;
        scene.boundsRadius = 10.0;
    }

    // A diffuse quad of the given size and reflectance placed by transform.
    Instance *addDiffuse(float size, float reflectance, const Matrix4d &transform)
    {
        return place(size, diffuse(reflectance), transform);
    }

    // A conductor quad of the given size, roughness (in per cent) and grey reflectance placed
    // by transform.
    Instance *addConductor(float size, double roughness, double reflectance,
                           const Matrix4d &transform)
    {
        EXPECT_TRUE(BsdfData::Prepare());
        const vantu_sdk::Node node = emitterScene.create("conductor");
        EmitterScene::set(node, "roughness", roughness);
        EmitterScene::set(node, "reflectance",
                          vantu_sdk::Rgbad{reflectance, reflectance, reflectance, 1.0});
        auto material = std::make_unique<MaterialSubstrate>(node);
        EXPECT_TRUE(material->initialize());
        material->onPrepare();
        material->onUpdateWavelengths(testConversion());
        materials.push_back(std::move(material));
        return place(size, *materials.back(), transform);
    }

    // A diffuse box of the given sizes and edge radius placed by transform.
    Instance *addDiffuseBox(float3 size, float radius, float reflectance, const Matrix4d &transform)
    {
        BevelBoxSurface *box = scene.addBevelBoxSurface();
        box->set(size, radius, false);
        return scene.addOrUpdateInstance(vantu_sdk::Node(), scene.instances.count, *box, transform,
                                         diffuse(reflectance), FaceMaterials(), true);
    }

    // A diffuse sphere of the given radius and reflectance placed by transform.
    Instance *addDiffuseSphere(float radius, float reflectance, const Matrix4d &transform)
    {
        SphereSurface *sphere = scene.addSphereSurface();
        sphere->radius = radius;
        Instance *instance =
            scene.addOrUpdateInstance(vantu_sdk::Node(), scene.instances.count, *sphere, transform,
                                      diffuse(reflectance), FaceMaterials(), true);
        sphere->onPrecomputeAreas(*instance);
        return instance;
    }

    // An area light of the given radiance on a quad placed by transform.
    Instance *addLight(float size, double radiance, const Matrix4d &transform)
    {
        // The emitter node has no reflectance input for the common material attributes.
        qx::test::LogCapture quiet;
        const vantu_sdk::Node node = emitterScene.create("emitter");
        EmitterScene::set(node, "unit", String("radiance"));
        EmitterScene::set(node, "energy", radiance);
        auto emitter = std::make_unique<EmitterArea>(node);
        emitter->initialize(node);
        emitter->sceneCenter = {0, 0, 0};
        emitter->sceneRadius = 10.0;
        emitter->sceneDiskPdf = 1.0 / (std::numbers::pi * 100.0);
        emitter->onPrepare();
        emitter->onUpdateWavelengths(testConversion());
        Instance *instance = place(size, *emitter, transform);
        light = emitter.get();
        lightInstance = instance;
        materials.push_back(std::move(emitter));
        return instance;
    }

    void build()
    {
        ASSERT_TRUE(scene.createDeviceIfNeeded());
        ASSERT_TRUE(scene.spacePartition.startBuild(scene));
        scene.spacePartition.waitForBuild();
        ASSERT_TRUE(scene.spacePartition.isBuilt());
        scene.spacePartition.updateGround(scene);
    }

    // A point of the light quad with its normal and area pdf, as a light-list entry.
    EmitterSample lightSample(const double3 &position) const
    {
        EmitterSample es;
        es.instance = lightInstance;
        es.emitter = light;
        es.instanceIndex = lightInstance->index;
        es.surface.position = position;
        es.surface.normal = vecmath::normalizeFloat(
            vecmath::toFloat(lightInstance->transform.transformVector({0, 0, 1})));
        es.surface.pdf = 1.0 / lightInstance->totalArea;
        settleEmitterEntry(es);
        return es;
    }

    // The node scene and the materials outlive the render scene that points at them.
    EmitterScene emitterScene;
    std::vector<std::unique_ptr<Material>> materials;
    Scene scene;
    TracingScene tracing;
    const EmitterArea *light = nullptr;
    Instance *lightInstance = nullptr;

private:
    const Material &diffuse(float reflectance)
    {
        auto material = std::make_unique<MaterialLambert>();
        material->initialize(Rgb{reflectance, reflectance, reflectance});
        material->onPrepare();
        material->onUpdateWavelengths(testConversion());
        // A grey reflectance is the same in every lane.
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
            material->reflectance[i] = reflectance;
        materials.push_back(std::move(material));
        return *materials.back();
    }

    Instance *place(float size, const Material &material, const Matrix4d &transform)
    {
        QuadSurface *quad = scene.addQuadSurface();
        quad->sizeX = size;
        quad->sizeY = size;
        Instance *instance =
            scene.addOrUpdateInstance(vantu_sdk::Node(), scene.instances.count, *quad, transform,
                                      material, FaceMaterials(), true);
        quad->onPrecomputeAreas(*instance);
        return instance;
    }
};

} // namespace qx::vantu::test

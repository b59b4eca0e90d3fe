#pragma once

// Small render scenes for the auxiliary passes: the production solver's test scenes bound to an
// SDK scene whose settings list the pass and write into a scratch folder, optionally seen by a
// camera that sends every sample along one ray, so that every pixel sees the same known point.

#include "../solvers/divascene.h"
#include "../solvers/pathscene.h"
#include "renderer/materials/emitterarea.h"
#include "renderer/passes/pass.h"
#include "support/recordingobserver.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace qx::vantu::test {

class PassScene : public DivaScene {
public:
    // Makes the render scene that of a pass node of the type, listed among the settings'
    // extra passes, whose output goes to the scratch folder; the thin-lens camera of the
    // camera scene renders it.
    vantu_sdk::Node bindPass(const char *type, const char *name)
    {
        using vantu_sdk::interfaces::INode;
        scene.sdkScene = cameras.scene;
        INode *settings = scene.sdkScene->settings(true);
        INode *pass = scene.sdkScene->createNode(String(type), String(name), String());
        EXPECT_TRUE(settings && pass) << type;
        if (!settings || !pass)
            return vantu_sdk::Node();
        EXPECT_TRUE(settings->input(String("outputDir"))->setString(String(output.dir().c_str())));
        EXPECT_TRUE(settings->input(String("outputName"))->setString(String("scene")));
        EXPECT_TRUE(settings->input(String("camera"))->setNode(cameras.camera));
        EXPECT_TRUE(settings->input(String("extraPasses"))->appendElement()->setNode(pass));
        if (!scene.camera) {
            auto owned = std::make_unique<CameraThinLens>();
            owned->onCreate(cameras.path(), false);
            scene.camera = std::move(owned);
        }
        return vantu_sdk::Node(pass);
    }

    // Replaces the render camera by one that sends every sample from `from` along `aim`, for
    // an image of width x height pixels; a pdf of 0 makes it refuse every sample.
    AimedCamera &aimCamera(double3 from, double3 aim, uint32_t width, uint32_t height,
                           double pdf = 1.0)
    {
        auto owned = std::make_unique<AimedCamera>(from, aim, pdf);
        owned->sensor.resolution = {width, height};
        owned->sensor.regionStart = {0, 0};
        owned->sensor.regionSize = {width, height};
        AimedCamera &aimed = *owned;
        scene.camera = std::move(owned);
        return aimed;
    }

    // A Lambert quad of the given size and reflectance facing `normal`, at origin.
    Instance *plane(float reflectance, double3 origin, double3 tangent, double3 normal,
                    float size = 4.0f)
    {
        Instance *instance = quad(lambert(reflectance), origin, tangent, normal, size);
        instance->intersector->onPrecomputeAreas(*instance);
        return instance;
    }

    // An area light of the given radiance on a quad, entered in the render scene's light list.
    Instance *areaLight(double radiance, double3 origin, double3 tangent, double3 normal,
                        float size)
    {
        const vantu_sdk::Node node = emitters.create("emitter");
        EmitterScene::set(node, "unit", String("radiance"));
        EmitterScene::set(node, "energy", radiance);
        qx::test::LogCapture quiet;
        auto light = std::make_unique<EmitterArea>(node);
        light->initialize(node);
        light->sceneCenter = {0, 0, 0};
        light->sceneRadius = 4.0;
        light->sceneDiskPdf = 1.0 / (3.14159265358979 * 16.0);
        light->onPrepare();
        light->onUpdateWavelengths(conversion);
        Instance *instance = quad(*light, origin, tangent, normal, size);
        instance->intersector->onPrecomputeAreas(*instance);
        instance->emitterIndex = uint32_t(scene.emitters.count);
        EmitterEntry &entry = scene.emitters.add();
        entry.instance = instance;
        entry.material = light.get();
        entry.index = instance->emitterIndex;
        entry.instanceIndex = instance->index;
        materials.push_back(std::move(light));
        return instance;
    }

    // Builds the space partition once the shapes are placed.
    void build(double radius = 4.0) { finish(radius); }

    // Starts the pass on the render scene and waits until it has ended (at most a minute).
    void run(Pass &pass)
    {
        pass.addObserver(&observer);
        pass.start(scene, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!pass.ended.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(pass.ended.load());
    }

    // The pass's output pixel (x, y).
    static float3 pixel(const Pass &pass, uint32_t x, uint32_t y)
    {
        const Vector2d<float3> &image = pass.vsi.buffers.linearImage;
        return image.data[uint64_t(y) * image.width + x];
    }

    qx::test::ScratchDir output;
    RecordingObserver observer;
};

inline void expectColour(float3 actual, float3 expected, float tolerance, const std::string &what)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what << " red";
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what << " green";
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what << " blue";
}

} // namespace qx::vantu::test

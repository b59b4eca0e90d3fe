// Production solver figures per mode on two small scenes, a Cornell-style box lit by a quad
// light and a Lambert sphere under a uniform dome, 32 x 32 pixels: samples per second on every
// core, and the time until the image's RMSE against a long reference render falls below 5% of
// the reference's mean.

#include "bench.h"

#include "renderer/cameras/camerathinlens.h"
#include "renderer/core/colorconversion.h"
#include "renderer/environment/colordome.h"
#include "renderer/materials/emitterarea.h"
#include "renderer/materials/materiallambert.h"
#include "renderer/scene/quadsurface.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/spheresurface.h"
#include "renderer/solvers/divatracer.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/scene.h"
#include "vantu_sdk/valuetypes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qx::vantu;
using qx::String;

constexpr uint32_t Size = 32;

Matrix4d orientedAt(double3 origin, double3 t, double3 n)
{
    const double3 b{n.y * t.z - n.z * t.y, n.z * t.x - n.x * t.z, n.x * t.y - n.y * t.x};
    Matrix4d m;
    const double3 columns[4] = {t, b, n, origin};
    for (int c = 0; c < 4; ++c) {
        m(0, c) = columns[c].x;
        m(1, c) = columns[c].y;
        m(2, c) = columns[c].z;
    }
    return m;
}

// One of the two scenes, ready for the tracer.
struct BenchScene {
    explicit BenchScene(bool box)
    {
        conversion.updateWavelengths(0.37f);
        sdk.loadDefs(String());
        using qx::vantu_sdk::interfaces::INode;
        INode *world = sdk->world(true);
        auto make = [this](const char *type, const char *name) {
            return sdk.createNode(String(type), String(name), String()).get();
        };
        INode *xform = make("xform", "cameraXform");
        INode *cameraNode = make("camera", "camera");
        INode *lens = make("thinLens", "lens");
        INode *sensor = make("sensor", "sensor");
        world->input(String("children"))->appendElement()->setNode(xform);
        xform->input(String("children"))->appendElement()->setNode(cameraNode);
        cameraNode->input(String("lens"))->setNode(lens);
        cameraNode->input(String("sensor"))->setNode(sensor);
        cameraNode->input(String("resolution"))->set(qx::vantu_sdk::Vec2d{double(Size), double(Size)});
        cameraNode->input(String("exposureMode"))->setString(String("manual"));
        sensor->input(String("size"))->set(qx::vantu_sdk::Vec2d{24.0, 24.0});
        lens->parseInputPath(String("steps[0].focalLen"))->set(24.0);
        lens->parseInputPath(String("steps[0].fStop"))->set(16.0);
        lens->parseInputPath(String("steps[0].focusDist"))->set(4.0);
        xform->parseInputPath(String("steps[0].xform"))
            ->set(qx::vantu_sdk::Mat4d{{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 3.5, 1}});
        const qx::vantu_sdk::PathVector paths = sdk.pathsTo(qx::vantu_sdk::Node(cameraNode), false);
        if (!paths.empty())
            camera.onCreate(paths[0], false);
        camera.onUpdateWavelengths(conversion);
        scene.createDefaultsIfNeeded();

        if (box) {
            const Material &grey = lambert(0.6f);
            quad(grey, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}, 2.0f);
            quad(grey, {0, 1, 0}, {1, 0, 0}, {0, -1, 0}, 2.0f);
            quad(grey, {0, 0, -1}, {1, 0, 0}, {0, 0, 1}, 2.0f);
            quad(lambert(0.4f), {-1, 0, 0}, {0, 0, 1}, {1, 0, 0}, 2.0f);
            quad(lambert(0.8f), {1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, 2.0f);
            const qx::vantu_sdk::Node node(make("emitter", "light"));
            node.input(String("unit"))->setString(String("radiance"));
            node.input(String("energy"))->set(10.0);
            auto light = std::make_unique<EmitterArea>(node);
            light->initialize(node);
            light->sceneRadius = 2.0;
            light->sceneDiskPdf = 1.0 / (3.14159265358979 * 4.0);
            light->onPrepare();
            light->onUpdateWavelengths(conversion);
            Instance *instance = quad(*light, {0, 0.99, 0}, {1, 0, 0}, {0, -1, 0}, 0.6f);
            instance->emitterIndex = 0;
            EmitterSample entry;
            entry.instance = instance;
            entry.emitter = light.get();
            entry.emitterIndex = 0;
            entry.instanceIndex = instance->index;
            lights.push_back(entry);
            materials.push_back(std::move(light));
        } else {
            auto *sphere = new SphereSurface();
            scene.sphereSurfaces.add() = sphere;
            sphere->index = uint32_t(scene.intersectors.count);
            scene.intersectors.add() = sphere;
            scene.addOrUpdateInstance(qx::vantu_sdk::Node(), scene.instances.count, *sphere,
                                      Matrix4d::scale(0.8, 0.8, 0.8), lambert(0.7f),
                                      FaceMaterials(), true);
            const qx::vantu_sdk::Node node(make("colorDome", "dome"));
            node.input(String("horizon"))->set(qx::vantu_sdk::Rgbad{0.3, 0.3, 0.3, 1});
            node.input(String("zenith"))->set(qx::vantu_sdk::Rgbad{0.8, 0.8, 0.8, 1});
            dome.initialize(node);
            dome.onUpdateWavelengths(conversion);
            for (int type = 0; type < 4; ++type) {
                tracing.environments[type] = &environment;
                setup.atmospheres[type] = &dome;
            }
        }
        for (Instance *instance : scene.instances)
            if (instance && instance->intersector)
                instance->intersector->onPrecomputeAreas(*instance);
        scene.createDeviceIfNeeded();
        scene.spacePartition.startBuild(scene);
        scene.spacePartition.waitForBuild();
        tracing.scene = &scene;
        tracing.camera = &camera;
        tracing.emitters = lights.empty() ? nullptr : lights.data();
        tracing.emitterCount = lights.size();
        buffers.newProduction.xyzSums.create(Size + 1, Size + 1);
        buffers.newProduction.subpixelSums.create(2 * Size + 1, 2 * Size + 1);
        buffers.production.sampleCounts.create(Size, Size);
        setup.scene = &tracing;
        setup.conversion = &conversion;
        setup.buffers = &buffers;
        setup.samples = &samples;
        setup.parameters.maxPathDepth = 8;
        setup.subpaths.maxPathDepth = 8;
        setup.subpaths.caustics = EnumCausticMode::DirectIndirect;
    }

    const Material &lambert(float reflectance)
    {
        auto material = std::make_unique<MaterialLambert>();
        material->initialize(Rgb{reflectance, reflectance, reflectance});
        material->onPrepare();
        material->onUpdateWavelengths(conversion);
        materials.push_back(std::move(material));
        return *materials.back();
    }

    Instance *quad(const Material &material, double3 origin, double3 t, double3 n, float size)
    {
        QuadSurface *shape = scene.addQuadSurface();
        shape->sizeX = shape->sizeY = size;
        return scene.addOrUpdateInstance(qx::vantu_sdk::Node(), scene.instances.count, *shape,
                                         orientedAt(origin, t, n), material, FaceMaterials(),
                                         true);
    }

    // Starts a render in the mode on `threads` workers.
    void begin(DivaMode mode, uint32_t threads, uint32_t seed)
    {
        for (uint32_t i = 0; i < buffers.newProduction.xyzSums.count; ++i)
            buffers.newProduction.xyzSums.data[i] = {};
        for (uint32_t i = 0; i < buffers.newProduction.subpixelSums.count; ++i)
            buffers.newProduction.subpixelSums.data[i] = 0.0f;
        for (uint32_t i = 0; i < buffers.production.sampleCounts.count; ++i)
            buffers.production.sampleCounts.data[i] = 0;
        setup.parameters.mode = mode;
        samples.create(seed, Size, Size);
        tracer.setUp(setup);
        workers.clear();
        for (uint32_t i = 0; i < threads; ++i) {
            workers.push_back(std::make_unique<DivaThread>());
            tracer.createWorker(*workers.back(), i, seed);
            workers.back()->paths.camera.apertureMaterial.onUpdateWavelengths(conversion);
        }
        spp = 0;
    }

    // One more sample of every pixel, rows shared among the workers.
    void iterate()
    {
        std::vector<std::thread> threads;
        const uint32_t n = uint32_t(workers.size());
        for (uint32_t i = 0; i < n; ++i)
            threads.emplace_back([this, i, n] {
                for (uint32_t y = i; y < Size; y += n)
                    for (uint32_t x = 0; x < Size; ++x)
                        tracer.renderPixel(*workers[i], x, y);
            });
        for (std::thread &thread : threads)
            thread.join();
        ++spp;
    }

    // Per-pixel X + Y + Z of the image so far.
    std::vector<double> image() const
    {
        std::vector<double> out(Size * Size);
        for (uint32_t y = 0; y < Size; ++y)
            for (uint32_t x = 0; x < Size; ++x) {
                const float3 &v = buffers.newProduction.xyzSums.data[y * (Size + 1) + x];
                out[y * Size + x] = (double(v.x) + v.y + v.z) / std::max(spp, 1u);
            }
        return out;
    }

    qx::vantu_sdk::Scene sdk;
    ColorConversion conversion;
    CameraThinLens camera;
    // Declared before the scene, whose instances refer to them.
    std::vector<std::unique_ptr<Material>> materials;
    Scene scene;
    std::vector<EmitterSample> lights;
    ColorDome dome;
    EnvironmentRecord environment;
    TracingScene tracing;
    VsiBuffers buffers;
    LdsSystemDiva2 samples;
    DivaTracer::Setup setup;
    DivaTracer tracer;
    std::vector<std::unique_ptr<DivaThread>> workers;
    uint32_t spp = 0;
};

double rmse(const std::vector<double> &a, const std::vector<double> &b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum / double(a.size()));
}

void measure(const char *benchmark, bool box)
{
    BenchScene scene(box);
    const uint32_t threads = std::max(1u, std::thread::hardware_concurrency());
    // The reference: a long bidirectional render.
    scene.begin(DivaMode::Bidirectional, threads, 9);
    for (int i = 0; i < 1024; ++i)
        scene.iterate();
    const std::vector<double> reference = scene.image();
    double mean = 0.0;
    for (double v : reference)
        mean += v;
    mean /= double(reference.size());
    const double target = 0.05 * mean;

    struct Mode {
        const char *name;
        DivaMode mode;
    };
    const Mode modes[] = {{"ppt", DivaMode::PurePathTracing},
                          {"ptdl", DivaMode::PathTracingDirect},
                          {"ptmis", DivaMode::PathTracingMis},
                          {"lt", DivaMode::LightTracing},
                          {"bpt", DivaMode::Bidirectional}};
    for (const Mode &m : modes) {
        scene.begin(m.mode, threads, 1234);
        const double start = qx::bench::now();
        double reached = -1.0, error = 0.0;
        while (qx::bench::now() - start < 20.0) {
            scene.iterate();
            error = rmse(scene.image(), reference);
            if (error < target) {
                reached = qx::bench::now() - start;
                break;
            }
        }
        const double seconds = qx::bench::now() - start;
        const double samples = double(scene.spp) * Size * Size;
        char text[200];
        if (reached >= 0.0)
            std::snprintf(text, sizeof text,
                          "%s: %.3f Msamples/s on %u threads, RMSE below 5%% after %.3f s (%u spp)",
                          m.name, samples / seconds * 1e-6, threads, reached, scene.spp);
        else
            std::snprintf(text, sizeof text,
                          "%s: %.3f Msamples/s on %u threads, RMSE %.1f%% of the mean after 20 s",
                          m.name, samples / seconds * 1e-6, threads, 100.0 * error / mean);
        qx::bench::report(benchmark, text);
    }
}

} // namespace

VANTU_BENCHMARK(diva_box)
{
    measure("diva_box", true);
}

VANTU_BENCHMARK(diva_dome)
{
    measure("diva_dome", false);
}

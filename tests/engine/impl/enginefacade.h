#pragma once

#include "../enginetestsupport.h"
#include "engine/engine.h"
#include "engine/engineobserver.h"
#include "engine/impl/engine.h"
#include "engine/vantu.h"
#include "foundation/string.h"
#include "renderer/core/vantuobserver.h"
#include "renderer/scene/scene.h"
#include "renderer/solvers/solver.h"
#include "support/logcapture.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/scene.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qx::vantu_sdk::test {

using interfaces::IInput;
using interfaces::INode;

inline std::string str(const String &value)
{
    return std::string(value.buf(), value.length());
}

using qx::vantu::test::eventually;

// Records the engine's notifications as "kind:pass" ("image:pass:WxH:r,g,b,a", progress as
// "progress:pass:text=fraction"); images are copied during the call, as clients must.
class RecordingEngineObserver : public EngineObserver {
public:
    void onSceneLoaded(Scene) override { add("loaded"); }
    void onSceneUnloaded(Scene) override { add("unloaded"); }
    void onStarting() override { add("starting"); }
    void onStarted(String pass) override { add("started:" + str(pass)); }
    void onStatus(String pass, String) override { add("status:" + str(pass)); }
    void onError(String pass, String message) override
    {
        add("error:" + str(pass) + ":" + str(message));
    }
    void onProgress(String pass, Progress progress) override
    {
        const impl::Progress *record = progress.record();
        add("progress:" + str(pass) + ":" + (record ? str(record->text) : std::string("null")) +
            "=" + (record ? std::to_string(record->value) : std::string()));
        if (record) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_progressKinds[str(pass) + ":" + str(record->text)].insert(record->kind);
        }
    }
    void onImage(String pass, Image image) override
    {
        const impl::Image *record = image.record();
        std::string text = "image:" + str(pass) + ":" + std::to_string(record->width) + "x" +
                           std::to_string(record->height);
        if (record->rgba && record->rgb) {
            const uint8_t *p = record->rgba;
            text += ":" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," +
                    std::to_string(p[2]) + "," + std::to_string(p[3]) + "/" +
                    std::to_string(record->rgb[0]);
        }
        add(text);
        images.fetch_add(1);
    }
    void onStopping(String pass) override { add("stopping:" + str(pass)); }
    void onStopped(String pass) override { add("stopped:" + str(pass)); }
    void doEvents() override { pumped.fetch_add(1); }

    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    // The events that begin with prefix, in order.
    std::vector<std::string> events(const std::string &prefix)
    {
        std::vector<std::string> out;
        for (const std::string &event : events())
            if (event.compare(0, prefix.size(), prefix) == 0)
                out.push_back(event);
        return out;
    }
    size_t count(const std::string &event)
    {
        size_t n = 0;
        for (const std::string &seen : events())
            n += seen == event ? 1 : 0;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
        m_progressKinds.clear();
    }
    // The kinds of the progress records seen, by "pass:text".
    std::map<std::string, std::set<int32_t>> progressKinds()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_progressKinds;
    }

    std::atomic<int> images{0};
    std::atomic<int> pumped{0};

private:
    void add(const std::string &event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }

    std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::map<std::string, std::set<int32_t>> m_progressKinds;
};

// A solver that reports progress 0.5, shows one 4 x 2 image (first pixel rgba 10, 20, 30,
// 255, linear red 0.25), waits until somebody saw it (or a second has passed) and then ends,
// or with holdOn renders on until it is stopped or aborted.
class PictureSolver : public qx::vantu::Solver {
public:
    PictureSolver(Node pass, std::function<bool()> seen, bool holdOn)
        : Solver(std::move(pass)), m_seen(std::move(seen)), m_holdOn(holdOn)
    {
    }
    ~PictureSolver() override { joinRenderThread(); }

    bool onSupportsResume() const override { return false; }
    bool onParameter(const qx::vantu::SolverParameter &) override { return false; }
    void onCreateThreads(unsigned) override {}
    void onStart() override
    {
        notifyStart();
        startRenderThread([this] {
            render();
            endRender();
        });
    }
    void onStartThread(qx::vantu::Thread &) override {}
    // The picture is set by render itself; there are no buffers to regenerate it from.
    void generateImage(bool, bool) override {}

private:
    void render()
    {
        const String name = passName();
        const Progress progress(String("Rendering"), 0.5);
        notifyObservers(
            [&](qx::vantu::VantuObserver *observer) { observer->onProgress(name, progress); });
        qx::vantu::VsiBuffers &buffers = vsi.buffers;
        if (buffers.linearImage.create(4, 2) && buffers.rgba8Image.create(4, 2)) {
            buffers.linearImage[0] = qx::vantu::float3{0.25f, 0.5f, 0.75f};
            buffers.rgba8Image[0] = 10u | (20u << 8) | (30u << 16) | (255u << 24);
            notifyImage();
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!m_seen() && std::chrono::steady_clock::now() < deadline && !stopped())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (m_holdOn && !stopped())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    bool stopped() const { return stopRequested.load() || abortRequested.load(); }

    std::function<bool()> m_seen;
    bool m_holdOn;
};

// Timers whose callbacks the test calls itself (tick), so that image deliveries and edit
// batches happen exactly where a test wants them.
class ManualTimers {
public:
    impl::Engine::TimerFactory factory()
    {
        return [this](uint64_t, impl::Timer::Callback callback) {
            m_callbacks.push_back(std::move(callback));
            return std::make_unique<impl::Timer>(1, [] {});
        };
    }
    void updateTick() { m_callbacks.at(0)(); }
    void imageTick() { m_callbacks.at(1)(); }

private:
    std::vector<impl::Timer::Callback> m_callbacks;
};

// Subscribes the observer, loads the scene, starts its render and waits up to a minute until
// the beauty pass (the pass of that name) has stopped; the observer's events tell how it went.
inline void renderUntilBeautyStops(Engine &engine, RecordingEngineObserver &observer,
                                   const Scene &scene, const char *pass = "beauty")
{
    engine.subscribe(&observer);
    engine.loadScene(scene);
    engine.start();
    const std::string stopped = std::string("stopped:") + pass;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (observer.count(stopped) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The scene of the facade tests, read from text: a camera 5 units up the z axis with lens,
// sensor and a 64 x 32 resolution, a second camera, a colour dome and a beauty pass, wired
// to the world and the settings.
inline Scene readTestScene()
{
    Scene scene;
    qx::test::LogCapture quiet;
    EXPECT_TRUE(scene.loadDefs(String()));
    EXPECT_TRUE(scene->parse(String(R"(# vantu scene
xform cameraXform:
  .steps[0].xform = mat4(1 0 0 0 0 1 0 0 0 0 1 0 0 0 5 1);
  .children[*] = camera;
camera camera:
  .lens = lens;
  .sensor = sensor;
  .resolution = vec2(64, 32);
thinLens lens;
sensor sensor;
xform otherXform:
  .children[*] = otherCamera;
camera otherCamera:
  .resolution = vec2(64, 32);
beautyPass beauty;
colorDome dome;
)")));
    INode *world = scene->world(true);
    INode *settings = scene->settings(true);
    EXPECT_TRUE(scene->findNode(String("cameraXform"))->parentTo(world));
    EXPECT_TRUE(scene->findNode(String("otherXform"))->parentTo(world));
    EXPECT_TRUE(settings->input(String("camera"))->setNode(scene->findNode(String("camera"))));
    EXPECT_TRUE(settings->input(String("beautyPass"))->setNode(scene->findNode(String("beauty"))));
    EXPECT_TRUE(settings->input(String("environment"))->setNode(scene->findNode(String("dome"))));
    return scene;
}

// An engine facade (with real timers, or manual ones) whose passes get PictureSolvers, a
// recording observer and the test scene loaded.
class EngineFacadeTest : public ::testing::Test {
protected:
    void makeEngine(bool manualTimers)
    {
        engine = manualTimers ? Engine(new impl::Engine(timers.factory())) : Engine();
        engine.subscribe(&observer);
        engine.engine()->vantu()->makeSolver = [this](qx::vantu::SolverClass,
                                                      const Node &pass) -> qx::vantu::Solver * {
            return new PictureSolver(
                pass, [this] { return observer.images.load() > 0 || !waitForImage; }, holdOn);
        };
        scene = readTestScene();
        engine.loadScene(scene);
    }
    impl::Engine &impl() { return *engine.engine(); }
    INode *node(const char *name) { return scene->findNode(String(name)); }
    INode *coreNode(const char *name)
    {
        const Scene &core = impl().vantuScene()->sdkScene;
        return core ? core->findNode(String(name)) : nullptr;
    }
    IInput *coreInput(const char *path)
    {
        const Scene &core = impl().vantuScene()->sdkScene;
        return core ? core->parseInputPath(String(path)) : nullptr;
    }
    // Starts an interactive render that renders on until it is stopped.
    void startInteractive()
    {
        holdOn = true;
        impl().enableInteractiveMode();
        engine.start();
        ASSERT_TRUE(impl().running());
        ASSERT_TRUE(eventually([this] { return observer.count("started:beauty") > 0; }));
    }
    // The interactive beauty render was aborted once since the observer was cleared. It sends
    // no end of its own: the abort shows as its stop request, or only as the solver's abort
    // flag when the render saw that flag and ended before the stop request that follows it
    // (which an ended solver ignores, sending nothing).
    bool abortedOnce()
    {
        const size_t stops = observer.count("stopping:beauty");
        if (stops != 0)
            return stops == 1;
        for (const qx::vantu::Solver *solver : impl().vantu()->solvers())
            if (solver->abortRequested.load())
                return true;
        return false;
    }
    void TearDown() override
    {
        // The engine goes first: its observer and solvers must not outlive what they use.
        engine = Engine(nullptr);
    }

    ManualTimers timers;
    RecordingEngineObserver observer;
    Scene scene{nullptr};
    Engine engine{nullptr};
    bool holdOn = false;
    bool waitForImage = true;
};

} // namespace qx::vantu_sdk::test

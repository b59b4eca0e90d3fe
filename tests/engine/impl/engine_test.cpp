#include "engine/impl/engine.h"

#include "enginefacade.h"
#include "renderer/cameras/camera.h"
#include "renderer/cameras/nodevalues.h"
#include "vantu_sdk/nodevector.h"
#include "renderer/solvers/solver.h"
#include "support/scratchdir.h"
#include "vantu_sdk/valuetypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <set>
#include <system_error>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

using Texts = std::vector<std::string>;

// An image view of width x height pixels over the given pixels (or none).
Image imageOf(uint64_t width, uint64_t height, const uint8_t *rgba, const float *rgb)
{
    auto *record = new impl::Image();
    record->width = width;
    record->height = height;
    record->rgba = rgba;
    record->rgb = rgb;
    return Image(record);
}

TEST_F(EngineFacadeTest, SceneFromTextRendersToCompletionThroughTheFacade)
{
    makeEngine(false);
    observer.clear();
    engine.start();
    ASSERT_TRUE(eventually([this] { return observer.count("stopped:beauty") == 1; }));
    // The solver ends only once its image was delivered: the order is fixed. (The space
    // partition's build reports its progress without a pass, as often as it gets on.)
    Texts events;
    for (const std::string &event : observer.events())
        if (event.rfind("progress::Space Partition", 0) != 0)
            events.push_back(event);
    EXPECT_EQ(events, (Texts{"starting", "started:beauty", "progress:beauty:Rendering=0.500000",
                             "image:beauty:4x2:10,20,30,255/0.250000", "stopped:beauty"}));
    EXPECT_TRUE(impl().running()) << "a render that ends by itself stays the running one";

    // The engine's own copy of the scene is a separate clone, clean but for its geometry.
    INode *core = coreNode("camera");
    ASSERT_NE(core, nullptr);
    EXPECT_NE(core, node("camera"));
    EXPECT_FALSE(core->dirty(false));
}

// The grey sphere (reflectance 0.5, radius 0.5) at z = 10 in front of the test scene's camera,
// rendered by the beauty pass to the quality level into outputDir as "ball".
void addBallToRender(Scene &scene, const std::string &outputDir, unsigned long long level)
{
    ASSERT_TRUE(scene->parse(String(R"(# vantu scene
xform sphereXform:
  .steps[0].xform = mat4(1 0 0 0 0 1 0 0 0 0 1 0 0 0 10 1);
  .material = grey;
  .children[*] = ball;
sphere ball:
  .radius = 0.5;
lambert grey;
)")));
    ASSERT_TRUE(scene->findNode(String("sphereXform"))->parentTo(scene->world(true)));
    INode *settings = scene->settings(true);
    ASSERT_TRUE(settings->input(String("outputDir"))->setString(String(outputDir.c_str())));
    ASSERT_TRUE(settings->input(String("outputName"))->setString(String("ball")));
    INode *beauty = scene->findNode(String("beauty"));
    ASSERT_TRUE(beauty->input(String("stopAt"))->setString(String("level")));
    ASSERT_TRUE(beauty->input(String("targetLevel"))->set(level));
}

// The whole chain with the production solver: scene text, the engine's copy of the scene, the
// render-scene update and preparation, the solver, image delivery and the output file. The
// camera at z = 5 looks along its local +z at a grey sphere (reflectance 0.5) under the white
// dome, which fills the frame around it.
// Rendered to quality level 1 (a single iteration, one sample per pixel) and to level 5.
class EngineFacadeRenderTest : public ::testing::TestWithParam<unsigned long long> {};

TEST_P(EngineFacadeRenderTest, TheProductionSolverRendersASceneFromText)
{
    const qx::test::ScratchDir output;
    Scene scene = readTestScene();
    ASSERT_NO_FATAL_FAILURE(addBallToRender(scene, output.dir(), GetParam()));

    RecordingEngineObserver observer;
    Engine engine;
    renderUntilBeautyStops(engine, observer, scene);
    ASSERT_EQ(observer.count("stopped:beauty"), 1u);
    EXPECT_GE(observer.images.load(), 1);
    for (const std::string &event : observer.events())
        EXPECT_NE(event.rfind("error:", 0), 0u) << event;

    const qx::vantu::Solver *solver = engine.engine()->vantu()->solvers()[0];
    const auto &image = solver->vsi.buffers.linearImage;
    ASSERT_EQ(image.width, 64u);
    ASSERT_EQ(image.height, 32u);
    for (uint64_t i = 0; i < uint64_t(image.width) * image.height; ++i)
        ASSERT_TRUE(std::isfinite(image.data[i].y)) << i;
    // Mean luminance of a 4 x 4 block: the sphere in the middle, the dome in a corner. A
    // Lambert sphere under a uniform dome shows about its reflectance times the dome.
    const auto block = [&](uint32_t x0, uint32_t y0) {
        double sum = 0.0;
        for (uint32_t y = y0; y < y0 + 4; ++y)
            for (uint32_t x = x0; x < x0 + 4; ++x)
                sum += image.data[y * image.width + x].y;
        return sum / 16.0;
    };
    const double dome = block(0, 0);
    const double ball = block(30, 14);
    // The white dome shows at 0.96 once its pixels' light is spread evenly over their
    // sub-pixels; splitting a single sample unevenly clamped it to a quarter.
    EXPECT_GT(dome, 0.85);
    EXPECT_GT(ball, 0.35 * dome);
    EXPECT_LT(ball, 0.7 * dome);
    engine.abort(true);
    EXPECT_TRUE(std::filesystem::exists(output.path("ball.png")));
}

INSTANTIATE_TEST_SUITE_P(Levels, EngineFacadeRenderTest, ::testing::Values(1ull, 5ull));

// The interactive solver through the facade: an edit of the dome during an interactive render
// stops and restarts it, and the images after the restart show the new dome. The top-left pixel
// sees the dome; its linear red is the last field of the recorded image event.
TEST(EngineFacadeInteractiveTest, AnEditDuringAnInteractiveRenderRestartsWithTheNewValue)
{
    const qx::test::ScratchDir output;
    Scene scene = readTestScene();
    INode *settings = scene->settings(true);
    ASSERT_TRUE(settings->input(String("outputDir"))->setString(String(output.dir().c_str())));
    ASSERT_TRUE(settings->input(String("outputName"))->setString(String("dome")));

    RecordingEngineObserver observer;
    Engine engine;
    engine.subscribe(&observer);
    engine.loadScene(scene);
    engine.engine()->enableInteractiveMode();
    engine.start();
    // Images after the start (or the restart) that carry progressive iterations: the coarse
    // levels before them fill blocks with display values.
    const auto imagesAfterStart = [&](size_t start) {
        std::vector<std::string> images;
        size_t starts = 0;
        for (const std::string &event : observer.events()) {
            starts += event == "started:beauty" ? 1 : 0;
            if (starts == start && event.rfind("image:beauty:", 0) == 0)
                images.push_back(event);
        }
        return images;
    };
    const auto linearRed = [](const std::string &event) {
        return std::stod(event.substr(event.rfind('/') + 1));
    };
    const auto wait = [](const std::function<bool()> &done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return done();
    };
    ASSERT_TRUE(wait([&] { return imagesAfterStart(1).size() >= 6; }));
    const double before = linearRed(imagesAfterStart(1).back());
    EXPECT_GT(before, 0.05);

    ASSERT_TRUE(scene->findNode(String("dome"))->input(String("multiplier"))->set(0.25));
    ASSERT_TRUE(wait([&] { return imagesAfterStart(2).size() >= 6; }));
    const double after = linearRed(imagesAfterStart(2).back());
    EXPECT_GT(after, 0.0);
    EXPECT_LT(after, 0.6 * before) << "the restarted render shows the darker dome";
    for (const std::string &event : observer.events())
        EXPECT_NE(event.rfind("error:", 0), 0u) << event;
    engine.abort(true);
}

// Watches the beauty pass's images as the solver hands them over (before the engine coalesces
// them): the linear value of the centre pixel of every image, and the run it belongs to.
class CentreWatcher : public qx::vantu::VantuObserver {
public:
    void onStart(const String &) override { runs.fetch_add(1); }
    void onStatus(const String &, const String &) override {}
    void onError(const String &, const String &) override {}
    void onProgress(const String &, const Progress &) override {}
    void onImage(const String &pass, const Image &image) override
    {
        const impl::Image *record = image.record();
        if (str(pass) != "beauty" || !record || !record->rgb)
            return;
        const uint64_t middle = (record->height / 2) * record->width + record->width / 2;
        const float *centre = record->rgb + 3 * middle;
        std::lock_guard<std::mutex> lock(m_mutex);
        shown.push_back({runs.load(), centre[0], centre[1]});
    }
    void onPause(const String &) override {}
    void onStop(const String &) override {}
    void onAbort(const String &) override {}
    void onEnd(const String &) override {}
    void doEvents() override {}

    struct Shown {
        int run;
        float red, green;
    };
    std::vector<Shown> images()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return shown;
    }
    std::atomic<int> runs{0};

private:
    std::mutex m_mutex;
    std::vector<Shown> shown;
};

// Colour edits of the sphere's material restart the interactive render; every image of the
// new run, its very first coarse one included, shows the sphere in the new colour. Busy
// threads beside the render make the restarts land at every stage of the previous run.
TEST(EngineFacadeInteractiveTest, EveryImageAfterAColourEditShowsTheNewColour)
{
    const qx::test::ScratchDir output;
    Scene scene = readTestScene();
    ASSERT_NO_FATAL_FAILURE(addBallToRender(scene, output.dir(), 1000));
    INode *beauty = scene->findNode(String("beauty"));
    ASSERT_TRUE(beauty->input(String("stopAt"))->setString(String("time")));
    // Large enough to fill every coarse block around the centre.
    ASSERT_TRUE(scene->findNode(String("ball"))->input(String("radius"))->set(2.0));

    std::atomic<bool> busy{true};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency() / 2); ++i)
        load.emplace_back([&busy] {
            volatile uint64_t spin = 0;
            while (busy.load())
                spin = spin + 1;
        });

    CentreWatcher watcher;
    Engine engine;
    engine.loadScene(scene);
    engine.engine()->vantu()->subscribe(&watcher);
    engine.engine()->enableInteractiveMode();
    engine.start();
    // The first run is under way before the first edit, so that its images are never taken for
    // that edit's.
    ASSERT_TRUE(qx::vantu::test::eventually([&] { return !watcher.images().empty(); }));
    IInput *reflectance = scene->findNode(String("grey"))->input(String("reflectance"));
    const Rgbad colours[2] = {{0.9, 0.05, 0.05, 1}, {0.05, 0.9, 0.05, 1}};
    // The run count before each edit: later runs show that edit's colour.
    std::vector<int> runsBefore;
    for (int edit = 0; edit < 12; ++edit) {
        const int before = watcher.runs.load();
        runsBefore.push_back(before);
        ASSERT_TRUE(reflectance->set(colours[edit % 2]));
        ASSERT_TRUE(qx::vantu::test::eventually([&] {
            int images = 0;
            for (const auto &shown : watcher.images())
                images += shown.run > before ? 1 : 0;
            return images >= 2 + edit % 3;
        }));
    }
    busy.store(false);
    for (std::thread &thread : load)
        thread.join();
    engine.abort(true);
    engine.engine()->vantu()->unsubscribe(&watcher);

    int checked = 0;
    for (const auto &shown : watcher.images()) {
        const auto edit = std::lower_bound(runsBefore.begin(), runsBefore.end(), shown.run);
        if (edit == runsBefore.begin())
            continue;
        const bool red = (edit - runsBefore.begin() - 1) % 2 == 0;
        SCOPED_TRACE(testing::Message() << "run " << shown.run << (red ? ", red" : ", green"));
        const float wanted = red ? shown.red : shown.green;
        const float other = red ? shown.green : shown.red;
        EXPECT_GT(wanted, 2.0f * other);
        ++checked;
    }
    EXPECT_GE(checked, 12);
}

// An auxiliary pass renders after the beauty pass through the same chain: the normal pass of
// the grey sphere in front of the camera shows the normal that faces the camera at the
// sphere's centre, nothing where the dome fills the frame, and writes its own output file.
TEST(EngineFacadePassRenderTest, ANormalPassRendersBesideTheBeautyPass)
{
    const qx::test::ScratchDir output;
    Scene scene = readTestScene();
    ASSERT_NO_FATAL_FAILURE(addBallToRender(scene, output.dir(), 2));
    ASSERT_TRUE(scene->parse(String("normalPass normals:\n  .samples = 16;\n")));
    ASSERT_TRUE(scene->settings(true)
                    ->input(String("extraPasses"))
                    ->appendElement()
                    ->setNode(scene->findNode(String("normals"))));

    RecordingEngineObserver observer;
    Engine engine;
    engine.subscribe(&observer);
    engine.loadScene(scene);
    engine.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (observer.count("stopped:normals") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(observer.count("stopped:beauty"), 1u);
    ASSERT_EQ(observer.count("stopped:normals"), 1u);
    for (const std::string &event : observer.events())
        EXPECT_NE(event.rfind("error:", 0), 0u) << event;

    const auto &solvers = engine.engine()->vantu()->solvers();
    ASSERT_EQ(solvers.size(), 2u);
    const qx::vantu::Solver *normals = solvers[1];
    EXPECT_EQ(str(normals->passName()), "normals");
    const auto &image = normals->vsi.buffers.linearImage;
    ASSERT_EQ(image.width, 64u);
    ASSERT_EQ(image.height, 32u);
    // The camera looks along +z: the sphere's nearest point faces -z, (0.5, 0.5, 0) mapped.
    const auto &centre = image.data[16 * image.width + 32];
    EXPECT_NEAR(centre.x, 0.5f, 0.05f);
    EXPECT_NEAR(centre.y, 0.5f, 0.05f);
    EXPECT_NEAR(centre.z, 0.0f, 0.05f);
    const auto &corner = image.data[0];
    EXPECT_EQ(corner.x + corner.y + corner.z, 0.0f);
    engine.abort(true);
    EXPECT_TRUE(std::filesystem::exists(output.path("ball.png")));
    EXPECT_TRUE(std::filesystem::exists(output.path("ball_normal.png")));

    // Each record says how a client shows it: the space-partition build and the final image's
    // post-process steps are plain stages, the beauty render reports solver progress and the
    // normal pass pass progress.
    std::set<int32_t> seen;
    for (const auto &[key, kinds] : observer.progressKinds()) {
        SCOPED_TRACE(key);
        const std::string pass = key.substr(0, key.find(':'));
        const std::string text = key.substr(key.find(':') + 1);
        int32_t expected = impl::Progress::Plain;
        if (pass == "beauty" && text.rfind("Post-process", 0) != 0)
            expected = impl::Progress::Solver;
        else if (pass == "normals")
            expected = impl::Progress::Pass;
        EXPECT_EQ(kinds, std::set<int32_t>{expected});
        seen.insert(kinds.begin(), kinds.end());
    }
    EXPECT_EQ(observer.progressKinds().count(":Space Partition"), 1u);
    EXPECT_EQ(seen, (std::set<int32_t>{impl::Progress::Plain, impl::Progress::Solver,
                                       impl::Progress::Pass}));
}

TEST_F(EngineFacadeTest, LoadingASceneStopsClearsAndAnnouncesIt)
{
    makeEngine(true);
    observer.clear();
    engine.loadScene(scene);
    EXPECT_TRUE(observer.events().empty()) << "the edited scene again changes nothing";

    // A stored image is dropped with the old scene.
    const uint8_t rgba[4] = {1, 2, 3, 4};
    const float rgb[3] = {1, 2, 3};
    impl().onImage(String("beauty"), imageOf(1, 1, rgba, rgb));
    const Scene next = readTestScene();
    engine.loadScene(next);
    timers.imageTick();
    EXPECT_EQ(observer.events(), (Texts{"unloaded", "loaded"}));
    EXPECT_TRUE(impl().editedScene() == next);
    EXPECT_NE(coreNode("camera"), next->findNode(String("camera")));
    // Edits of the old scene no longer reach the engine.
    EXPECT_FALSE(scene->unsubscribe(&impl()));
    EXPECT_TRUE(next->unsubscribe(&impl()));
    EXPECT_TRUE(next->subscribe(&impl()));

    // Observers are listed once however often they subscribe.
    engine.subscribe(&observer);
    engine.subscribe(nullptr);
    observer.clear();
    engine.loadScene(readTestScene());
    EXPECT_EQ(observer.events(), (Texts{"unloaded", "loaded"}));
}

TEST_F(EngineFacadeTest, ImagesReachObserversOnTheImageThreadNewestOnly)
{
    makeEngine(true);
    observer.clear();
    std::vector<uint8_t> rgba(6 * 4, 7);
    std::vector<float> rgb(6 * 3, 0.5f);
    rgba[0] = 1;
    // Unusable images are ignored.
    impl().onImage(String("beauty"), imageOf(0, 2, rgba.data(), rgb.data()));
    impl().onImage(String("beauty"), imageOf(3, 2, nullptr, rgb.data()));
    impl().onImage(String("beauty"), imageOf(3, 2, rgba.data(), nullptr));
    timers.imageTick();
    EXPECT_TRUE(observer.events().empty());

    // Two images of a pass between deliveries: only the second arrives, at its size.
    impl().onImage(String("beauty"), imageOf(3, 2, rgba.data(), rgb.data()));
    rgba[0] = 2;
    impl().onImage(String("beauty"), imageOf(2, 3, rgba.data(), rgb.data()));
    timers.imageTick();
    timers.imageTick();
    EXPECT_EQ(observer.events(), (Texts{"image:beauty:2x3:2,7,7,7/0.500000"}));

    // A new image of one pass brings every pass again, in bucket order of the names.
    observer.clear();
    impl().onImage(String("z"), imageOf(1, 1, rgba.data(), rgb.data()));
    timers.imageTick();
    const Texts images = observer.events();
    ASSERT_EQ(images.size(), 2u);
    const bool beautyFirst = (String("beauty").hash() & 0xff) <= (String("z").hash() & 0xff);
    EXPECT_EQ(images[beautyFirst ? 0 : 1].substr(0, 18), "image:beauty:2x3:2");
    EXPECT_EQ(images[beautyFirst ? 1 : 0].substr(0, 13), "image:z:1x1:2");

    // Cleared slots deliver nothing until the next image.
    observer.clear();
    impl().onImage(String("z"), imageOf(1, 1, rgba.data(), rgb.data()));
    impl().clearImages();
    timers.imageTick();
    EXPECT_TRUE(observer.events().empty());
}

// Lent pixels are kept by reference (their owner may have let go of them) until a newer image
// of the pass arrives; unlent ones are copied, as the producer may reuse them at once.
TEST_F(EngineFacadeTest, LentImagesAreKeptUntilTheNextImageOfThePass)
{
    makeEngine(true);
    observer.clear();
    struct Pixels {
        std::vector<uint8_t> rgba = std::vector<uint8_t>(4, 9);
        std::vector<float> rgb = std::vector<float>(3, 0.25f);
    };
    auto pixels = std::make_shared<Pixels>();
    const std::weak_ptr<Pixels> watch = pixels;
    Image lent = imageOf(1, 1, pixels->rgba.data(), pixels->rgb.data());
    lent.record()->pixels = pixels;
    impl().onImage(String("beauty"), lent);
    lent = Image();
    pixels.reset();
    ASSERT_FALSE(watch.expired());
    timers.imageTick();
    EXPECT_EQ(observer.events(), (Texts{"image:beauty:1x1:9,9,9,9/0.250000"}));

    std::vector<uint8_t> rgba(4, 3);
    std::vector<float> rgb(3, 0.5f);
    impl().onImage(String("beauty"), imageOf(1, 1, rgba.data(), rgb.data()));
    EXPECT_TRUE(watch.expired());
    rgba.assign(4, 0);
    observer.clear();
    timers.imageTick();
    EXPECT_EQ(observer.events(), (Texts{"image:beauty:1x1:3,3,3,3/0.500000"}));
}

// A pass's last image may arrive after the image timer last ran (a loaded machine starves the
// timer's thread): the end of the pass delivers it first, so that a client that stops
// listening at the stop has seen the finished image.
TEST_F(EngineFacadeTest, APassesLastImageReachesObserversBeforeItsStop)
{
    makeEngine(true);
    observer.clear();
    std::vector<uint8_t> rgba(4, 5);
    std::vector<float> rgb(3, 0.75f);
    impl().onImage(String("beauty"), imageOf(1, 1, rgba.data(), rgb.data()));
    impl().onEnd(String("beauty"));
    EXPECT_EQ(observer.events(),
              (Texts{"image:beauty:1x1:5,5,5,5/0.750000", "stopped:beauty"}));
    // Nothing new is pending: the timer delivers no second copy.
    observer.clear();
    timers.imageTick();
    EXPECT_TRUE(observer.events().empty());
}

TEST_F(EngineFacadeTest, ImagesOfTwoToTheThirtyTwoPixelsAreRefused)
{
    makeEngine(true);
    observer.clear();
    const uint8_t rgba[4] = {};
    const float rgb[3] = {};
    // The pointers are never read: the size alone refuses these images.
    struct Case {
        uint64_t width, height;
    };
    const Case cases[] = {{65536, 65536},
                          {uint64_t(1) << 32, 1},
                          {1, (uint64_t(1) << 32) + 5},
                          {uint64_t(1) << 33, uint64_t(1) << 33}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        qx::test::LogCapture log;
        impl().onImage(String("huge"), imageOf(c.width, c.height, rgba, rgb));
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].type, LogType::Error);
        EXPECT_NE(log.entries()[0].text.find("2^32 pixels"), std::string::npos);
    }
    timers.imageTick();
    EXPECT_TRUE(observer.events().empty());
}

TEST_F(EngineFacadeTest, EditsDuringAnInteractiveRenderReachTheRenderScene)
{
    makeEngine(false);
    startInteractive();
    const auto starts = [this] { return observer.count("started:beauty"); };
    ASSERT_EQ(starts(), 1u);
    const qx::vantu::Camera *camera = impl().vantuScene()->camera.get();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->position.z, 5.0f);

    // Moving the camera's transform restarts the render with the camera in its new place.
    Mat4d moved = Mat4d::identity;
    moved.m[14] = 9.0; // row 3, column 2: the translation's z
    ASSERT_TRUE(
        node("cameraXform")->parseInputPath(String("cameraXform.steps[0].xform"))->set(moved));
    ASSERT_TRUE(eventually([&] { return starts() == 2; }));
    EXPECT_EQ(impl().vantuScene()->camera->position.z, 9.0f);
    EXPECT_EQ(impl().queuedActions(), 0u);

    // A node added in the edited scene arrives in the core scene.
    ASSERT_NE(scene->createNode(String("lambert"), String("paint"), String()), nullptr);
    ASSERT_TRUE(eventually([&] { return coreNode("paint") != nullptr; }));
    ASSERT_TRUE(eventually([&] { return starts() == 3; }));
}

// The update thread replays edits while the editing thread goes on making them; the replay
// reads nothing of the edited scene (run under ThreadSanitizer as well), and every edit
// arrives with the value it was last given.
TEST_F(EngineFacadeTest, EditsMadeDuringReplaysArriveWithTheirLastValues)
{
    makeEngine(false);
    startInteractive();
    IInput *vignetting = node("lens")->input(String("vignetting"));
    constexpr int Steps = 60;
    for (int step = 0; step < Steps; ++step) {
        ASSERT_TRUE(vignetting->set(double(step % 7)));
        if (step % 10 == 0) {
            const String name = String::format("paint%d", step);
            INode *paint = scene->createNode(String("lambert"), name, String());
            ASSERT_NE(paint, nullptr);
            ASSERT_TRUE(paint->input(String("reflectance"))->set(Rgbad{0.1, 0.2, step / 100.0, 1}));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    ASSERT_TRUE(vignetting->set(42.0));
    ASSERT_TRUE(eventually([&] { return impl().queuedActions() == 0; }));
    // Once stopped (after the replay in progress), the copy holds still for reading.
    impl().stop(true);
    double value = 0;
    ASSERT_TRUE(coreInput("lens.vignetting")->get(value, false, nullptr));
    EXPECT_EQ(value, 42.0);
    for (int step = 0; step < Steps; step += 10) {
        const std::string path = "paint" + std::to_string(step) + ".reflectance";
        IInput *reflectance = coreInput(path.c_str());
        ASSERT_NE(reflectance, nullptr) << path;
        Rgbad colour;
        ASSERT_TRUE(reflectance->get(colour, false, nullptr));
        EXPECT_EQ(colour.b, step / 100.0) << path;
    }
}

TEST_F(EngineFacadeTest, InactiveAndDisplayOnlyEditsAreCopiedWithoutRestart)
{
    makeEngine(true);
    // Before any render the renderer holds no solvers: edits are neither copied nor queued.
    ASSERT_TRUE(node("otherCamera")->input(String("resolution"))->set(Vec2d{100, 100}));
    Vec2d resolution;
    ASSERT_TRUE(coreInput("otherCamera.resolution")->get(resolution, false, nullptr));
    EXPECT_EQ(resolution.x, 64.0);

    startInteractive();
    observer.clear();
    struct Case {
        const char *node;
        const char *input;
        const char *value;
    };
    const Case cases[] = {
        {"otherCamera", "preset", "custom"},  // an inactive camera
        {"settings", "colorSpace", "linear"}, // display only
        {"camera", "exposureMode", "both"},   // not display only: queued below
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        ASSERT_TRUE(node(c.node)->input(String(c.input))->setString(String(c.value)));
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].input);
        IInput *copied = coreInput((std::string(cases[i].node) + "." + cases[i].input).c_str());
        ASSERT_NE(copied, nullptr);
        String value;
        ASSERT_TRUE(copied->get(value, false, nullptr));
        EXPECT_EQ(str(value), cases[i].value);
    }
    EXPECT_EQ(impl().queuedActions(), 1u);
    EXPECT_TRUE(eventually([this] { return abortedOnce(); })) << "only the queued edit aborts";

    // With the exposure mode "both" the exposure value only changes the display.
    timers.updateTick();
    observer.clear();
    ASSERT_TRUE(node("camera")->input(String("ev"))->set(2.0));
    EXPECT_EQ(impl().queuedActions(), 0u);
    double ev = 0.0;
    ASSERT_TRUE(coreInput("camera.ev")->get(ev, false, nullptr));
    EXPECT_EQ(ev, 2.0);

    // Value changes of nodes outside the filter are ignored.
    NodeVector filter;
    filter.push_back(Node(node("lens")));
    engine.setFilter(filter);
    ASSERT_TRUE(node("camera")->input(String("resolution"))->set(Vec2d{80, 40}));
    EXPECT_EQ(impl().queuedActions(), 0u);
    ASSERT_TRUE(node("lens")->input(String("vignetting"))->set(0.25));
    EXPECT_EQ(impl().queuedActions(), 1u);
}

// Display-only edits go on while the update timer restarts the render for other edits: each
// restarted solver reads the core scene on the render queue's thread, exposure included, while
// the editing thread copies the exposure value into it. Every copy arrives, and every restart
// renders.
TEST_F(EngineFacadeTest, DisplayOnlyCopiesDuringRestartsAllArrive)
{
    makeEngine(false);
    ASSERT_TRUE(node("camera")->input(String("exposureMode"))->setString(String("both")));
    startInteractive();
    const auto starts = [this] { return observer.count("started:beauty"); };
    double ev = 0.0;
    for (size_t restart = 1; restart <= 60; ++restart) {
        SCOPED_TRACE(restart);
        ASSERT_TRUE(node("lens")->input(String("vignetting"))->set(0.01 * double(restart)));
        // Copies from before the restart until its solver has started.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (starts() < restart + 1 && std::chrono::steady_clock::now() < deadline) {
            ev += 0.25;
            ASSERT_TRUE(node("camera")->input(String("ev"))->set(ev));
        }
        ASSERT_EQ(starts(), restart + 1);
        double copied = 0.0;
        ASSERT_TRUE(coreInput("camera.ev")->get(copied, false, nullptr));
        ASSERT_EQ(copied, ev);
    }
    EXPECT_TRUE(impl().running());
}

TEST_F(EngineFacadeTest, UpdatesWaitForEventGroupsPausesAndInteractiveMode)
{
    makeEngine(true);
    startInteractive();
    const auto starts = [this] { return observer.count("started:beauty"); };
    ASSERT_TRUE(node("lens")->input(String("vignetting"))->set(0.5));
    ASSERT_EQ(impl().queuedActions(), 1u);

    // Paused: edits stay queued until the next start, which discards them.
    observer.clear();
    engine.pause(true);
    EXPECT_TRUE(impl().paused());
    EXPECT_EQ(observer.count("stopped:"), 1u) << "an interactive pause says so";
    timers.updateTick();
    EXPECT_EQ(impl().queuedActions(), 1u);
    engine.start();
    EXPECT_FALSE(impl().paused());
    EXPECT_EQ(impl().queuedActions(), 0u);
    ASSERT_TRUE(eventually([&] { return starts() == 1; }));

    // Edits inside an event group abort at once; the update thread waits for the group's end
    // and applies them together with one restart.
    observer.clear();
    {
        const Scene::EventScope group(scene);
        ASSERT_TRUE(node("camera")->input(String("resolution"))->set(Vec2d{96, 64}));
        ASSERT_TRUE(node("lens")->input(String("vignetting"))->set(0.75));
        ASSERT_TRUE(eventually([this] { return abortedOnce(); }));
        timers.updateTick();
        EXPECT_EQ(impl().queuedActions(), 2u);
    }
    timers.updateTick();
    EXPECT_EQ(impl().queuedActions(), 0u);
    ASSERT_TRUE(eventually([&] { return starts() == 1; }));
    Vec2d resolution;
    ASSERT_TRUE(coreInput("camera.resolution")->get(resolution, false, nullptr));
    EXPECT_EQ(resolution.x, 96.0);
    double vignetting = 0.0;
    ASSERT_TRUE(coreInput("lens.vignetting")->get(vignetting, false, nullptr));
    EXPECT_EQ(vignetting, 0.75);

    // Switching the display transform while rendering interrupts the render and has the
    // update thread restart it with a full update, with no edit queued.
    observer.clear();
    impl().enableDisplayTransform();
    EXPECT_EQ(observer.count("stopped:"), 1u);
    EXPECT_FALSE(impl().paused());
    timers.updateTick();
    ASSERT_TRUE(eventually([&] { return starts() == 1; }));

    // In production mode the update thread applies nothing, even a pending full update.
    impl().disableInteractiveMode();
    EXPECT_FALSE(impl().interactiveMode());
    timers.updateTick();
    EXPECT_EQ(starts(), 1u);
    // Switching while no render runs changes the mode only.
    engine.abort(true);
    observer.clear();
    impl().enableInteractiveMode();
    EXPECT_TRUE(impl().interactiveMode());
    EXPECT_TRUE(observer.events().empty());
}

TEST_F(EngineFacadeTest, AbortAndPauseReportOnlyInteractiveStops)
{
    makeEngine(true);
    holdOn = true;
    engine.start();
    ASSERT_TRUE(eventually([this] { return observer.count("started:beauty") == 1; }));
    observer.clear();
    engine.pause(false);
    EXPECT_TRUE(impl().paused());
    EXPECT_TRUE(impl().running());
    EXPECT_EQ(observer.count("stopped:"), 0u);
    engine.abort(true);
    EXPECT_FALSE(impl().running());
    EXPECT_EQ(observer.count("stopped:"), 0u);
    // The production render reports its own end.
    EXPECT_EQ(observer.count("stopping:beauty"), 1u);
    EXPECT_EQ(observer.count("stopped:beauty"), 1u);
}

TEST_F(EngineFacadeTest, UnresolvedInputPathsStopOnlyAProductionStart)
{
    makeEngine(true);
    INode *dome = scene->createNode(String("imageDome"), String("dome"), String());
    ASSERT_NE(dome, nullptr);
    ASSERT_TRUE(dome->setPath(String("/nonexistent/vantu-engine-test/sky.exr")));
    ASSERT_TRUE(scene->settings(true)->input(String("environment"))->setNode(dome));
    observer.clear();
    {
        qx::test::LogCapture quiet;
        engine.start();
    }
    EXPECT_EQ(observer.events(),
              (Texts{"starting", "error::Cannot render: failed to resolve one or more input paths.",
                     "stopped:"}));
    EXPECT_FALSE(impl().running());

    holdOn = true;
    impl().enableInteractiveMode();
    observer.clear();
    {
        qx::test::LogCapture quiet;
        engine.start();
    }
    EXPECT_TRUE(impl().running());
    EXPECT_EQ(observer.count("error::Cannot render: failed to resolve one or more input paths."),
              0u);
}

TEST(EngineLifetimeTest, EngineLetsGoOfTheSceneItObserved)
{
    const Scene scene = readTestScene();
    {
        const Engine engine;
        engine.loadScene(scene);
    }
    // No observer is left behind to be called by later edits.
    EXPECT_FALSE(scene->unsubscribeAll());
    ASSERT_NE(scene->createNode(String("lambert"), String("after"), String()), nullptr);
}

// Observers of the edited scene may ask the engine for it while the scene holds its own
// mutexes; the scene the engine leaves goes only after the engine's mutex is let go. Under
// ThreadSanitizer an inverted order is reported even though this run cannot deadlock.
TEST(EngineLifetimeTest, ASceneLeftGoesAfterTheEnginesOwnMutex)
{
    const Engine engine;
    struct AskingObserver : SceneObserver {
        void onNodeAdded(Node) override { asked += engine->editedScene() ? 1 : 0; }
        void onNodeRemoved(Node) override {}
        void onNodeRenamed(Node, String) override {}
        void onInputChanged(Input) override {}
        void onInputConnected(Input) override {}
        impl::Engine *engine = nullptr;
        int asked = 0;
    } observer;
    observer.engine = engine.engine();
    {
        Scene first;
        ASSERT_NE(first->defineNode(String("plain")), nullptr);
        ASSERT_TRUE(first->subscribe(&observer));
        engine.loadScene(first);
        ASSERT_NE(first->createNode(String("plain"), String("n"), String()), nullptr);
        ASSERT_TRUE(first->unsubscribe(&observer));
    }
    // The engine holds the last reference on the first scene.
    engine.loadScene(Scene());
    EXPECT_EQ(observer.asked, 1);
}

TEST(EngineLifetimeTest, AFailedTimerLeavesNothingRunning)
{
    std::atomic<int> calls{0};
    int made = 0;
    const impl::Engine::TimerFactory failSecond = [&](uint64_t period,
                                                      impl::Timer::Callback callback) {
        if (++made == 2)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::make_unique<impl::Timer>(period, [&calls, callback] {
            calls.fetch_add(1);
            callback();
        });
    };
    EXPECT_THROW({ impl::Engine engine(failSecond); }, std::system_error);
    const int after = calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls.load(), after) << "the first timer still runs";
}

// Lingers in every progress call and counts the calls still running once it was unsubscribed.
class LingeringObserver : public EngineObserver {
public:
    void onProgress(String, Progress) override
    {
        entered.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (gone.load())
            late.fetch_add(1);
    }

    std::atomic<bool> entered{false};
    std::atomic<bool> gone{false};
    std::atomic<int> late{0};
};

TEST_F(EngineFacadeTest, NoCallbackReachesAnObserverOnceUnsubscribeReturns)
{
    makeEngine(true);
    LingeringObserver lingering;
    engine.subscribe(&lingering);
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        const Progress progress(String("Rendering"), 0.5);
        while (!done.load()) {
            impl().onProgress(String("beauty"), progress);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_TRUE(eventually([&] { return lingering.entered.load(); }));
    engine.unsubscribe(&lingering);
    lingering.gone.store(true);
    const size_t before = observer.events("progress:").size();
    const bool othersHearOn =
        eventually([&] { return observer.events("progress:").size() > before + 5; });
    done.store(true);
    renderer.join();
    EXPECT_TRUE(othersHearOn);
    EXPECT_EQ(lingering.late.load(), 0);
}

// Unsubscribes target when it hears a stop.
class UnsubscribingObserver : public EngineObserver {
public:
    explicit UnsubscribingObserver(impl::Engine &engine) : m_engine(engine) {}
    void onStopped(String) override
    {
        ++stops;
        m_engine.unsubscribe(target);
    }

    EngineObserver *target = nullptr;
    int stops = 0;

private:
    impl::Engine &m_engine;
};

TEST_F(EngineFacadeTest, AnObserverUnsubscribedDuringANotificationHearsNoMore)
{
    // Removing itself must not wait for its own call; removing an observer whose turn in the
    // same notification has not come yet must skip it.
    for (const bool self : {true, false}) {
        SCOPED_TRACE(self ? "itself" : "a later observer");
        makeEngine(true);
        UnsubscribingObserver unsubscribing(impl());
        RecordingEngineObserver later;
        unsubscribing.target = self ? static_cast<EngineObserver *>(&unsubscribing) : &later;
        engine.subscribe(&unsubscribing);
        engine.subscribe(&later);
        observer.clear();
        impl().onEnd(String("beauty"));
        impl().onEnd(String("beauty"));
        EXPECT_EQ(observer.count("stopped:beauty"), 2u);
        EXPECT_EQ(unsubscribing.stops, self ? 1 : 2);
        EXPECT_EQ(later.count("stopped:beauty"), self ? 2u : 0u);
        engine = Engine(nullptr);
    }
}

TEST_F(EngineFacadeTest, StopEndsTheRenderWaitingOnlyWhenAsked)
{
    struct Case {
        bool interactive, wait;
    };
    const Case cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.interactive ? "interactive" : "production") +
                     (c.wait ? ", waiting" : ", not waiting"));
        makeEngine(true);
        holdOn = true;
        if (c.interactive)
            impl().enableInteractiveMode();
        engine.start();
        ASSERT_TRUE(eventually([this] { return observer.count("started:beauty") > 0; }));
        observer.clear();
        impl().stop(c.wait);
        EXPECT_FALSE(impl().running());
        if (c.wait) {
            EXPECT_EQ(impl().vantu()->queueState(), qx::vantu::RenderQueue::Done);
        }
        // Only an interactive stop reports itself, at once and without a pass.
        EXPECT_EQ(observer.count("stopped:"), c.interactive ? 1u : 0u);
        EXPECT_EQ(observer.count("stopping:beauty"), 1u);
        EXPECT_TRUE(eventually(
            [this] { return impl().vantu()->queueState() == qx::vantu::RenderQueue::Done; }));
        engine = Engine(nullptr);
    }
}

TEST_F(EngineFacadeTest, ResumeRestartsAPausedInteractiveRenderThroughTheUpdateTimer)
{
    makeEngine(true);
    ASSERT_NO_FATAL_FAILURE(startInteractive());
    const auto starts = [this] { return observer.count("started:beauty"); };

    // Not paused: nothing to resume, and the update timer has nothing to do.
    impl().resume();
    timers.updateTick();
    EXPECT_EQ(starts(), 1u);

    engine.pause(true, false);
    ASSERT_TRUE(impl().paused());
    timers.updateTick();
    EXPECT_EQ(starts(), 1u) << "a paused render stays paused";
    observer.clear();
    impl().resume();
    EXPECT_FALSE(impl().paused());
    EXPECT_TRUE(impl().running());
    timers.updateTick();
    ASSERT_TRUE(eventually([&] { return starts() == 1; }));
    EXPECT_EQ(observer.count("starting"), 0u) << "a resume is no new start";
}

TEST_F(EngineFacadeTest, OpeningASceneReplacesItOrLeavesAnEmptyOne)
{
    const std::string text = "# vantu scene\nlambert opened;\n";
    struct Case {
        const char *name;
        std::function<bool(Scene &)> fill;
        bool ok;
    };
    const Case cases[] = {
        {"read", [&](Scene &s) { return s.loadDefs(String()) && s->parse(String(text.c_str())); },
         true},
        // Read in part, then failed: what was read must not reach the renderer.
        {"failed",
         [&](Scene &s) { return s.loadDefs(String()) && s->parse(String(text.c_str())) && false; },
         false},
        {"threw",
         [&](Scene &s) -> bool {
             s.loadDefs(String());
             s->parse(String(text.c_str()));
             throw std::runtime_error("disk gone");
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makeEngine(true);
        ASSERT_NO_FATAL_FAILURE(startInteractive());
        const Scene old = scene;
        observer.clear();
        qx::test::LogCapture log;
        EXPECT_EQ(impl().openScene(c.fill), c.ok);
        EXPECT_FALSE(impl().running());
        EXPECT_TRUE(impl().vantu()->solvers().empty());
        // The render is stopped and waited for before the scenes change hands.
        Texts events;
        for (const std::string &event : observer.events())
            if (event.rfind("progress:", 0) != 0)
                events.push_back(event);
        EXPECT_EQ(events, (Texts{"stopping:beauty", "stopped:", "unloaded", "loaded"}));
        const Scene now = impl().editedScene();
        ASSERT_TRUE(now);
        EXPECT_FALSE(now == old);
        EXPECT_GT(now->defCount(), 0u) << "the scene in use always knows the node types";
        EXPECT_EQ(now->findNode(String("opened")) != nullptr, c.ok);
        EXPECT_EQ(coreNode("opened") != nullptr, c.ok);
        EXPECT_EQ(coreNode("camera"), nullptr) << "the old scene's copy is gone";
        // The engine left the old scene and follows the new one.
        EXPECT_FALSE(old->unsubscribe(static_cast<SceneObserver *>(&impl())));
        EXPECT_TRUE(now->unsubscribe(static_cast<SceneObserver *>(&impl())));
        const std::vector<std::string> errors = log.texts(LogType::Error);
        EXPECT_EQ(std::count(errors.begin(), errors.end(),
                             "The scene could not be read; the engine goes on with an empty "
                             "scene."),
                  c.ok ? 0 : 1);
        engine = Engine(nullptr);
    }
}

TEST_F(EngineFacadeTest, ReRenderCopiesThePassSettingsOrSaysWhyNot)
{
    makeEngine(true);
    waitForImage = false;
    ASSERT_TRUE(scene->parse(String("normalPass spare;\n")));
    engine.loadScene(Scene());
    engine.loadScene(scene);
    {
        qx::test::LogCapture log;
        EXPECT_FALSE(impl().reRender(String("beauty")));
        EXPECT_EQ(log.texts(LogType::Error), (Texts{"Cannot re-render: engine is not enabled."}));
    }
    engine.start();
    ASSERT_TRUE(eventually([this] { return observer.count("stopped:beauty") == 1; }));
    // Made after the start: only the edited scene has it.
    ASSERT_TRUE(scene->parse(String("normalPass late;\noutputImagePath shot;\n")));

    struct Case {
        const char *pass;
        Texts errors;
    };
    const Case cases[] = {
        {"nosuch", {"Cannot re-render: pass 'nosuch' not found."}},
        {"late", {"Cannot re-render: (internal) pass 'late' not found."}},
        {"spare", {"Cannot find solver for pass 'spare'.", "Failed to re-render pass 'spare'."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pass);
        qx::test::LogCapture log;
        EXPECT_FALSE(impl().reRender(String(c.pass)));
        EXPECT_EQ(log.texts(LogType::Error), c.errors);
    }

    // The pass's current settings reach the renderer's copy; a node link points at the copy's
    // own node, never into the edited scene.
    ASSERT_TRUE(node("beauty")->input(String("targetLevel"))->set(7ull));
    ASSERT_TRUE(node("beauty")->input(String("overridePath"))->setNode(node("shot")));
    observer.clear();
    qx::test::LogCapture log;
    EXPECT_TRUE(impl().reRender(String("beauty")));
    EXPECT_TRUE(log.texts(LogType::Error).empty());
    ASSERT_TRUE(eventually([this] { return observer.count("stopped:beauty") == 1; }));
    EXPECT_EQ(observer.count("started:beauty"), 1u);
    unsigned long long level = 0;
    EXPECT_TRUE(coreInput("beauty.targetLevel")->get(level, false, nullptr));
    EXPECT_EQ(level, 7u);
    const Node linked = qx::vantu::nodevalues::readNode(Input(coreInput("beauty.overridePath")));
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked.get(), coreNode("shot"));
    EXPECT_NE(linked.get(), node("shot"));
}

TEST_F(EngineFacadeTest, EditsOfASecondObservedSceneReachTheRenderersCopyThroughTheFilter)
{
    makeEngine(true);
    ASSERT_NO_FATAL_FAILURE(startInteractive());
    // The second scene holds nodes of the same names as the rendered one.
    Scene other = readTestScene();
    engine.subscribe(other);
    NodeVector filter;
    filter.push_back(Node(other->findNode(String("dome"))));
    engine.setFilter(filter);
    const auto multiplier = [this] {
        double value = 0.0;
        coreInput("dome.multiplier")->get(value, false, nullptr);
        return value;
    };

    ASSERT_TRUE(
        other->findNode(String("camera"))->input(String("resolution"))->setVec2(Vec2d{16, 16}));
    EXPECT_EQ(impl().queuedActions(), 0u) << "outside the filter";
    ASSERT_TRUE(other->findNode(String("dome"))->input(String("multiplier"))->set(0.25));
    timers.updateTick();
    EXPECT_EQ(multiplier(), 0.25);

    engine.unsubscribe(other);
    ASSERT_TRUE(other->findNode(String("dome"))->input(String("multiplier"))->set(0.5));
    EXPECT_EQ(impl().queuedActions(), 0u);
    timers.updateTick();
    EXPECT_EQ(multiplier(), 0.25);

    // An engine that goes leaves every scene it observed.
    engine.subscribe(other);
    engine = Engine(nullptr);
    EXPECT_FALSE(other->unsubscribeAll());
}

} // namespace
} // namespace qx::vantu_sdk::test

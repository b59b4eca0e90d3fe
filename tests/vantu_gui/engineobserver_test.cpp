/*
 * Checks that calls the engine makes on EngineObserver come out as Qt signals handled on the GUI
 * thread, whichever thread made the call. Received turns the signals into lines of text,
 * everyCallback pairs calls with the lines they must give, and the helpers of bridgetestsupport.h
 * run that table on the GUI thread and on another one. Calls from another thread wait in the GUI
 * thread's event queue until processEvents() or the bridge's own doEvents() runs, so those tests
 * join the thread first and then let events through. The remaining tests drive the bridge by hand
 * for image copies, unusable images, early destruction and a real engine.
 */
#include "vantu_gui/engineobserver.h"

#include "engine/engine.h"
#include "bridgetestsupport.h"
#include "support/logcapture.h"

#include <QApplication>
#include <QColor>
#include <QPointer>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qx::gui {
namespace {

using vantu_sdk::Image;
using vantu_sdk::Progress;
using vantu_sdk::Scene;

// Every signal of the engine bridge, with what came along that a text cannot show.
struct Received : test::SignalLog {
    // Starts as no scene, so comparing it with a default-made Scene succeeds only after a handler
    // has stored the one that was sent.
    Scene scene{nullptr};
    Progress progress;
    QImage image;

    // The handlers keep a pointer to this object, so it must stay in place as long as signals can
    // arrive. The context decides the thread they run on, and destroying it cuts the connections;
    // a further call with another context connects a fresh set.
    void connectTo(EngineObserver &bridge, QObject &context)
    {
        // The text is UTF-8 on both sides, so a name such as "n\xc3\xa4he" can be compared byte
        // for byte with the literal in the table.
        const auto s = [](const QString &text) { return text.toStdString(); };
        QObject::connect(&bridge, &EngineObserver::sceneUnloaded, &context, [this](Scene scene) {
            this->scene = scene;
            add("sceneUnloaded");
        });
        QObject::connect(&bridge, &EngineObserver::sceneLoaded, &context, [this](Scene scene) {
            this->scene = scene;
            add("sceneLoaded");
        });
        QObject::connect(&bridge, &EngineObserver::starting, &context,
                         [this] { add("starting()"); });
        QObject::connect(&bridge, &EngineObserver::started, &context,
                         [this, s](QString pass) { add("started(" + s(pass) + ")"); });
        QObject::connect(&bridge, &EngineObserver::status, &context,
                         [this, s](QString pass, QString msg) {
                             add("status(" + s(pass) + "," + s(msg) + ")");
                         });
        QObject::connect(
            &bridge, &EngineObserver::error, &context,
            [this, s](QString pass, QString msg) { add("error(" + s(pass) + "," + s(msg) + ")"); });
        QObject::connect(&bridge, &EngineObserver::progress, &context,
                         [this, s](QString pass, Progress progress) {
                             this->progress = progress;
                             add("progress(" + s(pass) + ")");
                         });
        QObject::connect(&bridge, &EngineObserver::image, &context,
                         [this, s](QString pass, const QImage &image) {
                             // Assigning a QImage shares its pixels instead of copying them, so an
                             // image still pointing into the engine's buffer would show here
                             // whatever that buffer holds later.
                             this->image = image;
                             add("image(" + s(pass) + ")");
                         });
        QObject::connect(&bridge, &EngineObserver::stopping, &context,
                         [this, s](QString pass) { add("stopping(" + s(pass) + ")"); });
        QObject::connect(&bridge, &EngineObserver::stopped, &context,
                         [this, s](QString pass) { add("stopped(" + s(pass) + ")"); });
    }
};

using Call = test::Call<EngineObserver>;

// One call of each callback, with a non-ASCII pass name and the empty pass name of a stop.
std::vector<Call> everyCallback(const Scene &scene, const Progress &progress)
{
    // Order matters, since the queued test expects the lines in the order of the calls. onImage is
    // absent because its buffers need tests of their own. In the second onStatus call the length 7
    // covers "Pass", the NUL and the two characters after it; the space keeps \0 and 3 from being
    // read as one octal escape.
    return {
        {[scene](EngineObserver &b) { b.onSceneUnloaded(scene); }, "sceneUnloaded"},
        {[scene](EngineObserver &b) { b.onSceneLoaded(scene); }, "sceneLoaded"},
        {[](EngineObserver &b) { b.onStarting(); }, "starting()"},
        {[](EngineObserver &b) { b.onStarted(String("beauty")); }, "started(beauty)"},
        {[](EngineObserver &b) { b.onStatus(String("beauty"), String("Pass 2")); },
         "status(beauty,Pass 2)"},
        // Text ends at the first NUL.
        {[](EngineObserver &b) { b.onStatus(String("beauty"), String("Pass\0 3", 7)); },
         "status(beauty,Pass)"},
        {[](EngineObserver &b) { b.onError(String("n\xc3\xa4he"), String("")); },
         "error(n\xc3\xa4he,)"},
        {[progress](EngineObserver &b) { b.onProgress(String("beauty"), progress); },
         "progress(beauty)"},
        {[](EngineObserver &b) { b.onStopping(String("beauty")); }, "stopping(beauty)"},
        {[](EngineObserver &b) { b.onStopped(String("")); }, "stopped()"},
    };
}

TEST(EngineObserverBridge, OnTheGuiThreadEverySignalIsHandledBeforeTheCallbackReturns)
{
    EngineObserver bridge;
    QObject context;
    Received received;
    received.connectTo(bridge, context);
    const Scene scene;
    const Progress progress(String("Rendering"), 0.25);

    test::expectDirectOnGuiThread(bridge, received, everyCallback(scene, progress));
    // Handles arrive as handles on the same objects.
    EXPECT_TRUE(received.scene == scene);
    // Equal records mean that the Progress which arrived is a handle on the very object that was
    // sent, not a new one with the same values.
    EXPECT_EQ(received.progress.record(), progress.record());
}

// Queued arguments outlive the callback that carried them, so this also covers handles and strings
// kept in the event queue until the GUI thread gets to them.
TEST(EngineObserverBridge, FromAnotherThreadSignalsAreQueuedInOrderToTheGuiThread)
{
    EngineObserver bridge;
    QObject context;
    Received received;
    received.connectTo(bridge, context);
    const Progress progress(String("Rendering"), 0.25);
    const Scene scene;
    test::expectQueuedFromAnotherThread(bridge, received, everyCallback(scene, progress));
    EXPECT_TRUE(received.scene == scene);
    EXPECT_EQ(received.progress.record(), progress.record());
}

// Only the pointers are stored, so the arrays must live until the last use of the returned Image.
// The tests lay out rgba as four bytes a pixel and rgb as three floats a pixel, and pass a size or
// pointer that does not fit on purpose.
Image imageOf(uint64_t width, uint64_t height, const uint8_t *rgba, const float *rgb)
{
    auto *record = new vantu_sdk::impl::Image();
    record->width = width;
    record->height = height;
    record->rgba = rgba;
    record->rgb = rgb;
    return Image(record);
}

// The buffer is overwritten as soon as onImage returns and freed when its thread ends, while the
// signal is still waiting. The right pixels can reach the handler only if the bridge copied them
// within the callback.
TEST(EngineObserverBridge, AnImageIsCopiedBeforeTheEngineReusesItsBuffer)
{
    EngineObserver bridge;
    QObject context;
    Received received;
    received.connectTo(bridge, context);

    // Three by two pixels, each channel telling its place: red = column, green = row.
    const int width = 3, height = 2;
    std::thread imageThread([&] {
        std::vector<uint8_t> rgba(width * height * 4);
        std::vector<float> rgb(width * height * 3, 0.5f);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Rows follow each other without gaps: pixel (2, 1) starts at byte (1 * 3 + 2) * 4
                // = 20 and holds 20, 101, 7, 255. Swapped channels, or rows and columns mixed up,
                // would therefore show in the comparison below.
                uint8_t *pixel = &rgba[(y * width + x) * 4];
                pixel[0] = uint8_t(10 * x);
                pixel[1] = uint8_t(100 + y);
                pixel[2] = 7;
                pixel[3] = 255;
            }
        bridge.onImage(String("beauty"), imageOf(width, height, rgba.data(), rgb.data()));
        // The engine writes its next image into the same buffer, then frees it.
        std::fill(rgba.begin(), rgba.end(), uint8_t(0xEE));
    });
    // Joining first makes sure the overwrite and the release of the buffer are over before the
    // queued signal is handled.
    imageThread.join();
    QCoreApplication::processEvents();

    ASSERT_EQ(received.signals, std::vector<std::string>{"image(beauty)"});
    const QImage &image = received.image;
    ASSERT_EQ(image.size(), QSize(width, height));
    EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_EQ(image.pixelColor(x, y), QColor(10 * x, 100 + y, 7, 255));
        }
}

TEST(EngineObserverBridge, ImagesWithoutSizeOrPixelsAreDropped)
{
    EngineObserver bridge;
    QObject context;
    Received received;
    received.connectTo(bridge, context);
    const uint8_t rgba[4] = {1, 2, 3, 4};
    const float rgb[3] = {1, 2, 3};
    struct Case {
        const char *what;
        Image image;
    };
    // Apart from the empty handle, each row spoils one property of a valid one-pixel image. The
    // last claims a width of 2^31, one more than an int can hold and so beyond QImage's sizes;
    // with a single pixel behind it, it has to be turned down before pixels are read.
    const Case cases[] = {
        {"no width", imageOf(0, 1, rgba, rgb)},
        {"no height", imageOf(1, 0, rgba, rgb)},
        {"no display pixels", imageOf(1, 1, nullptr, rgb)},
        {"no precise pixels", imageOf(1, 1, rgba, nullptr)},
        {"an empty handle", Image()},
        {"too wide to show", imageOf(uint64_t(1) << 31, 1, rgba, rgb)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bridge.onImage(String("beauty"), c.image);
        // The other thread is tried too, and the events are processed before the check, so a
        // signal that was queued instead of dropped would be noticed.
        std::thread other([&] { bridge.onImage(String("beauty"), c.image); });
        other.join();
        QCoreApplication::processEvents();
        EXPECT_TRUE(received.signals.empty());
    }
}

TEST(EngineObserverBridge, WaitingDeliversSignalsQueuedFromOtherThreads)
{
    EngineObserver bridge;
    QObject context;
    Received received;
    received.connectTo(bridge, context);
    std::thread renderer([&] { bridge.onStarted(String("beauty")); });
    renderer.join();
    EXPECT_TRUE(received.signals.empty());
    // What the engine does while it waits on the GUI thread for a render to stop.
    bridge.doEvents();
    EXPECT_EQ(received.signals, std::vector<std::string>{"started(beauty)"});
}

// The message is already in the queue when one end goes away: first the receiver's context, then
// the bridge itself. Neither order may run a handler.
TEST(EngineObserverBridge, SignalsQueuedForADestroyedBridgeOrReceiverAreDropped)
{
    Received received;
    auto bridge = std::make_unique<EngineObserver>();
    auto context = std::make_unique<QObject>();
    received.connectTo(*bridge, *context);
    std::thread first([&] { bridge->onStatus(String("beauty"), String("queued")); });
    first.join();
    context.reset();
    QCoreApplication::processEvents();

    auto otherContext = std::make_unique<QObject>();
    // The first connections ended with their context, so the second half needs new ones to show
    // that the bridge's destruction alone stops the delivery.
    received.connectTo(*bridge, *otherContext);
    std::thread second([&] { bridge->onStatus(String("beauty"), String("queued")); });
    second.join();
    bridge.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(received.signals.empty());
}

TEST(EngineObserverBridge, TheEngineAnnouncesASceneSwitchThroughTheBridgeAtOnce)
{
    qx::test::LogCapture quiet;
    EngineObserver bridge;
    QObject context;
    Received received;
    received.connectTo(bridge, context);
    vantu_sdk::Engine engine;
    engine.subscribe(&bridge);
    const Scene next;
    engine.loadScene(next);
    EXPECT_EQ(received.signals, (std::vector<std::string>{"sceneUnloaded", "sceneLoaded"}));
    // Both handlers store their scene in the same member, so what is left is the one from
    // sceneLoaded, the later of the two.
    EXPECT_TRUE(received.scene == next);

    // Taken off the engine, the bridge hears nothing more and may go before the engine.
    engine.unsubscribe(&bridge);
    received.signals.clear();
    engine.loadScene(Scene());
    QCoreApplication::processEvents();
    EXPECT_TRUE(received.signals.empty());
}

} // namespace
} // namespace qx::gui

#include "engine/impl/engine.h"

#include "engine/engine.h"
#include "engine/engineobserver.h"
#include "engine/vantu.h"
#include "foundation/logging.h"
#include "renderer/scene/scene.h"
#include "vantu_sdk/inputvector.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace qx::vantu_sdk::impl {

namespace {

using qx::vantu::UpdateFlags;

const String NoPass("");

std::unique_ptr<Timer> makeTimer(uint64_t periodMs, Timer::Callback callback)
{
    return std::make_unique<Timer>(periodMs, std::move(callback));
}

} // namespace

Engine::Engine() : Engine(TimerFactory(makeTimer))
{
}

Engine::Engine(const TimerFactory &makeTimer) : m_vantu(std::make_unique<qx::vantu::Vantu>())
{
    m_scene->subscribe(static_cast<SceneObserver *>(this));
    m_vantu->subscribe(static_cast<qx::vantu::VantuObserver *>(this));
    try {
        m_updateTimer = makeTimer(1, [this] { updateTick(); });
        m_imageTimer = makeTimer(1, [this] { imageTick(); });
    } catch (...) {
        // The destructor does not run for a constructor that throws: the timer that did
        // start would go on calling into a freed engine, and the scene and the renderer would
        // keep a dangling observer.
        m_muted.store(true);
        m_imageTimer.reset();
        m_updateTimer.reset();
        m_vantu->unsubscribe(static_cast<qx::vantu::VantuObserver *>(this));
        m_scene->unsubscribe(static_cast<SceneObserver *>(this));
        throw;
    }
}

Engine::~Engine()
{
    // Muted and without timers before anything else is taken apart, so that no timer pass
    // runs against a half-destroyed engine.
    m_muted.store(true);
    if (m_imageTimer)
        m_imageTimer->stop();
    if (m_updateTimer)
        m_updateTimer->stop();

    clearChanges();
    // The scene may outlive the engine (the client holds it): it must not keep calling a
    // destroyed observer.
    const Scene scene = editedScene();
    if (scene)
        scene->unsubscribe(static_cast<SceneObserver *>(this));
    ds::Vector<Scene> others;
    {
        std::lock_guard<std::mutex> lock(m_sceneMutex);
        m_scene = Scene(nullptr);
        others.swap(m_otherScenes);
    }
    for (const Scene &other : others)
        other->unsubscribe(static_cast<SceneObserver *>(this));
    {
        std::lock_guard<std::recursive_mutex> lock(m_filterMutex);
        m_filter = ds::Vector<Node>();
    }
    m_vantu->unsubscribe(static_cast<qx::vantu::VantuObserver *>(this));
    {
        std::lock_guard<std::recursive_mutex> lock(m_applyMutex);
        if (m_vantu->scene() && m_vantu->scene()->sdkScene)
            m_vantu->scene()->sdkScene->unsubscribeAll();
    }
    m_vantu->stop(true);
    m_vantu->deleteSolvers();
    m_vantu->scene()->cloneScene(Scene());
    m_vantu.reset();
}

template <class F> void Engine::notify(F &&call)
{
    if (m_muted.load())
        return;
    ds::Vector<EngineObserver *> observers;
    {
        std::lock_guard<std::mutex> lock(m_observerMutex);
        observers = m_observers;
    }
    const std::thread::id self = std::this_thread::get_id();
    for (EngineObserver *observer : observers) {
        const ObserverCall entry{observer, self};
        {
            // An observer removed since the copy was taken is no longer called.
            std::lock_guard<std::mutex> lock(m_observerMutex);
            if (m_observers.find(observer) < 0)
                continue;
            m_observerCalls.push_back(entry);
        }
        // The entry goes also when the observer throws, or unsubscribe would wait forever.
        struct EndCall {
            Engine &engine;
            const ObserverCall &entry;
            ~EndCall()
            {
                {
                    std::lock_guard<std::mutex> lock(engine.m_observerMutex);
                    const int64_t index = engine.m_observerCalls.find(entry);
                    if (index >= 0)
                        engine.m_observerCalls.extract(uint64_t(index));
                }
                engine.m_observerCallEnded.notify_all();
            }
        } end{*this, entry};
        call(observer);
    }
}

void Engine::subscribe(EngineObserver *observer)
{
    if (!observer)
        return;
    std::lock_guard<std::mutex> lock(m_observerMutex);
    if (m_observers.find(observer) < 0)
        m_observers.push_back(observer);
}

void Engine::unsubscribe(EngineObserver *observer)
{
    if (!observer)
        return;
    std::unique_lock<std::mutex> lock(m_observerMutex);
    const int64_t index = m_observers.find(observer);
    if (index >= 0)
        m_observers.extract(uint64_t(index));
    const std::thread::id self = std::this_thread::get_id();
    m_observerCallEnded.wait(lock, [&] {
        for (const ObserverCall &call : m_observerCalls)
            if (call.observer == observer && call.thread != self)
                return false;
        return true;
    });
}

void Engine::unsubscribe(Scene scene)
{
    if (!scene)
        return;
    {
        std::lock_guard<std::mutex> lock(m_sceneMutex);
        const int64_t index = m_otherScenes.find(scene);
        if (index >= 0)
            m_otherScenes.extract(uint64_t(index));
    }
    scene->unsubscribe(static_cast<SceneObserver *>(this));
}

void Engine::subscribe(Scene scene)
{
    if (!scene)
        return;
    {
        std::lock_guard<std::mutex> lock(m_sceneMutex);
        if (m_otherScenes.find(scene) < 0)
            m_otherScenes.push_back(scene);
    }
    scene->subscribe(static_cast<SceneObserver *>(this));
}

bool Engine::observesAsOtherScene(const Scene &scene) const
{
    std::lock_guard<std::mutex> lock(m_sceneMutex);
    return m_otherScenes.find(scene) >= 0;
}

Scene Engine::editedScene() const
{
    std::lock_guard<std::mutex> lock(m_sceneMutex);
    return m_scene;
}

bool Engine::cloneIntoCore(const Scene &scene)
{
    // No engine lock is held: the clone reads the edited scene, whose notifications take the
    // apply and render mutexes. The update thread stays out (the renderer is stopped and the
    // running flag clear), and edits arrive on the thread that clones.
    return m_vantu->scene()->cloneScene(scene);
}

void Engine::stop(bool wait)
{
    std::lock_guard<std::recursive_mutex> lock(m_renderMutex);
    m_running.store(false);
    m_vantu->stop(wait);
    if (interactiveMode())
        notify([](EngineObserver *observer) { observer->onStopped(NoPass); });
}

void Engine::resume()
{
    std::lock_guard<std::recursive_mutex> lock(m_renderMutex);
    if (!m_paused.load())
        return;
    m_paused.store(false);
    std::lock_guard<std::recursive_mutex> actions(m_actionsMutex);
    m_fullUpdatePending.store(true);
}

void Engine::leaveEditedScene()
{
    stop(true);
    {
        std::lock_guard<std::recursive_mutex> lock(m_renderMutex);
        m_vantu->deleteSolvers();
    }
    clearImages();
    const Scene old = editedScene();
    notify([&old](EngineObserver *observer) { observer->onSceneUnloaded(old); });
    // The scene calls its observers with its own locks held: it is not called under ours.
    if (old && !observesAsOtherScene(old))
        old->unsubscribe(static_cast<SceneObserver *>(this));
}

void Engine::takeEditedScene(const Scene &scene)
{
    // The scene left goes after the mutex: its end takes the scene's own mutexes, which the
    // scene holds while its observers (reading the edited scene) run.
    Scene left = scene;
    {
        std::lock_guard<std::mutex> lock(m_sceneMutex);
        std::swap(left, m_scene);
    }
    scene->subscribe(static_cast<SceneObserver *>(this));
}

bool Engine::handSceneToRenderer(const Scene &scene)
{
    if (!cloneIntoCore(scene))
        return false;
    clearChanges();
    rememberCoreNames();
    markAllClean();
    notify([&scene](EngineObserver *observer) { observer->onSceneLoaded(scene); });
    return true;
}

void Engine::loadScene(Scene scene)
{
    if (!scene) {
        logError("Cannot load an empty scene into the engine.");
        return;
    }
    if (scene == editedScene())
        return;
    leaveEditedScene();
    takeEditedScene(scene);
    handSceneToRenderer(scene);
}

bool Engine::openScene(const std::function<bool(Scene &scene)> &fill)
{
    leaveEditedScene();
    Scene scene;
    takeEditedScene(scene);
    bool filled = false;
    try {
        filled = fill && fill(scene);
    } catch (const std::exception &error) {
        logError("Reading the scene failed: %s.", error.what());
    } catch (...) {
        logError("Reading the scene failed.");
    }
    if (!filled) {
        // A partly read scene would render whatever it got to: the client gets a clean slate.
        logError("The scene could not be read; the engine goes on with an empty scene.");
        scene->unsubscribe(static_cast<SceneObserver *>(this));
        scene = Scene();
        if (!scene.loadDefs(String()))
            logError("The built-in node definitions could not be loaded.");
        takeEditedScene(scene);
    }
    return handSceneToRenderer(scene) && filled;
}

bool Engine::reRender(const String &passName)
{
    if (!m_running.load()) {
        logError("Cannot re-render: engine is not enabled.");
        return false;
    }
    // Held across the renderer call too: the renderer's solver list takes one thread at a time.
    std::lock_guard<std::recursive_mutex> lock(m_renderMutex);
    const Scene scene = editedScene();
    const Node pass = scene ? scene.findNode(passName) : Node();
    if (!pass) {
        logError("Cannot re-render: pass '%s' not found.", passName.buf());
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> apply(m_applyMutex);
        // The other passes' solvers may still run and read the core scene.
        std::lock_guard<std::recursive_mutex> reads(m_vantu->scene()->sdkSceneMutex);
        const Scene core = m_vantu->scene()->sdkScene;
        const Node corePass = core ? core.findNode(passName) : Node();
        if (!corePass) {
            logError("Cannot re-render: (internal) pass '%s' not found.", passName.buf());
            return false;
        }
        // Value by value, so that node links point into the renderer's scene, never into the
        // edited one.
        for (const Input &input : pass.inputs()) {
            const Input target = corePass.input(input.name());
            if (target)
                copyInput(input, target);
        }
    }
    const uint64_t hash = interactiveMode() ? 0 : scene.hash(StringVector());
    if (!m_vantu->reRender(passName, hash)) {
        logError("Failed to re-render pass '%s'.", passName.buf());
        return false;
    }
    return true;
}

void Engine::start()
{
    stop(true);
    notify([](EngineObserver *observer) { observer->onStarting(); });
    const Scene scene = editedScene();
    const bool interactive = interactiveMode();
    // The hash names the scene's render-state files, which interactive renders do not keep.
    const uint64_t hash = interactive ? 0 : scene.hash(StringVector());
    if (!cloneIntoCore(scene)) {
        m_running.store(false);
        notify([](EngineObserver *observer) { observer->onStopped(NoPass); });
        return;
    }

    bool resolved = true;
    {
        std::lock_guard<std::recursive_mutex> lock(m_applyMutex);
        const Scene core = m_vantu->scene()->sdkScene;
        if (core)
            resolved = core->resolveInputPaths(true);
    }
    if (!resolved && !interactive) {
        m_running.store(false);
        const String message("Cannot render: failed to resolve one or more input paths.");
        notify([&message](EngineObserver *observer) { observer->onError(NoPass, message); });
        notify([](EngineObserver *observer) { observer->onStopped(NoPass); });
        return;
    }

    {
        std::lock_guard<std::recursive_mutex> lock(m_renderMutex);
        clearChanges();
        bool initialised = false;
        {
            std::lock_guard<std::recursive_mutex> apply(m_applyMutex);
            qx::vantu::Scene *renderScene = m_vantu->scene();
            for (const Node &node : renderScene->sdkScene.nodes(String(""), false))
                node->setDirty(true);
            initialised = renderScene->initSdkScene(hash);
            rememberCoreNames();
        }
        if (initialised) {
            markAllClean();
            UpdateFlags flags;
            flags.geometry = 1;
            if (m_vantu->start(flags, hash)) {
                m_paused.store(false);
                m_running.store(true);
                return;
            }
            logError("Failed to start renderer.");
        }
        m_running.store(false);
    }
    notify([](EngineObserver *observer) { observer->onStopped(NoPass); });
}

void Engine::abort(bool)
{
    std::lock_guard<std::recursive_mutex> lock(m_renderMutex);
    m_running.store(false);
    m_vantu->abort(true);
    if (interactiveMode())
        notify([](EngineObserver *observer) { observer->onStopped(NoPass); });
}

void Engine::pause(bool abortRender, bool)
{
    std::lock_guard<std::recursive_mutex> lock(m_renderMutex);
    m_paused.store(true);
    if (abortRender)
        m_vantu->abort(false);
    else
        m_vantu->stop(false);
    if (interactiveMode())
        notify([](EngineObserver *observer) { observer->onStopped(NoPass); });
}

void Engine::setFilter(const NodeVector &nodes)
{
    std::lock_guard<std::recursive_mutex> lock(m_filterMutex);
    m_filter = ds::Vector<Node>();
    for (const Node &node : nodes)
        m_filter.push_back(node);
}

template <class F> void Engine::switchMode(F &&change)
{
    if (!m_running.load() || m_paused.load()) {
        change();
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_renderMutex);
        m_paused.store(true);
        m_vantu->abort(false);
        if (interactiveMode())
            notify([](EngineObserver *observer) { observer->onStopped(NoPass); });
    }
    change();
    std::lock_guard<std::recursive_mutex> lock(m_renderMutex);
    if (m_paused.load()) {
        m_paused.store(false);
        std::lock_guard<std::recursive_mutex> actions(m_actionsMutex);
        m_fullUpdatePending.store(true);
    }
}

void Engine::setInteractiveMode(bool on)
{
    switchMode([this, on] {
        // The renderer deletes its solvers at its next start when the mode really changed.
        if (on)
            m_vantu->enableInteractiveMode();
        else
            m_vantu->disableInteractiveMode();
    });
}

void Engine::setDisplayTransform(bool on)
{
    switchMode([this, on] {
        // The renderer's solver list changes only under the render mutex.
        std::lock_guard<std::recursive_mutex> lock(m_renderMutex);
        if (on)
            m_vantu->enableDisplayTransform();
        else
            m_vantu->disableDisplayTransform();
    });
}

void Engine::enableInteractiveMode()
{
    setInteractiveMode(true);
}

void Engine::disableInteractiveMode()
{
    setInteractiveMode(false);
}

bool Engine::interactiveMode() const
{
    return m_vantu->interactiveMode();
}

void Engine::enableDisplayTransform()
{
    setDisplayTransform(true);
}

void Engine::disableDisplayTransform()
{
    setDisplayTransform(false);
}

qx::vantu::Vantu *Engine::vantu() const
{
    return m_vantu.get();
}

qx::vantu::Scene *Engine::vantuScene() const
{
    return m_vantu ? m_vantu->scene() : nullptr;
}

qx::vantu::SpacePartition *Engine::spacePartition() const
{
    qx::vantu::Scene *scene = vantuScene();
    return scene ? &scene->spacePartition : nullptr;
}

void Engine::clearImages()
{
    if (m_muted.load())
        return;
    std::lock_guard<std::recursive_mutex> lock(m_imageMutex);
    m_newImages.store(false);
    m_images.clear();
    m_passSizes.clear();
}

void Engine::clearChanges()
{
    std::lock_guard<std::recursive_mutex> lock(m_actionsMutex);
    m_actions = ds::Vector<Action>();
    m_coreNames.clear();
}

void Engine::markAllClean()
{
    std::lock_guard<std::recursive_mutex> lock(m_applyMutex);
    const qx::vantu::Scene *scene = vantuScene();
    if (!scene || !scene->sdkScene)
        return;
    for (const Node &node : scene->sdkScene.nodes(String(""), false))
        if (!node.isTypeOf(String("geometry")))
            node->setDirty(false);
}

uint64_t Engine::queuedActions() const
{
    std::lock_guard<std::recursive_mutex> lock(m_actionsMutex);
    return m_actions.size();
}

// Renderer notifications.

void Engine::onStart(const String &pass)
{
    notify([&pass](EngineObserver *observer) { observer->onStarted(pass); });
}

void Engine::onStatus(const String &pass, const String &status)
{
    notify([&](EngineObserver *observer) { observer->onStatus(pass, status); });
}

void Engine::onError(const String &pass, const String &message)
{
    notify([&](EngineObserver *observer) { observer->onError(pass, message); });
}

void Engine::onProgress(const String &pass, const vantu_sdk::Progress &progress)
{
    notify([&](EngineObserver *observer) { observer->onProgress(pass, progress); });
}

void Engine::onPause(const String &)
{
}

void Engine::onStop(const String &pass)
{
    notify([&pass](EngineObserver *observer) { observer->onStopping(pass); });
}

void Engine::onAbort(const String &)
{
}

void Engine::onEnd(const String &pass)
{
    // The pass's last image reaches the observers before they hear that it stopped: the image
    // timer may not have run since the solver delivered it, and a client that ends on the stop
    // would otherwise never see the finished image.
    imageTick();
    notify([&pass](EngineObserver *observer) { observer->onStopped(pass); });
}

void Engine::doEvents()
{
    notify([](EngineObserver *observer) { observer->doEvents(); });
}

void Engine::onImage(const String &pass, const vantu_sdk::Image &image)
{
    if (m_muted.load())
        return;
    std::lock_guard<std::recursive_mutex> lock(m_imageMutex);
    if (!image.usable())
        return;
    const impl::Image &source = *image.record();
    // The slots hold 32-bit pixel counts: a larger count would wrap and copy past the end.
    if (source.width > UINT32_MAX || source.height > UINT32_MAX ||
        source.width * source.height > UINT32_MAX) {
        logError("Cannot keep the %llu x %llu pixel image of pass '%s': an image must have "
                 "fewer than 2^32 pixels.",
                 static_cast<unsigned long long>(source.width),
                 static_cast<unsigned long long>(source.height), pass.buf());
        return;
    }
    const uint32_t width = uint32_t(source.width);
    const uint32_t height = uint32_t(source.height);
    const qx::vantu::uint2 *stored = m_passSizes.tryGet(pass);
    std::shared_ptr<ImageSet> &slot = m_images.find(pass);
    if (!slot)
        slot = std::make_shared<ImageSet>();
    for (int i = 0; i < 2; ++i) {
        slot->regionSize[i] = source.regionSize[i];
        slot->regionOrigin[i] = source.regionOrigin[i];
    }
    // Lent pixels stay as they are while they are held: keeping them spares a copy of every
    // image (16 bytes a pixel for the whole render). The last lent image is let go here, on
    // the renderer's thread that made the new one.
    slot->lent = source.pixels;
    if (slot->lent) {
        slot->rgba.release();
        slot->rgb.release();
        m_passSizes.set(pass, qx::vantu::uint2{0, 0});
        slot->width = width;
        slot->height = height;
        slot->rgbaPixels = source.rgba;
        slot->rgbPixels = source.rgb;
        m_newImages.store(true);
        return;
    }
    slot->width = 0;
    slot->height = 0;
    slot->rgbaPixels = nullptr;
    slot->rgbPixels = nullptr;
    if (!stored || stored->x != width || stored->y != height) {
        if (!slot->rgba.create(width, height) || !slot->rgb.create(width, height)) {
            slot->rgba.release();
            slot->rgb.release();
            m_passSizes.set(pass, qx::vantu::uint2{0, 0});
            return;
        }
        m_passSizes.set(pass, qx::vantu::uint2{width, height});
    }
    const uint64_t pixels = uint64_t(width) * height;
    std::memcpy(slot->rgba.data, source.rgba, pixels * 4);
    std::memcpy(static_cast<void *>(slot->rgb.data), source.rgb, pixels * 12);
    slot->width = width;
    slot->height = height;
    slot->rgbaPixels = reinterpret_cast<const uint8_t *>(slot->rgba.data);
    slot->rgbPixels = reinterpret_cast<const float *>(slot->rgb.data);
    m_newImages.store(true);
}

// Timer bodies.

void Engine::imageTick()
{
    if (m_muted.load())
        return;
    std::lock_guard<std::recursive_mutex> lock(m_imageMutex);
    if (!m_newImages.load())
        return;
    // Every pass is delivered again whenever any pass has a new image.
    for (const String &name : m_images.keys()) {
        const std::shared_ptr<ImageSet> *slot = m_images.tryGet(name);
        if (m_muted.load() || !slot || !*slot || !(*slot)->rgbPixels)
            continue;
        const ImageSet &set = **slot;
        auto *record = new impl::Image();
        record->width = set.width;
        record->height = set.height;
        for (int i = 0; i < 2; ++i) {
            record->regionSize[i] = set.regionSize[i];
            record->regionOrigin[i] = set.regionOrigin[i];
        }
        record->rgba = set.rgbaPixels;
        record->rgb = set.rgbPixels;
        // Observers may keep lent pixels too.
        record->pixels = set.lent;
        const vantu_sdk::Image image(record);
        notify([&](EngineObserver *observer) { observer->onImage(name, image); });
    }
    m_newImages.store(false);
}

void Engine::updateTick()
{
    if (m_muted.load() || !m_running.load() || m_paused.load() || !interactiveMode())
        return;
    const Scene scene = editedScene();
    if (!scene || scene->inEventGroup() || m_muted.load())
        return;
    // Edits that arrive together land in one batch. A group may have opened meanwhile: its
    // edits are taken only once it has closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (scene->inEventGroup())
        return;

    ds::Vector<Action> batch;
    bool fullUpdate = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_actionsMutex);
        if (m_actions.empty() && !m_fullUpdatePending.load())
            return;
        batch.swap(m_actions);
        fullUpdate = m_fullUpdatePending.exchange(false);
    }

    std::lock_guard<std::recursive_mutex> render(m_renderMutex);
    // A client command may have come in between the checks and the render mutex: a start
    // clones the scene afresh (the batch is already in it), a pause keeps the batch.
    if (m_muted.load() || !m_running.load())
        return;
    if (m_paused.load()) {
        std::lock_guard<std::recursive_mutex> lock(m_actionsMutex);
        for (const Action &action : m_actions)
            batch.push_back(action);
        batch.swap(m_actions);
        if (fullUpdate)
            m_fullUpdatePending.store(true);
        return;
    }
    m_vantu->abort(true);
    m_vantu->stop(true);

    std::lock_guard<std::recursive_mutex> apply(m_applyMutex);
    UpdateFlags flags;
    qx::vantu::Scene *renderScene = m_vantu->scene();
    Scene core = renderScene->sdkScene;
    Path cameraPath = core.cameraPath();
    for (const Action &action : batch)
        action.applyTo(core, cameraPath, flags);
    const bool updated = renderScene->updateSdkScene(flags, fullUpdate);
    // The renderer restarts also after a failed update, showing what it can.
    const bool started = m_vantu->start(flags, 0);
    if (updated && started)
        markAllClean();
}

} // namespace qx::vantu_sdk::impl

namespace qx::vantu_sdk {

Engine::Engine() : RefersTo(new impl::Engine())
{
}

Engine::Engine(impl::Engine *engine) : RefersTo(static_cast<RefCounted *>(engine))
{
}

impl::Engine *Engine::engine() const
{
    return static_cast<impl::Engine *>(static_cast<RefCounted *>(m_ptr));
}

void Engine::subscribe(EngineObserver *observer) const
{
    engine()->subscribe(observer);
}

void Engine::unsubscribe(EngineObserver *observer) const
{
    engine()->unsubscribe(observer);
}

void Engine::unsubscribe(Scene scene) const
{
    engine()->unsubscribe(scene);
}

void Engine::subscribe(Scene scene) const
{
    engine()->subscribe(scene);
}

void Engine::loadScene(Scene scene) const
{
    engine()->loadScene(scene);
}

void Engine::start() const
{
    engine()->start();
}

void Engine::abort(bool wait) const
{
    engine()->abort(wait);
}

void Engine::pause(bool abortRender, bool unused) const
{
    engine()->pause(abortRender, unused);
}

void Engine::setFilter(const NodeVector &nodes) const
{
    engine()->setFilter(nodes);
}

} // namespace qx::vantu_sdk

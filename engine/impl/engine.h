#pragma once

#include "engine/impl/nodeimage.h"
#include "engine/impl/timer.h"
#include "foundation/hashmap.h"
#include "foundation/refcounted.h"
#include "foundation/string.h"
#include "foundation/vector.h"
#include "renderer/core/basictypes.h"
#include "renderer/core/vantuobserver.h"
#include "renderer/core/vector2d.h"
#include "renderer/scene/updateflags.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/nodevector.h"
#include "vantu_sdk/output.h"
#include "vantu_sdk/path.h"
#include "vantu_sdk/scene.h"
#include "vantu_sdk/sceneobserver.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qx::vantu {
class Vantu;
class Scene;
class SpacePartition;
} // namespace qx::vantu

namespace qx::vantu_sdk {

class EngineObserver;

namespace impl {

// The engine behind the facade handle. It observes the edited scene (queuing interactive
// edits) and the renderer (forwarding its notifications and keeping the newest image of each
// pass), and runs two 1 ms timers: one hands the images to the observers, the other applies
// the queued edits to the renderer's copy of the scene and restarts the render.
//
// Locks, where they nest: render mutex, then apply mutex, then (briefly) the actions mutex;
// the observer mutex is innermost and never held while an observer is called. The image
// thread calls observers with the image mutex held.
class Engine : public RefCounted, public SceneObserver, public qx::vantu::VantuObserver {
public:
    // Which node names the core scene holds once the queued actions are replayed: those it
    // held when it was last made, with the nodes the queue makes there and without those it
    // removes (which the core scene keeps for restoring). An action carries a copy of a node
    // only when the core scene may lack it; a name missing here costs a copy, never an edit.
    struct CoreNames {
        // Nothing is taken as held: every node an action needs is copied.
        void clear();
        // The names of the nodes core holds now.
        void reset(const Scene &core);

        NameSet held;
        NameSet removed;
    };

    // One queued edit of the edited scene, as it was when it was queued. The update thread
    // replays it on the core scene and never reads the edited scene, which the editing thread
    // goes on changing meanwhile.
    struct Action {
        enum Kind : int32_t {
            NodeAdded = 1,
            NodeRemoved = 2,
            InputAdded = 4,
            InputRemoved = 5,
            InputChanged = 6,
            InputConnected = 7
        };

        // What an edit carries: names and paths, the value, link or connection, and copies of
        // the nodes the core scene may lack.
        struct Edit {
            // The edited scene, only to tell whether the core scene is that scene itself.
            const void *origin = nullptr;
            String node;
            String path;
            String name;
            AttrType type = AttrType::Null;
            // The input is an element or member; for an element, its array's path and the
            // number of elements it held.
            bool inContainer = false;
            bool inArray = false;
            String parentPath;
            uint64_t parentCount = 0;
            CapturedValue value;
            // The node a node input links, or the output an input is connected to (by node
            // name and output path); empty when none.
            String linked;
            String outputNode;
            String outputPath;
            NodeImages nodes;
        };

        // Reads the edit of kind (node, or input of node) on the editing thread as it is
        // queued, and brings names up to date with what its replay adds to or removes from the
        // core scene.
        static Action capture(int32_t kind, const Node &node, const Input &input, CoreNames &names);
        // Replays the edit on the core scene, raising the flags it calls for.
        void applyTo(Scene &core, Path &cameraPath, qx::vantu::UpdateFlags &flags) const;
        // A value change of the same input as this one, which then carries the later value.
        bool takesOver(const Action &later) const;

        int32_t kind = 0;
        std::shared_ptr<Edit> edit;
    };

    // The newest image of one pass: the pixels its solver lent (held by lent), or else a copy
    // in rgba and rgb.
    struct ImageSet {
        qx::vantu::Vector2d<uint32_t> rgba;
        qx::vantu::Vector2d<qx::vantu::float3> rgb;
        int32_t regionSize[2] = {0, 0};
        int32_t regionOrigin[2] = {0, 0};
        std::shared_ptr<const void> lent;
        uint64_t width = 0;
        uint64_t height = 0;
        const uint8_t *rgbaPixels = nullptr;
        const float *rgbPixels = nullptr;
    };

    // Makes a started timer; may throw std::system_error like the Timer constructor.
    using TimerFactory =
        std::function<std::unique_ptr<Timer>(uint64_t periodMs, Timer::Callback callback)>;

    Engine();
    // As Engine(), with the timers made by makeTimer (the update timer first).
    explicit Engine(const TimerFactory &makeTimer);
    ~Engine() override;
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // The operations of the facade handle.
    void subscribe(EngineObserver *observer);
    // Removes observer and waits until calls into it on other threads have returned, so that
    // none reaches it afterwards; a call that unsubscribes from inside a callback is not
    // waited for. The caller must not hold anything a callback of observer waits for.
    void unsubscribe(EngineObserver *observer);
    void unsubscribe(Scene scene);
    // Follows the edits of a scene besides the edited one (through the filter), until
    // unsubscribe(scene) or the engine goes.
    void subscribe(Scene scene);
    void loadScene(Scene scene);
    void start();
    void abort(bool wait);
    void pause(bool abortRender, bool unused);
    void setFilter(const NodeVector &nodes);

    // Ends the render: the engine is no longer started, the renderer stops (waiting for it
    // when asked) and in interactive mode the observers hear onStopped with no pass.
    void stop(bool wait);
    // Lets a paused interactive render go on: the update timer restarts it.
    void resume();
    // Replaces the edited scene by a new empty one that fill reads into (definitions, file).
    // The render stops, the solvers and images go, and the observers hear the old scene
    // unloaded and the new one loaded. When fill fails the engine goes on with an empty scene
    // holding the built-in definitions, never the partly read one, and answers false.
    bool openScene(const std::function<bool(Scene &scene)> &fill);
    // Renders one pass of an ended render again with the pass node's current settings,
    // copied into the renderer's scene; false, logged, when it cannot.
    bool reRender(const String &pass);

    // Renderer notifications, on the renderer's threads.
    void onStart(const String &pass) override;
    void onStatus(const String &pass, const String &status) override;
    void onError(const String &pass, const String &message) override;
    void onProgress(const String &pass, const vantu_sdk::Progress &progress) override;
    // Keeps the image for the image thread, by reference when its pixels are lent and else as
    // a copy; ignores unusable images and refuses, with an error, those of 2^32 pixels or more.
    void onImage(const String &pass, const vantu_sdk::Image &image) override;
    void onPause(const String &pass) override;
    void onStop(const String &pass) override;
    void onAbort(const String &pass) override;
    void onEnd(const String &pass) override;
    // Passes doEvents on to every engine observer.
    void doEvents() override;

    // Edited-scene notifications, on the editing thread.
    void onNodeAdded(Node node) override;
    void onNodeRemoved(Node node) override;
    void onNodeRenamed(Node node, String name) override;
    void onInputAdded(Input input) override;
    void onInputRemoved(Input input) override;
    void onInputChanged(Input input) override;
    void onInputConnected(Input input) override;

    // Switching interactive mode or the display transform while rendering interrupts the
    // render; the update thread restarts it in the new mode.
    virtual void enableInteractiveMode();
    virtual void disableInteractiveMode();
    virtual bool interactiveMode() const;
    virtual void enableDisplayTransform();
    virtual void disableDisplayTransform();
    virtual qx::vantu::Vantu *vantu() const;
    virtual qx::vantu::Scene *vantuScene() const;
    virtual qx::vantu::SpacePartition *spacePartition() const;

    void clearImages();
    void clearChanges();
    // Clears the dirty state of every core-scene node except geometry, which the geometry
    // update clears path by path.
    void markAllClean();

    // The scene the client edits.
    Scene editedScene() const;
    // A render started and was not stopped, aborted or replaced since.
    bool running() const { return m_running.load(); }
    bool paused() const { return m_paused.load(); }
    // How many edits wait for the update thread.
    uint64_t queuedActions() const;

    // The core-scene counterpart of node (by name); with create, a deep copy when missing.
    static Node findNode(Scene &core, const Node &node, bool create);
    // The input at the same path of the core counterpart of input's node.
    static Input findInput(Scene &core, const Input &input, bool create);
    // The output at the same path of the core counterpart (created when missing) of its node.
    static Output findOutput(Scene &core, const Output &output);
    // Copies value, structure and connection of source into destination of the same type,
    // creating in the core scene the nodes that source reads from.
    static void copyInput(const Input &source, Input destination);
    // Raises the update flags that an edit of node (and input, empty for node additions and
    // removals) of the core scene calls for; never clears one.
    static void checkFlags(const Scene &scene, const Path &cameraPath, const Node &node,
                           const Input &input, qx::vantu::UpdateFlags &flags);

private:
    template <class F> void notify(F &&call);
    // The steps shared by loading and opening a scene: stop, drop solvers and images, tell
    // the observers and leave the old scene; then take the new one; then hand it to the
    // renderer.
    void leaveEditedScene();
    void takeEditedScene(const Scene &scene);
    bool handSceneToRenderer(const Scene &scene);
    bool observesAsOtherScene(const Scene &scene) const;
    void setInteractiveMode(bool on);
    void setDisplayTransform(bool on);
    // Interrupts a running render around change; the update thread restarts it afterwards.
    template <class F> void switchMode(F &&change);
    void queue(int32_t kind, const Node &node, const Input &input);
    // Takes the core scene's node names as what the queue starts from.
    void rememberCoreNames();
    bool rendererHoldsSolvers();
    bool queueGate();
    void copyEdit(const Input &input, bool runPrep);
    void requestDisplayUpdate();
    bool coreCopyIsSeparate();
    bool cloneIntoCore(const Scene &scene);
    void updateTick();
    void imageTick();

    // An observer call in progress, so that unsubscribe can wait for it.
    struct ObserverCall {
        EngineObserver *observer = nullptr;
        std::thread::id thread;
        bool operator==(const ObserverCall &other) const
        {
            return observer == other.observer && thread == other.thread;
        }
    };

    ds::Vector<EngineObserver *> m_observers;
    ds::Vector<ObserverCall> m_observerCalls;
    std::mutex m_observerMutex;
    std::condition_variable m_observerCallEnded;
    Scene m_scene;
    // Scenes observed besides the edited one; left when the engine goes.
    ds::Vector<Scene> m_otherScenes;
    // Guards the m_scene handle, which loadScene replaces while the timers read it.
    mutable std::mutex m_sceneMutex;
    std::unique_ptr<qx::vantu::Vantu> m_vantu;
    std::atomic<bool> m_muted{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_fullUpdatePending{false};
    ds::HashMap<String, std::shared_ptr<ImageSet>> m_images;
    std::atomic<bool> m_newImages{false};
    ds::HashMap<String, qx::vantu::uint2> m_passSizes;
    std::recursive_mutex m_imageMutex;
    ds::Vector<Action> m_actions;
    // Guarded by the actions mutex, like the queue whose replay it foresees.
    CoreNames m_coreNames;
    mutable std::recursive_mutex m_actionsMutex;
    ds::Vector<Node> m_filter;
    std::recursive_mutex m_applyMutex;
    std::recursive_mutex m_renderMutex;
    std::recursive_mutex m_filterMutex;
    // Last members: destroyed (stopped and joined) first, before anything their callbacks use.
    std::unique_ptr<Timer> m_updateTimer;
    std::unique_ptr<Timer> m_imageTimer;
};

} // namespace impl
} // namespace qx::vantu_sdk

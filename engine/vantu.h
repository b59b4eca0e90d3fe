#pragma once

#include "engine/renderqueue.h"
#include "foundation/string.h"
#include "foundation/vector.h"
#include "renderer/scene/updateflags.h"
#include "vantu_sdk/node.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace qx::vantu {

class Scene;
class Solver;
class VantuObserver;

// The solver classes that render a pass.
enum class SolverClass {
    Diva,      // production solver
    Vived,     // interactive solver
    Rudevova,  // photon mapping
    QmcSolver, // QMC table tool
    Zpass,
    NormalPass,
    TangentPass,
    MaterialPass,
    ObjectPass,
    IdPass,
    AlbedoPass,
    AlphaPass,
    ShadowPass,
    FalsePass,
};

// The renderer's engine object: owns the render scene, one solver per render pass and the
// render queue that runs them, relays its observers to every solver and to the space
// partition, and starts, stops and aborts rendering. start, stop, abort and the solver-list
// operations must reach one object from one thread at a time.
class Vantu {
public:
    // Prepares the render scene for a render with the changes in flags; sets rebuild when the
    // space partition must be rebuilt. False, after logging its own error, on failure.
    using ScenePreparation = std::function<bool(Scene &scene, UpdateFlags flags, bool &rebuild)>;
    // Builds an unstarted solver of that class for the pass node; null when it cannot.
    using SolverFactory = std::function<Solver *(SolverClass kind, const vantu_sdk::Node &pass)>;

    Vantu();
    // Stops rendering, waits for the queue while pumping the observers' events, then deletes
    // the solvers and the render scene.
    virtual ~Vantu();
    Vantu(const Vantu &) = delete;
    Vantu &operator=(const Vantu &) = delete;

    // Null observers are ignored; an observer is listed once, also with every solver and the
    // space partition.
    void subscribe(VantuObserver *observer);
    void unsubscribe(VantuObserver *observer);

    // Prepares the scene, rebuilds the space partition when asked, makes or reuses one solver
    // per render pass and starts the render queue; true when the render thread started.
    bool start(UpdateFlags flags, uint64_t hash);
    void stop(bool wait);
    void abort(bool wait);

    void enableInteractiveMode();
    void disableInteractiveMode();
    bool interactiveMode() const;
    void enableDisplayTransform();
    void disableDisplayTransform();

    Scene *scene() const { return m_scene; }

    // Builds a solver for the pass node (solver null) or re-applies the pass's settings to
    // the given solver of the same pass; null when the pass is of no known pass type.
    Solver *createSolver(const vantu_sdk::Node &pass, Solver *solver);
    // The first solver whose pass is named pass; null for an empty name.
    Solver *findSolver(const String &pass) const;
    // Deletes every solver; of a beauty pass's render-state files it keeps the one holding
    // more resumable work under the final name.
    void deleteSolvers();
    // Replaces the pass's solver by a new one in the same place and renders it alone.
    bool reRender(const String &pass, uint64_t hash);
    // Writes the pass's image now when its solver has ended, else with its next image.
    bool writeImage(const String &pass, const String &path, uint64_t bits,
                    const String &colorSpace);

    // Regenerates the displayed image of an ended pass from its accumulated buffers on a
    // thread of its own; the caller joins the thread, polling displayUpdateDone meanwhile.
    std::thread requestDisplayUpdateNoBlockingGui(String pass);
    void requestDisplayUpdate(const String &pass);
    bool displayUpdateDone() const { return m_displayUpdateDone.load(); }

    const ds::Vector<Solver *> &solvers() const { return m_solvers; }
    // Armed by every change of interactive mode, consumed by the next start.
    bool deleteSolversOnStart() const;
    RenderQueue::State queueState() const { return m_renderQueue.state(); }

    // The solvers the renderer has: the production solver for Diva, the interactive solver for
    // Vived and the QMC table tool; null for the classes not built yet. The default of
    // makeSolver.
    static Solver *makeBuiltInSolver(SolverClass kind, const vantu_sdk::Node &pass);

    // Where the render-scene preparation and the solver classes come in; both can be replaced.
    ScenePreparation prepareScene;
    SolverFactory makeSolver;

private:
    // Calls doEvents on every observer; safe on a thread that holds m_observerMutex.
    void pumpEvents();
    std::function<void()> pump();
    bool buildSpacePartition();
    void stopForRestart();

    RenderQueue m_renderQueue;
    Scene *m_scene = nullptr;
    ds::Vector<Solver *> m_solvers;
    bool m_interactive = false;
    bool m_deleteSolversOnStart = false;
    bool m_displayTransform = false;
    bool m_rebuildSpacePartition = false;
    std::atomic<bool> m_displayUpdateDone{false};
    // Decodes the production sampler's table (once per process) while the client reads its
    // scene; joined by the destructor.
    std::thread m_tableDecode;
    ds::Vector<VantuObserver *> m_observers;
    mutable std::recursive_mutex m_observerMutex;
};

// The default preparation: makes sure the Embree device exists, readies the render scene for
// the render (prepareToRender) and asks for a rebuild when the partition is not built.
bool prepareSceneForRender(Scene &scene, UpdateFlags flags, bool &rebuild);

} // namespace qx::vantu

#include "engine/vantu.h"

#include "engine/devlog.h"
#include "foundation/logging.h"
#include "renderer/core/vantuobserver.h"
#include "renderer/scene/scene.h"
#include "renderer/solvers/ldssystemdiva2.h"
#include "renderer/solvers/solver.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/nodevector.h"

#include <chrono>
#include <system_error>

#include <malloc.h>

namespace qx::vantu {

namespace {

// Guards the interactive-mode and delete-solvers-on-start flags of every engine object.
std::mutex s_interactiveModeMutex;

const String SpacePartitionLabel("Space Partition");

bool holdsSolverOf(const ds::Vector<Solver *> &solvers, const vantu_sdk::Node &pass)
{
    for (const Solver *solver : solvers)
        if (solver->node == pass)
            return true;
    return false;
}

void reportBuildProgress(SpacePartition &partition, double fraction)
{
    const vantu_sdk::Progress progress(SpacePartitionLabel, fraction);
    const String noPass("");
    partition.notifyObservers(
        [&](VantuObserver *observer) { observer->onProgress(noPass, progress); });
}

} // namespace

bool prepareSceneForRender(Scene &scene, UpdateFlags flags, bool &rebuild)
{
    // A start without a render-scene update before it (no device yet) still traces.
    if (!scene.createDeviceIfNeeded())
        return false;
    if (!scene.prepareToRender(flags, rebuild))
        return false;
    if (!scene.spacePartition.isBuilt())
        rebuild = true;
    return true;
}

Vantu::Vantu() : prepareScene(prepareSceneForRender), m_scene(new Scene())
{
    makeSolver = makeBuiltInSolver;
    // The first production render needs the table before its first sample, on the path to
    // its first image (5-10 ms, more on a loaded machine). The engine exists before its first
    // scene is read, as in the interface: decoded meanwhile, it is ready.
    try {
        m_tableDecode = std::thread([] { LdsSystemDiva2::embeddedCells(); });
    } catch (const std::system_error &) {
        // The first render decodes it then.
    }
}

Vantu::~Vantu()
{
    if (m_tableDecode.joinable())
        m_tableDecode.join();
    for (Solver *solver : m_solvers)
        solver->stopRequest();
    m_renderQueue.stop(true, pump());
    for (Solver *solver : m_solvers)
        delete solver;
    m_solvers = ds::Vector<Solver *>();
    // The scene's space partition cancels and joins a running build before the scene goes.
    delete m_scene;
    m_scene = nullptr;
}

void Vantu::pumpEvents()
{
    std::lock_guard<std::recursive_mutex> lock(m_observerMutex);
    for (VantuObserver *observer : m_observers)
        observer->doEvents();
}

std::function<void()> Vantu::pump()
{
    return [this] { pumpEvents(); };
}

void Vantu::subscribe(VantuObserver *observer)
{
    if (!observer)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_observerMutex);
    if (m_observers.find(observer) < 0)
        m_observers.push_back(observer);
    for (Solver *solver : m_solvers)
        solver->addObserver(observer);
    if (m_scene)
        m_scene->spacePartition.addObserver(observer);
}

void Vantu::unsubscribe(VantuObserver *observer)
{
    if (!observer)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_observerMutex);
    for (int64_t i = m_observers.find(observer); i >= 0; i = m_observers.find(observer))
        m_observers.extract(uint64_t(i));
    for (Solver *solver : m_solvers)
        solver->removeObserver(observer);
    if (m_scene)
        m_scene->spacePartition.removeObserver(observer);
}

void Vantu::stop(bool wait)
{
    for (Solver *solver : m_solvers)
        solver->stopRequest();
    m_renderQueue.stop(wait, pump());
}

void Vantu::abort(bool wait)
{
    for (Solver *solver : m_solvers) {
        solver->abortRequest();
        solver->stopRequest();
    }
    m_renderQueue.abort(wait, pump());
}

void Vantu::enableInteractiveMode()
{
    std::lock_guard<std::mutex> lock(s_interactiveModeMutex);
    if (m_interactive)
        return;
    m_interactive = true;
    m_deleteSolversOnStart = true;
    m_scene->interactive = true;
}

void Vantu::disableInteractiveMode()
{
    std::lock_guard<std::mutex> lock(s_interactiveModeMutex);
    if (!m_interactive)
        return;
    m_interactive = false;
    m_deleteSolversOnStart = true;
    m_scene->interactive = false;
}

bool Vantu::interactiveMode() const
{
    std::lock_guard<std::mutex> lock(s_interactiveModeMutex);
    return m_interactive;
}

bool Vantu::deleteSolversOnStart() const
{
    std::lock_guard<std::mutex> lock(s_interactiveModeMutex);
    return m_deleteSolversOnStart;
}

void Vantu::enableDisplayTransform()
{
    m_displayTransform = true;
    for (Solver *solver : m_solvers)
        solver->displayTransform.store(true);
}

void Vantu::disableDisplayTransform()
{
    m_displayTransform = false;
    for (Solver *solver : m_solvers)
        solver->displayTransform.store(false);
}

std::thread Vantu::requestDisplayUpdateNoBlockingGui(String pass)
{
    m_displayUpdateDone.store(false);
    return std::thread([this, pass] { requestDisplayUpdate(pass); });
}

void Vantu::requestDisplayUpdate(const String &pass)
{
    if (!pass.isEmpty()) {
        for (Solver *solver : m_solvers) {
            if (solver->passName() != pass)
                continue;
            // A solver being started on the render queue's thread clears `ended` under its
            // image mutex, after resetting the state read here.
            std::lock_guard<std::recursive_mutex> images(solver->imageMutex);
            if (!solver->ended.load())
                continue;
            solver->updateDisplayImage(true, solver->denoiserEnabled());
        }
    }
    m_displayUpdateDone.store(true);
}

bool Vantu::buildSpacePartition()
{
    SpacePartition &partition = m_scene->spacePartition;
    logDevInfo("Create space partition.");
    // startBuild gives up and joins a build still running, and owns the new build thread, so
    // that no build outlives the scene it reads.
    if (!partition.startBuild(*m_scene))
        return false;
    float lastReported = -1.0f;
    for (;;) {
        pumpEvents();
        partition.waitForBuildEnd(std::chrono::milliseconds(1));
        if (partition.cancel.load() == 1) {
            reportBuildProgress(partition, 0.0);
            return false;
        }
        // The build's own end: read before the built flag, which a build sets before it
        // clears building. The progress is read after the built flag, which a build sets
        // after its progress reached 1, so the pass that ends the loop reports the end.
        const bool finished = partition.building.load() == 0;
        const bool built = partition.isBuilt();
        const float progress = partition.progress.load();
        if (!(lastReported + 0.005f > progress)) {
            reportBuildProgress(partition, double(progress));
            lastReported = progress;
        }
        if (built)
            return true;
        if (finished) {
            // A build that gave up without being cancelled (no Embree scene) never sets the
            // built flag: waiting for it would never end.
            reportBuildProgress(partition, 0.0);
            logError("The space partition cannot be built.");
            return false;
        }
    }
}

bool Vantu::start(UpdateFlags flags, uint64_t hash)
{
    bool rebuild = false;
    if (!prepareScene(*m_scene, flags, rebuild)) {
        if (rebuild)
            m_rebuildSpacePartition = true;
        logError("The scene cannot be prepared.");
        return false;
    }
    if (flags.groundPlane || flags.geometry || rebuild || m_rebuildSpacePartition) {
        if (!buildSpacePartition())
            return false;
    }
    m_scene->spacePartition.updateGround(*m_scene);
    m_rebuildSpacePartition = false;

    // The queue is stopped before the observer lock is taken: its stop holds the queue's lock
    // while the pump takes the observer lock, and the opposite order here could deadlock
    // against a stop on another thread.
    for (Solver *solver : m_solvers)
        solver->stopRequest();
    m_renderQueue.stop(true, pump());

    const vantu_sdk::Scene sdkScene = m_scene->sdkScene;
    bool haveSolvers = false;
    {
        std::unique_lock<std::recursive_mutex> lock(m_observerMutex);
        bool deleteFirst = false;
        {
            std::lock_guard<std::mutex> modeLock(s_interactiveModeMutex);
            deleteFirst = m_deleteSolversOnStart;
            m_deleteSolversOnStart = false;
        }
        // Outside the mode lock: a solver's end takes its observer lock, under which its
        // observers ask whether the engine is interactive.
        if (deleteFirst)
            deleteSolvers();

        const vantu_sdk::NodeVector passes =
            sdkScene ? vantu_sdk::toVector(sdkScene->allPasses()) : vantu_sdk::NodeVector();
        if (passes.empty()) {
            logError("There are no render passes.");
            lock.unlock();
            logError("Failed to create solvers.");
            return false;
        }

        ds::Vector<Solver *> previous;
        for (Solver *solver : m_solvers) {
            bool listed = false;
            for (const vantu_sdk::Node &pass : passes)
                listed = listed || solver->node == pass;
            if (listed)
                previous.push_back(solver);
            else
                delete solver;
        }
        m_solvers = ds::Vector<Solver *>();

        int32_t beautyCount = 0;
        for (const vantu_sdk::Node &pass : passes) {
            const bool beauty = pass.isTypeOf(String("beautyPass"));
            bool beautyNotMade = false;
            int64_t reusable = -1;
            for (uint64_t i = 0; reusable < 0 && i < previous.size(); ++i)
                if (previous[i]->node == pass)
                    reusable = int64_t(i);
            if (holdsSolverOf(m_solvers, pass)) {
                beautyCount += beauty ? 1 : 0;
            } else if (reusable >= 0) {
                Solver *solver = previous.extract(uint64_t(reusable));
                createSolver(pass, solver);
                m_solvers.push_back(solver);
                beautyCount += beauty ? 1 : 0;
            } else if (beauty) {
                ++beautyCount;
                if (Solver *solver = createSolver(pass, nullptr))
                    m_solvers.push_back(solver);
                else
                    beautyNotMade = true;
            } else if (!interactiveMode()) {
                if (Solver *solver = createSolver(pass, nullptr))
                    m_solvers.push_back(solver);
            }
            if (interactiveMode() && beautyCount > 0 && !beautyNotMade)
                break;
        }
        for (Solver *solver : previous)
            delete solver;

        if (beautyCount >= 2)
            logWarning("Rendering more than one beauty pass.");
        else if (beautyCount == 0 && interactiveMode())
            logError("IPR requires at least one beauty pass.");
        haveSolvers = !m_solvers.empty();
    }
    if (!haveSolvers) {
        logError("Failed to create solvers.");
        return false;
    }
    if (m_solvers.empty()) {
        logError("Zero solvers were created.");
        return false;
    }

    const vantu_sdk::Node beautyPass(sdkScene->beautyPass());
    Solver *beautySolver = findSolver(beautyPass ? beautyPass->name() : String(""));
    ds::Vector<Solver *> extraSolvers;
    for (const vantu_sdk::Node &pass : vantu_sdk::toVector(sdkScene->extraPasses()))
        if (Solver *solver = findSolver(pass->name()))
            extraSolvers.push_back(solver);
    // Reading and converting the scene leaves megabytes of freed memory in malloc's heaps,
    // which it keeps resident for the whole render unless told to give it back. Interactive
    // restarts come often and free little.
    if (!interactiveMode())
        ::malloc_trim(0);
    return m_renderQueue.start(beautySolver, extraSolvers, m_scene, hash);
}

} // namespace qx::vantu

/*
 * Runs a list of solvers in turn on a render thread, which polls atomic flags to learn of stops
 * and aborts. Callers set a flag and raise the request count under the mutex; the render thread
 * passes the request to its current solver, waits for that solver to end, then leaves the loop. A
 * finished render thread is joined by a joiner thread, the next start or the destructor.
 */
#include "engine/renderqueue.h"

#include "renderer/solvers/solver.h"

#include <chrono>

namespace qx::vantu {

namespace {

void sleepOneMillisecond()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

RenderQueue::~RenderQueue()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopRequested.store(true);
    m_requests.fetch_add(1);
    if (m_joinerThread.joinable())
        m_joinerThread.join();
    if (m_renderThread.joinable())
        m_renderThread.join();
}

bool RenderQueue::start(Solver *first, ds::Vector<Solver *> solvers, Scene *scene, uint64_t hash)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A render thread that still watches a solver aborts it, and launches no further one.
    m_abortRequested.store(true);
    m_requests.fetch_add(1);
    // The joiner goes first: it may be inside m_renderThread.join(), and two threads must not join
    // the same thread.
    if (m_joinerThread.joinable())
        m_joinerThread.join();
    if (m_renderThread.joinable())
        m_renderThread.join();

    m_scene = scene;
    m_hash = hash;
    m_stopRequested.store(false);
    m_abortRequested.store(false);
    m_requests.exchange(1);
    m_solverFailed.store(false);

    ds::Vector<Solver *> run = solvers;
    if (first) {
        // With first A, {B, C} runs as A, B, C, while {B, A} keeps its order.
        if (run.empty())
            run.push_back(first);
        else if (run.find(first) < 0)
            run.insert(0, first);
    }
    if (run.empty())
        return false;

    // The run counts as started before its thread exists: a stop that comes while the
    // thread is being created is then neither lost nor mistaken for a finished run.
    m_requests.exchange(0);
    m_state.store(Running);
    try {
        m_renderThread = std::thread([this, run] { render(run); });
    } catch (...) {
        m_state.store(Done);
        m_requests.exchange(1);
        throw;
    }
    m_joinPending = m_renderThread.joinable();
    return m_joinPending;
}

void RenderQueue::render(ds::Vector<Solver *> solvers)
{
    for (Solver *solver : solvers) {
        if (m_requests.load() != 0 || m_solverFailed.load())
            break;
        solver->start(*m_scene, m_hash);
        while (!solver->ended.load()) {
            // Stopping is entered only from Running, so a stop is passed on once and never
            // replaces an abort; an abort can still follow a stop.
            if (m_stopRequested.load() && m_state.load() == Running) {
                m_state.store(Stopping);
                solver->stopRequest();
            }
            if (m_abortRequested.load() && m_state.load() != Aborting) {
                m_state.store(Aborting);
                solver->abortRequest();
                solver->stopRequest();
            }
            sleepOneMillisecond();
        }
        if (solver->failed.load())
            m_solverFailed.store(true);
    }
    m_requests.exchange(1);
    m_state.store(Done);
}

void RenderQueue::stop(bool wait, const std::function<void()> &pump)
{
    request(m_stopRequested, wait, pump);
}

void RenderQueue::abort(bool wait, const std::function<void()> &pump)
{
    request(m_abortRequested, wait, pump);
}

void RenderQueue::request(std::atomic<bool> &flag, bool wait, const std::function<void()> &pump)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    flag.store(true);
    // fetch_add returns the old count, so only the first request of a live run launches the
    // joiner: 0 becomes 1, and a second request sees 1.
    if (m_requests.fetch_add(1) == 0 && m_joinPending) {
        m_joinPending = false;
        m_joinerThread = std::thread([this] { m_renderThread.join(); });
    }
    if (!wait)
        return;
    // An idle queue is already Done, so this returns at once.
    while (m_state.load() != Done) {
        if (pump)
            pump();
        sleepOneMillisecond();
    }
}

} // namespace qx::vantu

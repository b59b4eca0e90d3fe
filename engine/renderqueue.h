#pragma once

#include "foundation/vector.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace qx::vantu {

class Scene;
class Solver;

// Runs the solvers of one render one after another on a render thread of its own, passes
// stop and abort requests on to the solver that runs, and stops launching solvers once a
// request has arrived or a solver has failed. It neither owns nor deletes solvers.
class RenderQueue {
public:
    enum State : uint8_t { Running = 0, Stopping = 1, Aborting = 2, Done = 3 };

    RenderQueue() = default;
    // Joins the threads; the owner stops the queue and waits first.
    ~RenderQueue();
    RenderQueue(const RenderQueue &) = delete;
    RenderQueue &operator=(const RenderQueue &) = delete;

    // Starts a render thread over solvers with first in front (unless listed already). False,
    // and no thread, when there is nothing to run. A thread that cannot be created raises
    // std::system_error.
    bool start(Solver *first, ds::Vector<Solver *> solvers, Scene *scene, uint64_t hash);
    // Ask the running solver to stop (or abort) and start no further one. With wait, returns
    // once the queue is done, calling pump (when set) about once a millisecond meanwhile;
    // pump must not call back into the queue.
    void stop(bool wait, const std::function<void()> &pump);
    void abort(bool wait, const std::function<void()> &pump);

    State state() const { return m_state.load(); }

private:
    void render(ds::Vector<Solver *> solvers);
    void request(std::atomic<bool> &flag, bool wait, const std::function<void()> &pump);

    Scene *m_scene = nullptr;
    uint64_t m_hash = 0;
    std::atomic<State> m_state{Done};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_abortRequested{false};
    // A render thread was started and no joiner thread has been launched for it yet.
    bool m_joinPending = false;
    std::atomic<bool> m_solverFailed{false};
    std::thread m_renderThread;
    // Collects the render thread after a request, so that a caller who does not wait is never
    // blocked.
    std::thread m_joinerThread;
    // 0 while a run goes on without a request; every stop and abort adds one.
    std::atomic<int32_t> m_requests{1};
    // Serialises start, stop, abort and the destructor; the render and joiner threads never
    // take it.
    std::mutex m_mutex;
};

} // namespace qx::vantu

#pragma once

#include <atomic>
#include <cstdint>

namespace qx::vantu {

// What the render state asks of the pass solver that owns it: the key of the current render
// run and how long it has rendered. The solver proper builds on this.
class Solver {
public:
    virtual ~Solver() = default;

    // Seconds the current run has rendered: 0 before it starts, else the time from its start
    // to its end (or to now while it runs), at least 1e-9.
    virtual double renderSeconds() const = 0;

    // Progress of the final image's post-process: the fraction of the step `step` of `steps`.
    virtual void notifyProgressVsi(float progress, unsigned steps, unsigned step) {}
    // Shows the progress reached.
    virtual void showProgress() {}

    // Key of the current render run (a raw monotonic clock reading taken at its start).
    uint64_t iHost = 0;
    // An abort of the pass was requested: long image phases stop early.
    std::atomic<bool> abortRequested{false};
};

} // namespace qx::vantu

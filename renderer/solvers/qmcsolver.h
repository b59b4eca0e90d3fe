#pragma once

#include "renderer/solvers/solver.h"

#include <cstdint>

namespace qx::vantu {

// The QMC table tool in the place of the beauty pass's solver: instead of rendering, it searches
// the production sampler's QMC table on its render thread, shows each chosen pair as a dot grid
// in the pass's 1:1 image and finally writes "datahc4096.dat". A stop ends the run after the
// pair in progress, without a file.
class QmcSolver : public Solver {
public:
    explicit QmcSolver(vantu_sdk::Node pass);
    ~QmcSolver() override;

    bool onSupportsResume() const override { return false; }
    // Takes "bouncesDiffuse", "bouncesSpecular", "treeModeMaxDepth" and "causticsComplexity",
    // which mean nothing to the tool.
    bool onParameter(const SolverParameter &parameter) override;
    void onCreateThreads(unsigned) override {}
    void onStart() override;
    void onStartThread(Thread &) override {}

    // The search with all its pairs, the display and the file.
    void render();

    // Candidate sequences per pair: 100000 in the full search.
    uint32_t candidateCount = 100000;
    // The file the run wrote; empty until then.
    String writtenPath;
};

} // namespace qx::vantu

#pragma once

#include "foundation/string.h"
#include "renderer/core/array.h"
#include "renderer/core/randommanager.h"
#include "renderer/core/vector.h"

#include <cstdint>
#include <functional>

// One two-dimensional sample sequence of the QMC table under construction: 4096 samples on a
// 64 x 64 grid, each prefix of 4^k samples stratified over the 2^k x 2^k split of the square.
// The cells are kept as a quadtree without its root, level by level (levels 1 to 6 start at
// the nodes 0, 4, 20, 84, 340 and 1364), each level in Morton order (column in the even bits,
// row in the odd bits); the children of node k are 4k + 4 to 4k + 7.
class LatinHypercube {
public:
    // (Re)allocates the storage for a full sequence and clears it; the sizes are fixed, the
    // argument is not used.
    void create(unsigned int);
    // Forgets the samples, keeping the storage.
    void reset();

    // The eligible nodes among the four siblings first .. first + 3 (written to the front of
    // available), in sibling order: those of the least count whose rows and columns collide
    // least with the level's other samples. At least 1, at most 4.
    unsigned getAvailableCubesInLevel(qx::vantu::Array<unsigned short, 4u> &available,
                                      unsigned short first) const;
    // How many samples the other cells of node's level hold in node's row and column.
    unsigned short computeColisions(unsigned short node) const;

    // Draws the 4096 samples of a cleared sequence from rng.
    void generate(qx::vantu::Rng &rng);

    // Finest-level Morton code of every sample, in generation order.
    qx::vantu::Vector<unsigned short, false> cells;
    // Occupancy of every node of the quadtree.
    qx::vantu::Vector<unsigned short, false> counts;
    unsigned short firstLeaf = 1364;
    unsigned short numSamples = 4096;
    unsigned short maxCoord = 63;
    unsigned short numLevels = 6;
};

namespace qx::vantu {

inline constexpr uint32_t s_qmcTablePairs = 64;
inline constexpr uint32_t s_qmcTableSamples = 4096;

// The entry of m eligible nodes that a 32-bit draw r picks: the integer part of the
// single-precision m x (largest float below 2^-32) x r, never more than m - 1.
unsigned qmcPick(unsigned m, uint32_t r);

// The overlap score of candidate against the chosen sequences: over every prefix length n,
// (1 - n / 4096) times the share of the n cells that the two prefixes have in common, summed
// in single precision. Lower is better; 0 with nothing chosen.
float qmcOverlapScore(const LatinHypercube &candidate, const LatinHypercube *chosen,
                      uint32_t chosenCount);

// The randomised greedy search for the 64 dimension pairs of the table. Deterministic: the
// same candidate count gives the same table on every run.
class QmcTableSearch {
public:
    // What the search reports after each pair.
    struct PairResult {
        uint32_t pair = 0; // 0-based
        float bestScore = 0.0f;
        float worstScore = 0.0f;
        uint32_t chosenCandidate = 0;
        float colour[3] = {};
    };

    // False (and nothing allocated) when the working set cannot be allocated.
    bool create(uint32_t candidateCount);

    // Chooses the pairs one after another. afterPair is called after each; when it returns
    // false the search stops there. True when all 64 pairs were chosen. The candidates may be
    // scored on several threads; the table is the same for any thread count.
    bool run(const std::function<bool(const PairResult &)> &afterPair, unsigned threads = 1);

    const LatinHypercube &chosen(uint32_t pair) const { return m_chosen[pair]; }
    uint32_t chosenCount() const { return m_chosenCount; }

    // The Info line of a pair: "sequence: 1 Best Score: 0 Worst Score: 0".
    static String logLine(const PairResult &result);

private:
    struct Seed {
        uint64_t state = 0;
        uint64_t inc = 0;
    };

    Vector<LatinHypercube, false> m_chosen;
    Vector<LatinHypercube, false> m_candidates;
    Vector<Seed, true> m_seeds;
    Vector<float, true> m_scores;
    uint32_t m_chosenCount = 0;
    Rng m_master{0xea1b84321029ee21ull, 0xb47c73972972b7b7ull};
};

// The table's bytes: per pair one block of the foundation's compressed-block framing holding
// 4096 little-endian (column, row) pairs of u16. False with a logged error when the file
// cannot be written; a failed write leaves no partial file behind.
bool writeQmcTable(const String &path, const QmcTableSearch &search);

// Where the table tool writes "datahc4096.dat": beside the program's data when that file
// exists there, else under the folder named by VANTU_DIR; empty (nothing to write) when that
// variable is unset or empty, so the table never lands in the file-system root.
String qmcTableOutputPath(const String &exeDir, const String &vantuDir);

} // namespace qx::vantu

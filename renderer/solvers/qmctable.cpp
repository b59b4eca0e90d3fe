/*
 * Builds the QMC sample table by a greedy random search and writes it to disk. For each pair of
 * dimensions QmcTableSearch::run seeds the candidates from one master generator, lets
 * LatinHypercube::generate fill them by descending a quadtree of occupancy counts, and scores them
 * with qmcOverlapScore against the pairs chosen before. The best candidate is generated again from
 * its seed and kept. create must succeed before run, and writeQmcTable takes a search whose pairs
 * are all chosen.
 */
#include "renderer/solvers/qmctable.h"

#include "foundation/bufref.h"
#include "foundation/datatype.h"
#include "foundation/file.h"
#include "foundation/fs.h"
#include "foundation/logging.h"
#include "foundation/number.h"
#include "foundation/os.h"
#include "foundation/path.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace {

constexpr unsigned short s_nodeCount = 5460; // 4 + 16 + ... + 4096
// The largest float below 2^-32: a 32-bit draw times it stays below 1.
const float s_unitFromUint = std::bit_cast<float>(0x2F7FFFFFu);

// Level (1 to 6) and level start of a quadtree node.
void levelOf(unsigned node, unsigned &level, unsigned &start)
{
    level = 1;
    // The parent of node k is k / 4 - 1, so the steps up to a node below 4 give the level. Node 25
    // goes to 5 and then 0: level 3, whose start the loop below works out as 4 and then 20.
    for (unsigned k = node; k >= 4; k = k / 4 - 1)
        ++level;
    start = 0;
    for (unsigned l = 1; l < level; ++l)
        start = start * 4 + 4;
}

} // namespace

void LatinHypercube::create(unsigned int)
{
    cells.create(4096);
    counts.create(s_nodeCount);
    firstLeaf = 1364;
    numSamples = 4096;
    maxCoord = 63;
    numLevels = 6;
    reset();
}

void LatinHypercube::reset()
{
    cells.count = 0;
    if (counts.data)
        std::memset(counts.data, 0, counts.count * sizeof(unsigned short));
}

unsigned short LatinHypercube::computeColisions(unsigned short node) const
{
    unsigned level = 0, start = 0;
    levelOf(node, level, start);
    const unsigned size = 1u << (2 * level); // 4^level codes
    const unsigned code = node - start;
    const unsigned xBits = code & 0x5555u;
    const unsigned yBits = code & 0xaaaau;
    unsigned short sum = 0;
    const auto add = [&](unsigned other) {
        sum = static_cast<unsigned short>(sum + counts.data[start + other]);
    };
    // Column upwards (decreasing row), the row leftwards and rightwards, the column downwards,
    // by Morton arithmetic; a walk ends when the code leaves the level, which includes
    // wrapping below 0.
    for (unsigned y = (yBits - 1) & 0xaaaau; (xBits | y) < size; y = (y - 1) & 0xaaaau)
        add(xBits | y);
    // Subtracting 1 borrows through the cleared row bits and the mask drops them again: x = 4
    // (column 2) becomes 3, masked to 1 (column 1). From 0 it wraps to 0x5555, beyond the size of
    // the largest level, and the walk ends.
    for (unsigned x = (xBits - 1) & 0x5555u; (x | yBits) < size; x = (x - 1) & 0x5555u)
        add(x | yBits);
    // Setting the row bits first lets the carry pass over them: x = 1 becomes 0x2aab, then 0x2aac,
    // and the mask leaves 4, which is column 2.
    for (unsigned x = ((xBits | 0x2aaau) + 1) & 0x5555u; (x | yBits) < size;
         x = ((x | 0x2aaau) + 1) & 0x5555u)
        add(x | yBits);
    for (unsigned y = ((yBits | 0x5555u) + 1) & 0xaaaau; (xBits | y) < size;
         y = ((y | 0x5555u) + 1) & 0xaaaau)
        add(xBits | y);
    return sum;
}

unsigned LatinHypercube::getAvailableCubesInLevel(qx::vantu::Array<unsigned short, 4u> &available,
                                                  unsigned short first) const
{
    unsigned short least = counts.data[first];
    for (unsigned i = 1; i < 4; ++i)
        least = std::min(least, counts.data[first + i]);
    unsigned found = 0;
    unsigned short best = 0;
    for (unsigned i = 0; i < 4; ++i) {
        const unsigned short node = static_cast<unsigned short>(first + i);
        // Siblings above the least count get 65535. No real sum reaches that, as a level holds at
        // most 4096 samples, so they drop out once an eligible sibling is seen.
        const unsigned short value = counts.data[node] == least ? computeColisions(node) : 65535;
        // A lower value restarts the list and an equal one extends it: 65535, 3, 3, 5 leaves the
        // second and third siblings, found = 2.
        if (found == 0 || value < best) {
            best = value;
            found = 0;
        }
        if (value == best)
            available[found++] = node;
    }
    return found;
}

void LatinHypercube::generate(qx::vantu::Rng &rng)
{
    qx::vantu::Array<unsigned short, 4u> available{};
    for (unsigned sample = 0; sample < numSamples; ++sample) {
        unsigned short first = 0;
        for (unsigned level = 0; level < numLevels; ++level) {
            // Drawn even when a single node is eligible, so a sample takes one draw per level and
            // the same seed gives the same sequence again.
            const uint32_t r = rng.uniformUint();
            const unsigned m = getAvailableCubesInLevel(available, first);
            const unsigned short node = available[qx::vantu::qmcPick(m, r)];
            ++counts.data[node];
            if (node >= firstLeaf)
                cells.add() = static_cast<unsigned short>(node - firstLeaf);
            first = static_cast<unsigned short>(4 * node + 4);
        }
    }
}

namespace qx::vantu {

unsigned qmcPick(unsigned m, uint32_t r)
{
    // m must be at least 1, as the limit m - 1 would wrap at 0. Three nodes and r = 0x80000000
    // give just under 1.5, so index 1.
    const unsigned index = static_cast<unsigned>(float(m) * s_unitFromUint * float(r));
    return index < m ? index : m - 1;
}

float qmcOverlapScore(const LatinHypercube &candidate, const LatinHypercube *chosen,
                      uint32_t chosenCount)
{
    float score = 0.0f;
    const float step = -1.0f / 4096.0f;
    for (uint32_t c = 0; c < chosenCount; ++c) {
        const unsigned short *a = candidate.cells.data;
        const unsigned short *b = chosen[c].cells.data;
        uint8_t seenA[4096] = {};
        uint8_t seenB[4096] = {};
        uint32_t common = 0;
        for (uint32_t n = 1; n <= s_qmcTableSamples; ++n) {
            const unsigned short cellA = a[n - 1];
            const unsigned short cellB = b[n - 1];
            seenA[cellA] = 1;
            seenB[cellB] = 1;
            if (cellA == cellB) {
                ++common;
            } else {
                // Each step adds the cells that become shared by it, which counts right because a
                // sequence holds no cell twice. For a = 5, 9 and b = 9, 5 the first step adds none
                // and the second adds both, a share of 2 / 2.
                common += seenA[cellB];
                common += seenB[cellA];
            }
            score += (float(n) * step + 1.0f) * (float(common) / float(n));
        }
    }
    return score;
}

bool QmcTableSearch::create(uint32_t candidateCount)
{
    m_chosenCount = 0;
    m_master = Rng{0xea1b84321029ee21ull, 0xb47c73972972b7b7ull};
    if (candidateCount == 0 || !m_chosen.create(s_qmcTablePairs) ||
        !m_candidates.create(candidateCount) || !m_seeds.create(candidateCount) ||
        !m_scores.create(candidateCount)) {
        m_chosen.free();
        m_candidates.free();
        m_seeds.free();
        m_scores.free();
        return false;
    }
    for (LatinHypercube &sequence : m_chosen) {
        sequence.create(s_qmcTableSamples);
        if (!sequence.cells.data || !sequence.counts.data)
            return false;
    }
    for (LatinHypercube &sequence : m_candidates) {
        sequence.create(s_qmcTableSamples);
        if (!sequence.cells.data || !sequence.counts.data)
            return false;
    }
    return true;
}

bool QmcTableSearch::run(const std::function<bool(const PairResult &)> &afterPair,
                         unsigned threads)
{
    const uint64_t candidateCount = m_candidates.count;
    if (candidateCount == 0)
        return false;
    for (uint32_t pair = 0; pair < s_qmcTablePairs; ++pair) {
        // PCG32's seeding with initial state a and sequence b.
        for (uint64_t i = 0; i < candidateCount; ++i) {
            // generate() appends cells and adds to the counts, so what the last pair left has to
            // go first.
            m_candidates[i].reset();
            const uint64_t a = m_master.uniformUint();
            const uint64_t b = m_master.uniformUint();
            // PCG32 needs an odd increment, hence 2 * b + 1. The seeds are drawn here in index
            // order, before a worker starts, which keeps them independent of the thread count.
            m_seeds[i].inc = 2 * b + 1;
            m_seeds[i].state = (a + m_seeds[i].inc) * 0x5851F42D4C957F2Dull + m_seeds[i].inc;
        }
        PairResult result;
        result.pair = pair;
        float best = std::numeric_limits<float>::max();
        float worst = 0.0f;
        // Every candidate owns its storage and seed, so threads share nothing but the chosen
        // pairs, which they only read.
        const auto scoreRange = [this, candidateCount](uint64_t first, uint64_t step) {
            for (uint64_t i = first; i < candidateCount; i += step) {
                Rng rng{m_seeds[i].state, m_seeds[i].inc};
                m_candidates[i].generate(rng);
                m_scores[i] = qmcOverlapScore(m_candidates[i], m_chosen.data, m_chosenCount);
            }
        };
        // This thread scores too: 8 threads and 3 candidates make 2 helpers, and each of the three
        // threads steps through the candidates by 3.
        const unsigned helpers = threads > 1 ? unsigned(std::min<uint64_t>(threads, candidateCount)) - 1 : 0;
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < helpers; ++t)
            workers.emplace_back(scoreRange, t + 1, helpers + 1);
        scoreRange(0, helpers + 1);
        for (std::thread &worker : workers)
            worker.join();
        for (uint64_t i = 0; i < candidateCount; ++i) {
            const float score = m_scores[i];
            // Strictly less, so the lowest index wins a tie whatever the thread count. With
            // nothing chosen yet the scores are all 0 and candidate 0 is taken.
            if (score < best) {
                best = score;
                result.chosenCandidate = uint32_t(i);
            }
            worst = std::max(worst, score);
        }
        result.bestScore = best / float(pair + 1);
        result.worstScore = worst / float(pair + 1);
        // The colours come from the master generator too, so drawing more or fewer of them would
        // change the seeds of later pairs and with them the table.
        for (float &channel : result.colour)
            channel = float(m_master.uniformUint()) * s_unitFromUint;
        const Seed &seed = m_seeds[result.chosenCandidate];
        Rng rng{seed.state, seed.inc};
        m_chosen[pair].reset();
        m_chosen[pair].generate(rng);
        m_chosenCount = pair + 1;
        if (afterPair && !afterPair(result))
            return false;
    }
    return true;
}

String QmcTableSearch::logLine(const PairResult &result)
{
    return String::format("sequence: %u Best Score: %s Worst Score: %s", result.pair + 1,
                          formatDouble(result.bestScore, 6).buf(),
                          formatDouble(result.worstScore, 6).buf());
}

bool writeQmcTable(const String &path, const QmcTableSearch &search)
{
    if (path.isEmpty() || search.chosenCount() != s_qmcTablePairs) {
        logError("QMC table: nothing to write to '%s'.", path.buf());
        return false;
    }
    // Written beside the target and renamed over it once complete.
    const String written = fs::createUniqueFile(path + String(".part"));
    File file;
    if (written.isEmpty() || !file.open(written, File::Mode::Write, File::Format::Binary)) {
        if (!written.isEmpty())
            fs::rmFile(written);
        logError("QMC table: cannot write '%s'.", path.buf());
        return false;
    }
    bool ok = true;
    uint8_t bytes[4 * s_qmcTableSamples];
    for (uint32_t pair = 0; pair < s_qmcTablePairs && ok; ++pair) {
        const LatinHypercube &sequence = search.chosen(pair);
        for (uint32_t s = 0; s < s_qmcTableSamples; ++s) {
            const unsigned code = sequence.cells[s];
            unsigned x = 0, y = 0;
            for (unsigned bit = 0; bit < 6; ++bit) {
                x |= ((code >> (2 * bit)) & 1u) << bit;
                y |= ((code >> (2 * bit + 1)) & 1u) << bit;
            }
            // Coordinates stay below 64, so the high byte of each u16 is 0. Code 11 (binary 1011)
            // becomes column 1 and row 3, the bytes 1, 0, 3, 0.
            bytes[4 * s + 0] = uint8_t(x);
            bytes[4 * s + 1] = 0;
            bytes[4 * s + 2] = uint8_t(y);
            bytes[4 * s + 3] = 0;
        }
        BufRef view;
        view.ptr = bytes;
        view.type = DataType::Byte;
        view.count = sizeof bytes;
        view.stride = 1;
        ok = file.write(view);
    }
    // close() stands first so that it runs after a failed write too, and its own failure counts
    // before the rename.
    ok = file.close() && ok;
    if (!ok || std::rename(written.buf(), path.buf()) != 0) {
        fs::rmFile(written);
        logError("QMC table: failed to write '%s'.", path.buf());
        return false;
    }
    return true;
}

String qmcTableOutputPath(const String &exeDir, const String &vantuDir)
{
    const String suffix("/../Resources/data/datahc4096.dat");
    const String besideProgram = fs::Path::join(exeDir, suffix);
    // An empty exeDir is turned down because the suffix alone would name a path from the root.
    if (!exeDir.isEmpty() && fs::Path::isFile(besideProgram))
        return besideProgram;
    if (vantuDir.isEmpty())
        return String();
    return fs::Path::join(vantuDir, suffix);
}

} // namespace qx::vantu

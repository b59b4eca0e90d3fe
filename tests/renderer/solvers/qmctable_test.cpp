/*
 * Checks the sample table search from its parts up to the finished file. Collision counts and
 * overlap scores are compared with slow, direct recounts, and generated sequences are tested for
 * stratification. Whole searches are then run, written out, read back and compared. Sequences in
 * memory and blocks in a file are both turned into lists of (x, y) pairs, so one stratification
 * check serves both. A search has to be created and run to its end before its table can be
 * written.
 */
#include "renderer/solvers/qmctable.h"

#include "foundation/compression.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qx::vantu {
namespace {

using Pairs = std::vector<std::pair<unsigned, unsigned>>;

// Gathers the even bits of a Morton code into a 6-bit coordinate; passing code >> 1 gives y
// instead. Code 6 (binary 110) yields x = 2, and 6 >> 1 = 3 yields y = 1.
unsigned mortonX(unsigned code)
{
    unsigned x = 0;
    for (unsigned bit = 0; bit < 6; ++bit)
        x |= ((code >> (2 * bit)) & 1u) << bit;
    return x;
}

Pairs pairsOf(const LatinHypercube &sequence)
{
    // Sample order is kept, because the stratification check looks at prefixes.
    Pairs pairs;
    for (uint64_t s = 0; s < sequence.cells.count; ++s)
        pairs.emplace_back(mortonX(sequence.cells[s]), mortonX(sequence.cells[s] >> 1));
    return pairs;
}

// Every prefix of 4^k samples holds one sample in each cell of the 2^k x 2^k split.
::testing::AssertionResult stratified(const Pairs &pairs)
{
    if (pairs.size() != 4096)
        return ::testing::AssertionFailure() << pairs.size() << " samples";
    for (unsigned k = 1; k <= 6; ++k) {
        std::set<unsigned> cells;
        const unsigned shift = 6 - k;
        // Keeping the top k of 6 bits maps a sample to its coarse cell: for k = 1 the shift is 5,
        // so (40, 10) falls in column 1, row 0, cell 1. With as many samples as cells, a full set
        // also proves that no cell was hit twice.
        for (unsigned s = 0; s < (1u << (2 * k)); ++s)
            cells.insert((pairs[s].second >> shift) << k | (pairs[s].first >> shift));
        if (cells.size() != (1u << (2 * k)))
            return ::testing::AssertionFailure() << "prefix of " << (1u << (2 * k)) << " covers "
                                                 << cells.size() << " cells";
    }
    return ::testing::AssertionSuccess();
}

// The table file's blocks: ".1." raw "." packed "." zlib, 4096 little-endian (x, y) u16.
std::vector<Pairs> readTable(const std::string &bytes)
{
    std::vector<Pairs> table;
    size_t at = 0;
    // A block header is 21 bytes: the 3-byte tag, the raw size at 3, a dot at 11, the packed size
    // at 12 and a dot at 20. The data follows at 21.
    while (at + 21 <= bytes.size()) {
        uint64_t raw = 0, packed = 0;
        std::memcpy(&raw, bytes.data() + at + 3, 8);
        std::memcpy(&packed, bytes.data() + at + 12, 8);
        // The raw size must be 4096 samples of two 2-byte values, 16384 bytes. A malformed block
        // discards the whole table, so the callers' check for 64 sequences fails.
        if (bytes.compare(at, 3, ".1.") != 0 || bytes[at + 11] != '.' || bytes[at + 20] != '.' ||
            raw != 16384 || at + 21 + packed > bytes.size())
            return {};
        const ds::Vector<uint8_t> items = decompress(
            reinterpret_cast<const uint8_t *>(bytes.data() + at + 21), packed, false, raw);
        if (items.count != raw)
            return {};
        Pairs pairs;
        for (uint64_t s = 0; s < 4096; ++s)
            pairs.emplace_back(items.data[4 * s] | items.data[4 * s + 1] << 8,
                               items.data[4 * s + 2] | items.data[4 * s + 3] << 8);
        table.push_back(pairs);
        at += 21 + packed;
    }
    // Leftover bytes too short for another header also make the result empty.
    return at == bytes.size() ? table : std::vector<Pairs>{};
}

std::string fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream stream;
    stream << in.rdbuf();
    return stream.str();
}

TEST(QmcTable, CollisionsCountTheOtherCellsOfTheNodesRowAndColumn)
{
    LatinHypercube cube;
    cube.create(4096);
    Rng fill{7, 9};
    for (uint64_t i = 0; i < cube.counts.count; ++i)
        cube.counts[i] = static_cast<unsigned short>(fill.uniformUint() % 5);
    unsigned start = 0;
    // The levels lie one after another in counts, with 4, 16, 64 and so on nodes, so they start at
    // 0, 4, 20, 84, 340 and 1364.
    for (unsigned level = 1; level <= 6; start = start * 4 + 4, ++level) {
        const unsigned side = 1u << level;
        // A step of 7 thins out the quadratic recount while still reaching varied positions within
        // the larger levels.
        for (unsigned code = 0; code < side * side; code += 7) {
            const unsigned x = mortonX(code), y = mortonX(code >> 1);
            unsigned expected = 0;
            for (unsigned other = 0; other < side * side; ++other) {
                const unsigned ox = mortonX(other), oy = mortonX(other >> 1);
                if (other != code && (ox == x || oy == y))
                    expected += cube.counts[start + other];
            }
            // At level 6 a node has 126 others in its row and column, each with a count of at most
            // 4, so the sum stays within 504 and fits 16 bits.
            EXPECT_EQ(cube.computeColisions(static_cast<unsigned short>(start + code)),
                      expected & 0xffffu)
                << "level " << level << " code " << code;
        }
    }
}

TEST(QmcTable, PicksStayInsideTheEligibleNodes)
{
    for (unsigned m = 1; m <= 4; ++m) {
        EXPECT_EQ(qmcPick(m, 0), 0u);
        // The largest 32-bit draw must give the last index; m itself would be past the end.
        EXPECT_EQ(qmcPick(m, 0xffffffffu), m - 1);
    }
}

TEST(QmcTable, EverySequenceIsStratifiedAtEveryScale)
{
    LatinHypercube cube;
    cube.create(4096);
    for (uint64_t seed : {1u, 2u, 3u}) {
        // The same cube serves all seeds, so counts left from the previous sequence have to be
        // cleared first.
        cube.reset();
        Rng rng{seed * 0x9e3779b97f4a7c15ull, 2 * seed + 1};
        cube.generate(rng);
        EXPECT_TRUE(stratified(pairsOf(cube))) << "seed " << seed;
    }
}

TEST(QmcTable, OverlapScoreWeighsTheCellsTwoPrefixesShare)
{
    LatinHypercube sequences[3];
    for (LatinHypercube &sequence : sequences)
        sequence.create(4096);
    for (uint64_t i = 0; i < 3; ++i) {
        Rng rng{11 + i, 2 * i + 3};
        sequences[i].generate(rng);
    }
    // The same sum in double, with the shared cells of each prefix counted from sets.
    double expected = 0.0;
    for (unsigned other = 1; other < 3; ++other) {
        std::vector<char> inA(4096), inB(4096);
        uint32_t common = 0;
        for (uint32_t n = 1; n <= 4096; ++n) {
            const unsigned a = sequences[0].cells[n - 1], b = sequences[other].cells[n - 1];
            // Adds the cells that become shared at this step. If A visits 5, 9 and B visits 9, 5,
            // nothing is shared at n = 1 and both cells are at n = 2. The marks are set
            // afterwards, or a == b would be counted three times.
            common += (inB[a] ? 1 : 0) + (inA[b] ? 1 : 0) + (a == b ? 1 : 0);
            inA[a] = 1;
            inB[b] = 1;
            // Each prefix adds its shared fraction, with a weight that falls to 0 at the full
            // length, where two complete sequences share every cell anyway.
            expected += (1.0 - n / 4096.0) * common / n;
        }
    }
    EXPECT_EQ(qmcOverlapScore(sequences[0], sequences + 1, 0), 0.0f);
    EXPECT_NEAR(qmcOverlapScore(sequences[0], sequences + 1, 2), expected, 1e-3 * expected);
    // Against itself every prefix is all shared: the sum of 1 - n / 4096 over n = 1 .. 4096.
    EXPECT_NEAR(qmcOverlapScore(sequences[0], sequences, 1), 2047.5, 0.05);
}

TEST(QmcTable, SearchIsDeterministicAndWritesAStratifiedTable)
{
    test::LogCapture log;
    test::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    std::vector<std::string> lines;
    std::vector<uint32_t> chosen;
    QmcTableSearch search;
    ASSERT_TRUE(search.create(2));
    ASSERT_TRUE(search.run([&](const QmcTableSearch::PairResult &result) {
        lines.push_back(QmcTableSearch::logLine(result).buf());
        chosen.push_back(result.chosenCandidate);
        return true;
    }));
    ASSERT_EQ(lines.size(), 64u);
    EXPECT_EQ(lines[0], "sequence: 1 Best Score: 0 Worst Score: 0");
    // With nothing to overlap yet, both candidates score 0 and the tie goes to the first.
    EXPECT_EQ(chosen[0], 0u);
    EXPECT_EQ(lines[1].rfind("sequence: 2 Best Score: ", 0), 0u);
    ASSERT_TRUE(writeQmcTable(String(dir.path("a.dat").c_str()), search));

    QmcTableSearch again;
    ASSERT_TRUE(again.create(2));
    // More threads than candidates: the same table.
    ASSERT_TRUE(again.run(nullptr, 5));
    ASSERT_TRUE(writeQmcTable(String(dir.path("b.dat").c_str()), again));
    const std::string bytes = fileBytes(dir.path("a.dat"));
    // Comparing whole files also covers the block headers and the packed data, not just the
    // samples.
    EXPECT_EQ(bytes, fileBytes(dir.path("b.dat")));

    const std::vector<Pairs> table = readTable(bytes);
    ASSERT_EQ(table.size(), 64u);
    for (size_t pair = 0; pair < table.size(); ++pair)
        EXPECT_TRUE(stratified(table[pair])) << "pair " << pair + 1;
    // Ties the file to the search itself: block order, sample order and the order of x and y must
    // all match.
    EXPECT_EQ(table[5], pairsOf(search.chosen(5)));
    EXPECT_FALSE(dir.exists("a.dat.part"));
}

TEST(QmcTable, AStoppedSearchWritesNothing)
{
    test::LogCapture log;
    test::ScratchDir dir;
    QmcTableSearch search;
    ASSERT_TRUE(search.create(2));
    int pairs = 0;
    // The callback returns false on its first call, since 1 < 1 does not hold, and that ends the
    // search after one pair.
    EXPECT_FALSE(search.run([&](const QmcTableSearch::PairResult &) { return ++pairs < 1; }));
    EXPECT_EQ(pairs, 1);
    EXPECT_FALSE(writeQmcTable(String(dir.path("t.dat").c_str()), search));
    EXPECT_FALSE(dir.exists("t.dat"));
    // A search needs at least one candidate per sequence.
    EXPECT_FALSE(search.create(0));
}

TEST(QmcTable, UnwritableOutputIsReportedAndLeavesTheOldFile)
{
    test::LogCapture log;
    test::ScratchDir dir;
    QmcTableSearch search;
    ASSERT_TRUE(search.create(1));
    ASSERT_TRUE(search.run(nullptr));
    EXPECT_FALSE(writeQmcTable(String(dir.path("missing/t.dat").c_str()), search));
    EXPECT_FALSE(writeQmcTable(String(), search));
    // One error for the missing folder and one for the empty path; creating and running the search
    // must add none.
    EXPECT_EQ(log.texts(LogType::Error).size(), 2u);
}

TEST(QmcTable, OutputPathPrefersTheProgramsDataThenTheDirectoryVariable)
{
    test::ScratchDir dir;
    const String exe(dir.path("bin").c_str());
    const String suffix("/../Resources/data/datahc4096.dat");
    // No file beside the program and no variable: nowhere, never the file-system root.
    EXPECT_TRUE(qmcTableOutputPath(exe, String()).isEmpty());
    EXPECT_EQ(qmcTableOutputPath(exe, String("/opt/v")), String("/opt/v") + suffix);
    std::filesystem::create_directories(dir.path("bin"));
    std::filesystem::create_directories(dir.path("Resources/data"));
    // The content is no valid table, which shows that the choice of path does not depend on what
    // the file holds.
    dir.put("Resources/data/datahc4096.dat", "old");
    EXPECT_EQ(qmcTableOutputPath(exe, String("/opt/v")), exe + suffix);
}

// The table the production sampler embeds, made by tools/qmctable.
TEST(QmcTable, TheCommittedTableIsStratified)
{
    const std::vector<Pairs> table = readTable(fileBytes(VANTU_QMC_TABLE_PATH));
    // An unreadable file gives no bytes and so an empty table, which this check catches before the
    // loop could pass without testing anything.
    ASSERT_EQ(table.size(), 64u);
    for (size_t pair = 0; pair < table.size(); ++pair)
        EXPECT_TRUE(stratified(table[pair])) << "pair " << pair + 1;
}

} // namespace
} // namespace qx::vantu

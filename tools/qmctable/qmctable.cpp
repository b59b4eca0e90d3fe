// Makes the QMC table that the production sampler embeds (data/qmc/datahc4096.dat):
//
//   vantu_qmctable <output file> [candidates per pair, default 2000]
//
// The search and the file are those of the render engine's table tool; the candidate count
// trades the quality of the pairs' mutual overlap for time (the full search uses 100000
// candidates and takes hours). Candidates are scored on all cores; the table depends only on
// the candidate count.
#include "foundation/logging.h"
#include "foundation/number.h"
#include "renderer/solvers/qmctable.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <output file> [candidates per pair]\n", argv[0]);
        return 2;
    }
    const unsigned long candidates = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 2000;
    if (candidates == 0 || candidates > 100000) {
        std::fprintf(stderr, "candidates per pair: 1 to 100000\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    qx::vantu::QmcTableSearch search;
    if (!search.create(uint32_t(candidates))) {
        std::fprintf(stderr, "not enough memory for %lu candidates\n", candidates);
        return 1;
    }
    search.run([](const qx::vantu::QmcTableSearch::PairResult &result) {
        std::printf("%s\n", qx::vantu::QmcTableSearch::logLine(result).buf());
        std::fflush(stdout);
        return true;
    }, std::max(1u, std::thread::hardware_concurrency()));
    if (!qx::vantu::writeQmcTable(qx::String(argv[1]), search))
        return 1;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("wrote %s (%lu candidates per pair) in %.1f s\n", argv[1], candidates, seconds);
    return 0;
}

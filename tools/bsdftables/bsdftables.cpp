// Makes the energy-compensation tables of the interface BSDF (data/bsdf/):
//
//   vantu_bsdftables <output folder> [lattice points per cell, default 1597] [threads, default 4]
//
// conductors.bin: one compressed-buffer frame of 65536 records of three little-endian floats
// (single, cosine-lobe multiple, uniform-lobe multiple), cell roughness bin x 256 + cosine bin.
// dielectrics.bin: 32 frames of 65536 floats, for slice 0 to 15 the multiple of light arriving
// from the lower index (enter), then from the higher index (exit).
// Each cell integrates the BSDF's own sampling over a Fibonacci lattice of the visible-normal
// sampler's unit square at the centre of its roughness and cosine bins; the output depends only
// on the lattice size. Conductor cells, few and read by every table, take a lattice of eight
// times as many points.
#include "foundation/compression.h"
#include "foundation/file.h"
#include "foundation/fs.h"
#include "foundation/string.h"
#include "renderer/materials/bsdfenergy.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using qx::vantu::BsdfEnergy;

constexpr uint32_t s_bins = 256;
constexpr uint32_t s_cells = s_bins * s_bins;
constexpr uint32_t s_slices = 16;

// Rounds a float to 13 mantissa bits, far below the integration error, so the tables compress.
float quantise(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    bits = (bits + 0x200u) & ~0x3ffu;
    std::memcpy(&value, &bits, sizeof bits);
    return value;
}

// Runs job(unit) for unit = 0 .. units - 1 on threads threads.
template <class Job> void parallel(uint32_t units, unsigned threads, const Job &job)
{
    std::atomic<uint32_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&]() {
            for (uint32_t unit = next++; unit < units; unit = next++)
                job(unit);
        });
    }
    for (std::thread &worker : workers)
        worker.join();
}

bool writeFrames(const std::string &path, const std::vector<std::vector<float>> &frames)
{
    qx::File file;
    if (!file.open(qx::String(path.c_str()), qx::File::Mode::Write, qx::File::Format::Binary))
        return false;
    bool ok = true;
    for (const std::vector<float> &frame : frames)
        ok = ok && file.write(frame.data(), frame.size() * sizeof(float), qx::Compression::Zlib);
    return file.close() && ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s <output folder> [lattice points per cell] [threads]\n",
                     argv[0]);
        return 2;
    }
    const unsigned long points = argc >= 3 ? std::strtoul(argv[2], nullptr, 10) : 1597;
    const unsigned long threads = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 4;
    if (points < 1 || points > 1000000 || threads < 1 || threads > 256) {
        std::fprintf(stderr, "lattice points: 1 to 1000000; threads: 1 to 256\n");
        return 2;
    }
    const std::string folder = argv[1];
    const uint32_t lattice = BsdfEnergy::latticeSize(uint32_t(points));
    const uint32_t conductorLattice = BsdfEnergy::latticeSize(8 * lattice);
    const auto start = std::chrono::steady_clock::now();

    std::vector<float> conductors(size_t(s_cells) * 3);
    parallel(s_bins, unsigned(threads), [&](uint32_t row) {
        const float roughness = BsdfEnergy::binRoughness(row);
        for (uint32_t column = 0; column < s_bins; ++column) {
            const BsdfEnergy::ConductorCell cell = BsdfEnergy::conductorCell(
                roughness, BsdfEnergy::binCosine(column), conductorLattice);
            float *record = conductors.data() + size_t(row * s_bins + column) * 3;
            record[0] = quantise(cell.single);
            record[1] = quantise(cell.multipleCosine);
            record[2] = quantise(cell.multipleUniform);
        }
    });
    const double conductorSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("conductors: %.1f s\n", conductorSeconds);
    std::fflush(stdout);

    // Frame 2s is slice s entering (arriving from index 1 onto the ratio), 2s + 1 leaving.
    std::vector<std::vector<float>> dielectrics(2 * s_slices, std::vector<float>(s_cells));
    parallel(2 * s_slices * s_bins, unsigned(threads), [&](uint32_t unit) {
        const uint32_t frame = unit / s_bins;
        const uint32_t row = unit % s_bins;
        const float ratio = BsdfEnergy::sliceRatio(frame / 2);
        const bool exit = frame % 2 == 1;
        const float roughness = BsdfEnergy::binRoughness(row);
        for (uint32_t column = 0; column < s_bins; ++column) {
            const float multiple =
                BsdfEnergy::dielectricMultiple(roughness, BsdfEnergy::binCosine(column),
                                               exit ? ratio : 1.0f, exit ? 1.0f : ratio, lattice);
            dielectrics[frame][row * s_bins + column] = quantise(multiple);
        }
    });

    if (!writeFrames(folder + "/conductors.bin", {conductors}) ||
        !writeFrames(folder + "/dielectrics.bin", dielectrics)) {
        std::fprintf(stderr, "cannot write the tables into '%s'\n", folder.c_str());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("wrote %s/conductors.bin and %s/dielectrics.bin (%u lattice points per cell, "
                "%lu threads) in %.1f s\n",
                folder.c_str(), folder.c_str(), lattice, threads, seconds);
    return 0;
}

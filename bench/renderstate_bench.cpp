// Render-state save figures: the time to write the state of a 512 x 512 and a 1024 x 1024
// production pass, on the clock and in processor time, the file's size, and the memory the save
// holds beside the state (the resident high-water mark during the save above the resident size
// before it).

#include "bench.h"

#include "renderer/image/vsi.h"
#include "vantu_sdk/node.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using namespace qx::vantu;

// A state like a render's: noisy colour sums (every mantissa bit used, as sums of samples are),
// and normal and albedo sums that hold a few values over large regions, as walls give them.
void fillLikeARender(Vsi &vsi)
{
    uint64_t state = 0x9e3779b97f4a7c15ull;
    const auto noise = [&state] {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return float(state >> 40) * (1.0f / 16777216.0f);
    };
    VsiBuffers::NewProduction &sums = vsi.buffers.newProduction;
    VsiBuffers::Production &production = vsi.buffers.production;
    for (uint64_t i = 0; i < sums.xyzSums.count; ++i)
        sums.xyzSums[i] = {40.0f + noise(), 35.0f + noise(), 30.0f + noise()};
    for (uint64_t i = 0; i < sums.subpixelSums.count; ++i)
        sums.subpixelSums[i] = 16.0f * noise();
    for (uint64_t i = 0; i < production.albedoSums.count; ++i) {
        const float region = float((i % production.albedoSums.width) * 4 /
                                   production.albedoSums.width);
        production.albedoSums[i] = half3::fromFloat({region * 0.2f, 0.5f, 0.4f});
        production.normalSums[i] = half4::fromFloat({region - 1.5f, 0.0f, 1.0f, 16.0f});
    }
    for (uint64_t i = 0; i < production.sampleCounts.count; ++i)
        production.sampleCounts[i] = 64;
    vsi.header.iterations = 64;
}

} // namespace

VANTU_BENCHMARK(render_state_save)
{
    const stdfs::path folder =
        stdfs::temp_directory_path() / ("vantu_bench_state_" + std::to_string(getpid()));
    std::error_code code;
    stdfs::create_directories(folder, code);
    const std::string file = (folder / "state.vsi").string();
    for (const uint32_t side : {512u, 1024u}) {
        Vsi vsi;
        if (!vsi.createProduction({side, side}, 0.0f, nullptr)) {
            qx::bench::report("render_state_save", "cannot allocate the state");
            continue;
        }
        fillLikeARender(vsi);
        // Packed by the saving thread alone, by the former four helpers, and by as many as the
        // machine has cores (a render saves on its own thread count).
        std::vector<uint32_t> counts{1, 4};
        const uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
        if (cores != 1 && cores != 4)
            counts.push_back(cores);
        for (const uint32_t threads : counts) {
            vsi.saveThreads = threads;
            std::vector<double> seconds, processor, held;
            bool ok = true;
            for (int run = 0; run < 5 && ok; ++run) {
                const uint64_t before = qx::bench::residentMemory();
                qx::bench::resetPeakMemory();
                const double start = qx::bench::now(), cpu = qx::bench::processorSeconds();
                ok = vsi.save(qx::vantu_sdk::Node(), qx::String(file.c_str()));
                seconds.push_back(qx::bench::now() - start);
                processor.push_back(qx::bench::processorSeconds() - cpu);
                const uint64_t peak = qx::bench::peakMemory();
                held.push_back(double(peak > before ? peak - before : 0) / 1048576.0);
            }
            std::sort(seconds.begin(), seconds.end());
            std::sort(processor.begin(), processor.end());
            std::sort(held.begin(), held.end());
            char line[256];
            std::snprintf(line, sizeof line,
                          "%ux%u, %u thread%s: %s, median %.3f s (processor %.3f s), file %.1f "
                          "MiB, held beside the state %.1f MiB (most %.1f MiB)",
                          side, side, threads, threads == 1 ? "" : "s", ok ? "saved" : "failed",
                          seconds[seconds.size() / 2], processor[processor.size() / 2],
                          double(stdfs::file_size(file, code)) / 1048576.0, held[held.size() / 2],
                          held.back());
            qx::bench::report("render_state_save", line);
        }
    }
    stdfs::remove_all(folder, code);
}

// Photon mapping against the production solver's bidirectional mode on the caustic example
// (a glass sphere focusing a small light onto the floor) at 160 x 120 pixels, rendered through
// the engine facade: the time until the image's RMSE against a long bidirectional reference
// falls below 10% of the reference's mean, with the samples per second and peak memory of each.
#include "bench.h"
#include "scenerender.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace qx::bench {
namespace {

namespace stdfs = std::filesystem;

constexpr uint32_t Width = 160, Height = 120;
constexpr double RenderSeconds = 30.0, ReferenceSeconds = 60.0, Target = 0.10;

} // namespace

VANTU_BENCHMARK(photonmapping)
{
    const std::string output = (stdfs::temp_directory_path() /
                                ("vantu_bench_photonmapping_" + std::to_string(::getpid())))
                                   .string();
    SceneRenderOptions options;
    options.scene = std::string(VANTU_EXAMPLES_DIR) + "/caustic.vsa";
    options.width = Width;
    options.height = Height;
    options.outputDir = output;
    std::vector<float> reference;
    if (!referenceImage(options, ReferenceSeconds, reference)) {
        report("photonmapping caustic", "no reference image");
        return;
    }
    options.reference = &reference;
    options.rmseTarget = Target;
    options.seconds = RenderSeconds;
    struct Run {
        const char *name;
        const char *solver;
        const char *mode;
    };
    const Run runs[] = {{"photonmapping caustic photon", "photon", ""},
                        {"photonmapping caustic bpt", "production", "bpt"}};
    for (const Run &run : runs) {
        options.solver = run.solver;
        options.mode = run.mode;
        SceneRenderResult result;
        report(run.name, renderSceneFile(options, result) ? describe(result)
                                                          : "failed: " + result.error);
    }
    std::error_code code;
    stdfs::remove_all(output, code);
}

} // namespace qx::bench

// Production solver figures per mode on scenes rendered through the engine facade, 64 x 64
// pixels on every core: the Cornell-style box and the glass sphere's caustic under a small light
// of the examples, and a box with a ball of fog (a scattering medium of albedo 0.9 in clear
// glass of the air's index), where paths are long and bidirectional rendering joins many pairs
// of vertices, and the same with a forward-scattering fog (anisotropy 0.7) under a plane light,
// whose phase samples keep the weights' walks from settling. Samples per second, and the time until a delivered image's RMSE against a long
// bidirectional reference render falls below 5% of the reference's mean.

#include "bench.h"
#include "scenerender.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr uint32_t Size = 64;
// Per mode; the reference renders once per scene and size, then comes from the cache.
constexpr double Seconds = 10.0;
constexpr double ReferenceSeconds = 120.0;

void measure(const char *benchmark, const char *file, const char *folder = VANTU_EXAMPLES_DIR)
{
    namespace fs = std::filesystem;
    const std::string output = (fs::temp_directory_path() / "vantu_diva_bench").string();
    qx::bench::SceneRenderOptions options;
    options.scene = std::string(folder) + "/" + file;
    options.width = options.height = Size;
    options.outputDir = output;
    std::vector<float> reference;
    if (!qx::bench::referenceImage(options, ReferenceSeconds, reference)) {
        qx::bench::report(benchmark, "no reference image of " + options.scene);
        return;
    }
    options.reference = &reference;
    options.seconds = Seconds;
    for (const char *mode : {"ppt", "ptdl", "ptmis", "lt", "bpt"}) {
        options.mode = mode;
        qx::bench::SceneRenderResult result;
        const std::string label = std::string(benchmark) + " " + mode;
        if (!qx::bench::renderSceneFile(options, result)) {
            qx::bench::report(label.c_str(), "failed: " + result.error);
            continue;
        }
        qx::bench::report(label.c_str(), qx::bench::describe(result));
    }
}

} // namespace

VANTU_BENCHMARK(diva_box)
{
    measure("diva_box", "cornellbox.vsa");
}

VANTU_BENCHMARK(diva_caustic)
{
    measure("diva_caustic", "caustic.vsa");
}

VANTU_BENCHMARK(diva_fogball)
{
    measure("diva_fogball", "fogball.vsa", VANTU_BENCH_SCENES_DIR);
}

VANTU_BENCHMARK(diva_foganiso)
{
    measure("diva_foganiso", "foganiso.vsa", VANTU_BENCH_SCENES_DIR);
}

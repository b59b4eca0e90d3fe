// Figures of every example scene rendered through the engine facade at 160 x 120 pixels, the
// way the interface renders them: samples per second in the scene's own mode for a fixed time,
// the time until the image's RMSE against a long bidirectional reference (made once, kept in
// the reference folder) falls below 5% of its mean, peak memory, the scene's load time beside
// reading its bytes, ray throughput beside raw Embree, and the interactive solver's first-image
// time. The large-mesh example is generated into the reference folder on first use.

#include "bench.h"
#include "scenerender.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qx::bench {
namespace {

namespace stdfs = std::filesystem;

constexpr uint32_t Width = 160, Height = 120;
constexpr double RenderSeconds = 10.0, ReferenceSeconds = 60.0;

// The million-triangle example, written by the generator program once.
std::string largeMesh()
{
    const stdfs::path path = stdfs::path(referenceFolder()) / "largemesh.vsx";
    if (stdfs::exists(path))
        return path.string();
    std::error_code code;
    stdfs::create_directories(path.parent_path(), code);
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(VANTU_LARGEMESH, "vantu_largemesh", path.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return std::string();
    return path.string();
}

std::vector<std::string> exampleScenes()
{
    std::vector<std::string> scenes;
    std::error_code code;
    for (const auto &entry : stdfs::directory_iterator(VANTU_EXAMPLES_DIR, code))
        if (entry.path().extension() == ".vsa")
            scenes.push_back(entry.path().string());
    std::sort(scenes.begin(), scenes.end());
    if (const std::string mesh = largeMesh(); !mesh.empty())
        scenes.push_back(mesh);
    return scenes;
}

} // namespace

VANTU_BENCHMARK(examples)
{
    const std::string output = (stdfs::temp_directory_path() /
                                ("vantu_bench_examples_" + std::to_string(::getpid())))
                                   .string();
    for (const std::string &scene : exampleScenes()) {
        const std::string name = "examples " + stdfs::path(scene).stem().string();
        SceneRenderOptions options;
        options.scene = scene;
        options.width = Width;
        options.height = Height;
        options.outputDir = output;
        std::vector<float> reference;
        if (!referenceImage(options, ReferenceSeconds, reference)) {
            report(name.c_str(), "no reference image");
            continue;
        }
        options.reference = &reference;
        options.seconds = RenderSeconds;
        options.measureRays = true;
        SceneRenderResult result;
        report(name.c_str(), renderSceneFile(options, result) ? describe(result)
                                                              : "failed: " + result.error);

        SceneRenderOptions interactive = options;
        interactive.solver = "interactive";
        interactive.reference = nullptr;
        interactive.measureRays = false;
        interactive.seconds = 2.0;
        interactive.timeout = 30.0;
        SceneRenderResult first;
        char line[160];
        if (renderSceneFile(interactive, first))
            std::snprintf(line, sizeof line, "interactive first image %.3f s",
                          first.firstImageSeconds);
        else
            std::snprintf(line, sizeof line, "interactive: %s", first.error.c_str());
        report(name.c_str(), line);
    }
    std::error_code code;
    stdfs::remove_all(output, code);
}

} // namespace qx::bench

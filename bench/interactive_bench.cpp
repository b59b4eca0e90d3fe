// Interactive solver figures on the example scenes at 640 x 360: the time from the engine's
// start to the first delivered image (the coarse block image; the goal is below 100 ms), the
// same from the moment the pass started (after the scene's preparation), and the progressive
// samples per second over a one-second render.

#include "bench.h"
#include "scenerender.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;

std::vector<std::string> exampleScenes()
{
    std::vector<std::string> scenes;
    std::error_code code;
    for (const stdfs::directory_entry &entry : stdfs::directory_iterator(VANTU_EXAMPLES_DIR, code))
        if (entry.path().extension() == ".vsa")
            scenes.push_back(entry.path().string());
    std::sort(scenes.begin(), scenes.end());
    return scenes;
}

} // namespace

VANTU_BENCHMARK(interactive_first_image)
{
    using namespace qx::bench;
    const stdfs::path output = stdfs::temp_directory_path() / "vantu-bench-interactive";
    const std::vector<std::string> scenes = exampleScenes();
    if (scenes.empty())
        report("interactive_first_image", "no example scenes in " VANTU_EXAMPLES_DIR);
    for (const std::string &scene : scenes) {
        const std::string name = stdfs::path(scene).stem().string();
        // Three runs: the first also pays for loading the node library and the tables.
        std::vector<double> fromStart, fromPass;
        SceneRenderResult result;
        for (int run = 0; run < 3; ++run) {
            SceneRenderOptions options;
            options.scene = scene;
            options.solver = "interactive";
            options.width = 640;
            options.height = 360;
            options.seconds = 1.0;
            options.outputDir = output.string();
            options.outputName = name;
            if (!renderSceneFile(options, result)) {
                report("interactive_first_image", name + ": " + result.error);
                break;
            }
            fromStart.push_back(result.firstImageSeconds);
            fromPass.push_back(result.firstImageSeconds - result.startSeconds);
        }
        if (fromStart.size() != 3)
            continue;
        std::sort(fromStart.begin(), fromStart.end());
        std::sort(fromPass.begin(), fromPass.end());
        char line[256];
        std::snprintf(line, sizeof line,
                      "%s 640x360: first image %.1f ms after start (median of 3; goal < 100 ms), "
                      "%.1f ms after the pass started; %.2f M samples/s, %.0f samples per pixel "
                      "in 1 s",
                      name.c_str(), fromStart[1] * 1e3, fromPass[1] * 1e3,
                      result.samplesPerSecond * 1e-6, result.samplesPerPixel);
        report("interactive_first_image", line);
    }
    std::error_code code;
    stdfs::remove_all(output, code);
}

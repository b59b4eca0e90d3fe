// Rendering scenes whose node graph is one long chain, beside flat scenes of as many nodes: the
// spheres example with 10,000 and 100,000 more transforms, either each the only child of the
// one before (the last holding the glass sphere) or all children of the world, and with the
// ground's colour read through a chain of 20,000 textures, each feeding the next. Load time,
// time to the first image and peak memory of the deep scenes should stay within a few times
// those of the flat ones. Each scene is rendered in a fresh process, so that the peaks are its
// own.

#include "bench.h"
#include "scenerender.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace qx::bench {
namespace {

namespace stdfs = std::filesystem;

std::string exampleText()
{
    std::ifstream in(std::string(VANTU_EXAMPLES_DIR) + "/spheres.vsa");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void replaceOnce(std::string &text, const std::string &what, const std::string &with)
{
    const size_t at = text.find(what);
    if (at != std::string::npos)
        text.replace(at, what.size(), with);
}

// kind "chain" or "flat": n transforms below the world, the last holding the glass sphere's
// transform; "textures": n colour transforms each feeding the next, the last giving the
// ground's colour.
std::string sceneText(const std::string &kind, uint64_t n)
{
    std::string text = exampleText();
    std::string extra;
    if (kind == "textures") {
        replaceOnce(text, "  .reflectance = rgba(0.45 0.45 0.42 1);\n",
                    fmt::format("  .reflectance |= tex{}.outColor;\n", n - 1));
        extra = "rgbXform tex0:\n  .map = rgba(0.45 0.45 0.42 1);\n";
        for (uint64_t i = 1; i < n; ++i)
            extra += fmt::format("rgbXform tex{}:\n  .map |= tex{}.outColor;\n", i, i - 1);
        return text + extra;
    }
    const bool deep = kind == "chain";
    std::string children;
    for (uint64_t i = 0; i < (deep ? 1 : n); ++i)
        children += fmt::format("  .children[*] = x{};\n", i);
    replaceOnce(text, "  .children[*] = glassXform;\n", children);
    for (uint64_t i = 0; i < n; ++i) {
        extra += fmt::format("xform x{}:\n", i);
        if (i + 1 == n)
            extra += "  .children[*] = glassXform;\n";
        else if (deep)
            extra += fmt::format("  .children[*] = x{};\n", i + 1);
    }
    return text + extra;
}

void renderInChild(const std::string &kind, uint64_t n)
{
    if (!runInFreshProcess(
            "render_deep_scene_child",
            {{"VANTU_BENCH_DEEP_KIND", kind}, {"VANTU_BENCH_DEEP_SIZE", std::to_string(n)}}))
        report("render_deep_scene", fmt::format("{} {}: FAILED", kind, n));
}

} // namespace

VANTU_BENCHMARK(render_deep_scene)
{
    for (const uint64_t n : {uint64_t(10000), uint64_t(100000)}) {
        renderInChild("flat", n);
        renderInChild("chain", n);
    }
    renderInChild("textures", 20000);
}

// One scene the parent names; does nothing when started by hand.
VANTU_BENCHMARK(render_deep_scene_child)
{
    const char *kind = std::getenv("VANTU_BENCH_DEEP_KIND");
    const char *size = std::getenv("VANTU_BENCH_DEEP_SIZE");
    if (!kind || !size)
        return;
    const uint64_t n = std::strtoull(size, nullptr, 10);
    const stdfs::path dir =
        stdfs::temp_directory_path() / fmt::format("vantu-bench-deep-{}", ::getpid());
    std::error_code code;
    stdfs::create_directories(dir, code);
    const std::string name = fmt::format("{}{}", kind, n);
    const stdfs::path file = dir / (name + ".vsa");
    std::ofstream(file) << sceneText(kind, n);
    SceneRenderOptions options;
    options.scene = file.string();
    options.mode = "ptmis";
    options.width = 64;
    options.height = 64;
    options.samples = std::string(kind) == "textures" ? 1 : 4;
    options.outputDir = dir.string();
    options.outputName = name;
    SceneRenderResult result;
    const std::string label =
        std::string(kind) == "textures"
            ? fmt::format("chain of {} textures", n)
            : fmt::format("{} {} transforms", std::string(kind) == "chain" ? "chain of" : "flat",
                          n);
    if (renderSceneFile(options, result))
        report("render_deep_scene", label + ": " + describe(result));
    else
        report("render_deep_scene", label + ": " + result.error);
    stdfs::remove_all(dir, code);
}

} // namespace qx::bench

#include "rendercommand.h"

#include "bench.h"
#include "scenerender.h"

#include "foundation/number.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace qx::bench {
namespace {

const char *const s_usage =
    "Usage: vantu_bench render <scene file> [options]\n"
    "Renders a .vsa, .vsx or .vsz scene through the engine and prints one line of figures.\n"
    "  --solver NAME    production (default), interactive or photon; the interactive\n"
    "                   solver follows camera paths alone and weighs caustics by their\n"
    "                   complexity, so that it shows no light of a point light or a spot\n"
    "                   light of radius 0 by way of a mirror, smooth glass or a polished\n"
    "                   surface\n"
    "  --mode MODE      production mode: bpt, ppt, ptdl, ptmis or lt (default: the scene's)\n"
    "  --res WxH        image size (default: the camera's resolution)\n"
    "  --time S         render for S seconds\n"
    "  --samples N      render N samples per pixel (rounded up to a quality level)\n"
    "  --threads N      render threads (default: every hardware thread)\n"
    "  --out DIR        output folder of the images (default: build/output): the PNG, the\n"
    "                   EXR (the tone-mapped image in linear values, clamped to 1) and the\n"
    "                   render state .vsi, which holds the unclamped radiance\n"
    "  --name NAME      base name of the images (default: the scene file's name)\n"
    "  --reference S    measure the time to an RMSE target against a reference render of\n"
    "                   S seconds, made once and kept in $VANTU_BENCH_REFERENCES or\n"
    "                   ~/.cache/vantu/bench (needs --res); the final RMSE is given per\n"
    "                   pixel and on the means of 4x4 pixel blocks\n"
    "  --copies K       measure against the mean of K independent reference renders (default\n"
    "                   1; copy 0 is <scene>-<hash>-<W>x<H>.ref, copy N has \"-N\" added);\n"
    "                   the denoise benchmark takes K from $VANTU_BENCH_REFERENCE_COPIES\n"
    "                   (default 2)\n"
    "  --target F       the RMSE target as a fraction of the reference's mean (default 0.05)\n"
    "  --rays           measure the ray throughput beside a flat Embree scene after the render\n"
    "  --timeout S      fail when the render has not ended after S seconds (default 600)\n"
    "  --check          fail unless the image is finite and not black\n"
    "  --verbose        show the renderer's information lines too\n";

template <class T> bool parseNumber(const char *text, T &out)
{
    if constexpr (std::is_floating_point_v<T>)
        return parseDouble(text, std::strlen(text), out) && std::isfinite(out) && out >= 0.0;
    else
        return parseInteger(text, std::strlen(text), out);
}

bool parseSize(const char *text, uint32_t &width, uint32_t &height)
{
    const char *x = std::strchr(text, 'x');
    return x && parseInteger(text, uint64_t(x - text), width) &&
           parseInteger(x + 1, std::strlen(x + 1), height) && width > 0 && height > 0;
}

// Why the image is unusable as a render of a lit scene; empty when it is usable.
std::string imageFault(const SceneRenderResult &result)
{
    if (result.rgb.empty())
        return "no image";
    for (float v : result.rgb)
        if (!std::isfinite(v))
            return "a value that is not finite";
    if (!(meanValue(result.rgb) > 1e-4))
        return "a black image";
    return std::string();
}

} // namespace

int renderCommand(int argc, const char *const *argv)
{
    SceneRenderOptions options;
    options.outputDir = "build/output";
    double referenceSeconds = 0.0;
    uint32_t referenceCount = 1;
    bool check = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (arg == "-h" || arg == "--help") {
            std::fputs(s_usage, stdout);
            return 0;
        } else if (arg == "--rays") {
            options.measureRays = true;
            continue;
        } else if (arg == "--check") {
            check = true;
            continue;
        } else if (arg == "--verbose") {
            options.verbose = true;
            continue;
        } else if (arg.rfind("--", 0) != 0) {
            ok = options.scene.empty();
            options.scene = arg;
            if (ok)
                continue;
        } else if (!value) {
            ok = false;
        } else if (arg == "--solver") {
            options.solver = value;
        } else if (arg == "--mode") {
            options.mode = value;
        } else if (arg == "--res") {
            ok = parseSize(value, options.width, options.height);
        } else if (arg == "--time") {
            ok = parseNumber(value, options.seconds) && options.seconds > 0.0;
        } else if (arg == "--samples") {
            ok = parseNumber(value, options.samples) && options.samples > 0;
        } else if (arg == "--threads") {
            ok = parseNumber(value, options.threads);
        } else if (arg == "--out") {
            options.outputDir = value;
        } else if (arg == "--name") {
            options.outputName = value;
        } else if (arg == "--reference") {
            ok = parseNumber(value, referenceSeconds) && referenceSeconds > 0.0;
        } else if (arg == "--copies") {
            ok = parseNumber(value, referenceCount) && referenceCount > 0;
        } else if (arg == "--timeout") {
            ok = parseNumber(value, options.timeout) && options.timeout > 0.0;
        } else if (arg == "--target") {
            ok = parseNumber(value, options.rmseTarget) && options.rmseTarget > 0.0;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "Bad argument '%s'.\n%s", arg.c_str(), s_usage);
            return 2;
        }
        ++i;
    }
    if (options.scene.empty() || (referenceSeconds > 0.0 && !options.width)) {
        std::fprintf(stderr, "%s", options.scene.empty() ? "No scene file given.\n"
                                                         : "--reference needs --res.\n");
        std::fputs(s_usage, stderr);
        return 2;
    }

    ReferenceCopies reference;
    if (referenceSeconds > 0.0) {
        if (!referenceCopies(options, referenceSeconds, referenceCount, reference)) {
            std::fprintf(stderr, "No reference image of '%s'.\n", options.scene.c_str());
            return 1;
        }
        options.reference = &reference.mean;
    }
    SceneRenderResult result;
    const std::string label = "render " + options.scene + " " + options.solver +
                              (options.mode.empty() ? std::string() : "/" + options.mode);
    if (!renderSceneFile(options, result)) {
        std::fprintf(stderr, "%s: failed: %s\n", label.c_str(), result.error.c_str());
        return 1;
    }
    report(label.c_str(), describe(result));
    std::printf("Image: %s (tone-mapped linear EXR, clamped to 1: %s)\n", result.pngPath.c_str(),
                result.exrPath.c_str());
    if (check) {
        const std::string fault = imageFault(result);
        if (!fault.empty()) {
            std::fprintf(stderr, "%s: the render gave %s.\n", label.c_str(), fault.c_str());
            return 1;
        }
    }
    return 0;
}

} // namespace qx::bench

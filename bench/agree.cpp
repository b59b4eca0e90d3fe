/*
 * Sweeps random scenes and tells whether the renderer's modes give the same picture of each. For
 * one scene the text from agreeScene goes to disk, a reference mode renders it, then each mode
 * that skipReason lets through renders the same file. compareRegion turns a pair of results into
 * differences by region, worstRegion picks one of them and disagrees judges it. The images that
 * scenes name must be written before the first render, into the folder of the scene files. Scenes
 * with a failed render or a disagreement are copied aside and turn the exit code to 1.
 */
#include "agree.h"

#include "agreescenes.h"
#include "bench.h"
#include "blockdifference.h"
#include "scenerender.h"

#include "foundation/number.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace qx::bench {
namespace {

namespace stdfs = std::filesystem;

const char *const s_usage =
    "Usage: vantu_bench agree [--scenes N] [--seed S] [--spp K] [--threads T] [--only FEATURE]\n"
    "                         [--out DIR]\n"
    "Generates N small scenes (64x64, a linear tone curve) from a seeded random choice of\n"
    "camera, light, materials, medium and depth limit, renders each in every mode that is\n"
    "unbiased for it (ppt, ptdl, lt, bpt, the interactive solver, photon mapping) and compares\n"
    "it with ptmis in five regions (the quadrants and the centre) by paired 4x4 block means\n"
    "of each pixel's estimate before the final image's clamp and filter; with bpt where a\n"
    "mirror or smooth glass sends a directional light or the sun on, which ptmis finds only by\n"
    "hitting its small disc.\n"
    "A mode disagrees where a region's difference is over 2 % at |z| > 5; the scenes that\n"
    "disagree are written to DIR/disagree (default DIR: build/output/agree) and the exit code\n"
    "is 1.\n"
    "  --scenes N       how many scenes (default 20)\n"
    "  --seed S         the seed of the choice (default 1); scene k of a seed is always the same\n"
    "  --spp K          samples per pixel of every render (default 64)\n"
    "  --threads T      render threads (default: every hardware thread)\n"
    "  --only FEATURE   every scene has this feature (a camera, light, material, medium or\n"
    "                   depthN word; 'list' prints them)\n";

// The regions below, the resolution in the scene text and the printed messages are written for 64
// by hand, so a change here has to go through them too.
constexpr uint32_t s_size = 64;
// Both limits must be passed: z tells a difference from noise, the relative limit keeps out
// differences that are certain but too small to matter. A region 1 % off at z 9 agrees, and so
// does one 5 % off at z 3. The usage text repeats both numbers by hand.
constexpr double s_zLimit = 5.0;
constexpr double s_relativeLimit = 0.02;

// A rectangle in pixels, where x1 and y1 of one quadrant are x0 and y0 of the next. The centre
// overlaps all four quadrants, so its result is not independent of theirs.
struct Region {
    const char *name;
    uint32_t x0, y0, x1, y1;
};
const Region s_regions[] = {{"top left", 0, 0, 32, 32},
                            {"top right", 32, 0, 64, 32},
                            {"bottom left", 0, 32, 32, 64},
                            {"bottom right", 32, 32, 64, 64},
                            {"centre", 16, 16, 48, 48}};

// The label is more than a name for the printed rows: skipReason, disagrees and the test for the
// reference compare it as text, and it is part of the output's name. Renaming one without those
// tests would silently drop its special cases.
struct Mode {
    const char *label;
    const char *solver;
    const char *mode;
};
const Mode s_reference = {"ptmis", "production", "ptmis"};
// The reference where camera paths cannot converge in a sweep's samples (discByDelta).
const Mode s_lightPathReference = {"bpt", "production", "bpt"};
const Mode s_modes[] = {{"ppt", "production", "ppt"},   {"ptdl", "production", "ptdl"},
                        {"lt", "production", "lt"},     {"bpt", "production", "bpt"},
                        {"ipr", "interactive", ""},     {"ppm", "photon", ""}};

struct Options {
    uint32_t scenes = 20;
    uint64_t seed = 1;
    uint32_t spp = 64;
    int32_t threads = 0;
    std::string only;
    std::string out = "build/output/agree";
};

template <class T> bool parseNumber(const char *text, T &out)
{
    return parseInteger(text, std::strlen(text), out);
}

// The mode the scene's other modes are held against.
const Mode &referenceOf(const AgreeScene &scene)
{
    return scene.discByDelta ? s_lightPathReference : s_reference;
}

// Why a mode is left out for a scene; empty when it renders it.
std::string skipReason(const Mode &mode, const AgreeScene &scene)
{
    // The first test that fits gives the reason, and a scene's flags can rule out several modes at
    // once. For the sun with a smooth conductor ptdl, ppt and lt all drop out and bpt is the
    // reference, which leaves ipr and ppm to compare. The std::string makes == compare text
    // instead of pointers.
    const std::string label = mode.label;
    if (label == "ptdl" && scene.discByDelta)
        return "the light's small disc by way of a mirror or smooth glass, which camera paths "
               "alone hit too seldom to converge";
    if (label == "ppt" && scene.deltaLight)
        return "a point, spot or directional light, which no path can hit";
    if (label == "ppt" && scene.sunDisc)
        return "the sun's half-degree disc, which paths alone hit too seldom to converge";
    if (label == "lt" && scene.deltaSurface)
        return "a mirror or smooth glass seen directly, which no light path can connect to";
    return std::string();
}

// Whether a difference counts as a disagreement. The interactive solver's forced
// complexity-based caustics lower the weight of caustic paths: there only extra light does.
bool disagrees(const Mode &mode, const AgreeScene &scene, const RegionDifference &d)
{
    // Blocks can drop out of a region through clamped pixels. With fewer than 8 left their spread
    // says too little for z to be relied on, so such a region never counts, however large its
    // difference.
    if (d.blocks < 8)
        return false;
    const bool oneSided = std::strcmp(mode.label, "ipr") == 0 && scene.causticPaths;
    const double z = d.z(), relative = d.relative();
    // In the one-sided case a deficit passes: ipr at z -9 and -4 % agrees, at z 9 and 4 % it does
    // not.
    if (oneSided)
        return z > s_zLimit && relative > s_relativeLimit;
    return std::fabs(z) > s_zLimit && std::fabs(relative) > s_relativeLimit;
}

// The region that disagrees most: the largest |z| (for a one-sided mode the largest z) among
// regions whose difference is large enough to matter, else among all.
size_t worstRegion(const Mode &mode, const AgreeScene &scene,
                   const std::vector<RegionDifference> &differences)
{
    size_t worst = 0;
    // The 1e9 lifts a disagreeing region above those that agree, whatever their z. With one region
    // at z 9 and 1 % and another at z 6 and 3 %, the second wins, 1e9 + 6 against 9. That is why
    // the caller needs to judge just the region returned: if it agrees, so do the others.
    auto score = [&](const RegionDifference &d) {
        const bool oneSided = std::strcmp(mode.label, "ipr") == 0 && scene.causticPaths;
        return (disagrees(mode, scene, d) ? 1e9 : 0.0) + (oneSided ? d.z() : std::fabs(d.z()));
    };
    for (size_t i = 1; i < differences.size(); ++i)
        if (score(differences[i]) > score(differences[worst]))
            worst = i;
    return worst;
}

bool render(const Options &options, const Mode &mode, const std::string &scenePath,
            const std::string &folder, const std::string &name, SceneRenderResult &result)
{
    SceneRenderOptions render;
    render.scene = scenePath;
    render.solver = mode.solver;
    render.mode = mode.mode;
    render.width = render.height = s_size;
    render.samples = options.spp;
    render.threads = options.threads;
    render.outputDir = folder;
    render.outputName = name;
    render.timeout = 300.0;
    return renderSceneFile(render, result);
}

std::string joined(const std::vector<std::string> &words)
{
    std::string text;
    for (const std::string &word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

bool writeText(const stdfs::path &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return bool(out);
}

} // namespace

// argv starts at the first option, not at a program name. Returns 0 when all scenes agree or when
// help or the list was asked for, 1 for a disagreement, a failed render or scene files that cannot
// be written, and 2 for bad arguments.
int agreeCommand(int argc, const char *const *argv)
{
    Options options;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // Apart from help each option takes a value, and value is null at the last word. That case
        // is ruled out before the chain below reads it, and the extra ++i at the end steps over
        // the value.
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "-h" || arg == "--help") {
            std::fputs(s_usage, stdout);
            return 0;
        }
        bool ok = true;
        if (!value)
            ok = false;
        else if (arg == "--scenes")
            ok = parseNumber(value, options.scenes) && options.scenes > 0;
        else if (arg == "--seed")
            ok = parseNumber(value, options.seed);
        else if (arg == "--spp")
            ok = parseNumber(value, options.spp) && options.spp > 0;
        else if (arg == "--threads")
            ok = parseNumber(value, options.threads);
        else if (arg == "--only")
            options.only = value;
        else if (arg == "--out")
            options.out = value;
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "Bad argument '%s'.\n%s", arg.c_str(), s_usage);
            return 2;
        }
        ++i;
    }
    const std::vector<std::string> features = agreeFeatures();
    if (options.only == "list") {
        std::printf("%s\n", joined(features).c_str());
        return 0;
    }
    // agreeScene ignores a word it does not know and would draw unrestricted scenes, so a misspelt
    // feature has to be stopped here.
    if (!options.only.empty() &&
        std::find(features.begin(), features.end(), options.only) == features.end()) {
        std::fprintf(stderr, "Unknown feature '%s'; the features are: %s.\n",
                     options.only.c_str(), joined(features).c_str());
        return 2;
    }

    const stdfs::path work = stdfs::path(options.out) / "scenes";
    const stdfs::path disagreeing = stdfs::path(options.out) / "disagree";
    std::error_code code;
    // Clears the scenes an earlier run left, so that they are not taken for this run's. With the
    // error code a failure does not throw, and a missing folder is no error.
    stdfs::remove_all(disagreeing, code);
    if (!writeAgreeImages(work.string(), VANTU_EXAMPLES_DIR "/res/skylight.hdr")) {
        std::fprintf(stderr, "Cannot write the sweep's scenes into '%s'.\n", work.c_str());
        return 1;
    }

    std::printf("Agreement sweep: %u scenes of seed %llu at %u spp, 64x64, against ptmis; a "
                "mode disagrees over %.0f %% at |z| > %.0f.\n",
                options.scenes, (unsigned long long)options.seed, options.spp,
                100 * s_relativeLimit, s_zLimit);
    uint32_t failures = 0, comparisons = 0;
    std::vector<std::string> summary;
    std::map<std::string, uint32_t> covered;
    for (uint32_t index = 0; index < options.scenes; ++index) {
        const AgreeScene scene = agreeScene(options.seed, index, options.only);
        for (const std::string &feature : scene.features)
            ++covered[feature];
        const std::string name = "scene" + std::to_string(index);
        const stdfs::path scenePath = work / (name + ".vsa");
        if (!writeText(scenePath, scene.text)) {
            std::fprintf(stderr, "Cannot write '%s'.\n", scenePath.c_str());
            return 1;
        }
        const std::string label = std::to_string(index) + " " + joined(scene.features);
        std::printf("%s\n", label.c_str());
        std::fflush(stdout);

        bool sceneDisagrees = false;
        SceneRenderResult reference;
        const Mode &referenceMode = referenceOf(scene);
        if (scene.discByDelta)
            std::printf("  against bpt: ptmis finds the light's small disc by way of a mirror or "
                        "smooth glass too seldom to converge\n");
        if (!render(options, referenceMode, scenePath.string(), work.string(),
                    name + "-" + referenceMode.label, reference)) {
            std::printf("  %-5s  failed: %s\n", referenceMode.label, reference.error.c_str());
            summary.push_back(label + ": " + referenceMode.label + " failed: " + reference.error);
            sceneDisagrees = true;
        }
        // Pixels at the clamp in the reference hold a light seen directly.
        const std::vector<float> referenceMeans = pixelMeans(reference.rgb);
        const std::vector<bool> referenceClamped = clampedPixels(reference.rgb);
        for (const Mode &mode : s_modes) {
            // A failed reference without pixels leaves nothing to compare with, so the scene is
            // given up and counts as disagreeing. A mode that fails or disagrees sets the same
            // flag, but then the reference has pixels and the remaining modes still run.
            if (sceneDisagrees && reference.rgb.empty())
                break;
            if (std::strcmp(mode.label, referenceMode.label) == 0)
                continue;
            const std::string reason = skipReason(mode, scene);
            if (!reason.empty()) {
                std::printf("  %-5s  skipped: %s\n", mode.label, reason.c_str());
                continue;
            }
            SceneRenderResult result;
            if (!render(options, mode, scenePath.string(), work.string(),
                        name + "-" + mode.label, result)) {
                std::printf("  %-5s  failed: %s\n", mode.label, result.error.c_str());
                summary.push_back(label + ": " + mode.label + " failed: " + result.error);
                sceneDisagrees = true;
                continue;
            }
            // The production solver's modes and photon mapping are compared by what they
            // estimate, before the final image's clamp and filter, which are not linear in it
            // (sparse bright splats of light paths lose light there until they converge); the
            // interactive solver accumulates apart and is compared by its linear image.
            const bool estimates = !result.radiance.empty() && !reference.radiance.empty();
            // If either side lacks the estimate, both fall back to means of the final image, so
            // that like is compared with like.
            const std::vector<float> values =
                estimates ? result.radiance : pixelMeans(result.rgb);
            const std::vector<float> &referenceValues =
                estimates ? reference.radiance : referenceMeans;
            // The mask starts from the reference's clamped pixels. For final images the mode's own
            // clamped pixels join it, because the clamp has cut their values and would show as a
            // difference that the estimate does not have.
            std::vector<bool> leftOut = referenceClamped;
            if (!estimates) {
                const std::vector<bool> clamped = clampedPixels(result.rgb);
                for (size_t i = 0; i < leftOut.size() && i < clamped.size(); ++i)
                    leftOut[i] = leftOut[i] || clamped[i];
            }
            std::vector<RegionDifference> differences;
            for (const Region &region : s_regions)
                differences.push_back(compareRegion(values, referenceValues, leftOut, s_size,
                                                    region.x0, region.y0, region.x1, region.y1));
            const size_t worst = worstRegion(mode, scene, differences);
            const RegionDifference &d = differences[worst];
            const bool bad = disagrees(mode, scene, d);
            ++comparisons;
            char row[256];
            std::snprintf(row, sizeof row,
                          "%-5s  %-12s %+7.2f %% z %+7.2f (mean %.4g, %u blocks)  %.2f Msamples/s%s",
                          mode.label, s_regions[worst].name, 100 * d.relative(), d.z(),
                          d.referenceMean, d.blocks, result.samplesPerSecond * 1e-6,
                          bad ? "  DISAGREES" : "");
            std::printf("  %s\n", row);
            std::fflush(stdout);
            if (bad) {
                summary.push_back(label + ": " + row);
                sceneDisagrees = true;
            }
        }
        if (sceneDisagrees) {
            ++failures;
            // The scene text names its images without a folder, so copies must lie beside it for
            // the scene to render from here. Overwriting is needed because several scenes can
            // share an image.
            stdfs::create_directories(disagreeing, code);
            writeText(disagreeing / (name + ".vsa"), scene.text);
            for (const std::string &file : scene.imageFiles)
                stdfs::copy_file(work / file, disagreeing / file,
                                 stdfs::copy_options::overwrite_existing, code);
        }
    }

    std::printf("\nFeatures covered:");
    // The map prints in alphabetical order, and a feature that was never drawn is absent rather
    // than shown as 0. A material drawn for both objects counts twice, so these are uses, not
    // scenes.
    for (const auto &[feature, count] : covered)
        std::printf(" %s %u", feature.c_str(), count);
    std::printf("\n%u of %u scenes disagree (%u comparisons)%s\n", failures, options.scenes,
                comparisons, failures ? ":" : ".");
    for (const std::string &line : summary)
        std::printf("  %s\n", line.c_str());
    if (failures)
        std::printf("The scenes that disagree are in '%s'.\n", disagreeing.c_str());
    return failures ? 1 : 0;
}

} // namespace qx::bench

// Environment figures: the physical sky's radiance lookups and wavelength updates, the image
// dome's importance sampling and direction-to-cell mapping over its 2048 x 1024 cells, and the
// making of its sampling table from the image dome example's image at a render's start.

#include "bench.h"

#include "renderer/core/colorconversion.h"
#include "renderer/environment/hoseksky3.h"
#include "renderer/environment/ibl.h"
#include "renderer/environment/iblsphericalmap.h"
#include "renderer/image/imagefilesystem.h"
#include "renderer/materials/materiallambert.h"
#include "renderer/scene/instance.h"
#include "vantu_sdk/scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Keeps the measured loops' results alive.
volatile float s_sink = 0.0f;

std::string rate(const char *what, double count, double seconds)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s %.2f M/s", what, count / seconds * 1e-6);
    return text;
}

} // namespace

VANTU_BENCHMARK(environment_sky)
{
    using namespace qx::vantu;
    HosekSky3 sky;
    sky.turbidity = 3.0f;
    sky.lowerDome = HosekSky3::LowerDomeExtend;
    sky.sunDirection = {0.3, 0.4, std::sqrt(1.0 - 0.25)};
    sky.sunSinElevation = sky.sunDirection.z;
    ColorConversion conversion;

    const int updates = 200;
    double start = qx::bench::now();
    for (int i = 0; i < updates; ++i) {
        conversion.updateWavelengths(float(i) / updates);
        sky.onUpdateWavelengths(conversion);
    }
    const double updateSeconds = qx::bench::now() - start;

    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double3> directions(4096);
    for (double3 &d : directions) {
        const double x = unit(random), y = unit(random), z = unit(random);
        const double length = std::sqrt(x * x + y * y + z * z) + 1e-12;
        d = {x / length, y / length, z / length};
    }
    const int lookups = 400000;
    float sink = 0.0f;
    start = qx::bench::now();
    for (int i = 0; i < lookups; ++i) {
        SpecF radiance;
        sky.onComputeImpactRadiance(radiance, directions[i % directions.size()], Impact(),
                                    float2(), EnumTypeIllumination::Illumination);
        sink += radiance[i % 8];
    }
    const double lookupSeconds = qx::bench::now() - start;
    char text[64];
    s_sink = sink;
    std::snprintf(text, sizeof text, ", wavelength update %.1f us",
                  updateSeconds / updates * 1e6);
    qx::bench::report("environment_sky", rate("radiance lookups", lookups, lookupSeconds) + text);
}

VANTU_BENCHMARK(environment_ibl)
{
    using namespace qx::vantu;
    IblSphericalMap map;
    map.sceneRadius = 1.0;
    map.cellAreaScale = 0.006135923151542565;
    map.computeRowWeights();
    std::mt19937 random(5);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    // Sparse bright cells over a dim background, as a sky image with a sun gives.
    PdfValuesDouble weights;
    weights.create(IblSphericalMap::cellCount);
    for (uint64_t i = 0; i < weights.count; ++i)
        weights[i] = uniform(random) < 0.01 ? 100.0 * uniform(random) : uniform(random);
    double start = qx::bench::now();
    map.cdf.createFromPdf(weights);
    const double tableSeconds = qx::bench::now() - start;

    const MaterialLambert material;
    const Instance instance(0, qx::vantu_sdk::Node(), 0, map, Matrix4d(), material,
                            FaceMaterials(), 0);
    const int samples = 1000000;
    double sink = 0.0;
    start = qx::bench::now();
    for (int i = 0; i < samples; ++i) {
        SurfaceSample sample;
        const double u = uniform(random);
        map.onGenerateAreaSample(sample, instance, u,
                                 {uniform(random), uniform(random)});
        sink += sample.pdf;
    }
    const double sampleSeconds = qx::bench::now() - start;
    start = qx::bench::now();
    for (int i = 0; i < samples; ++i) {
        Impact impact;
        const double z = 2.0 * uniform(random) - 1.0, phi = 6.283185307179586 * uniform(random);
        const double r = std::sqrt(1.0 - z * z);
        map.onGenerateImpactWithAtmosphere(impact, {r * std::cos(phi), r * std::sin(phi), z}, 0);
        sink += impact.element;
    }
    const double mapSeconds = qx::bench::now() - start;
    char text[96];
    s_sink = float(sink);
    std::snprintf(text, sizeof text, ", %s, cumulative table %.1f ms",
                  rate("direction to cell", samples, mapSeconds).c_str(), tableSeconds * 1e3);
    qx::bench::report("environment_ibl", rate("samples", samples, sampleSeconds) + text);
}

VANTU_BENCHMARK(environment_ibl_table)
{
    using namespace qx::vantu;
    qx::vantu_sdk::Scene scene;
    const qx::String path(VANTU_EXAMPLES_DIR "/imagedome.vsa");
    if (!scene.loadDefs(qx::String()) || !scene->read(path)) {
        qx::bench::report("environment_ibl_table", "cannot read " VANTU_EXAMPLES_DIR
                                                   "/imagedome.vsa");
        return;
    }
    const qx::vantu_sdk::Node dome(scene->environment());
    ImageFileSystem files;
    // The first read loads the image library and decodes the file; a start after it finds
    // the image in the cache and makes the table into fresh storage, as each engine does.
    Ibl warm;
    warm.initialize(files, dome, qx::vantu_sdk::Node(), EnumTypeIllumination::Illumination);
    if (!warm.emitter.image) {
        qx::bench::report("environment_ibl_table", "the example's image cannot be read");
        return;
    }
    std::vector<double> seconds;
    for (int run = 0; run < 15; ++run) {
        Ibl ibl;
        const double start = qx::bench::now();
        ibl.initialize(files, dome, qx::vantu_sdk::Node(), EnumTypeIllumination::Illumination);
        seconds.push_back(qx::bench::now() - start);
    }
    std::sort(seconds.begin(), seconds.end());
    const Image &image = *warm.emitter.image.get();
    char text[160];
    std::snprintf(text, sizeof text,
                  "%u x %u image: sampling table %.2f ms (median of %zu, fastest %.2f ms)",
                  image.size.x, image.size.y, seconds[seconds.size() / 2] * 1e3, seconds.size(),
                  seconds.front() * 1e3);
    qx::bench::report("environment_ibl_table", text);
}

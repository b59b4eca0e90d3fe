// Material figures: path vertices per second through a material's impact, sample and
// evaluation, as the path-vertex code drives them, for the Lambert material, the Oren-Nayar
// BSDF and a blend of two Lambert materials (constant inputs, so no node evaluation is
// measured).

#include "bench.h"

#include "renderer/core/colorconversion.h"
#include "renderer/core/randommanager.h"
#include "renderer/materials/bsdforennayar.h"
#include "renderer/materials/materialcomposition.h"
#include "renderer/materials/materiallambert.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/pointsurface.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace qx::vantu;

namespace {

constexpr int VertexCount = 2000000;

std::string rate(const char *what, double seconds, double checksum)
{
    char text[128];
    std::snprintf(text, sizeof text, "%s %.1f M vertices/s (checksum %.3f)", what,
                  VertexCount / seconds * 1e-6, checksum);
    return text;
}

TangentFrame identityFrame()
{
    TangentFrame frame;
    frame.normal = {0, 0, 1};
    frame.tangent = {1, 0, 0};
    frame.bitangent = {0, 1, 0};
    return frame;
}

} // namespace

VANTU_BENCHMARK(materials_vertex)
{
    ColorConversion conversion;
    conversion.updateWavelengths(0.5f);
    MaterialLambert lambert;
    lambert.initialize(Rgb{0.5f, 0.5f, 0.5f});
    lambert.onPrepare();
    lambert.onUpdateWavelengths(conversion);
    PointSurface point;
    const Instance instance(10, qx::vantu_sdk::Node(), 1, point, Matrix4d(), lambert,
                            FaceMaterials(), 256);
    StandardRandomManager random;
    const SpecF ior;
    const Array<float2, 16> uvs;

    double checksum = 0.0;
    double start = qx::bench::now();
    for (int n = 0; n < VertexCount; ++n) {
        const double2 u = random.uniformDouble2();
        const double z = 0.05 + 0.9 * u.x;
        const double3 outgoing{std::sqrt(1.0 - z * z), 0.0, z};
        MaterialLambert::Context context;
        context.frame = identityFrame();
        context.instance = &instance;
        if (!lambert.onImpact(context, random, outgoing, {0, 0, 1}, uvs.values, ior, nullptr,
                              false))
            continue;
        MaterialSamples samples;
        samples.pair = random.uniformDouble2();
        lambert.onExtendedImpact(samples, context);
        lambert.onSample(samples, context);
        MaterialEvaluate evaluation;
        lambert.onEvaluate(evaluation, outgoing, {0, 0, 1}, context);
        checksum += samples.count ? samples.samples[0].pdf : 0.0;
        checksum += evaluation.count ? evaluation.contributions[0].pdf : 0.0;
    }
    qx::bench::report("materials_vertex",
                      rate("lambert", qx::bench::now() - start, checksum / VertexCount));

    BsdfOrenNayar orenNayar;
    orenNayar.onUpdateWavelengths(conversion);
    conversion.reflectanceToSpec(orenNayar.reflectance, Rgb{0.5f, 0.5f, 0.5f});
    orenNayar.roughnessTerm = 0.5;
    checksum = 0.0;
    start = qx::bench::now();
    for (int n = 0; n < VertexCount; ++n) {
        const double2 u = random.uniformDouble2();
        const double z = 0.05 + 0.9 * u.x;
        const double3 fixed{std::sqrt(1.0 - z * z), 0.0, z};
        BsdfOrenNayar::Context context;
        context.frame = identityFrame();
        orenNayar.onImpact(context, instance, uvs.values, &ior, nullptr);
        BsdfSample sample;
        BsdfContribution contribution;
        if (orenNayar.sample(sample, context, fixed, random.uniformDouble2()))
            checksum += sample.weight[0];
        orenNayar.evaluate(contribution, fixed, sample.direction, context);
        checksum += contribution.pdf;
    }
    qx::bench::report("materials_vertex",
                      rate("orenNayar", qx::bench::now() - start, checksum / VertexCount));
}

// A blend's vertex runs both sub-impacts in its own context and samples one sub-material:
// the cost over a single Lambert vertex is the price of blending.
VANTU_BENCHMARK(materials_blend)
{
    ColorConversion conversion;
    conversion.updateWavelengths(0.5f);
    MaterialLambert first, second;
    for (MaterialLambert *lambert : {&first, &second}) {
        lambert->initialize(Rgb{0.5f, 0.5f, 0.5f});
        lambert->onPrepare();
        lambert->onUpdateWavelengths(conversion);
    }
    MaterialComposition blend{qx::vantu_sdk::Node()};
    blend.addSubMaterial(first, qx::vantu_sdk::Input(), qx::vantu_sdk::Node());
    blend.addSubMaterial(second, qx::vantu_sdk::Input(), qx::vantu_sdk::Node());
    blend.onPrepare();
    // Without weight inputs the prepared weights are 0: give the two halves by hand.
    blend.subMaterials[0].preparedWeight = 0.5f;
    blend.subMaterials[1].preparedWeight = 0.5f;
    PointSurface point;
    const Instance instance(10, qx::vantu_sdk::Node(), 1, point, Matrix4d(), blend,
                            FaceMaterials(), 256);
    StandardRandomManager random;
    const SpecF ior{{1, 1, 1, 1, 1, 1, 1, 1}};
    const Array<float2, 16> uvs;
    std::vector<std::max_align_t> storage(blend.contextSize / sizeof(std::max_align_t) + 1);
    auto &context = *reinterpret_cast<MaterialComposition::Context *>(storage.data());

    double checksum = 0.0;
    const double start = qx::bench::now();
    for (int n = 0; n < VertexCount; ++n) {
        const double2 u = random.uniformDouble2();
        const double z = 0.05 + 0.9 * u.x;
        const double3 outgoing{std::sqrt(1.0 - z * z), 0.0, z};
        context.frame = identityFrame();
        context.instance = &instance;
        context.flags = 0;
        if (!blend.onImpact(context, random, outgoing, {0, 0, 1}, uvs.values, ior, nullptr,
                            false))
            continue;
        MaterialSamples samples;
        samples.pair = random.uniformDouble2();
        samples.random = &random;
        blend.onExtendedImpact(samples, context);
        blend.onSample(samples, context);
        MaterialEvaluate evaluation;
        blend.onEvaluate(evaluation, outgoing, {0, 0, 1}, context);
        checksum += samples.count ? samples.samples[0].pdf : 0.0;
        checksum += evaluation.count ? evaluation.contributions[0].pdf : 0.0;
    }
    qx::bench::report("materials_blend",
                      rate("blend of two lamberts", qx::bench::now() - start,
                           checksum / VertexCount));
}

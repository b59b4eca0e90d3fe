/*
 * Records one attribute of the first vertex each sample meets, pixel by pixel. In onStartThread,
 * sampleJob hands a callback the pixel and an aperture node, firstVertex turns the node into a
 * vertex, and the callback folds the result into accumulator. A null vertex leaves the record
 * untouched, while a vertex off any surface still adds to the weight in the colour and coverage
 * passes. Their onOutputPixel divides the sums by those weights.
 */
#include "renderer/passes/surfaceattributepasses.h"

#include "renderer/core/colorconversion.h"
#include "renderer/materials/material.h"
#include "renderer/scene/instance.h"

#include <algorithm>

namespace qx::vantu {

namespace {

// Some callers dereference material or instance right after this test, so all three conditions
// have to hold; a vertex that did not escape but lacks either pointer counts as no surface.
bool onSurface(const ImportanceNode &v)
{
    return !(v.flags & VertexFlag::Escaped) && v.material && v.instance;
}

} // namespace

float3 materialIdColour(const Material &material)
{
    const Rgb &id = material.idColor;
    if (id.r != 0.0f || id.g != 0.0f || id.b != 0.0f)
        return {id.r, id.g, id.b};
    return {material.passColour[0], material.passColour[1], material.passColour[2]};
}

// ---- Colour sums ----------------------------------------------------------------------------

ColourSumPass::ColourSumPass(vantu_sdk::Node passNode, float emptyColour)
    : Pass(std::move(passNode)), m_emptyColour(emptyColour)
{
}

void ColourSumPass::add(uint32_t x, uint32_t y, float3 colour)
{
    float4 &record = accumulator[uint64_t(y) * resolution().x + x];
    record.x += colour.x;
    record.y += colour.y;
    record.z += colour.z;
    record.w += 1.0f;
}

void ColourSumPass::count(uint32_t x, uint32_t y)
{
    // Raising w with no colour pulls the mean towards black: one white add and three counts give
    // 0.25.
    accumulator[uint64_t(y) * resolution().x + x].w += 1.0f;
}

float3 ColourSumPass::onOutputPixel(uint64_t index) const
{
    const float4 &record = accumulator[index];
    if (record.w == 0.0f)
        return {m_emptyColour, m_emptyColour, m_emptyColour};
    // The limit applies to the mean, not to the samples, so samples of 1.5 and 0.3 still give 0.9.
    const float inverse = 1.0f / record.w;
    return {clampUnit(record.x * inverse), clampUnit(record.y * inverse),
            clampUnit(record.z * inverse)};
}

AlbedoPass::~AlbedoPass()
{
    // Joined while this object is still whole: in a base destructor, virtual calls would no longer
    // reach this class's overrides.
    joinRenderThread();
    free();
}

uint32_t AlbedoPass::onWavelengthSets() const
{
    // Never more sets than samples: 5 samples use 5 sets and 100 use 32. Zero samples still give
    // one set.
    return std::clamp(numSamples, 1u, MostWavelengthSets);
}

void AlbedoPass::onStart()
{
    const uint32_t sets = onWavelengthSets();
    // The copy takes the wavelength changes, so colorConversion, which the jobs read, is left
    // alone.
    ColorConversion conversion = colorConversion;
    double white[3] = {0.0, 0.0, 0.0};
    const uint32_t samples = std::max(numSamples, 1u);
    for (uint32_t k = 0; k < sets; ++k) {
        conversion.updateWavelengths(wavelengthSetOffset(k, sets));
        const float3 w = conversion.whiteLinearSrgb();
        // A set that owns 3 of 10 samples weighs 0.3, so an uneven split does not tilt the white.
        const double share =
            double(firstSampleOfSet(k + 1, sets, samples) - firstSampleOfSet(k, sets, samples)) /
            double(samples);
        white[0] += share * double(w.x);
        white[1] += share * double(w.y);
        white[2] += share * double(w.z);
    }
    m_white = {float(white[0]), float(white[1]), float(white[2])};
    // m_white has to be final before this call, since the jobs divide by it.
    ColourSumPass::onStart();
}

void AlbedoPass::onStartThread(Thread &thread)
{
    auto &worker = static_cast<ThreadPass &>(thread);
    sampleJob(worker, false, numSamples, [&](uint32_t x, uint32_t y, ImportanceNode &aperture) {
        const ImportanceNode *v = firstVertex(worker, aperture);
        if (!v)
            return;
        // The context is tested too, as both material calls below dereference it.
        if (!onSurface(*v) || !v->context) {
            count(x, y);
            return;
        }
        MaterialSamples request;
        request.pair = worker.sampler.uniformDouble2();
        request.random = &worker.sampler;
        request.radiancePath = false;
        v->material->onExtendedImpact(request, *v->context);
        SpecF albedo;
        // Stays white when onAlbedo returns false, so such a material adds full white instead of
        // dropping out of the mean.
        float3 colour{1.0f, 1.0f, 1.0f};
        if (v->material->onAlbedo(albedo, *v->context)) {
            const float3 lit = colorConversion.litLinearSrgb(albedo);
            // A lit value of 0.4 under a white of 0.8 gives 0.5; a channel without white gives 0
            // instead of a division by zero.
            const auto relative = [](float value, float white) {
                return white > 0.0f ? value / white : 0.0f;
            };
            colour = {relative(lit.x, m_white.x), relative(lit.y, m_white.y),
                      relative(lit.z, m_white.z)};
        }
        add(x, y, colour);
    });
}

String AlbedoPass::onComputeDevRenderInfoString(bool) const
{
    return String("_VantuId") + String(uint64_t(parameters.renderId)) + "_albedo";
}

MaterialPass::~MaterialPass()
{
    joinRenderThread();
    free();
}

void MaterialPass::onStartThread(Thread &thread)
{
    auto &worker = static_cast<ThreadPass &>(thread);
    sampleJob(worker, true, numSamples, [&](uint32_t x, uint32_t y, ImportanceNode &aperture) {
        const ImportanceNode *v = firstVertex(worker, aperture);
        if (!v)
            return;
        if (onSurface(*v))
            add(x, y, materialIdColour(*v->material));
        else
            count(x, y);
    });
}

ObjectPass::~ObjectPass()
{
    joinRenderThread();
    free();
}

void ObjectPass::onStartThread(Thread &thread)
{
    auto &worker = static_cast<ThreadPass &>(thread);
    sampleJob(worker, true, numSamples, [&](uint32_t x, uint32_t y, ImportanceNode &aperture) {
        const ImportanceNode *v = firstVertex(worker, aperture);
        if (!v)
            return;
        if (onSurface(*v)) {
            const float *c = v->instance->passColour;
            add(x, y, {c[0], c[1], c[2]});
        } else {
            count(x, y);
        }
    });
}

// ---- Coverage -------------------------------------------------------------------------------

void CoveragePass::count(uint32_t x, uint32_t y, bool property)
{
    float2 &record = accumulator[uint64_t(y) * resolution().x + x];
    // x grows by 0 or 1 and y by 1, so 3 samples of 4 with the property give 0.75.
    record.x += property ? 1.0f : 0.0f;
    record.y += 1.0f;
}

float3 CoveragePass::onOutputPixel(uint64_t index) const
{
    const float2 &record = accumulator[index];
    if (record.y == 0.0f)
        return {};
    const float a = clampUnit(record.x * (1.0f / record.y));
    return {a, a, a};
}

AlphaPass::~AlphaPass()
{
    joinRenderThread();
    free();
}

void AlphaPass::onStartThread(Thread &thread)
{
    auto &worker = static_cast<ThreadPass &>(thread);
    sampleJob(worker, true, numSamples, [&](uint32_t x, uint32_t y, ImportanceNode &aperture) {
        if (const ImportanceNode *v = firstVertex(worker, aperture))
            count(x, y, onSurface(*v));
    });
}

FalsePass::~FalsePass()
{
    joinRenderThread();
    free();
}

void FalsePass::onStartThread(Thread &thread)
{
    auto &worker = static_cast<ThreadPass &>(thread);
    // One sample whatever numSamples says, matching onWorkTotal, which counts one unit per pixel.
    sampleJob(worker, true, 1, [&](uint32_t x, uint32_t y, ImportanceNode &aperture) {
        // Tests the flag itself, not the opposite of onSurface: a vertex that did not escape but
        // has no material is black here and in AlphaPass alike.
        if (const ImportanceNode *v = firstVertex(worker, aperture))
            count(x, y, (v->flags & VertexFlag::Escaped) != 0);
    });
}

// ---- Nearest instance -----------------------------------------------------------------------

IdPass::~IdPass()
{
    joinRenderThread();
    free();
}

void IdPass::onStartThread(Thread &thread)
{
    auto &worker = static_cast<ThreadPass &>(thread);
    sampleJob(worker, true, numSamples, [&](uint32_t x, uint32_t y, ImportanceNode &aperture) {
        const ImportanceNode *v = firstVertex(worker, aperture);
        if (!v || !onSurface(*v))
            return;
        // A fresh record holds id -1 and DBL_MAX, so a pixel that meets no surface keeps -1.
        // Distances 5, 3, 3 leave the second sample's instance.
        Record &record = accumulator[uint64_t(y) * resolution().x + x];
        // Ties keep the earlier sample's instance.
        if (v->distance < record.distance) {
            record.distance = v->distance;
            record.id = int32_t(v->instanceIndex);
        }
    });
}

} // namespace qx::vantu

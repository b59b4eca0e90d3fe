/*
 * Renders the first hit of each camera path as a normal, tangent or depth image. In each pass the
 * worker callback traces to the first vertex and adds to the record at y * width + x, whose last
 * component counts the contributing samples; onOutputPixel later divides by that count. The
 * direction passes skip samples without a surface and darken by coverage, whereas the depth pass
 * counts escaped rays as far.
 */
#include "renderer/passes/geometrypasses.h"

#include "renderer/materials/material.h"
#include "renderer/materials/materialcontext.h"

#include <cmath>

namespace qx::vantu {

namespace {

// A vertex on a surface with its material context (not a ray that left the scene).
const MaterialContext *surfaceContext(const ImportanceNode *v)
{
    if (!v || (v->flags & VertexFlag::Escaped) || !v->context)
        return nullptr;
    return v->context;
}

// A direction sum over w samples as a colour: the mean mapped from [-1, 1] to [0, 1], times
// the coverage. The mean is not renormalised.
float3 directionColour(float3 sum, float w, uint32_t samples)
{
    // A pixel without hits, or with a NaN count, is black and never reaches the division.
    if (!(w != 0.0f) || std::isnan(w))
        return {};
    // With 4 samples of which 2 hit a surface with normal (0, 0, 1), coverage is 0.5: z becomes
    // 0.5 * 1 = 0.5, and x and y become 0.5 * 0.5 = 0.25.
    const float coverage = clampUnit(w / float(samples));
    const auto channel = [&](float s) {
        // The order of the operands matters: std::max returns its first argument when the second
        // is NaN, so a NaN sum ends as -1 and the channel as 0.
        const float mean = std::min(1.0f, std::max(-1.0f, s / w));
        return coverage * clampUnit(mean * 0.5f + 0.5f);
    };
    return {channel(sum.x), channel(sum.y), channel(sum.z)};
}

} // namespace

// ---- Normal ---------------------------------------------------------------------------------

NormalPass::~NormalPass()
{
    // The base destructor does the same, but it runs after the accumulator is destroyed, while
    // workers could still be adding to it. The join therefore has to happen here too.
    joinRenderThread();
    free();
}

void NormalPass::onStartThread(Thread &thread)
{
    auto &worker = static_cast<ThreadPass &>(thread);
    sampleJob(worker, false, numSamples, [&](uint32_t x, uint32_t y, ImportanceNode &aperture) {
        const MaterialContext *context = surfaceContext(firstVertex(worker, aperture));
        if (!context)
            return;
        const float3 &n = context->frame.normal;
        accumulator[uint64_t(y) * resolution().x + x] += half4::fromFloat({n.x, n.y, n.z, 1.0f});
    });
}

float3 NormalPass::onOutputPixel(uint64_t index) const
{
    const float4 record = accumulator[index].toFloat();
    return directionColour({record.x, record.y, record.z}, record.w, numSamples);
}

String NormalPass::onComputeDevRenderInfoString(bool) const
{
    return String("_VantuId") + String(uint64_t(parameters.renderId)) + "_normal";
}

// ---- Tangent --------------------------------------------------------------------------------

TangentPass::~TangentPass()
{
    joinRenderThread();
    free();
}

void TangentPass::onStartThread(Thread &thread)
{
    auto &worker = static_cast<ThreadPass &>(thread);
    sampleJob(worker, true, numSamples, [&](uint32_t x, uint32_t y, ImportanceNode &aperture) {
        const ImportanceNode *v = firstVertex(worker, aperture);
        const MaterialContext *context = surfaceContext(v);
        if (!context)
            return;
        // A material that reads no tangent shades in any frame about the normal, whose tangent
        // is not the surface's: the pass shows the surface's own.
        const float3 t = v->material && v->material->frameAboutNormal && v->instance
                             ? surfaceTangentFrame(*v, context->frame.normal).tangent
                             : context->frame.tangent;
        // Only surface hits get this far, so w counts hits rather than samples taken.
        float4 &record = accumulator[uint64_t(y) * resolution().x + x];
        record.x += t.x;
        record.y += t.y;
        record.z += t.z;
        record.w += 1.0f;
    });
}

float3 TangentPass::onOutputPixel(uint64_t index) const
{
    const float4 &record = accumulator[index];
    return directionColour({record.x, record.y, record.z}, record.w, numSamples);
}

// ---- Depth ----------------------------------------------------------------------------------

Zpass::~Zpass()
{
    joinRenderThread();
    free();
}

bool Zpass::onParameter(const SolverParameter &parameter)
{
    // The two limits are not compared with each other here; depthValue copes with a reversed or
    // empty range.
    if (parameter.name == "zMin") {
        zMin = float(leadingReal(parameter.value));
        return true;
    }
    if (parameter.name == "zMax") {
        zMax = float(leadingReal(parameter.value));
        return true;
    }
    return takeSamplesParameter(parameter);
}

float Zpass::depthValue(float d) const
{
    // The near test comes first and decides when the limits are reversed. With zMin = 2 and zMax =
    // 10, a distance of 4 gives (4 - 2) / 8 = 0.25.
    if (d <= zMin)
        return 0.0f;
    if (d >= zMax)
        return 1.0f;
    // An empty range never divides: every distance beyond it is far.
    const float range = zMax - zMin;
    const float k = range > 0.0f ? 1.0f / range : 0.0f;
    return (d - zMin) * k;
}

void Zpass::onStartThread(Thread &thread)
{
    auto &worker = static_cast<ThreadPass &>(thread);
    sampleJob(worker, true, numSamples, [&](uint32_t x, uint32_t y, ImportanceNode &aperture) {
        const ImportanceNode *v = firstVertex(worker, aperture);
        if (!v)
            return;
        const bool escaped = (v->flags & VertexFlag::Escaped) != 0;
        float2 &record = accumulator[uint64_t(y) * resolution().x + x];
        // Escaped rays add to both sum and count, so edges blend towards white: three samples at
        // 0.2 and one escaped give 1.6 / 4 = 0.4.
        record.x += escaped ? 1.0f : depthValue(float(v->distance));
        record.y += 1.0f;
    });
}

float3 Zpass::onOutputPixel(uint64_t index) const
{
    const float2 &record = accumulator[index];
    if (record.y == 0.0f)
        return {};
    const float g = clampUnit(record.x / record.y);
    return {g, g, g};
}

} // namespace qx::vantu

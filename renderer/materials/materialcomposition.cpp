/*
 * Blends up to MaxSubMaterials materials into one surface. onPrepare must run after the
 * sub-materials are prepared: it settles the weights that are constant and gives each sub-material
 * a byte offset behind the blend's own context. onImpact then fills all these sub-contexts and the
 * weights of the hit, which sampling, evaluation and albedo read back. A sub-material that rejects
 * the hit is marked by a null instance in its sub-context, and the later queries skip it. Shadow
 * rays have no context, so onImpactTransparency works the weights out again from the inputs.
 */
#include "renderer/materials/materialcomposition.h"

#include "renderer/cameras/nodevalues.h"
#include "renderer/core/randommanager.h"
#include "renderer/materials/materialimpact.h"
#include "renderer/materials/vantuevalctx.h"
#include "renderer/scene/vectormath.h"
#include "vantu_sdk/interfaces/iinput.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace qx::vantu {

using namespace vecmath;

namespace {

// Sub-contexts start on this boundary, whatever the sizes of the contexts before them.
constexpr uint32_t ContextAlignment = alignof(std::max_align_t);

// Rounds up to the next multiple of ContextAlignment: with an alignment of 16, 40 becomes 48 and
// 48 stays 48. The 64-bit parameter keeps the addition from wrapping for large 32-bit sizes.
uint32_t aligned(uint64_t size)
{
    return uint32_t((size + ContextAlignment - 1) / ContextAlignment * ContextAlignment);
}

// A broken contract of a caller: reported, never fatal.
void reportAssertFailed()
{
    std::fputs("\nASSERT FAILED\n", stdout);
    std::fflush(stdout);
}

float clampUnit(double value)
{
    // Written as a negated comparison so that a NaN read from an input also ends up as 0.
    if (!(value > 0.0))
        return 0.0f;
    return value < 1.0 ? float(value) : 1.0f;
}

// The handle is tested first because it may be empty, in which case there is nothing to ask.
bool connected(const vantu_sdk::Input &input)
{
    return input && input->connected();
}

// offset counts bytes from the start of the blend's context. It is valid only inside a block of at
// least contextSize bytes, with the offsets onPrepare assigned.
MaterialContext &subContext(MaterialContext &context, uint32_t offset)
{
    return *reinterpret_cast<MaterialContext *>(reinterpret_cast<unsigned char *>(&context) +
                                                offset);
}

const MaterialContext &subContext(const MaterialContext &context, uint32_t offset)
{
    return *reinterpret_cast<const MaterialContext *>(
        reinterpret_cast<const unsigned char *>(&context) + offset);
}

// Normalises count weights in place and returns the coverage: unordered, scaled down together
// when they add up to more than 1; ordered, each takes its share of what is left uncovered.
double normalizeWeights(float *weights, uint32_t count, bool ordered)
{
    // Ordered weights 0.5 and 0.5 become 0.5 and 0.25: the second takes half of the remaining 0.5,
    // and the coverage is 0.75.
    if (ordered) {
        double remaining = 1.0;
        for (uint32_t i = 0; i < count; ++i) {
            weights[i] = float(weights[i] * remaining);
            // Subtracts the weight as rounded to float, so the coverage matches the weights
            // actually stored.
            remaining -= weights[i];
        }
        return 1.0 - remaining;
    }
    double sum = 0.0;
    for (uint32_t i = 0; i < count; ++i)
        sum += weights[i];
    // Unordered weights 0.8 and 0.8 add up to 1.6 and become 0.5 each with coverage 1. Weights 0.3
    // and 0.2 stay as they are, and the missing 0.5 remains uncovered.
    if (sum > 1.0) {
        for (uint32_t i = 0; i < count; ++i)
            weights[i] = float(weights[i] / sum);
        return 1.0;
    }
    return sum;
}

} // namespace

MaterialComposition::MaterialComposition(const vantu_sdk::Node &blendNode) : Material(blendNode)
{
    // Set for every blend, because its sub-materials are added later and any of them may draw at
    // the impact.
    drawsAtImpact = true;
}

MaterialComposition::~MaterialComposition()
{
    // Walks every slot, not just those in use, from the last to the first. The test comes before
    // the decrement, so the unsigned index stops correctly after slot 0.
    for (uint32_t i = MaxSubMaterials; i-- > 0;)
        subMaterials.values[i].weightInput = vantu_sdk::Input();
}

void MaterialComposition::clear()
{
    texturedWeights = false;
    ordered = false;
    overallOpacity = 0.0f;
    subMaterials.clear();
}

// Keeps a pointer to the material, which must therefore outlive its use by the blend. False means
// the list gave no slot, and nothing has changed then. The context offset is a placeholder until
// onPrepare.
bool MaterialComposition::addSubMaterial(const Material &material,
                                         const vantu_sdk::Input &weightInput,
                                         const vantu_sdk::Node &subNode)
{
    SubMaterialData *record = subMaterials.add();
    if (!record)
        return false;
    record->material = &material;
    record->weightInput = weightInput;
    record->node = subNode;
    record->contextOffset = 0;
    lowestSmoothness = std::min(lowestSmoothness, material.lowestSmoothness);
    highestSmoothness = std::max(highestSmoothness, material.highestSmoothness);
    return true;
}

void MaterialComposition::onPrepare()
{
    // A textured opacity of the blend alone is enough to move the normalisation to the hit, even
    // when all the weights are constant.
    texturedWeights = connected(opacityInput);
    float weights[MaxSubMaterials] = {};
    for (uint32_t i = 0; i < subMaterials.count; ++i) {
        SubMaterialData &record = subMaterials[i];
        // In subOpacity, weightValue and preparedWeight, -1 means that the value has to be read at
        // the hit. Real values lie in [0, 1], so the sign is enough to tell them apart.
        record.subOpacity = connected(record.material->opacityInput) ? -1.0f
                                                                     : record.material->opacity;
        if (!record.weightInput)
            record.weightValue = 0.0f;
        else if (record.weightInput->connected())
            record.weightValue = -1.0f;
        else
            record.weightValue = clampUnit(nodevalues::readReal(record.weightInput, 0.0) * 0.01);
        if (record.subOpacity < 0.0f || record.weightValue < 0.0f) {
            texturedWeights = true;
            record.preparedWeight = -1.0f;
        } else {
            record.preparedWeight = record.subOpacity * record.weightValue;
        }
        weights[i] = record.preparedWeight;
    }

    overallOpacity = 0.0f;
    // Only with every factor constant can the weights be normalised here once. Otherwise
    // preparedWeight keeps the raw product, such as 0.8 * 0.5 = 0.4, or -1, and each hit
    // normalises its own copy, since one textured weight changes the shares of the others.
    if (!texturedWeights) {
        const double coverage = normalizeWeights(weights, subMaterials.count, ordered);
        for (uint32_t i = 0; i < subMaterials.count; ++i)
            subMaterials[i].preparedWeight = weights[i];
        overallOpacity = float(opacity * coverage);
    }
    // The margin below 1 keeps rounding in the normalisation from making an opaque blend count as
    // transparent.
    maybeTransparent =
        connected(opacityInput) || texturedWeights || overallOpacity < 0.999999f;

    scatteringKinds = 0;
    // Lays the contexts out one after another. With an alignment of 16, a blend context of 96
    // bytes and sub-contexts of 40 and 64, the offsets are 96 and 144 and contextSize is 208.
    uint32_t offset = aligned(sizeof(Context));
    for (SubMaterialData &record : subMaterials) {
        const Material &material = *record.material;
        // An unprepared sub-material has not settled its contextSize, scatteringKinds and
        // maybeTransparent yet, and all three are read below.
        if (!material.prepared)
            reportAssertFailed();
        record.contextOffset = offset;
        if (material.maybeTransparent)
            maybeTransparent = true;
        scatteringKinds |= material.scatteringKinds;
        offset += aligned(material.contextSize);
    }
    componentCount = subMaterials.count;
    contextSize = offset;
    prepared = true;
}

// The weights and opacities of the blend are plain scalars, so they stay valid when the
// wavelengths change.
void MaterialComposition::onUpdateWavelengths(const ColorConversion &) {}

// The caller must have set the frame, instance and minimum roughness of the context, since they
// are copied into every sub-context. Returns true when at least one sub-material accepts the hit.
bool MaterialComposition::onImpact(MaterialContext &context, RandomManager &random,
                                   const double3 &outgoing, float3 geometricNormal,
                                   const float2 *uvs, const SpecF &iorIncident,
                                   const SpecF *iorOther, bool radiancePath) const
{
    Context &blend = static_cast<Context &>(context);
    const bool ownMap = connected(normalInput) && uvSourceNode;

    // Leaves the blend's own opacity at the hit in context.opacity. It is saved because that field
    // later receives the opacity of the whole blend.
    setImpactHeader(context, uvs, iorIncident, iorOther);
    const float ownOpacity = context.opacity;

    if (!(iorIncident[0] > 0.0f))
        reportAssertFailed();

    bool hit = false;
    const MaterialContext *cached = nullptr;
    for (uint32_t i = 0; i < subMaterials.count; ++i) {
        const SubMaterialData &record = subMaterials[i];
        const Material &material = *record.material;
        MaterialContext &sub = subContext(context, record.contextOffset);
        sub.frame = context.frame;
        sub.instance = context.instance;
        sub.minRoughness = context.minRoughness;
        // Only the orientation of the frame is handed down; other flags of the blend's context do
        // not reach the sub-material.
        sub.flags = context.flags & MaterialFlag::FrameReversed;
        if (!material.onImpact(sub, random, outgoing, geometricNormal, uvs, iorIncident, iorOther,
                               radiancePath)) {
            // The null instance is what onSample, onEvaluate and onAlbedo test to leave this
            // sub-material out.
            sub.instance = nullptr;
        } else if (!ownMap) {
            // Without a normal map on the blend, the frame the sub-material has set up is final.
            hit = true;
        } else if (!cached || connected(material.normalInput)) {
            // The blend's map is applied on top of the frame the sub-material left. Sub-materials
            // without a normal map share one result, so it is computed for the first that succeeds
            // and reused; one with its own map needs its own computation.
            if (updateNormalMappingTangentFrame(sub.frame, sub.instance, outgoing,
                                                geometricNormal, uvs, radiancePath,
                                                (sub.flags & MaterialFlag::FrameReversed) != 0))
                sub.flags |= MaterialFlag::NormalBent;
            const double3 unit = normalize(toLocal(outgoing, sub.frame));
            // The mapped normal may turn the outgoing direction to grazing or below the surface,
            // and the sub-material is then dropped for this hit.
            if (unit.z >= 1e-6) {
                sub.outgoingLocal = unit;
                hit = true;
                if (!connected(material.normalInput))
                    cached = &sub;
            } else {
                sub.instance = nullptr;
            }
        } else {
            sub.frame = cached->frame;
            sub.outgoingLocal = cached->outgoingLocal;
            hit = true;
        }

        // Done for rejected sub-materials too: their share stays reserved and is not spread over
        // the others.
        if (record.preparedWeight >= 0.0f) {
            blend.weights[i] = record.preparedWeight;
        } else {
            const double value =
                record.weightValue >= 0.0f
                    ? record.weightValue
                    : clampUnit(VantuEvalCtx::readReal(record.weightInput, context.instance, uvs));
            blend.weights[i] = float(value * sub.opacity);
        }
    }

    // overallOpacity already includes the blend's constant opacity; only the textured case has to
    // normalise and multiply here.
    float blended = overallOpacity;
    if (texturedWeights)
        blended = float(ownOpacity * normalizeWeights(blend.weights, subMaterials.count, ordered));
    // Runs after the weights are final, as they already contain each sub-material's own opacity.
    // With an own opacity of 0.5 and weights 0.6 and 0.2, the sub-contexts get 0.3 and 0.1, and
    // the blend gets 0.5 * 0.8 = 0.4. blend.weights themselves stay free of the blend's opacity.
    for (uint32_t i = 0; i < subMaterials.count; ++i)
        subContext(context, subMaterials[i].contextOffset).opacity =
            ownOpacity * blend.weights[i];
    context.opacity = blended;
    return hit;
}

// Adds up what each sub-material lets through by its weight, plus the part nothing covers. A null
// result means the ray is blocked.
const SpecF *MaterialComposition::onImpactTransparency(
    SpecF &transparency, const SpecF *&attenuationOut, const Instance &instance,
    const double3 &outgoing, const Impact &impact, const TangentFrame &frame, const HitUVs &uvs,
    const SpecF &iorIncident, const SpecF *iorOther, const SpecF *attenuationOther, float) const
{
    float own = opacity;
    if (connected(opacityInput))
        own = clampUnit(VantuEvalCtx::readReal(opacityInput, &instance, uvs.values));
    transparency = SpecF{};

    float weights[MaxSubMaterials] = {};
    for (uint32_t i = 0; i < subMaterials.count; ++i) {
        const SubMaterialData &record = subMaterials[i];
        if (record.preparedWeight >= 0.0f) {
            weights[i] = record.preparedWeight;
            continue;
        }
        const double value =
            record.weightValue >= 0.0f
                ? record.weightValue
                : clampUnit(VantuEvalCtx::readReal(record.weightInput, &instance, uvs.values));
        // Mirrors the weight computed in onImpact, with the opacity asked from the sub-material
        // because there is no sub-context to read it from.
        weights[i] = float(value * record.material->onImpactOpacity(instance, uvs));
    }
    float blended = overallOpacity;
    if (texturedWeights)
        blended = float(own * normalizeWeights(weights, subMaterials.count, ordered));

    const SpecF *last = nullptr;
    for (uint32_t i = 0; i < subMaterials.count; ++i) {
        const float weight = weights[i] * own;
        SpecF passing;
        const SpecF *attenuation = nullptr;
        const SpecF *index = subMaterials[i].material->onImpactTransparency(
            passing, attenuation, instance, outgoing, impact, frame, uvs, iorIncident, iorOther,
            attenuationOther, 1.0f);
        // A blocking sub-material adds nothing, but its weight still counts in blended and so
        // reduces what passes.
        if (!index)
            continue;
        for (uint32_t lane = 0; lane < tracedWavelengthCount; ++lane)
            transparency[lane] += weight * passing[lane];
        // One ray can continue in one medium only, so the last sub-material that lets light
        // through decides the index.
        last = index;
    }
    // With an own opacity of 1, a weight of 0.5 passing 0.4 and a blocking weight of 0.3, the
    // result is 0.5 * 0.4 + (1 - 0.8) = 0.4.
    for (uint32_t lane = 0; lane < tracedWavelengthCount; ++lane)
        transparency[lane] += 1.0f - blended;

    attenuationOut = nullptr;
    // An opaque blend whose sub-materials all block returns null here. When only the uncovered
    // part lets the ray through, it goes on to the far side's medium, or stays in the arriving one
    // if there is no far side.
    if (blended >= 0.999999f || last)
        return last;
    return iorOther ? iorOther : &iorIncident;
}

// Every sub-material draws into its own sub-context, not just one: onSample picks a single
// sub-material, but onEvaluate may read any of them.
void MaterialComposition::onExtendedImpact(MaterialSamples &samples,
                                           MaterialContext &context) const
{
    for (const SubMaterialData &record : subMaterials)
        record.material->onExtendedImpact(samples, subContext(context, record.contextOffset));
}

void MaterialComposition::onSample(MaterialSamples &samples, const MaterialContext &context) const
{
    if (samples.restricted) {
        reportAssertFailed();
        return;
    }
    const Context &blend = static_cast<const Context &>(context);
    const double u = samples.random->uniformDouble();
    double sum = 0.0;
    for (uint32_t i = 0; i < subMaterials.count; ++i) {
        sum += blend.weights[i];
        // The strict comparison keeps a sub-material of weight 0 from being picked, as it does not
        // raise the sum.
        if (!(sum > u))
            continue;
        const SubMaterialData &record = subMaterials[i];
        const MaterialContext &sub = subContext(context, record.contextOffset);
        // The choice is not repeated when the picked sub-material rejected the hit; another draw
        // would raise the probability of the others above their weights.
        if (!sub.instance)
            return;
        const uint32_t before = samples.count;
        record.material->onSample(samples, sub);
        // The sub-material may have added nothing. If it did add an entry, both densities take the
        // probability of the pick, which does not depend on the direction.
        if (samples.count > before) {
            MaterialSample &entry = samples.samples[before];
            entry.pdf *= double(blend.weights[i]);
            entry.pdfReverse *= double(blend.weights[i]);
        }
        return;
    }
}

void MaterialComposition::onEvaluate(MaterialEvaluate &evaluation, const double3 &direction,
                                     const double3 &geometricNormal,
                                     const MaterialContext &context) const
{
    if (evaluation.restricted) {
        reportAssertFailed();
        return;
    }
    const bool startedEmpty = evaluation.count == 0;
    const Context &blend = static_cast<const Context &>(context);
    bool evaluated = false;
    for (uint32_t i = 0; i < subMaterials.count; ++i) {
        const SubMaterialData &record = subMaterials[i];
        const MaterialContext &sub = subContext(context, record.contextOffset);
        const float w = blend.weights[i];
        // The negated test skips a NaN weight as well as a negligible one.
        if (!sub.instance || !(w >= 1e-6f))
            continue;
        evaluated = true;
        const uint32_t before = evaluation.count;
        record.material->onEvaluate(evaluation, direction, geometricNormal, sub);
        // An entry's value is its weight times its density: scaling the density by w alone
        // weights the sub-material's value by w, as sampling it with probability w does.
        const double weight = w;
        // Starts at the entries this sub-material appended; earlier ones already carry the weight
        // of their own sub-material.
        for (uint32_t e = before; e < evaluation.count; ++e) {
            BsdfContribution &entry = evaluation.contributions[e];
            if (!(entry.pdf >= 1e-6))
                continue;
            entry.pdf *= weight;
            entry.pdfReverse *= weight;
        }
    }
    // A caller that passes a record with entries in it is expected to have at least one
    // sub-material that can be evaluated.
    if (!startedEmpty && !evaluated)
        reportAssertFailed();
}

// The weighted sum is not divided by the coverage, so the uncovered part counts as black. Returns
// false when no sub-material supplies an albedo.
bool MaterialComposition::onAlbedo(SpecF &out, const MaterialContext &context) const
{
    if (!context.instance)
        return false;
    const Context &blend = static_cast<const Context &>(context);
    out = SpecF{};
    bool any = false;
    for (uint32_t i = 0; i < subMaterials.count; ++i) {
        const SubMaterialData &record = subMaterials[i];
        const MaterialContext &sub = subContext(context, record.contextOffset);
        SpecF value;
        if (!sub.instance || !record.material->onAlbedo(value, sub))
            continue;
        for (uint32_t lane = 0; lane < tracedWavelengthCount; ++lane)
            out[lane] += blend.weights[i] * value[lane];
        any = true;
    }
    return any;
}

// Commands are neither handled here nor passed on to the sub-materials.
bool MaterialComposition::onApplyCommand(const String &, const String &, const String &)
{
    return false;
}

} // namespace qx::vantu

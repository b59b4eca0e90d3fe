#include "renderer/materials/materiallambert.h"

#include "renderer/cameras/nodevalues.h"
#include "renderer/core/colorconversion.h"
#include "renderer/core/numeric.h"
#include "renderer/materials/materialimpact.h"
#include "renderer/materials/materiallambertinline.h"
#include "renderer/materials/vantuevalctx.h"
#include "renderer/scene/vectormath.h"
#include "vantu_sdk/interfaces/iinput.h"

#include <cmath>

#include <emmintrin.h>

namespace qx::vantu {

MaterialLambert::MaterialLambert(const vantu_sdk::Node &materialNode) : Material(materialNode)
{
    initialize(Rgb{});
}

MaterialLambert::~MaterialLambert()
{
    reflectanceInput = vantu_sdk::Input();
}

void MaterialLambert::initialize(const Rgb &color)
{
    reflectanceInput = nodevalues::input(node, "reflectance");
    reflectanceTextured = reflectanceInput && reflectanceInput->connected();
    defaultColor = color;
    initializeCommon(node);
    priority = int32_t(nodevalues::read<long long>(nodevalues::input(node, "priority"), 0));
    lowestSmoothness = 0.0f;
    highestSmoothness = 0.0f;
    componentCount = 1;
    contextSize = sizeof(Context);
    frameAboutNormal = !(normalInput && normalInput->connected());
    constantDiffuse = !reflectanceTextured;
    cameraSideFrames = true;
}

void MaterialLambert::onPrepare()
{
    reflectanceTextured = reflectanceInput && reflectanceInput->connected();
    frameAboutNormal = !(normalInput && normalInput->connected());
    constantDiffuse = !reflectanceTextured;
    prepared = true;
}

void MaterialLambert::onUpdateWavelengths(const ColorConversion &newConversion)
{
    conversion = &newConversion;
    if (!reflectanceInput) {
        newConversion.reflectanceToSpec(reflectance, defaultColor);
        return;
    }
    if (reflectanceInput->connected())
        return;
    vantu_sdk::Rgbad colour{0.0, 0.0, 0.0, 1.0};
    colour = nodevalues::read<vantu_sdk::Rgbad>(reflectanceInput, colour);
    newConversion.reflectanceToSpec(reflectance,
                                    Rgb{float(colour.r), float(colour.g), float(colour.b)});
}

bool MaterialLambert::onImpact(MaterialContext &context, RandomManager &random,
                               const double3 &outgoing, float3 geometricNormal, const float2 *uvs,
                               const SpecF &iorIncident, const SpecF *iorOther,
                               bool radiancePath) const
{
    if (!reflectanceTextured)
        return constantImpact(context, outgoing, geometricNormal, uvs, iorIncident, iorOther,
                              radiancePath);
    if (!impactCommon(context, outgoing, geometricNormal, uvs, iorIncident, iorOther, radiancePath,
                      false))
        return false;
    Context &lambert = static_cast<Context &>(context);
    const Rgb colour = VantuEvalCtx::readColour(reflectanceInput, context.instance, uvs);
    lambert.reflectance = SpecF{};
    if (conversion)
        conversion->reflectanceToSpec(lambert.reflectance, colour);
    return true;
}

void MaterialLambert::onSample(MaterialSamples &samples, const MaterialContext &context) const
{
    const Context &lambert = static_cast<const Context &>(context);
    const double outgoingZ = context.outgoingLocal.z;
    if (samples.radiancePath && outgoingZ < 1e-6)
        return;
    const double u1 = samples.pair.x, u2 = samples.pair.y;
    const double z = std::sqrt(1.0 - u1);
    if (!(z >= 1e-6))
        return;
    // The direction and the reflectance are read before the entry is taken, so that the
    // entry's defaults, which are all written below, can be left out by the compiler (the
    // context might otherwise be the entry).
    double xy[2];
    _mm_storeu_pd(xy, _mm_mul_pd(_mm_set1_pd(std::sqrt(u1)), sinCosTwoPiLanes(u2)));
    const SpecF reflectance = lambert.reflectance;
    MaterialSample *sample = samples.add();
    if (!sample)
        return;
    sample->direction = {xy[0], xy[1], z};
    sample->pdf = z * InvPi;
    sample->pdfReverse = outgoingZ * InvPi;
    sample->weight = reflectance;
    sample->weightReverse = reflectance;
    sample->transmittedIor = nullptr;
    sample->smoothness = 0.0f;
    sample->indexWavelength = 255;
    sample->marked = 0;
    sample->context = &context;
}

void MaterialLambert::onEvaluate(MaterialEvaluate &evaluation, const double3 &direction,
                                 const double3 &geometricNormal,
                                 const MaterialContext &context) const
{
    using namespace vecmath;
    const double c = context.outgoingLocal.z;
    if (evaluation.radiancePath ? !(c >= 1e-6) : !(std::fabs(c) >= 1e-6))
        return;
    // direction is a unit vector and the frame orthonormal: its cosine to the shading normal
    // is the local z to rounding, without the two other components, a square root and a
    // division.
    const double t = dot(direction, toDouble(context.frame.normal));
    if (t >= 1e-6) {
        if (!(scatteringKinds & ScatteringKind::Reflection))
            return;
    } else if (!(scatteringKinds & ScatteringKind::Transmission) || !(t < -1e-6)) {
        return;
    }
    // A direction on the other side of the geometric surface than of the shading surface
    // would leak light through the geometry.
    if (dot(direction, geometricNormal) * t >= 0.0 && t >= 1e-6) {
        // Read once: the entry written from the first copy might be the context.
        const SpecF reflectance = static_cast<const Context &>(context).reflectance;
        evaluation.addContribution(context, t * InvPi, c * InvPi, reflectance, reflectance, 0.0f);
    }
}

bool MaterialLambert::onAlbedo(SpecF &out, const MaterialContext &context) const
{
    out = static_cast<const Context &>(context).reflectance;
    return true;
}

bool MaterialLambert::onApplyCommand(const String &command, const String &, const String &)
{
    return command == String("REF");
}

} // namespace qx::vantu

/*
 * Turns two node inputs into a rough diffuse reflection lobe, then samples and evaluates it.
 * Unconnected inputs are converted into members on a wavelength update, connected ones at the hit
 * in onImpact; either way sample and evaluate read the result from the Context. The order is
 * therefore initialize, onUpdateWavelengths, onImpact, then sampling. The weights leave out the
 * cosine and pi, because the cosine-weighted density cancels them.
 */
#include "renderer/materials/bsdforennayar.h"

#include "renderer/cameras/nodevalues.h"
#include "renderer/core/colorconversion.h"
#include "renderer/core/numeric.h"
#include "renderer/materials/vantuevalctx.h"
#include "vantu_sdk/interfaces/iinput.h"

#include <algorithm>
#include <cmath>

namespace qx::vantu {

namespace {

// Clamped to [low, high]; NaN gives low.
double clampTo(double value, double low, double high)
{
    if (!(value > low))
        return low;
    return value < high ? value : high;
}

void scaleSpec(SpecF &out, const SpecF &in, float s)
{
    for (uint32_t i = 0; i < SpecF::size(); ++i)
        out[i] = in[i] * s;
}

} // namespace

void BsdfOrenNayar::initialize(const vantu_sdk::Node &node)
{
    reflectanceInput = nodevalues::input(node, "reflectance");
    roughnessInput = nodevalues::input(node, "gd");
}

bool BsdfOrenNayar::onHasTextureReflectance() const
{
    return nodevalues::connected(reflectanceInput);
}

// The address of the conversion is kept for textured reflectance in onImpact, so the object must
// stay alive until the next update. A connected input leaves its stored member alone, since
// onImpact does not read it then.
void BsdfOrenNayar::onUpdateWavelengths(const ColorConversion &newConversion)
{
    conversion = &newConversion;
    if (!nodevalues::connected(reflectanceInput)) {
        vantu_sdk::Rgbad colour{0.0, 0.0, 0.0, 1.0};
        colour = nodevalues::read<vantu_sdk::Rgbad>(reflectanceInput, colour);
        newConversion.reflectanceToSpec(reflectance,
                                        Rgb{float(colour.r), float(colour.g), float(colour.b)});
    }
    if (!nodevalues::connected(roughnessInput)) {
        // "gd" is a percentage g: s = 4 (g / 100)^3.
        const double g = clampTo(nodevalues::readReal(roughnessInput, 0.0), 0.0, 100.0);
        const double x = 0.01 * g;
        // With g = 50, x is 0.5 and the term is 0.25 * 2 = 0.5, the same as a texture fraction of
        // 0.5 gives in onImpact.
        roughnessTerm = x * x * (0.04 * g);
    }
}

void BsdfOrenNayar::onImpact(MaterialContext &materialContext, const Instance &instance,
                             const float2 *uvs, const SpecF *, const SpecF *) const
{
    Context &context = static_cast<Context &>(materialContext);
    context.flags |= MaterialFlag::IorOtherMissing;
    if (nodevalues::connected(reflectanceInput)) {
        const Rgb colour = VantuEvalCtx::readColour(reflectanceInput, &instance, uvs);
        context.reflectance = SpecF{};
        if (conversion)
            conversion->reflectanceToSpec(context.reflectance, colour);
    } else {
        context.reflectance = reflectance;
    }
    if (nodevalues::connected(roughnessInput)) {
        // A texture gives the roughness fraction itself.
        const double x = clampTo(VantuEvalCtx::readReal(roughnessInput, &instance, uvs), 0.0, 1.0);
        context.roughnessTerm = float(x * x * 4.0 * x);
    } else {
        context.roughnessTerm = float(roughnessTerm);
    }
}

double BsdfOrenNayar::cosAzimuth(const double3 &a, const double3 &b)
{
    const double lengths = std::sqrt((a.x * a.x + a.y * a.y) * (b.x * b.x + b.y * b.y));
    // Along the normal the azimuth is undefined, and the factor's tan(beta) vanishes anyway.
    if (!(lengths > 0.0))
        return 0.0;
    return (a.x * b.x + a.y * b.y) / lengths;
}

// Swapping the two directions changes nothing, as alpha and beta are just the larger and the
// smaller angle; this is what lets callers copy weight into weightReverse. For two directions 60
// degrees off the normal at equal azimuth and s = 0.5 it gives 0.699 + 0.381 * 0.866 * 1.732,
// about 1.27.
double BsdfOrenNayar::factor(double cosA, double cosB, double cosPhi, double s)
{
    // Rounding can push the z of a unit vector just past 1, where acos gives NaN.
    const double thetaA = std::acos(std::min(std::fabs(cosA), 1.0));
    const double thetaB = std::acos(std::min(std::fabs(cosB), 1.0));
    const double alpha = std::max(thetaA, thetaB);
    const double beta = std::min(thetaA, thetaB);
    // The azimuth difference of the two directions, as in the model: the cosine of the
    // difference of the polar angles in its place is near 1 for all pairs and returns up to
    // 20% more light than arrives at grazing angles.
    return termA(s) + termB(s) * std::max(0.0, cosPhi) * std::sin(alpha) * std::tan(beta);
}

bool BsdfOrenNayar::sample(BsdfSample &out, const Context &context, const double3 &b,
                           const double2 &u) const
{
    double sinPhi, cosPhi;
    sinCosTwoPi(u.y, sinPhi, cosPhi);
    // u.x = 0.36 gives sine 0.6, cosine 0.8 and a density of 0.8 / pi, about 0.255.
    const double cosTheta = std::sqrt(1.0 - u.x);
    const double sinTheta = std::sqrt(u.x);
    out.direction = {sinTheta * cosPhi, sinTheta * sinPhi, cosTheta};
    const double cosB = std::min(std::fabs(b.z), 1.0);
    out.pdf = cosTheta * InvPi;
    out.pdfReverse = cosB * InvPi;
    // This threshold has to equal the one in evaluate, or one pair of directions could get two
    // different weights.
    if (context.roughnessTerm < 1e-6f) {
        out.weight = context.reflectance;
    } else {
        scaleSpec(out.weight, context.reflectance,
                  float(factor(cosTheta, cosB, cosAzimuth(out.direction, b),
                               double(context.roughnessTerm))));
    }
    out.weightReverse = out.weight;
    out.transmittedIor = nullptr;
    out.smoothness = 0.0f;
    out.indexWavelength = 255;
    out.marked = 0;
    return out.pdf >= BsdfEpsilon && out.pdfReverse >= BsdfEpsilon;
}

void BsdfOrenNayar::evaluate(BsdfContribution &out, const double3 &a, const double3 &b,
                             const Context &context) const
{
    const double cosA = std::min(std::fabs(a.z), 1.0);
    const double cosB = std::min(std::fabs(b.z), 1.0);
    // The negated test also rejects NaN. Only pdf is written on this path, so a caller must check
    // it before reading the other fields.
    if (!(cosA >= BsdfEpsilon)) {
        out.pdf = 0.0;
        return;
    }
    out.pdf = cosA * InvPi;
    out.pdfReverse = cosB * InvPi;
    if (context.roughnessTerm >= 1e-6f)
        scaleSpec(out.weight, context.reflectance,
                  float(factor(cosA, cosB, cosAzimuth(a, b), double(context.roughnessTerm))));
    else
        out.weight = context.reflectance;
    out.weightReverse = out.weight;
}

} // namespace qx::vantu

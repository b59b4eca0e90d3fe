/*
 * Turns the values of one hit into scattering weights and densities, either for a given pair of
 * directions or for a newly sampled one. evaluate rebuilds the microfacet normal from the pair;
 * the sampling route starts with generateM, whose normal then goes to one of the sampling methods
 * together with a Fresnel term. Weights already contain the division by the density, so choosing a
 * lobe with probability P multiplies the pdf by P and the weight by 1/P. Energy compensation comes
 * last because it corrects finished single-scattering results. Apart from the per-hit Context,
 * results depend on the thread's hero lane and, for tinting interfaces, on the thread's
 * s_specColor.
 */
#include "renderer/materials/bsdfmsa.h"

#include <algorithm>
#include <cmath>

// Evaluation and sampling of the interface BSDF. Directions are local to the shading frame;
// b is the fixed direction (above the surface), a the new one, m a microfacet normal.

namespace qx::vantu {

namespace {

// At or below this roughness on both axes evaluate reports no contribution, so such a surface is
// reached only through the sampling methods, which have no such cut-off.
constexpr double s_smoothRoughness = 0.005;

double dot(const double3 &a, const double3 &b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The vector must not be zero: its length would be 0 and every component would come out as NaN.
double3 normalize(const double3 &v)
{
    const double length = std::sqrt(dot(v, v));
    return {v.x / length, v.y / length, v.z / length};
}

// Mirrors b about m. Both b and the result point away from the surface, so b = m returns b itself.
double3 reflect(const double3 &b, const double3 &m)
{
    const double c = 2.0 * dot(b, m);
    return {c * m.x - b.x, c * m.y - b.y, c * m.z - b.z};
}

// False on total internal reflection.
bool refract(double3 &t, const double3 &b, const double3 &m, double eta)
{
    // With b and m on the same side, k is the squared cosine of the refracted angle by Snell's
    // law. For eta = 1.5 and c = 0.6, k = 2.25 * (0.36 - 1) + 1 = -0.44, so no refracted direction
    // exists and t is left unwritten.
    const double c = dot(b, m);
    const double k = eta * eta * (c * c - 1.0) + 1.0;
    if (k < 0.0)
        return false;
    // The result points away from b's side. Head-on, with b = m = (0, 0, 1) and eta = 2/3, s is
    // -1/3 and t.z is -1/3 - 2/3 = -1.
    const double s = c * eta - std::sqrt(k);
    t = {s * m.x - eta * b.x, s * m.y - eta * b.y, s * m.z - eta * b.z};
    return true;
}

// The rotation of the tangent frame by an angle, from the single-precision half-angle sine and
// cosine.
struct Rotation {
    double sine = 0.0;
    double cosine = 1.0;
    // Lets an unrotated frame hand vectors back untouched, with no rounding from a multiplication
    // by 1 and 0.
    bool none = true;

    explicit Rotation(float angle)
    {
        if (angle == 0.0f)
            return;
        const float half = angle * 0.5f;
        const double s = double(std::sin(half));
        const double c = double(std::cos(half));
        // Double-angle identities. A quarter turn has s = c = 0.7071, which gives sine 1 and
        // cosine 0.
        sine = 2.0 * s * c;
        cosine = 1.0 - 2.0 * s * s;
        none = false;
    }
    // Takes a direction from the shading frame into the frame where the two roughness axes lie
    // along x and y. A quarter turn maps (1, 0, 0) to (0, 1, 0); z never changes, so tests against
    // the horizon hold in both frames.
    double3 forward(const double3 &v) const
    {
        if (none)
            return v;
        return {v.x * cosine - v.y * sine, v.y * cosine + v.x * sine, v.z};
    }
    // The inverse of forward, applied to sampled directions before they are returned to the
    // caller.
    double3 back(const double3 &v) const
    {
        if (none)
            return v;
        return {v.x * cosine + v.y * sine, v.y * cosine - v.x * sine, v.z};
    }
};

float maxRoughness(const float2 &r)
{
    return std::max(r.x, r.y);
}

// The tolerance is absolute. Matched indices need their own path because the refraction density
// divides by a term that goes to zero when both indices agree and the light runs straight on.
bool indexMatched(float etaI, float etaO)
{
    return std::fabs(double(etaI - etaO)) <= 1e-6;
}

void scale(SpecF &spectrum, float factor)
{
    for (float &lane : spectrum.values)
        lane *= factor;
}

// Fills only the fields that describe the path after a reflection; weights and densities must be
// set by the caller. The null index says that the path stays on its side, and 255 that no single
// wavelength lane was picked.
void completeReflection(BsdfSample &out, const double3 &direction, const BsdfMSA::Context &context)
{
    out.direction = direction;
    out.transmittedIor = nullptr;
    out.indexWavelength = 255;
    out.marked = 0;
    out.smoothness = 1.0f - maxRoughness(context.roughness);
}

// A refraction chosen with probability T: the lobe's share, and where it goes.
void completeTransmission(BsdfSample &out, double T, const double3 &direction,
                          const BsdfMSA::Context &context, uint8_t lane)
{
    // T must be above zero. The product of weight and pdf is unchanged: for T = 0.8 the weight
    // grows by 1.25 while the pdf shrinks by 0.8.
    const float inverse = float(1.0 / T);
    scale(out.weight, inverse);
    scale(out.weightReverse, inverse);
    out.pdf *= T;
    out.pdfReverse *= T;
    out.direction = direction;
    out.transmittedIor = context.iorOther;
    out.indexWavelength = lane;
    out.smoothness = 1.0f - maxRoughness(context.roughness);
    out.marked = 0;
}

// Sends the path straight through an index-matched interface. The pdf is the discrete probability
// of taking this branch, not a density over directions, and a lane whose F equals 1 - transmission
// gets a weight of exactly 1.
void passThrough(BsdfSample &out, const SpecF &F, float transmission, const double3 &direction,
                 const BsdfMSA::Context &context)
{
    const float inverse = float(1.0 / double(transmission));
    out.pdf = transmission;
    out.pdfReverse = transmission;
    for (uint32_t i = 0; i < SpecF::size(); ++i) {
        out.weight[i] = (1.0f - F[i]) * inverse;
        out.weightReverse[i] = out.weight[i];
    }
    out.direction = direction;
    out.transmittedIor = context.iorOther;
    out.indexWavelength = 255;
    out.marked = 0;
    // A rough lobe stores 1 - max roughness, which is never negative for roughness up to 1, so -1
    // tells a pass-through apart from it.
    out.smoothness = -1.0f;
}

// Shared body of both evaluateMicrofacetBtdfWithFM overloads. Results assume that transmission was
// already chosen; the probability of that choice is left to the caller. The pdf is written only on
// success, which lets callers preset it to 0 and read that as a failure.
template <class Record>
bool microfacetBtdf(const BsdfMSA &bsdf, Record &out, const SpecF &F, const SpecF &iorIncident,
                    const SpecF &iorOther, const double3 &a, const double3 &b, const double3 &m,
                    float2 roughness, bool radiancePath)
{
    // The new direction must lie below the surface and on the far side of an upward microfacet, as
    // seen from b.
    if (!(a.z <= -BsdfEpsilon && m.z >= 0.0 && dot(a, m) <= 0.0))
        return false;
    const uint32_t lane = MaterialContext::heroLane();
    const float etaI = iorIncident[lane];
    const float etaO = iorOther[lane];
    // The refraction formula below is singular here, so a matched interface gets unit weights and
    // densities, without F or the tint.
    if (indexMatched(etaI, etaO)) {
        out.pdf = 1.0;
        out.pdfReverse = 1.0;
        for (uint32_t i = 0; i < SpecF::size(); ++i) {
            out.weight[i] = 1.0f;
            out.weightReverse[i] = 1.0f;
        }
        return true;
    }
    // Refraction bends a ray by less than 90 degrees, so a refracted direction cannot share a
    // hemisphere with b.
    if (dot(a, b) > 0.0)
        return false;
    const double eta = double(etaI) / double(etaO);
    const double bm = dot(m, b);
    // Rejects total internal reflection, and also any normal whose mirror direction of b falls
    // below the surface. generateM discards the same normals, so evaluation must give them no
    // density either.
    if (eta * eta * (bm * bm - 1.0) + 1.0 < 0.0 || 2.0 * bm * m.z - b.z < BsdfEpsilon)
        return false;
    const double am = dot(a, m);
    // The same mirror test for the reverse direction: a reflected about m has to stay below the
    // surface.
    if (a.z - 2.0 * m.z * am < BsdfEpsilon)
        return false;
    if (am >= -BsdfEpsilon)
        return false;

    // The colour belongs to the thread's latest tinting impact, so that impact must be for this
    // same hit and on this same thread.
    const SpecF tint =
        bsdf.microfacet.tintTransmission ? BsdfMSA::s_specColor : SpecF{{1, 1, 1, 1, 1, 1, 1, 1}};
    const double maskB = MicrofacetGGX::G1(b, m, roughness);
    const double maskA = MicrofacetGGX::G1(a, m, roughness);
    if (maskA * maskB == 0.0)
        return false;
    // Near an index match the masking of the refracted direction fades out (the ramp stops
    // at 0.0099 at a ratio of 1.01).
    const double s = eta >= 1.0 ? eta : 1.0 / eta;
    const double blend = s > 1.01 ? 1.0 : 0.990099 * s - 0.990099;
    // The visible-normal density already holds the masking of the direction it was drawn for. Only
    // the other direction's masking remains in each weight: maskA going forward, maskB in reverse.
    const float forward = float(maskA * blend + 1.0 - blend);
    const float reverse = float(maskB * blend + 1.0 - blend);
    for (uint32_t i = 0; i < SpecF::size(); ++i) {
        const float t = tint[i] * (1.0f - F[i]);
        out.weight[i] = t * forward;
        out.weightReverse[i] = t * reverse;
    }

    // Walter et al. 2007, eq. 17 (the Jacobian of the refracted half vector).
    const float ax = roughness.x * roughness.x;
    // Squared roughness is the GGX width. At roughness 0.5 on both axes the width is 0.25, and a
    // normal along z gives d = 1 / (pi * 0.0625), about 5.09.
    const float ay = roughness.y * roughness.y;
    double d = 0.0;
    if (m.z >= BsdfEpsilon) {
        const double sum = m.z * m.z + m.x * m.x / double(ax * ax) + m.y * m.y / double(ay * ay);
        d = 1.0 / (M_PI * double(ax) * double(ay) * sum * sum);
    }
    // am is negative and bm positive, so the two terms partly cancel. Head-on from index 1 into
    // 1.5 the sum is -0.5 and its square 0.25, which makes the Jacobian 2.25 / 0.25 = 9 forward
    // and 1 / 0.25 = 4 in reverse.
    const double sumIor = double(etaO) * am + double(etaI) * bm;
    const double denominator = sumIor * sumIor;
    const double pdf =
        std::fabs(am) * double(etaO) * double(etaO) / denominator * d * maskB * bm / b.z;
    const double pdfReverse =
        bm * double(etaI) * double(etaI) / denominator * d * maskA * std::fabs(am) / std::fabs(a.z);
    // Written as a negated comparison so that a NaN density is rejected as well.
    if (!(pdf >= BsdfEpsilon))
        return false;
    out.pdf = pdf;
    out.pdfReverse = pdfReverse;
    // Radiance scales with the square of the index across a refracting boundary. Exactly one of
    // the two weights takes the factor, because the two ways along a path carry different
    // quantities. From index 1 into 1.5, eta2 is 0.444: a radiance path scales its weight by it,
    // any other path scales the reverse weight by 2.25.
    const float eta2 = float(eta * eta);
    if (radiancePath)
        scale(out.weight, eta2);
    else
        scale(out.weightReverse, 1.0f / eta2);
    return true;
}

// Corrects a lobe's weights for the energy single scattering loses (scale: the inverse lobe
// probability, for dielectrics) and multiplies its densities by the lobe probability and the
// factors of the correction.
template <class Record>
void compensate(const BsdfMSA &bsdf, Record &out, const double3 &a, const double3 &b,
                const BsdfMSA::Context &context, bool radiancePath, bool nearSpecularPath,
                float scale, double lobe)
{
    // Callers that have not yet applied their lobe choice pass 1/P and P; those that have, or that
    // make no choice, pass 1 and 1. Mixing the two would count the probability twice.
    float2 factors;
    if (!bsdf.microfacet.dielectric) {
        SpecF f0;
        Reflectance::FresnelConductorPerpendicularOnVacuum(f0, context.ior, context.extinction);
        // Reads out.pdf and out.pdfReverse as plain single-scattering densities, so they must not
        // be multiplied by the factors before this call.
        factors = BsdfMSA::WhiteFurnace::AdjustConductor(
            out.weight, out.weightReverse, f0, a, b, context.roughness, radiancePath,
            nearSpecularPath, out.pdf, out.pdfReverse);
    } else {
        // Only the hero lane's indices select the table cells, so one index ratio stands for every
        // lane. The flag nearSpecularPath matters to conductors alone.
        const uint32_t lane = MaterialContext::heroLane();
        factors = BsdfMSA::WhiteFurnace::AdjustDielectric(
            out.weight, out.weightReverse, a, b, context.roughness, (*context.iorIncident)[lane],
            (*context.iorOther)[lane], bsdf.nonRefractiveIor, scale, radiancePath,
            bsdf.multiScattering);
    }
    out.pdf *= lobe * double(factors.x);
    out.pdfReverse *= lobe * double(factors.y);
}

} // namespace

// Three cases: a conductor adds its extinction, a transparent interface substitutes its own far
// index, and a refracting dielectric uses both indices of the hit. Only the last one looks at
// inside.
void BsdfMSA::computeFresnel(SpecF &out, double cosTheta, const Context &context, bool inside) const
{
    Array<float, 8> wavelengths;
    for (uint32_t i = 0; i < SpecF::size(); ++i)
        wavelengths[i] = microfacet.wavelengths[i];
    const bool vacuum = microfacet.hasReflectanceColour;
    if (!microfacet.dielectric) {
        Reflectance::ComputeFresnel(out, cosTheta, *context.iorIncident, *context.iorOther,
                                    context.extinctionOther, wavelengths, context.filmThickness,
                                    context.filmIor, vacuum);
        return;
    }
    if (nonRefractiveIor > 0.0f) {
        // The far index is the same in all lanes here, and the context's iorOther is not
        // consulted, so the interface can reflect by an index that its transmission does not
        // refract with.
        SpecF far;
        for (float &lane : far.values)
            lane = nonRefractiveIor;
        Reflectance::ComputeFresnel(out, cosTheta, *context.iorIncident, far, nullptr, wavelengths,
                                    context.filmThickness, context.filmIor, vacuum);
        return;
    }
    // cosTheta belongs to the side passed first, so a path from the other side swaps the pair.
    const SpecF &etaI = inside ? *context.iorIncident : *context.iorOther;
    const SpecF &etaT = inside ? *context.iorOther : *context.iorIncident;
    Reflectance::ComputeFresnel(out, cosTheta, etaI, etaT, nullptr, wavelengths,
                                context.filmThickness, context.filmIor, vacuum);
}

// b must already be in the rotated frame, since nothing here applies context.rotation. After a
// failure m still holds the last rejected normal and must not be used.
double BsdfMSA::generateM(double3 &m, unsigned &tries, const double3 &b, const Context &context,
                          const double2 *u) const
{
    for (unsigned i = 0; i < 8; ++i) {
        microfacet.onGenerateM(m, b, context.roughness, u[i]);
        const double c = dot(b, m);
        // The last test is the z of the mirror direction. With b.z = 0.2, m.z = 0.5 and b.m = 0.15
        // it is 0.15 - 0.2 = -0.05, so the normal is redrawn. These redraws raise the density of
        // the accepted normals, which the tables' single term accounts for.
        if (m.z >= BsdfEpsilon && c >= BsdfEpsilon && 2.0 * c * m.z - b.z >= BsdfEpsilon) {
            tries = i + 1;
            return c;
        }
    }
    return 0.0;
}

void BsdfMSA::evaluate(BsdfContribution &out, const double3 &aLocal, const double3 &bLocal,
                       const Context &context, bool radiancePath, bool nearSpecularPath,
                       float reflectionProbability) const
{
    const Rotation rotation(context.rotation);
    const double3 a = rotation.forward(aLocal);
    const double3 b = rotation.forward(bLocal);
    // Set before any test, so that each early return already reads as no contribution.
    out.pdf = 0.0;
    if (maxRoughness(context.roughness) <= s_smoothRoughness)
        return;
    const uint32_t lane = MaterialContext::heroLane();
    SpecF F;
    if (!microfacet.dielectric) {
        if (a.z < BsdfEpsilon)
            return;
        // For a reflection the normal is the half vector, halfway between the two directions.
        const double3 m = normalize({a.x + b.x, a.y + b.y, a.z + b.z});
        computeFresnel(F, dot(m, b), context, true);
        const double2 pdf =
            microfacet.evaluateBRDF(out.weight, out.weightReverse, F, a, b, m, context.roughness);
        if (pdf.x < BsdfEpsilon) {
            out.pdf = 0.0;
            return;
        }
        out.pdf = pdf.x;
        out.pdfReverse = pdf.y;
        compensate(*this, out, a, b, context, radiancePath, nearSpecularPath, 1.0f, 1.0);
        return;
    }

    const float etaI = (*context.iorIncident)[lane];
    const float etaO = (*context.iorOther)[lane];
    if (a.z >= BsdfEpsilon) {
        const double3 m = normalize({a.x + b.x, a.y + b.y, a.z + b.z});
        computeFresnel(F, dot(m, b), context, true);
        // A probability given by the caller must be the one used when sampling, or the densities
        // of the two routes disagree.
        const float P = reflectionProbability >= 0.0f ? reflectionProbability
                                                      : Reflectance::reflectionProbability(F);
        // Keeps the 1/P below finite, since P may be 0 where nothing is reflected.
        if (P < 1e-6f)
            return;
        const double2 pdf =
            microfacet.evaluateBRDF(out.weight, out.weightReverse, F, a, b, m, context.roughness);
        if (pdf.x < BsdfEpsilon)
            return;
        out.pdf = pdf.x;
        out.pdfReverse = pdf.y;
        // With P = 0.04 the correction scales the weights by 25 and the densities by 0.04.
        compensate(*this, out, a, b, context, radiancePath, nearSpecularPath, 1.0f / P, double(P));
        return;
    }
    // Directions within BsdfEpsilon of the horizon belong to neither lobe.
    if (a.z > -BsdfEpsilon)
        return;

    // The refraction half vector, weighted by the indices. It points into the side of lower index,
    // hence the flip below. Head-on from 1 into 1.5 its z is -1.5 + 1 = -0.5 and needs turning;
    // from 1.5 into 1 it is already +0.5.
    double3 m =
        normalize({double(etaO) * a.x + double(etaI) * b.x, double(etaO) * a.y + double(etaI) * b.y,
                   double(etaO) * a.z + double(etaI) * b.z});
    if (etaI < etaO)
        m = {-m.x, -m.y, -m.z};
    // A normal facing away from b means that no microfacet refracts b into a.
    const double c = dot(m, b);
    if (c < BsdfEpsilon)
        return;
    computeFresnel(F, c, context, true);
    const float P = reflectionProbability >= 0.0f ? reflectionProbability
                                                  : Reflectance::reflectionProbability(F);
    const double T = 1.0 - double(P);
    if (T < 1e-6)
        return;
    if (!evaluateMicrofacetBtdfWithFM(out, F, *context.iorIncident, *context.iorOther, a, b, m,
                                      context.roughness, radiancePath)) {
        out.pdf = 0.0;
        return;
    }
    compensate(*this, out, a, b, context, radiancePath, nearSpecularPath, float(1.0 / T), T);
}

// Expects a, b and m in one common frame and applies no rotation. The pdf is written before the
// last test, so a caller has to go by the returned value and not by out.pdf.
bool BsdfMSA::evaluateBrdfWithFM(BsdfContribution &out, const SpecF &F, const double3 &a,
                                 const double3 &b, const double3 &m, const Context &context,
                                 bool radiancePath, bool nearSpecularPath) const
{
    if (a.z < BsdfEpsilon)
        return false;
    const double2 pdf =
        microfacet.evaluateBRDF(out.weight, out.weightReverse, F, a, b, m, context.roughness);
    if (pdf.x < BsdfEpsilon)
        return false;
    out.pdf = pdf.x;
    out.pdfReverse = pdf.y;
    // A conductor has no transmission to choose, so its lobe probability is 1.
    if (!microfacet.dielectric) {
        compensate(*this, out, a, b, context, radiancePath, nearSpecularPath, 1.0f, 1.0);
        return true;
    }
    const float P = Reflectance::reflectionProbability(F);
    if (P < 1e-6f)
        return false;
    compensate(*this, out, a, b, context, radiancePath, nearSpecularPath, 1.0f / P, double(P));
    return true;
}

bool BsdfMSA::evaluateMicrofacetBtdfWithFM(BsdfContribution &out, const SpecF &F,
                                           const SpecF &iorIncident, const SpecF &iorOther,
                                           const double3 &a, const double3 &b, const double3 &m,
                                           float2 roughness, bool radiancePath) const
{
    return microfacetBtdf(*this, out, F, iorIncident, iorOther, a, b, m, roughness, radiancePath);
}

bool BsdfMSA::evaluateMicrofacetBtdfWithFM(BsdfSample &out, const SpecF &F,
                                           const SpecF &iorIncident, const SpecF &iorOther,
                                           const double3 &a, const double3 &b, const double3 &m,
                                           float2 roughness, bool radiancePath) const
{
    return microfacetBtdf(*this, out, F, iorIncident, iorOther, a, b, m, roughness, radiancePath);
}

bool BsdfMSA::sampleWithM(BsdfSample &out, SpecF &F, const double3 &b, const double3 &m, double u,
                          const Context &context, bool radiancePath, bool nearSpecularPath) const
{
    // Rounding can lift the dot product of two unit vectors slightly above 1, which is no valid
    // cosine for the Fresnel term.
    const double c = std::min(dot(b, m), 1.0);
    if (c < BsdfEpsilon)
        return false;
    computeFresnel(F, c, context, true);
    // The sample comes back with its lobe probability included, which is why the compensation
    // after it takes 1 and 1.
    if (!sampleMicrofacetWithFM(out, F, b, m, context, u, radiancePath, false, -1.0f))
        return false;
    // Only z of the direction matters, which the rotation back leaves alone.
    compensate(*this, out, out.direction, b, context, radiancePath, nearSpecularPath, 1.0f, 1.0);
    return true;
}

// Takes b and m in the rotated frame and returns the direction in the shading frame. The value u
// picks the lobe: with P = 0.3, u = 0.2 reflects and u = 0.7 transmits.
bool BsdfMSA::sampleMicrofacetWithFM(BsdfSample &out, const SpecF &F, const double3 &b,
                                     const double3 &m, const Context &context, double u,
                                     bool radiancePath, bool, float reflectionProbability) const
{
    const Rotation rotation(context.rotation);
    const double3 r = reflect(b, m);
    double lobe = 1.0;
    if (microfacet.dielectric) {
        const float P = reflectionProbability >= 0.0f ? reflectionProbability
                                                      : Reflectance::reflectionProbability(F);
        const uint32_t lane = MaterialContext::heroLane();
        const float etaI = (*context.iorIncident)[lane];
        const float etaO = (*context.iorOther)[lane];
        // Tested before the mirror direction, because passing straight through does not depend on
        // where m would reflect b.
        if (indexMatched(etaI, etaO) && double(P) <= u) {
            passThrough(out, F, float(1.0 - double(P)), rotation.back({-b.x, -b.y, -b.z}), context);
            return true;
        }
        // Applies to transmission too, in line with the test in microfacetBtdf that gives such
        // normals no density.
        if (r.z < BsdfEpsilon)
            return false;
        if (double(P) > u) {
            lobe = P;
        } else {
            double3 t;
            if (!refract(t, b, m, double(etaI) / double(etaO)))
                return false;
            // A refracted direction that stays above the surface has no transmission to
            // give. Reflecting it instead would report the reflection at a density that the
            // evaluation of the same direction never gives (it weighs reflection by P).
            if (t.z >= -BsdfEpsilon)
                return false;
            {
                SpecF noReflection;
                // Only the Fresnel term inside the lobe's weights is replaced; the probability of
                // transmission still comes from the P used for the choice.
                const bool sheetLight = nonRefractiveIor > 0.0f && radiancePath;
                if (!evaluateMicrofacetBtdfWithFM(out, sheetLight ? noReflection : F,
                                                  *context.iorIncident, *context.iorOther, t, b, m,
                                                  context.roughness, radiancePath))
                    return false;
                // With dispersion the direction was refracted by the hero lane's index and is
                // right for that lane alone, so the lane is recorded. Otherwise 255 leaves all
                // lanes in use.
                completeTransmission(out, 1.0 - double(P), rotation.back(t), context,
                                     microfacet.dispersion ? uint8_t(lane) : uint8_t(255));
                return true;
            }
        }
    } else if (r.z < BsdfEpsilon) {
        return false;
    }

    // Evaluated with r still in the frame of b and m, where the roughness axes apply; the rotation
    // back comes afterwards.
    const double2 pdf =
        microfacet.evaluateBRDF(out.weight, out.weightReverse, F, r, b, m, context.roughness);
    if (pdf.x < BsdfEpsilon)
        return false;
    out.pdf = pdf.x * lobe;
    out.pdfReverse = pdf.y * lobe;
    const float inverse = float(1.0 / lobe);
    scale(out.weight, inverse);
    scale(out.weightReverse, inverse);
    completeReflection(out, rotation.back(r), context);
    return true;
}

bool BsdfMSA::sampleBrdfWithFM(BsdfSample &out, const SpecF &F, const double3 &b, const double3 &m,
                               const Context &context, bool radiancePath,
                               bool nearSpecularPath) const
{
    const double3 r = reflect(b, m);
    // This and the next failure leave out.pdf as it was, so only the returned value tells whether
    // the sample is usable.
    if (r.z < BsdfEpsilon)
        return false;
    const double2 pdf =
        microfacet.evaluateBRDF(out.weight, out.weightReverse, F, r, b, m, context.roughness);
    if (pdf.x < BsdfEpsilon)
        return false;
    out.pdf = pdf.x;
    out.pdfReverse = pdf.y;
    completeReflection(out, Rotation(context.rotation).back(r), context);
    compensate(*this, out, r, b, context, radiancePath, nearSpecularPath, 1.0f, 1.0);
    return true;
}

bool BsdfMSA::sampleBtdfWithFM(BsdfSample &out, const SpecF &F, const double3 &b, const double3 &m,
                               const Context &context, bool radiancePath) const
{
    // Conductors and transparent interfaces have no refraction lobe to sample here.
    if (!microfacet.dielectric || nonRefractiveIor != 0.0f || dot(b, m) < BsdfEpsilon)
        return false;
    const uint32_t lane = MaterialContext::heroLane();
    const float etaI = (*context.iorIncident)[lane];
    const float etaO = (*context.iorOther)[lane];
    // Unlike passThrough, no lobe was chosen, so the pdf is 1 and the weight keeps the plain 1 -
    // F.
    if (indexMatched(etaI, etaO)) {
        out.pdf = 1.0;
        out.pdfReverse = 1.0;
        for (uint32_t i = 0; i < SpecF::size(); ++i) {
            out.weight[i] = 1.0f - F[i];
            out.weightReverse[i] = 1.0f - F[i];
        }
        out.direction = {-b.x, -b.y, -b.z};
        out.transmittedIor = context.iorOther;
        out.indexWavelength = 255;
        out.marked = 0;
        out.smoothness = -1.0f;
    } else {
        const double3 r = reflect(b, m);
        if (r.z < BsdfEpsilon)
            return false;
        double3 t;
        if (!refract(t, b, m, double(etaI) / double(etaO))) {
            // Total internal reflection: hand the reflection back, marked by pdf -1.
            const double2 pdf = microfacet.evaluateBRDF(out.weight, out.weightReverse, F, r, b, m,
                                                        context.roughness);
            // If the mirror lobe has no density, pdf is still set to -1 but the direction and the
            // fields after it stay unwritten.
            if (pdf.x >= BsdfEpsilon) {
                out.pdfReverse = pdf.y;
                completeReflection(out, r, context);
            }
            out.pdf = -1.0;
            return false;
        }
        if (!evaluateMicrofacetBtdfWithFM(out, F, *context.iorIncident, *context.iorOther, t, b, m,
                                          context.roughness, radiancePath))
            return false;
        out.direction = t;
        out.transmittedIor = context.iorOther;
        out.indexWavelength = microfacet.dispersion ? uint8_t(lane) : uint8_t(255);
        out.smoothness = 1.0f - maxRoughness(context.roughness);
        out.marked = 0;
    }
    compensate(*this, out, out.direction, b, context, radiancePath, false, 1.0f, 1.0);
    return true;
}

unsigned BsdfMSA::dualSampleWithFM(BsdfSample &reflection, BsdfSample &transmission, const SpecF &F,
                                   const double3 &b, const double3 &m, const Context &context,
                                   bool radiancePath) const
{
    // Assumes a dielectric: there is no branch for conductors, and the correction at the end reads
    // the dielectric tables directly.
    if (dot(b, m) < BsdfEpsilon) {
        reflection.pdf = 0.0;
        transmission.pdf = 0.0;
        return 5;
    }
    const Rotation rotation(context.rotation);
    const float P = Reflectance::reflectionProbability(F);
    const double T = 1.0 - double(P);
    // Zeroed up front because the refraction lobe writes its pdf only on success, and the final
    // loop takes a small pdf as a missing sample.
    reflection.pdf = 0.0;
    transmission.pdf = 0.0;
    const double3 r = reflect(b, m);
    const uint32_t lane = MaterialContext::heroLane();
    const float etaI = (*context.iorIncident)[lane];
    const float etaO = (*context.iorOther)[lane];
    bool passed = false;
    // The limit on T keeps the division in passThrough finite.
    if (indexMatched(etaI, etaO) && T >= 1e-6) {
        passThrough(transmission, F, float(T), rotation.back({-b.x, -b.y, -b.z}), context);
        passed = true;
    }
    // A pass-through survives a mirror direction below the surface; the method then goes on and
    // reports transmission only.
    if (r.z < BsdfEpsilon && !passed)
        return 4;
    if (r.z >= BsdfEpsilon) {
        double3 t;
        // The order matters: refract must succeed before t is read, and a matched interface
        // already has its transmission.
        if (!passed && T >= 1e-6 && refract(t, b, m, double(etaI) / double(etaO)) &&
            evaluateMicrofacetBtdfWithFM(transmission, F, *context.iorIncident, *context.iorOther,
                                         t, b, m, context.roughness, radiancePath)) {
            completeTransmission(transmission, T, rotation.back(t), context,
                                 microfacet.dispersion ? uint8_t(lane) : uint8_t(255));
        }
        if (P >= 1e-6f) {
            const double2 pdf = microfacet.evaluateBRDF(reflection.weight, reflection.weightReverse,
                                                        F, r, b, m, context.roughness);
            if (pdf.x >= BsdfEpsilon) {
                // Each sample carries its own lobe's probability, as if u had picked it. With P =
                // 0.25 the density is quartered and the weight multiplied by 4.
                reflection.pdf = pdf.x * double(P);
                reflection.pdfReverse = pdf.y * double(P);
                const float inverse = float(1.0 / double(P));
                scale(reflection.weight, inverse);
                scale(reflection.weightReverse, inverse);
                completeReflection(reflection, rotation.back(r), context);
            } else {
                reflection.pdf = 0.0;
            }
        }
    }
    unsigned status = 0;
    for (BsdfSample *sample : {&reflection, &transmission}) {
        if (sample->pdf < BsdfEpsilon) {
            // Bit 1 marks a missing reflection and bit 2 a missing transmission, so both missing
            // adds up to 3.
            status |= sample == &reflection ? 1u : 2u;
            continue;
        }
        // The scale is 1 because P and T are already part of the weights and densities.
        const float2 factors = WhiteFurnace::AdjustDielectric(
            sample->weight, sample->weightReverse, sample->direction, b, context.roughness, etaI,
            etaO, nonRefractiveIor, 1.0f, radiancePath, multiScattering);
        sample->pdf *= double(factors.x);
        sample->pdfReverse *= double(factors.y);
    }
    return status;
}

} // namespace qx::vantu

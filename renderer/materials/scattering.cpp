/*
 * Turns random numbers into scattered directions around a propagation direction, with their
 * densities, and evaluates two slab terms capped at 1. Both samplers map g to k with SchlickK,
 * invert the cumulative phase function to get a polar cosine, and place it in a tangent frame
 * around d. The dual sampler first cuts that distribution where the chosen azimuth crosses z = 0,
 * then draws once from each piece. Nothing is kept between calls.
 */
#include "renderer/materials/scattering.h"

#include <algorithm>
#include <cmath>

namespace qx::vantu {

namespace {

constexpr double s_fourPi = 12.566370614359172;

struct Frame {
    float3 t;
    float3 b;
};

// A tangent pair around d, in single precision.
Frame frameAround(const double3 &d)
{
    const float3 n{float(d.x), float(d.y), float(d.z)};
    Frame f;
    // Leaving out the smaller of x and y keeps the root away from zero: for a unit n the two
    // remaining squares sum to at least 1/2.
    if (std::fabs(n.x) >= std::fabs(n.y)) {
        const float inv = 1.0f / std::sqrt(n.x * n.x + n.z * n.z);
        f.t = {n.z * inv, 0.0f, -n.x * inv};
    } else {
        const float inv = 1.0f / std::sqrt(n.y * n.y + n.z * n.z);
        f.t = {0.0f, n.z * inv, -n.y * inv};
    }
    f.b = {n.y * f.t.z - n.z * f.t.y, n.z * f.t.x - n.x * f.t.z, n.x * f.t.y - n.y * f.t.x};
    return f;
}

// The cosine whose cumulative phase-function probability is xi.
double inverseCdf(float k, double xi)
{
    const double kd = k;
    // Solves (1 - k)(1 + c) / (2(1 - kc)) = xi for the cosine c. xi = 0 gives -1, xi = 1 gives 1,
    // and k = 0.5 with xi = 0.5 gives 0.5. The denominator stays positive while |k| < 1.
    return (2.0 * xi - 1.0 + kd) / (1.0 - kd + 2.0 * kd * xi);
}

double3 direction(const Frame &f, const double3 &d, double cosTheta, float cosPhi, float sinPhi)
{
    const double sinTheta = std::sqrt(std::max(0.0, 1.0 - cosTheta * cosTheta));
    const double x = sinTheta * double(cosPhi);
    const double y = sinTheta * double(sinPhi);
    const double3 v{x * f.t.x + y * f.b.x + cosTheta * d.x, x * f.t.y + y * f.b.y + cosTheta * d.y,
                    x * f.t.z + y * f.b.z + cosTheta * d.z};
    // The tangents are single precision and d is double, so the sum is only nearly of unit length.
    const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / length, v.y / length, v.z / length};
}

} // namespace

float Scattering::SchlickK(float g)
{
    const float scaled = 0.9381f * g;
    const float k0 = scaled * (1.55f - 0.515955f * g * scaled);
    if (k0 >= 0.0f) {
        const float rest = 1.0f - k0;
        // At g = 1, k0 is about 1. The cap keeps k below 1, where the density straight ahead would
        // become 0 / 0.
        return std::min(1.0f - rest * rest, 0.999999f);
    }
    const float lifted = 0.95f * k0 + 1.0f;
    return std::max(lifted * lifted - 1.0f, -0.95f);
}

double Scattering::SchlickPdf(float k, double cosTheta)
{
    const double kd = k;
    const double denominator = 1.0 - kd * cosTheta;
    return (1.0 - kd * kd) / (s_fourPi * denominator * denominator);
}

double Scattering::SampleSchlick(double3 &out, const double3 &d, float g, const double2 &u)
{
    const float k = SchlickK(g);
    const double cosTheta = inverseCdf(k, u.x);
    const float phi = float(2.0 * M_PI * u.y);
    out = direction(frameAround(d), d, cosTheta, std::cos(phi), std::sin(phi));
    return SchlickPdf(k, cosTheta);
}

void Scattering::SampleSchlickDual(DualSample &out, const double3 &d, float g, const double2 &u)
{
    const float k = SchlickK(g);
    const Frame f = frameAround(d);
    const float phi = float(2.0 * M_PI * u.y);
    const float cosPhi = std::cos(phi);
    const float sinPhi = std::sin(phi);
    // The half-circle at this azimuth crosses z = 0 at the polar cosine -a / s.
    const double a = double(cosPhi * f.t.z + sinPhi * f.b.z);
    const double s = std::sqrt(a * a + d.z * d.z);
    const double kd = k;
    // The cumulative probability at the crossing cosine. For d = (0, 0, 1) and k = 0.5, a = 0 and
    // s = 1 give 0.25. The clamp keeps either piece from being empty.
    const double split =
        std::clamp((s - a) * (1.0 - kd) / (2.0 * (s + kd * a)), 1e-16, 0.9999999999999999);
    const double cosUpper = inverseCdf(k, (1.0 - split) * u.x + split);
    const double cosLower = inverseCdf(k, split * u.x);
    out.upper = direction(f, d, cosUpper, cosPhi, sinPhi);
    out.lower = direction(f, d, cosLower, cosPhi, sinPhi);
    out.split = split;
    if (out.upper.z >= 1e-6 && out.lower.z <= -1e-6) {
        // Both densities are over the whole sphere. The density within one side is this value
        // divided by 1 - split above, or by split below.
        out.pdfUpper = SchlickPdf(k, cosUpper);
        out.pdfLower = SchlickPdf(k, cosLower);
    } else {
        out.pdfUpper = 0.0;
        out.pdfLower = 0.0;
    }
}

void Scattering::FirstOrderBackwardScattering(SpecF &out, const SpecF &tau, const SpecF &color,
                                              double a, double b, double)
{
    const float inverse = float(1.0 / (a + b));
    for (uint32_t i = 0; i < SpecF::size(); ++i)
        out[i] = std::min(1.0f, (std::exp(-tau[i]) + inverse) * color[i]);
}

void Scattering::FirstOrderForwardScattering(SpecF &out, const SpecF &tau, const SpecF &color,
                                             double a, double b, double)
{
    const float factor = std::fabs(a - b) > 1e-16 ? 2.0f : 1.0f;
    for (uint32_t i = 0; i < SpecF::size(); ++i)
        out[i] = std::min(1.0f, factor * std::exp(-tau[i]) * color[i]);
}

} // namespace qx::vantu

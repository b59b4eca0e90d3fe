/*
 * Prepares the parameters of a GGX surface, then evaluates and samples its distribution. A create
 * method reads roughness, rotation and film through input handles that must already be assigned,
 * and onUpdateWavelengths afterwards turns a measured table, a dielectric index or a colour into
 * ior and extinction for the traced lanes. It depends on the abbe and dispersion values left by
 * the create step. The distribution, masking and sampling methods take roughness as an argument
 * instead of reading the field, so a hit can pass its own.
 */
#include "renderer/materials/microfacetggx.h"

#include "renderer/cameras/nodevalues.h"
#include "renderer/core/colorconversion.h"
#include "renderer/core/numeric.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/output.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace qx::vantu {

namespace {

double width(float r)
{
    return double(r * r);
}

} // namespace

void MicrofacetGGX::createFilm(const vantu_sdk::Node &film)
{
    // Thickness 0 is what makes ComputeFresnel skip the film, so filmIor may keep its old value
    // here.
    if (!film) {
        thicknessInput = vantu_sdk::Input();
        filmThickness = 0.0f;
        filmThicknessMin = 0.0f;
        filmThicknessMax = 1000000.0f;
        return;
    }
    thicknessInput = film[String("thickness")];
    filmThickness = float(nodevalues::readReal(thicknessInput));
    double low = 0.0;
    double high = 1.0;
    if (thicknessInput && thicknessInput->connected()) {
        const vantu_sdk::Node map = thicknessInput.output().node();
        if (map.isTypeOf(String("thicknessMap"))) {
            low = nodevalues::readReal(map[String("min")]);
            high = nodevalues::readReal(map[String("max")]);
        }
    }
    filmIor = std::clamp(float(nodevalues::readReal(film[String("ior")])), 0.1f, 8.0f);
    filmThicknessMin = std::clamp(float(low), 0.0f, 1000000.0f);
    // A maximum not above the minimum collapses the range: min 300 and max 200 give 300 to 300.
    filmThicknessMax = filmThicknessMin < float(high) ? std::min(float(high), 1000000.0f)
                                                      : filmThicknessMin;
}

void MicrofacetGGX::createRoughness()
{
    // The input is a percentage: 50 gives 0.5, hence a width of 0.25. The 0.001 floor keeps the
    // widths that onD divides by above zero.
    const float r = std::clamp(float(nodevalues::readReal(roughnessInput) * 0.01), 0.001f, 1.0f);
    roughness = {r, r};
    rotation = 0.0f;
    if (anisotropyInput && anisotropyInput->connected()) {
        // The textured anisotropy is applied per impact.
        rotation = float(nodevalues::readReal(rotationInput) * M_PI / 180.0);
        // Both axes stay equal here, which is why isotropic() also tests the connection.
        return;
    }
    anisotropy = std::clamp(float(nodevalues::readReal(anisotropyInput) * 0.01), 0.0f, 1.0f);
    if (anisotropy > 0.0f) {
        rotation = float(nodevalues::readReal(rotationInput) * M_PI / 180.0);
        // alpha_x = alpha sqrt(t), alpha_y = alpha / sqrt(t): x always gets the narrower width.
        const float stretch = std::pow(1.0f - 0.9f * anisotropy, 0.25f);
        // At full anisotropy stretch is 0.1^0.25, about 0.562, so r = 0.5 becomes 0.281 and 0.889.
        // The squared widths, 0.079 and 0.791, are then in the ratio 1 to 10.
        roughness = {std::clamp(r * stretch, 0.001f, 1.0f), std::clamp(r / stretch, 0.001f, 1.0f)};
    }
}

void MicrofacetGGX::createConductor(const vantu_sdk::Node &film)
{
    createFilm(film);
    createRoughness();
    dispersion = false;
}

void MicrofacetGGX::createDielectric(const vantu_sdk::Node &film,
                                     const vantu_sdk::Input &abbeInput, bool dispersionFlag, bool)
{
    createFilm(film);
    createRoughness();
    // 100 stands for no dispersion, as onUpdateWavelengths builds a curve only below it.
    abbe = abbeInput ? std::clamp(float(nodevalues::readReal(abbeInput)), 5.0f, 100.0f) : 100.0f;
    dispersion = dispersionFlag;
    reflectanceInput = vantu_sdk::Input();
}

void MicrofacetGGX::onUpdateWavelengths(const ColorConversion &conversionValue)
{
    // Only the address is kept, so the conversion must outlive its use through this pointer.
    conversion = &conversionValue;
    for (uint32_t i = 0; i < SpecF::size(); ++i)
        wavelengths[i] = conversionValue.wavelengths[i];
    // A measured table wins over both the dielectric index and the colour. LoadComplexIor builds k
    // whenever it succeeds with n, so testing n is enough.
    if (complexIor.n.values.count != 0) {
        SpectrumTools::UniformSpectrumToSpec(ior, complexIor.n, conversionValue.wavelengths);
        SpectrumTools::UniformSpectrumToSpec(extinction, complexIor.k,
                                             conversionValue.wavelengths);
        return;
    }
    if (dielectric) {
        extinction = SpecF();
        if (!iorInput) {
            // Marks the index as unset for the interface BSDF.
            for (float &lane : ior.values)
                lane = -FLT_MAX;
            return;
        }
        const float n = std::clamp(float(nodevalues::readReal(iorInput)), 0.1f, 8.0f);
        if (dispersion && abbe < 100.0f) {
            // Cauchy's law through n at the d line with the Abbe number's slope.
            UniformSpectrum spectrum;
            spectrum.create(spectralGridSize, 380.0, 725.0);
            for (uint32_t i = 0; i < spectrum.values.count; ++i) {
                // The divisor is tied to the grid size: i = 0 falls on 380 nm and i = 255 on 725
                // nm, the ends passed to create.
                const double lambda = double(float(380.0 + double(i) * 345.0 / 255.0));
                // The bracket vanishes near 589.3 nm, where the index is n itself. With n = 1.5
                // and abbe = 50 it rises to about 1.521 at 380 nm and falls to about 1.495 at 725
                // nm.
                spectrum.values[i] = double(n) + (double(n) - 1.0) / double(abbe) *
                                                     (523453.78 / (lambda * lambda) - 1.50732);
            }
            SpectrumTools::UniformSpectrumToSpec(ior, spectrum, conversionValue.wavelengths);
        } else {
            for (float &lane : ior.values)
                lane = n;
        }
        return;
    }
    // A connected colour is not inverted here, so ior and extinction keep the values they had.
    if (reflectanceInput && reflectanceInput->connected())
        return;
    const vantu_sdk::Rgbad colour = nodevalues::read(reflectanceInput, vantu_sdk::Rgbad::black);
    const Rgb rgb{float(std::min(colour.r, 1.0)), float(std::min(colour.g, 1.0)),
                  float(std::min(colour.b, 1.0))};
    for (uint32_t i = 0; i < SpecF::size(); ++i) {
        const Rgb &row = conversionValue.reflectanceRows[i];
        // The 0.999 cap keeps the divisions by 1 - r below finite.
        const float r =
            std::min(std::clamp(row.r * rgb.r + row.g * rgb.g + row.b * rgb.b, 0.0f, 1.0f), 0.999f);
        const float w = std::clamp(row.r + row.g + row.b, 0.0f, 1.0f);
        // Gulbrandsen 2014: reflectance and edge tint (the lane's response to white) to n, k.
        const float root = std::sqrt(r);
        const float n =
            w * (1.0f - r) / (1.0f + r) + (1.0f - w) * (1.0f + root) * (1.0f + root) / (1.0f - r);
        // Solves the normal-incidence reflectance for k. With r = 0.25, w = 1 gives n = 0.6 and k
        // = 0.8, while w = 0 gives n = 3 and k = 0; both reflect 0.25.
        const float radicand = ((n + 1.0f) * (n + 1.0f) * r - (1.0f - n) * (1.0f - n)) / (1.0f - r);
        ior[i] = n;
        // For w = 0 the radicand is zero in exact arithmetic, so rounding may push it below zero
        // and the root would be NaN.
        extinction[i] = radicand > 0.0f ? std::sqrt(radicand) : 0.0f;
    }
}

double MicrofacetGGX::onD(const double3 &m, const float2 &r) const
{
    if (m.z < 1e-6)
        return 0.0;
    const double ax = width(r.x);
    const double ay = width(r.y);
    const double sum = m.z * m.z + m.x * m.x / (ax * ax) + m.y * m.y / (ay * ay);
    return 1.0 / (M_PI * ax * ay * sum * sum);
}

double MicrofacetGGX::G1(const double3 &v, const double3 &m, const float2 &r)
{
    // The product is positive when v lies on the same side of m and of the surface, so directions
    // below the surface pass too if m·v is also negative. The negated test rejects NaN, and
    // passing it means v.z is not zero in the division below.
    if (!((m.x * v.x + m.y * v.y + m.z * v.z) * v.z > 1e-6))
        return 0.0;
    const double ax = width(r.x) * v.x;
    const double ay = width(r.y) * v.y;
    return 1.0 / (0.5 + 0.5 * std::sqrt(1.0 + (ax * ax + ay * ay) / (v.z * v.z)));
}

double MicrofacetGGX::onG(const double3 &a, const double3 &b, const double3 &m,
                          const float2 &r) const
{
    return G1(a, m, r) * G1(b, m, r);
}

// Stretches v, picks a point on the projected disk, lifts it to the hemisphere around the
// stretched v and unstretches the result. v should have z >= 0, which keeps split within [0.5, 1].
bool MicrofacetGGX::onGenerateM(double3 &m, const double3 &v, const float2 &r,
                                const double2 &u) const
{
    const double ax = width(r.x);
    const double ay = width(r.y);
    // Stretch to the unit-width configuration.
    double3 sv{ax * v.x, ay * v.y, v.z};
    // One reciprocal for the three components, here and below: these are directions, which
    // the pdf takes from m itself, so the last bits of a component change nothing it draws.
    const double inverseLength = 1.0 / std::sqrt(sv.x * sv.x + sv.y * sv.y + sv.z * sv.z);
    sv = {sv.x * inverseLength, sv.y * inverseLength, sv.z * inverseLength};
    double3 t1{1.0, 0.0, 0.0};
    // Near the pole the horizontal part of sv is too short to normalise, and the x axis serves as
    // tangent instead.
    if (sv.z < 0.9999) {
        const double inv = 1.0 / std::sqrt(sv.x * sv.x + sv.y * sv.y);
        t1 = {sv.y * inv, -sv.x * inv, 0.0};
    }
    const double3 t2{t1.y * sv.z, -t1.x * sv.z, t1.x * sv.y - t1.y * sv.x};
    // Sample the projected area: a half disk facing v and a half disk squashed by cos(theta_v).
    const double split = 1.0 / (1.0 + sv.z);
    const double radius = std::sqrt(u.x);
    double p1;
    double p2;
    double normal;
    // The angle phi in turns (phi / 2 pi), whose sine and cosine the inline polynomial gives
    // without the library's call.
    double sine, cosine;
    // Each branch rescales its share of u.y to half a turn. With sv.z = 0.5, split is 2/3: u.y =
    // 1/3 gives 0.25 turns and u.y = 5/6 gives 0.75.
    if (u.y < split) {
        sinCosTwoPi(0.5 * u.y / split, sine, cosine);
        p1 = radius * cosine;
        p2 = radius * sine;
        normal = std::sqrt(1.0 - u.x);
    } else {
        sinCosTwoPi(0.5 * (u.y - split) / (1.0 - split) + 0.5, sine, cosine);
        p1 = radius * cosine;
        p2 = radius * sine * sv.z;
        // Squashing p2 breaks p1² + p2² = u.x, so the height has to come from the point itself.
        normal = std::sqrt(std::max(0.0, 1.0 - p1 * p1 - p2 * p2));
    }
    const double3 n{p1 * t1.x + p2 * t2.x + normal * sv.x, p1 * t1.y + p2 * t2.y + normal * sv.y,
                    p1 * t1.z + p2 * t2.z + normal * sv.z};
    // Unstretch.
    const double3 unstretched{ax * n.x, ay * n.y, std::max(0.0, n.z)};
    const double unstretchedLength =
        std::sqrt(unstretched.x * unstretched.x + unstretched.y * unstretched.y +
                  unstretched.z * unstretched.z);
    // With no usable length, the shading normal is returned, which keeps the promise that sampling
    // succeeds.
    if (!(unstretchedLength > 0.0)) {
        m = {0.0, 0.0, 1.0};
        return true;
    }
    const double inverse = 1.0 / unstretchedLength;
    m = {unstretched.x * inverse, unstretched.y * inverse, unstretched.z * inverse};
    return true;
}

double2 MicrofacetGGX::evaluateBRDF(SpecF &weight, SpecF &weightReverse, const SpecF &fresnel,
                                    const double3 &a, const double3 &b, const double3 &m,
                                    const float2 &r) const
{
    const double d = onD(m, r);
    const double maskB = G1(b, m, r);
    const double maskA = G1(a, m, r);
    // Past this test neither a.z nor b.z is zero, since G1 returns 0 for such a direction.
    if (maskA * maskB == 0.0)
        return {0.0, 0.0};
    for (uint32_t i = 0; i < SpecF::size(); ++i) {
        weight[i] = fresnel[i] * float(maskA);
        weightReverse[i] = fresnel[i] * float(maskB);
    }
    // These are visible-normal densities converted to reflected directions; the dot product with m
    // cancels against the reflection Jacobian. Weight times the first density is F D G1(a) G1(b) /
    // (4 b.z), the BRDF times a.z.
    return {d * maskB / (4.0 * b.z), d * maskA / (4.0 * a.z)};
}

} // namespace qx::vantu

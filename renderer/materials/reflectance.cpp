#include "renderer/materials/reflectance.h"

#include "renderer/core/colorconversion.h"
#include "renderer/materials/material.h"

#include <algorithm>
#include <cmath>

namespace qx::vantu {

namespace {

constexpr float s_visibleStart = 380.0f;
constexpr float s_visibleEnd = 725.0f;

// NaN (a degenerate index) counts as no reflection.
float clampUnit(float value)
{
    return value > 0.0f ? std::min(value, 1.0f) : 0.0f;
}

// Dielectric reflectance of one lane: exact unpolarised Fresnel, 1 beyond the critical angle.
float dielectric(float etaI, float etaT, float c, float s2)
{
    if (etaI == etaT)
        return 0.0f;
    const float ratio = etaI / etaT;
    const float cos2T = 1.0f - ratio * ratio * s2;
    if (cos2T < 0.0f)
        return 1.0f;
    const float ct = std::sqrt(cos2T);
    const float rs = (etaI * c - etaT * ct) / (etaI * c + etaT * ct);
    const float rp = (etaI * ct - etaT * c) / (etaI * ct + etaT * c);
    return std::min(1.0f, (rs * rs + rp * rp) * 0.5f);
}

struct Polarised {
    float s = 1.0f;
    float p = 1.0f;
};

// Reflectance of the complex index (n + ik)/ni per polarisation, in the a, b form of the
// squared transmitted cosine. Both are 1 when t0 + w fails the test (below 0, or not above 0
// when strict).
Polarised conductor(float ni, float n, float k, float c, float c2, float s2, bool strict)
{
    Polarised out;
    const float ni2 = ni * ni;
    const float t0 = n * n - k * k - ni2 * s2;
    const float w = std::sqrt(t0 * t0 + 4.0f * n * n * k * k);
    if (strict ? !(t0 + w > 0.0f) : t0 + w < 0.0f)
        return out;
    const float a2 = (w + t0) / (2.0f * ni2);
    const float a = std::sqrt(a2);
    const float sum = (w - t0) / (2.0f * ni2) + a2;
    const float rs = (sum + c2 - 2.0f * a * c) / (sum + c2 + 2.0f * a * c);
    const float s4 = s2 * s2;
    const float rp =
        rs * (sum * c2 + s4 - 2.0f * a * c * s2) / (sum * c2 + s4 + 2.0f * a * c * s2);
    out.s = clampUnit(rs);
    out.p = clampUnit(rp);
    return out;
}

// Phase of the reflected amplitude at an interface from index etaA (cosine cosA) onto the
// complex index etaB (1 + i kappaB), per polarisation (Born and Wolf; Belcour and Barla 2017).
Polarised fresnelPhase(float etaA, float cosA, float etaB, float kappaB)
{
    const float etaB2 = etaB * etaB;
    const float kappaB2 = kappaB * kappaB;
    const float a = etaB2 * (1.0f - kappaB2) - etaA * etaA * (1.0f - cosA * cosA);
    const float twoEtaKappa = 2.0f * etaB2 * kappaB;
    const float b = std::sqrt(a * a + twoEtaKappa * twoEtaKappa);
    const float u = std::sqrt(std::max(0.0f, (a + b) * 0.5f));
    const float v = std::sqrt(std::max(0.0f, (b - a) * 0.5f));
    const float etaCos = etaA * cosA;
    Polarised phase;
    phase.s = std::atan2(2.0f * etaA * v * cosA, u * u + v * v - etaCos * etaCos);
    const float tilted = etaB2 * (1.0f + kappaB2) * cosA;
    phase.p = std::atan2(2.0f * etaA * etaB2 * cosA * (2.0f * kappaB * u - (1.0f - kappaB2) * v),
                         tilted * tilted - etaA * etaA * (u * u + v * v));
    return phase;
}

// One polarisation of the film: the zero-order term plus the Airy series in closed form.
float airy(float r12, float r23, float phase)
{
    const float transmitted = 1.0f - r12;
    const float r123 = r12 * r23;
    const float root = std::sqrt(r123);
    const float q = (r12 > 0.999999f && r23 > 0.999999f)
                        ? 1.0f
                        : transmitted * transmitted * r23 / (1.0f - r123);
    const float c = root * std::clamp(std::cos(phase), -0.999999f, 0.999999f);
    return r12 + q + 2.0f * (q - transmitted) * (c - r123) / (1.0f + r123 - 2.0f * c);
}

// Thin-film iridescence of Belcour and Barla (2017) over the base (n, k), one lane.
float thinFilm(float eta1, float filmIor, float n, float k, float c, float wavelength,
               float thickness)
{
    const float eta2 = filmIor;
    const float ratio = eta1 / eta2;
    const float cos2Film = 1.0f - ratio * ratio * (1.0f - c * c);
    Polarised r12;
    float cosFilm = 0.0f;
    if (cos2Film >= 0.0f) {
        cosFilm = std::sqrt(cos2Film);
        const float rs = (eta1 * c - eta2 * cosFilm) / (eta1 * c + eta2 * cosFilm);
        const float rp = (eta1 * cosFilm - eta2 * c) / (eta1 * cosFilm + eta2 * c);
        r12.s = std::min(1.0f, rs * rs);
        r12.p = std::min(1.0f, rp * rp);
    }
    const float sinFilm2 = 1.0f - cosFilm * cosFilm;
    const Polarised r23 = conductor(eta2, n, k, cosFilm, cosFilm * cosFilm, sinFilm2, true);

    const float pi = 3.14159265f;
    const Polarised phase12 = fresnelPhase(eta1, c, eta2, 0.0f);
    // The phase formula takes the complex index as eta (1 + i kappa), so kappa = k / n.
    const float kappa = n != 0.0f ? k / n : 0.0f;
    const Polarised phase23 = fresnelPhase(eta2, cosFilm, n, kappa);
    const float path = 12.566371f * thickness * eta2 * cosFilm / wavelength;
    const float s = airy(r12.s, r23.s, path + (pi - phase12.s) + phase23.s);
    const float p = airy(r12.p, r23.p, path + (pi - phase12.p) + phase23.p);
    return 0.5f * std::clamp(s + p, 0.0f, 2.0f);
}

} // namespace

void Reflectance::ComputeFresnel(SpecF &out, double cosTheta, const SpecF &etaI,
                                 const SpecF &etaT, const SpecF *kT,
                                 const Array<float, 8> &wavelengths, float filmThickness,
                                 float filmIor, bool onVacuum)
{
    const float c = float(cosTheta);
    const float c2 = float(cosTheta * cosTheta);
    const float s2 = float(1.0 - double(c2));
    if (filmThickness != 0.0f) {
        for (uint32_t i = 0; i < SpecF::size(); ++i) {
            const float k = kT ? (*kT)[i] : 0.0f;
            out[i] = thinFilm(etaI[i], filmIor, etaT[i], k, c, wavelengths[i], filmThickness);
        }
        return;
    }
    if (kT) {
        for (uint32_t i = 0; i < SpecF::size(); ++i) {
            const float ni = onVacuum ? 1.0f : etaI[i];
            const Polarised r = conductor(ni, etaT[i], (*kT)[i], c, c2, s2, false);
            out[i] = std::clamp((r.s + r.p) * 0.5f, 0.0f, 1.0f);
        }
        return;
    }
    // Indices are constant over the lanes unless the glass disperses: compute one lane per
    // distinct index pair.
    out[0] = dielectric(etaI[0], etaT[0], c, s2);
    for (uint32_t i = 1; i < SpecF::size(); ++i) {
        out[i] = etaI[i] == etaI[0] && etaT[i] == etaT[0] ? out[0]
                                                          : dielectric(etaI[i], etaT[i], c, s2);
    }
}

void Reflectance::FresnelConductorPerpendicularOnVacuum(SpecF &out, const SpecF &n,
                                                        const SpecF &k)
{
    for (uint32_t i = 0; i < SpecF::size(); ++i) {
        const float sum = n[i] * n[i] + k[i] * k[i] + 1.0f;
        out[i] = (sum - 2.0f * n[i]) / (sum + 2.0f * n[i]);
    }
}

float Reflectance::reflectionProbability(const SpecF &fresnel)
{
    float sum = 0.0f;
    for (float lane : fresnel.values)
        sum += lane;
    const float mean = sum * 0.125f;
    if (mean < 1e-6f)
        return 0.0f;
    if (mean > 0.999999f)
        return 1.0f;
    if (mean < 0.125f)
        return std::clamp(sum * 12.5f, 0.03125f, 0.125f);
    if (mean <= 0.875f)
        return mean;
    return std::clamp(sum * 12.5f - 99.0f, 0.875f, 0.96875f);
}

namespace {

// Copies the pairs into a tabulated spectrum; returns how many lie in the visible range.
uint64_t copyTable(Spectrum &out, const Reflectance::Table &table)
{
    uint64_t visible = 0;
    if (!table.ptr || table.count == 0)
        return 0;
    if (!out.values.create(table.count) || !out.wavelengths.create(table.count)) {
        out.values.free();
        out.wavelengths.free();
        return 0;
    }
    for (uint64_t i = 0; i < table.count; ++i) {
        const math::VecT<2, double> &pair = table[i];
        out.wavelengths[i] = pair.x;
        out.values[i] = pair.y;
        if (pair.x >= s_visibleStart && pair.x <= s_visibleEnd)
            ++visible;
    }
    return visible;
}

} // namespace

bool Reflectance::LoadComplexIor(ComplexIor &out, const Table &n, const Table &k)
{
    out.n.values.free();
    out.k.values.free();
    Spectrum nTable;
    Spectrum kTable;
    const uint64_t visible = copyTable(nTable, n);
    copyTable(kTable, k);
    if (visible <= 3)
        return false;
    SpectrumTools::SpectrumToUniformSpectrum(out.n, spectralGridSize, s_visibleStart,
                                             s_visibleEnd, nTable);
    if (kTable.values.count != 0) {
        SpectrumTools::SpectrumToUniformSpectrum(out.k, spectralGridSize, s_visibleStart,
                                                 s_visibleEnd, kTable);
    } else {
        out.k.create(spectralGridSize, s_visibleStart, s_visibleEnd);
    }
    return true;
}

// Declared with the material interface; it belongs with the loader it relies on.
bool Material::AnalyzeComplexIorForConsiderDielectric(BufRefT<math::VecT<2, double>> n,
                                                      BufRefT<math::VecT<2, double>> k)
{
    ComplexIor ior;
    if (!Reflectance::LoadComplexIor(ior, n, k) || ior.k.values.count == 0)
        return false;
    for (double value : ior.k.values) {
        if (value < double(0.01f))
            return true;
    }
    return false;
}

} // namespace qx::vantu

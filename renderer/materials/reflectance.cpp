#include "renderer/materials/reflectance.h"

#include "renderer/core/colorconversion.h"
#include "renderer/materials/material.h"

#include <algorithm>
#include <cmath>

#include <xmmintrin.h>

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

// The unpolarised reflectance of conductor (not strict), four lanes at a time: each lane is
// the same IEEE operations in the same order (square roots and divisions are correctly
// rounded either way), so the values are the scalar form's to the bit. A conductor's
// reflectance is taken at every hit and light sample on metal, and the scalar form's two
// roots and four divisions a lane were its longest chain.
__m128 conductorLanes(__m128 ni, __m128 n, __m128 k, float cosine, float cosine2, float sine2)
{
    const __m128 c = _mm_set1_ps(cosine), c2 = _mm_set1_ps(cosine2), s2 = _mm_set1_ps(sine2);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f);
    const __m128 ni2 = _mm_mul_ps(ni, ni);
    const __m128 t0 =
        _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(n, n), _mm_mul_ps(k, k)), _mm_mul_ps(ni2, s2));
    const __m128 nnkk =
        _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(4.0f), n), n), k), k);
    const __m128 w = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(t0, t0), nnkk));
    // The scalar form's early return of 1 for both polarisations.
    const __m128 failed = _mm_cmplt_ps(_mm_add_ps(t0, w), zero);
    const __m128 twoNi2 = _mm_mul_ps(two, ni2);
    const __m128 a2 = _mm_div_ps(_mm_add_ps(w, t0), twoNi2);
    const __m128 a = _mm_sqrt_ps(a2);
    const __m128 sum = _mm_add_ps(_mm_div_ps(_mm_sub_ps(w, t0), twoNi2), a2);
    const __m128 twoAc = _mm_mul_ps(_mm_mul_ps(two, a), c);
    const __m128 sumC2 = _mm_add_ps(sum, c2);
    const __m128 rs = _mm_div_ps(_mm_sub_ps(sumC2, twoAc), _mm_add_ps(sumC2, twoAc));
    const __m128 s4 = _mm_mul_ps(s2, s2);
    const __m128 base = _mm_add_ps(_mm_mul_ps(sum, c2), s4);
    const __m128 twoAcS2 = _mm_mul_ps(twoAc, s2);
    const __m128 rp =
        _mm_div_ps(_mm_mul_ps(rs, _mm_sub_ps(base, twoAcS2)), _mm_add_ps(base, twoAcS2));
    // clampUnit: NaN compares false and gives 0; min(v, 1) gives 1 where v is 1 too.
    const auto unit = [&](__m128 v) {
        return _mm_and_ps(_mm_cmpgt_ps(v, zero), _mm_min_ps(v, one));
    };
    const __m128 mean = _mm_mul_ps(_mm_add_ps(unit(rs), unit(rp)), _mm_set1_ps(0.5f));
    const __m128 clamped = _mm_min_ps(_mm_max_ps(mean, zero), one);
    return _mm_or_ps(_mm_and_ps(failed, one), _mm_andnot_ps(failed, clamped));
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
        static_assert(SpecF::size() % 4 == 0, "whole groups of four lanes");
        for (uint32_t i = 0; i < SpecF::size(); i += 4) {
            const __m128 ni = onVacuum ? _mm_set1_ps(1.0f) : _mm_loadu_ps(&etaI.values[i]);
            const __m128 r = conductorLanes(ni, _mm_loadu_ps(&etaT.values[i]),
                                            _mm_loadu_ps(&kT->values[i]), c, c2, s2);
            _mm_storeu_ps(&out.values[i], r);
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

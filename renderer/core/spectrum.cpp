#include "renderer/core/spectrum.h"

#include "renderer/core/spectraltables.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace qx::vantu {

void UniformSpectrum::create(uint32_t n, double startWavelength, double endWavelength)
{
    start = startWavelength;
    end = endWavelength;
    values.create(n);
}

namespace {

// Weights are skipped in runs of this many when all are zero: adding a zero of either sign
// leaves a sum that began at +0 as it was, so the sums keep every bit, and a table that is
// mostly zero (a sky whose sun carries it) costs a test per run instead of a dependent
// addition per weight.
constexpr uint64_t zeroRun = 8;

template <class T> bool allZero(const T *weights)
{
    using Bits = std::conditional_t<sizeof(T) == sizeof(uint32_t), uint32_t, uint64_t>;
    static_assert(sizeof(T) == sizeof(Bits));
    Bits bits[zeroRun];
    std::memcpy(bits, weights, sizeof bits);
    Bits any = 0;
    for (uint64_t k = 0; k < zeroRun; ++k)
        any |= bits[k];
    // The two zeros are the only values whose bits are all clear but the sign's.
    return Bits(any << 1) == 0;
}

// The sum of the weights in their order.
template <class T> double totalOf(const T *weights, uint64_t count)
{
    double total = 0.0;
    uint64_t i = 0;
    for (; i + zeroRun <= count; i += zeroRun)
        if (!allZero(weights + i))
            for (uint64_t k = 0; k < zeroRun; ++k)
                total += double(weights[i + k]);
    for (; i < count; ++i)
        total += double(weights[i]);
    return total;
}

// The running sums of the weights times scale into sums; weights may be sums itself, each
// weight is read before its sum is written.
template <class T> void runningSums(const T *weights, float *sums, uint64_t count, double scale)
{
    double running = 0.0;
    uint64_t i = 0;
    for (; i + zeroRun <= count; i += zeroRun) {
        if (allZero(weights + i)) {
            const float value = float(running);
            for (uint64_t k = 0; k < zeroRun; ++k)
                sums[i + k] = value;
            continue;
        }
        for (uint64_t k = 0; k < zeroRun; ++k) {
            running = running + double(weights[i + k]) * scale;
            sums[i + k] = float(running);
        }
    }
    for (; i < count; ++i) {
        running = running + double(weights[i]) * scale;
        sums[i] = float(running);
    }
}

} // namespace

template <class T> void CdfValuesFloat::accumulate(const T *weights, double total)
{
    invTotal = 0.0;
    belowTotal = 0.0f;
    if (cdf.count == 0 || !(total >= 1e-64)) {
        for (float &value : cdf)
            value = 0.0f;
        return;
    }
    runningSums(weights, cdf.data, cdf.count, 1.0 / total);
    const float last = cdf[cdf.count - 1];
    belowTotal = last > 0.0f ? std::nextafter(last, 0.0f) : last;
    // A last value of 0 (negative weights) would make the scale infinite.
    invTotal = last > 0.0f ? 1.0 / double(last) : 0.0;
}

void CdfValuesFloat::createFromPdf(const PdfValuesDouble &pdf)
{
    const double total = totalOf(pdf.data, pdf.count);
    // A table rebuilt at the same size keeps its storage: guiding rebuilds its tables after
    // every pool run.
    if (cdf.count != pdf.count || cdf.capacity != pdf.count)
        cdf.create(pdf.count);
    accumulate(pdf.data, total);
}

void CdfValuesFloat::createFromOwnWeights()
{
    accumulate(cdf.data, totalOf(cdf.data, cdf.count));
}

const SpectrumTools::ObserverRows &SpectrumTools::_CIE_1964_10_deg_chromaticity_coordinates()
{
    return impl::spectralTables().observer;
}

const float *SpectrumTools::pWeightRedSpectrumSRGB()
{
    return impl::spectralTables().basis[0];
}

const float *SpectrumTools::pWeightGreenSpectrumSRGB()
{
    return impl::spectralTables().basis[1];
}

const float *SpectrumTools::pWeightBlueSpectrumSRGB()
{
    return impl::spectralTables().basis[2];
}

const float *SpectrumTools::pWeightRedReflectanceSpectrumSRGB()
{
    return impl::spectralTables().basis[3];
}

const float *SpectrumTools::pWeightGreenReflectanceSpectrumSRGB()
{
    return impl::spectralTables().basis[4];
}

const float *SpectrumTools::pWeightBlueReflectanceSpectrumSRGB()
{
    return impl::spectralTables().basis[5];
}

float3 SpectrumTools::colorMatching(float wavelength)
{
    const ObserverRows &rows = _CIE_1964_10_deg_chromaticity_coordinates();
    constexpr uint32_t last = impl::SpectralTables::observerRowCount - 1;
    // Written so that NaN takes the first row.
    if (!(wavelength > 360.0f))
        return {rows[0][1], rows[0][2], rows[0][3]};
    if (wavelength >= 830.0f)
        return {rows[last][1], rows[last][2], rows[last][3]};
    const float whole = std::floor(wavelength);
    const float f = wavelength - whole;
    const uint32_t k = uint32_t(whole) - 360;
    const float *a = rows[k];
    const float *b = rows[k + 1];
    return {(1.0f - f) * a[1] + f * b[1], (1.0f - f) * a[2] + f * b[2],
            (1.0f - f) * a[3] + f * b[3]};
}

void SpectrumTools::SpectrumToXYZprecise(CieXYZ &out, const Spectrum &s)
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
    const uint64_t n = std::min(s.values.count, s.wavelengths.count);
    if (n >= 2) {
        float wavelengthA = float(s.wavelengths[0]);
        float3 cmfA = colorMatching(wavelengthA);
        for (uint64_t i = 1; i < n; ++i) {
            const float wavelengthB = float(s.wavelengths[i]);
            const float3 cmfB = colorMatching(wavelengthB);
            const double width = double(wavelengthB - wavelengthA);
            const double va = s.values[i - 1];
            const double vb = s.values[i];
            x += float((double(cmfB.x) * vb + double(cmfA.x) * va) * width);
            y += float((double(cmfB.y) * vb + double(cmfA.y) * va) * width);
            z += float((double(cmfB.z) * vb + double(cmfA.z) * va) * width);
            wavelengthA = wavelengthB;
            cmfA = cmfB;
        }
        // The trapezoid rule's 1/2 is folded into the normalisation.
        constexpr float normalisation = 0.00860598310828209f;
        x *= normalisation;
        y *= normalisation;
        z *= normalisation;
    }
    out = {x, y, z};
}

void SpectrumTools::UniformSpectrumToSpec(SpecF &out, const UniformSpectrum &s,
                                          const Array<float, 8> &wavelengths)
{
    const uint64_t n = s.values.count;
    if (n == 0)
        return;
    const float start = float(s.start);
    const double inverseIntervals = n >= 2 ? 1.0 / double(n - 1) : 0.0;
    auto grid = [&](uint64_t j) {
        return float(s.start + double(j) * (s.end - s.start) * inverseIntervals);
    };
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
        const float wavelength = wavelengths[i];
        if (wavelength <= start) {
            out[i] = float(s.values[0]);
            continue;
        }
        float lower = start;
        for (uint64_t j = 0; j + 1 < n; ++j) {
            const float upper = grid(j + 1);
            if (lower < wavelength && wavelength <= upper) {
                const float t = float((wavelength - lower) / (upper - lower));
                out[i] = float(s.values[j] + (s.values[j + 1] - s.values[j]) * double(t));
                break;
            }
            lower = upper;
        }
    }
}

void SpectrumTools::SpectrumToUniformSpectrum(UniformSpectrum &out, unsigned n, double start,
                                              double end, const Spectrum &s)
{
    out.create(n, start, end);
    const uint64_t count = std::min(s.values.count, s.wavelengths.count);
    if (count == 0)
        return;
    const double first = s.wavelengths[0];
    const double last = s.wavelengths[count - 1];
    for (uint64_t j = 0; j < out.values.count; ++j) {
        const double offset = n >= 2 ? double(j) * (end - start) / double(n - 1) : 0.0;
        const float x = float(offset + start);
        double value = 0.0;
        if (x <= first) {
            value = s.values[0];
        } else if (x >= last) {
            value = s.values[count - 1];
        } else {
            for (uint64_t m = 1; m < count; ++m) {
                const double a = s.wavelengths[m - 1];
                const double b = s.wavelengths[m];
                if (a < x && x <= b) {
                    const float t = float((x - a) / (b - a));
                    value = s.values[m - 1] + (s.values[m] - s.values[m - 1]) * double(t);
                    break;
                }
            }
        }
        out.values[j] = value;
    }
}

} // namespace qx::vantu

#pragma once

#include "renderer/core/array.h"
#include "renderer/core/basictypes.h"
#include "renderer/core/vector.h"

#include <cstdint>

namespace qx::vantu {

// The number of wavelengths every path traces at once.
constexpr uint32_t tracedWavelengthCount = 8;

// One value per traced wavelength; element i belongs to wavelength i.
struct SpecF {
    float values[tracedWavelengthCount]{};

    static constexpr uint32_t size() { return tracedWavelengthCount; }
    float &operator[](uint32_t index) { return values[index]; }
    const float &operator[](uint32_t index) const { return values[index]; }
};

// A spectrum sampled uniformly: value j lies at start + j (end - start) / (n - 1) nm.
struct UniformSpectrum {
    Vector<double> values;
    double start = 0.0;
    double end = 0.0;

    // n zeros over [start, end] (no values when the allocation fails).
    void create(uint32_t n, double start, double end);
};

// A tabulated spectrum: values paired by position with ascending wavelengths (nm).
struct Spectrum {
    Vector<double> values;
    Vector<double> wavelengths;
};

// CIE XYZ tristimulus values.
struct CieXYZ {
    float X = 0.0f, Y = 0.0f, Z = 0.0f;
};

// Weights of a discrete distribution, not necessarily normalised.
using PdfValuesDouble = Vector<double>;

// Cumulative table of a discrete distribution. Samplers scale their random numbers by
// invTotal or clamp them to belowTotal, the largest float below the last cumulative value.
struct CdfValuesFloat {
    Vector<float> cdf;
    double invTotal = 0.0;
    float belowTotal = 0.0f;

    // Normalised running sums of the weights. When the weights sum below 1e-64 (or the
    // table is empty) there is nothing to sample: the table holds zeros and invTotal and
    // belowTotal are 0.
    void createFromPdf(const PdfValuesDouble &pdf);
    // The same, from weights the table itself holds (each read as a double), replaced in
    // place: a large table needs no second one of the weights.
    void createFromOwnWeights();

private:
    template <class T> void accumulate(const T *weights, double total);
};

// Conversions between tabulated spectra, the traced wavelengths and CIE XYZ, and the built-in
// colour-matching and RGB basis tables.
struct SpectrumTools {
    using ObserverRows = float[471][4];
    // The CIE 1964 10-degree standard observer: rows of (wavelength, x-bar, y-bar, z-bar),
    // 360 to 830 nm in steps of 1 nm.
    static const ObserverRows &_CIE_1964_10_deg_chromaticity_coordinates();

    // The sRGB basis spectra over the 256-sample grid of 380 .. 725 nm: emission weights
    // (red, green, blue) and reflectance weights, whose three values sum to 1 at every sample.
    static const float *pWeightRedSpectrumSRGB();
    static const float *pWeightGreenSpectrumSRGB();
    static const float *pWeightBlueSpectrumSRGB();
    static const float *pWeightRedReflectanceSpectrumSRGB();
    static const float *pWeightGreenReflectanceSpectrumSRGB();
    static const float *pWeightBlueReflectanceSpectrumSRGB();

    // The colour-matching functions at a wavelength (nm), linear between the 1 nm rows and
    // held at the ends of the table.
    static float3 colorMatching(float wavelength);

    // Integrates the spectrum against the colour-matching functions over its own samples.
    static void SpectrumToXYZprecise(CieXYZ &out, const Spectrum &s);
    // The spectrum at each traced wavelength, linear between samples. An element whose
    // wavelength lies beyond the spectrum keeps its value.
    static void UniformSpectrumToSpec(SpecF &out, const UniformSpectrum &s,
                                      const Array<float, 8> &wavelengths);
    // Resamples the tabulated spectrum uniformly with n samples over [start, end], holding
    // its first and last values beyond its range.
    static void SpectrumToUniformSpectrum(UniformSpectrum &out, unsigned n, double start,
                                          double end, const Spectrum &s);
};

} // namespace qx::vantu

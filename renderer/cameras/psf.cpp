#include "renderer/cameras/psf.h"

#include "renderer/core/spectrum.h"
#include "renderer/image/imagefloat.h"

#include <algorithm>
#include <cmath>

namespace qx::vantu {

void PSF::ComputeSpectralDiffractionSubRegion(ImageFloat &outX, ImageFloat &outY, ImageFloat &outZ,
                                              const ImageFloat &aperture, float extent,
                                              float referenceWavelength, unsigned count,
                                              uint32_t firstRow, uint32_t endRow)
{
    const uint32_t W = aperture.width, H = aperture.height;
    if (W == 0 || H == 0 || count < 2)
        return;
    const auto fits = [W, H](const ImageFloat &out) { return out.width == W && out.height == H; };
    if (!fits(outX) || !fits(outY) || !fits(outZ))
        return;
    Spectrum spectrum;
    if (!spectrum.values.create(count) || !spectrum.wavelengths.create(count))
        return;
    for (unsigned k = 0; k < count; ++k) {
        spectrum.wavelengths[k] = 380.0 + double(k) * 345.0 / double(count - 1);
        spectrum.values[k] = 0.0;
    }
    const float px = extent / float(W), py = extent / float(H);
    const float half = 0.5f * extent;
    const uint32_t lastRow = std::min(H / 2 + 1, endRow);
    for (uint32_t i = firstRow; i < lastRow; ++i)
        for (uint32_t j = 0; j <= W / 2; ++j) {
            const float x = (float(j) + 0.5f) * px - half;
            const float y = (float(i) + 0.5f) * py - half;
            for (unsigned k = 0; k < count; ++k) {
                const float s = referenceWavelength / (float(spectrum.wavelengths[k]) * 1e-6f);
                const float a = (s * x + half) / px - 0.5f;
                const float b = (s * y + half) / py - 0.5f;
                float value = 0.0f;
                // Compared before truncating: a position far outside has no integer part.
                if (a > -1.0f && b > -1.0f && a < float(W) && b < float(H)) {
                    const float a1 = a - 0.5f, b1 = b - 0.5f;
                    const int32_t x0 = std::clamp(int32_t(a1), 0, int32_t(W - 1));
                    const int32_t x1 = std::clamp(int32_t(a1) + 1, 0, int32_t(W - 1));
                    const int32_t y0 = std::clamp(int32_t(b1), 0, int32_t(H - 1));
                    const int32_t y1 = std::clamp(int32_t(b1) + 1, 0, int32_t(H - 1));
                    const float fx = a1 - std::floor(a1), fy = b1 - std::floor(b1);
                    const auto P = [&aperture](int32_t column, int32_t row) {
                        return aperture.at(uint32_t(column), uint32_t(row));
                    };
                    value = (1.0f - fy) * ((1.0f - fx) * P(x0, y0) + fx * P(x1, y0)) +
                            fy * ((1.0f - fx) * P(x0, y1) + fx * P(x1, y1));
                }
                spectrum.values[k] = value;
            }
            CieXYZ xyz;
            SpectrumTools::SpectrumToXYZprecise(xyz, spectrum);
            outX.at(j, i) = xyz.X;
            outY.at(j, i) = xyz.Y;
            outZ.at(j, i) = xyz.Z;
        }
}

} // namespace qx::vantu

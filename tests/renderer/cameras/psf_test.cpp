#include "renderer/cameras/psf.h"

#include "renderer/core/spectrum.h"
#include "renderer/image/imagefloat.h"

#include <gtest/gtest.h>

namespace qx::vantu {
namespace {

struct Outputs {
    ImageFloat X, Y, Z;
    explicit Outputs(uint32_t size)
    {
        EXPECT_TRUE(X.create(size, size));
        EXPECT_TRUE(Y.create(size, size));
        EXPECT_TRUE(Z.create(size, size));
    }
};

// The XYZ of a spectrum that is 1 at the wavelengths where `lit` holds.
CieXYZ xyzOf(unsigned count, bool (*lit)(double))
{
    Spectrum s;
    EXPECT_TRUE(s.values.create(count));
    EXPECT_TRUE(s.wavelengths.create(count));
    for (unsigned k = 0; k < count; ++k) {
        s.wavelengths[k] = 380.0 + double(k) * 345.0 / double(count - 1);
        s.values[k] = lit(s.wavelengths[k]) ? 1.0 : 0.0;
    }
    CieXYZ out;
    SpectrumTools::SpectrumToXYZprecise(out, s);
    return out;
}

TEST(PSF, ShorterWavelengthsReadThePatternFurtherOut)
{
    // A flat pattern of 1 over 10 mm in 64 pixels: near the centre every wavelength reads 1;
    // further out a wavelength l reads at 725 / l times the position, outside the pattern for
    // the shorter ones.
    const uint32_t size = 64;
    ImageFloat aperture;
    ASSERT_TRUE(aperture.create(size, size));
    for (uint32_t i = 0; i < aperture.count; ++i)
        aperture[i] = 1.0f;
    Outputs out(size);
    PSF::ComputeSpectralDiffractionSubRegion(out.X, out.Y, out.Z, aperture, 10.0f, 0.000725f, 32);

    const CieXYZ all = xyzOf(32, [](double) { return true; });
    EXPECT_NEAR(out.X.at(32, 32), all.X, 1e-5);
    EXPECT_NEAR(out.Y.at(20, 25), all.Y, 1e-5);
    // Column 4 lies 4.296875 mm left of the centre; it reads inside the pattern while
    // 725 / l < 5.078125 / 4.296875, that is for l above 613.46 nm (samples 21 to 31).
    const CieXYZ red = xyzOf(32, [](double l) { return l > 613.46; });
    EXPECT_NEAR(out.X.at(4, 32), red.X, 1e-5);
    EXPECT_NEAR(out.Y.at(4, 32), red.Y, 1e-5);
    EXPECT_NEAR(out.Z.at(4, 32), red.Z, 1e-6);
    EXPECT_LT(out.Y.at(4, 32), 0.5f * all.Y);
    // Only the quarter up to the centre row and column is written.
    EXPECT_EQ(out.Y.at(33, 10), 0.0f);
    EXPECT_EQ(out.Y.at(10, 33), 0.0f);
}

} // namespace
} // namespace qx::vantu

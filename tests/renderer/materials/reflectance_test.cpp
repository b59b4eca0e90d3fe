/*
 * Checks the Fresnel code for dielectrics, conductors and thin films against closed forms and
 * against an independent computation with complex amplitudes. Small helpers fill all lanes with
 * one value so that a test can look at a single lane, while other tests give the lanes different
 * indices or wavelengths to catch mixing between them. Tables of n and k pairs pass through
 * LoadComplexIor into evenly spaced spectra, which are sampled at a wavelength and then fed to the
 * same Fresnel functions. The last tests cover the choice of a reflection probability and the
 * decision whether a complex index counts as a dielectric.
 */
#include "renderer/materials/reflectance.h"

#include "renderer/core/colorconversion.h"
#include "renderer/materials/material.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qx::vantu {
namespace {

using Pair = math::VecT<2, double>;
using Complex = std::complex<double>;

SpecF lanes(float value)
{
    SpecF out;
    for (float &lane : out.values)
        lane = value;
    return out;
}

Array<float, 8> sameWavelength(float nm)
{
    Array<float, 8> out;
    for (float &lane : out)
        lane = nm;
    return out;
}

// Evaluates ComputeFresnel with the same inputs in all lanes. A null k selects the dielectric
// form, and the default thickness of 0 means no film.
SpecF fresnel(double c, float etaI, float etaT, const SpecF *k, float filmThickness = 0.0f,
              float filmIor = 1.0f, float wavelength = 550.0f, bool onVacuum = false)
{
    // Reflectance cannot be negative, so a lane that was never written still shows as -1.
    SpecF out = lanes(-1.0f);
    Reflectance::ComputeFresnel(out, c, lanes(etaI), lanes(etaT), k, sameWavelength(wavelength),
                                filmThickness, filmIor, onVacuum);
    return out;
}

// Amplitude reflection coefficients from n1 onto the complex n2 at cosine c1 (both
// polarisations in one sign convention); c2 receives the complex transmitted cosine.
void amplitudes(Complex n1, Complex c1, Complex n2, Complex &rs, Complex &rp, Complex &c2)
{
    const Complex s1 = 1.0 - c1 * c1;
    c2 = std::sqrt(1.0 - (n1 / n2) * (n1 / n2) * s1);
    // Of the two roots this takes the one whose wave decays with depth under the n + ik
    // convention. From 1.5 into 1 at cosine 0.5 the square is 1 - 2.25 x 0.75 = -0.6875, so the
    // cosine is 0.829i and not -0.829i.
    if (c2.imag() < 0.0)
        c2 = -c2;
    // At normal incidence from 1 onto 1.5 these give rs = -0.2 and rp = 0.2. The opposite signs do
    // no harm: only squared moduli are used, and the film sum combines coefficients of one
    // polarisation at a time.
    rs = (n1 * c1 - n2 * c2) / (n1 * c1 + n2 * c2);
    rp = (n2 * c1 - n1 * c2) / (n2 * c1 + n1 * c2);
}

// Unpolarised reflectance of a base n + ik under an optional film, by the Airy sum of complex
// amplitudes: an independent reference for the real-valued forms.
double reference(double c, double eta1, double n, double k, double thickness = 0.0,
                 double filmIor = 1.0, double wavelength = 550.0)
{
    const Complex base(n, k);
    Complex rs, rp, c2;
    // Without a film there is one interface and no phase to apply.
    if (thickness == 0.0) {
        amplitudes(eta1, c, base, rs, rp, c2);
        return 0.5 * (std::norm(rs) + std::norm(rp));
    }
    Complex rs12, rp12, rs23, rp23, cosFilm, c3;
    // The complex cosine inside the film comes out of the first interface and is the incident
    // cosine of the second, so the order of these two calls is fixed.
    amplitudes(eta1, c, filmIor, rs12, rp12, cosFilm);
    amplitudes(filmIor, cosFilm, base, rs23, rp23, c3);
    // Phase of one round trip through the film. At normal incidence a thickness of wavelength / (4
    // filmIor) gives exp(i pi) = -1, and twice that gives 1.
    const Complex phase = std::exp(Complex(0.0, 4.0 * M_PI * thickness * filmIor / wavelength) *
                                   cosFilm);
    // The closed sum over all internal bounces: the denominator is the geometric series in rs12
    // rs23 phase.
    rs = (rs12 + rs23 * phase) / (1.0 + rs12 * rs23 * phase);
    rp = (rp12 + rp23 * phase) / (1.0 + rp12 * rp23 * phase);
    return 0.5 * (std::norm(rs) + std::norm(rp));
}

TEST(Reflectance, DielectricClosedForms)
{
    struct Case {
        const char *name;
        double c;
        float etaI, etaT;
        double expected;
    };
    // Glass gives (0.5 / 2.5)^2 = 0.04 from either side. At cosine 0.5 from 1.5 into 1, sin^2 of
    // the transmitted angle would be 2.25 x 0.75 = 1.69, above 1, so all light is reflected.
    const Case cases[] = {
        {"glass, normal incidence", 1.0, 1.0f, 1.5f, 0.04},
        {"water, normal incidence", 1.0, 1.0f, 1.33f, (0.33 / 2.33) * (0.33 / 2.33)},
        {"from the dense side, normal incidence", 1.0, 1.5f, 1.0f, 0.04},
        {"equal indices", 0.3, 1.4f, 1.4f, 0.0},
        {"beyond the critical angle", 0.5, 1.5f, 1.0f, 1.0},
        {"grazing", 0.0, 1.0f, 1.5f, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SpecF f = fresnel(c.c, c.etaI, c.etaT, nullptr);
        for (float lane : f.values)
            EXPECT_NEAR(lane, c.expected, 2e-6);
    }
    // Total internal reflection is exact, not merely close.
    EXPECT_EQ(fresnel(0.5, 1.5f, 1.0f, nullptr)[3], 1.0f);
    // Equal indices must cancel to exactly 0 as well.
    EXPECT_EQ(fresnel(0.3, 1.4f, 1.4f, nullptr)[5], 0.0f);
}

TEST(Reflectance, DielectricAndConductorMatchComplexFresnel)
{
    struct Case {
        float etaI, n, k;
        bool conductor;
    };
    // Includes the dense-to-thin case, whose critical cosine is about 0.745, so the cosines from
    // 0.7 down test total reflection. The conductor with n = 1 and k = 0 is optically absent and
    // must reflect nothing.
    const Case cases[] = {{1.0f, 1.5f, 0.0f, false}, {1.33f, 1.7f, 0.0f, false},
                          {1.5f, 1.0f, 0.0f, false}, {1.0f, 0.2f, 3.1f, true},
                          {1.0f, 1.0f, 0.0f, true},  {1.33f, 0.6f, 2.5f, true},
                          {1.0f, 2.9f, 3.0f, true}};
    for (const Case &c : cases) {
        for (double cosine : {1.0, 0.9, 0.7, 0.5, 0.3, 0.1, 0.02}) {
            SCOPED_TRACE(testing::Message() << c.etaI << " onto " << c.n << " + " << c.k
                                            << "i at cosine " << cosine);
            const SpecF kT = lanes(c.k);
            // Dielectrics pass no k at all, so the dielectric code runs and not the conductor code
            // with k = 0.
            const SpecF f = fresnel(cosine, c.etaI, c.n, c.conductor ? &kT : nullptr);
            EXPECT_NEAR(f[0], reference(cosine, c.etaI, c.n, c.k), 2e-5);
            // Equal inputs must give bit-identical results in the first and the last lane.
            EXPECT_EQ(f[0], f[7]);
        }
    }
    // onVacuum takes the incident index as 1.
    const SpecF kT = lanes(2.0f);
    // The incident index of 1.5 handed in has to be ignored, hence the 1.0 in the reference.
    EXPECT_NEAR(fresnel(0.6, 1.5f, 0.5f, &kT, 0.0f, 1.0f, 550.0f, true)[0],
                reference(0.6, 1.0, 0.5, 2.0), 2e-5);
}

// Lanes are taken in groups: each lane must keep its own indices, whatever its neighbours.
TEST(Reflectance, ConductorLanesKeepTheirOwnIndices)
{
    // No two lanes share the same triple of indices, so a value taken from a neighbouring lane
    // would miss its reference.
    const float etaI[8] = {1.0f, 1.33f, 1.0f, 1.5f, 1.0f, 1.2f, 1.0f, 2.0f};
    const float n[8] = {0.2f, 0.6f, 2.9f, 1.0f, 0.05f, 1.7f, 0.47f, 3.5f};
    const float k[8] = {3.1f, 2.5f, 3.0f, 0.0f, 4.2f, 0.3f, 2.4f, 0.01f};
    SpecF incident, index, extinction;
    for (uint32_t i = 0; i < 8; ++i) {
        incident[i] = etaI[i];
        index[i] = n[i];
        extinction[i] = k[i];
    }
    for (bool onVacuum : {false, true}) {
        for (double cosine : {1.0, 0.8, 0.45, 0.1, 0.02}) {
            SpecF f = lanes(-1.0f);
            Reflectance::ComputeFresnel(f, cosine, incident, index, &extinction,
                                        sameWavelength(550.0f), 0.0f, 1.0f, onVacuum);
            for (uint32_t i = 0; i < 8; ++i) {
                SCOPED_TRACE(testing::Message() << "lane " << i << " at cosine " << cosine
                                                << (onVacuum ? " on vacuum" : ""));
                EXPECT_NEAR(f[i], reference(cosine, onVacuum ? 1.0 : etaI[i], n[i], k[i]), 2e-5);
            }
        }
    }
    // An index that is not a number reflects nothing rather than passing the NaN on.
    index[5] = std::nanf("");
    // Starting from -1 tells a lane that was set to 0 from one that was skipped.
    SpecF f = lanes(-1.0f);
    Reflectance::ComputeFresnel(f, 0.5, incident, index, &extinction, sameWavelength(550.0f), 0.0f,
                                1.0f, false);
    EXPECT_EQ(f[5], 0.0f);
    // The NaN in lane 5 must not spread to the lane beside it.
    EXPECT_NEAR(f[4], reference(0.5, 1.0, n[4], k[4]), 2e-5);
}

// Compares the special form for normal incidence on vacuum and the general one at cosine 1 with
// the same closed expression.
TEST(Reflectance, ConductorAtNormalIncidence)
{
    SpecF n, k;
    for (uint32_t i = 0; i < 8; ++i) {
        n[i] = 0.1f + 0.4f * float(i);
        k[i] = 3.0f - 0.35f * float(i);
    }
    // Lane 2 is given the index of vacuum, for which the numerator (n - 1)^2 + k^2 is exactly 0.
    k[2] = 0.0f;
    n[2] = 1.0f;
    SpecF perpendicular, exact;
    Reflectance::FresnelConductorPerpendicularOnVacuum(perpendicular, n, k);
    Reflectance::ComputeFresnel(exact, 1.0, lanes(1.0f), n, &k, sameWavelength(550.0f), 0.0f,
                                1.0f, false);
    for (uint32_t i = 0; i < 8; ++i) {
        const double nd = n[i], kd = k[i];
        const double closed = ((nd - 1) * (nd - 1) + kd * kd) / ((nd + 1) * (nd + 1) + kd * kd);
        EXPECT_NEAR(perpendicular[i], closed, 1e-6) << i;
        EXPECT_NEAR(exact[i], closed, 1e-6) << i;
    }
    EXPECT_EQ(perpendicular[2], 0.0f);
}

// Reads a table of data/ior: one (wavelength in nm, value) pair per line.
std::vector<Pair> readTable(const std::string &name)
{
    std::ifstream file(std::filesystem::path(VANTU_SOURCE_DIR) / "data" / "ior" / name);
    // An ASSERT cannot be used in a function that returns a value. A missing file therefore gives
    // an empty table, which LoadComplexIor then refuses for n.
    EXPECT_TRUE(file.good()) << name;
    std::vector<Pair> out;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        // The stream would otherwise take the global locale, under which a decimal point may not
        // parse.
        fields.imbue(std::locale::classic());
        Pair pair;
        // Lines that do not begin with two numbers, such as headings or blanks, are passed over.
        if (fields >> pair.x >> pair.y)
            out.push_back(pair);
    }
    return out;
}

// The table only points into the vector, and its count is in pairs, not bytes. The vector has to
// stay alive and unresized while the table is in use; taking it by non-const reference keeps
// temporaries out.
Reflectance::Table view(std::vector<Pair> &pairs)
{
    Reflectance::Table table;
    table.ptr = reinterpret_cast<uint8_t *>(pairs.data());
    table.count = pairs.size();
    return table;
}

TEST(Reflectance, GoldAt550nmFromTheTable)
{
    std::vector<Pair> n = readTable("gold.n.txt");
    std::vector<Pair> k = readTable("gold.k.txt");
    ComplexIor gold;
    ASSERT_TRUE(Reflectance::LoadComplexIor(gold, view(n), view(k)));
    ASSERT_EQ(gold.n.values.count, 256u);
    ASSERT_EQ(gold.k.values.count, 256u);
    SpecF eta, kappa;
    SpectrumTools::UniformSpectrumToSpec(eta, gold.n, sameWavelength(550.0f));
    SpectrumTools::UniformSpectrumToSpec(kappa, gold.k, sameWavelength(550.0f));
    // The table brackets 550 nm between 547.79 nm (0.43326, 2.3201) and 556.72 nm (0.38405,
    // 2.4245).
    EXPECT_NEAR(eta[0], 0.4211, 2e-3);
    // 550 nm lies 2.21 / 8.93 = 0.2475 of the way between the two rows: n = 0.43326 - 0.2475 x
    // 0.04921 = 0.4211 and k = 2.3201 + 0.2475 x 0.1044 = 2.3459. The tolerance leaves room for
    // the resampling onto 256 points.
    EXPECT_NEAR(kappa[0], 2.3459, 2e-3);
    SpecF f;
    Reflectance::ComputeFresnel(f, 1.0, lanes(1.0f), eta, &kappa, sameWavelength(550.0f), 0.0f,
                                1.0f, false);
    // (0.5789^2 + 2.3459^2) / (1.4211^2 + 2.3459^2) = 5.838 / 7.523 = 0.776.
    EXPECT_NEAR(f[0], 0.776, 2e-3);
    EXPECT_NEAR(f[0], reference(1.0, 1.0, eta[0], kappa[0]), 1e-6);
    // Gold reflects red far better than blue.
    SpecF red, blue;
    // eta and kappa are reused, so the blue reflectance has to be computed before they are
    // overwritten for 700 nm.
    SpectrumTools::UniformSpectrumToSpec(eta, gold.n, sameWavelength(450.0f));
    SpectrumTools::UniformSpectrumToSpec(kappa, gold.k, sameWavelength(450.0f));
    Reflectance::FresnelConductorPerpendicularOnVacuum(blue, eta, kappa);
    SpectrumTools::UniformSpectrumToSpec(eta, gold.n, sameWavelength(700.0f));
    SpectrumTools::UniformSpectrumToSpec(kappa, gold.k, sameWavelength(700.0f));
    Reflectance::FresnelConductorPerpendicularOnVacuum(red, eta, kappa);
    EXPECT_GT(red[0], 0.95f);
    EXPECT_LT(blue[0], 0.45f);
}

TEST(Reflectance, LoadComplexIorNeedsFourVisibleSamples)
{
    // None of these four lies between 380 and 725 nm, so they do not count towards the required
    // samples, though they can still serve for interpolation at the ends.
    std::vector<Pair> outside{{200.0, 1.0}, {300.0, 1.0}, {800.0, 1.0}, {900.0, 1.0}};
    std::vector<Pair> three = outside;
    three.insert(three.begin() + 2, {{400.0, 1.2}, {500.0, 1.4}, {700.0, 1.6}});
    std::vector<Pair> four = three;
    // Position 5 is just after 700 nm, which keeps the wavelengths in ascending order.
    four.insert(four.begin() + 5, Pair{720.0, 1.7});
    std::vector<Pair> k{{380.0, 0.5}, {725.0, 1.5}};
    std::vector<Pair> none;

    ComplexIor ior;
    // Filled beforehand, so that the empty counts below prove that a failed load clears old data.
    ior.n.create(4, 380.0, 725.0);
    EXPECT_FALSE(Reflectance::LoadComplexIor(ior, view(three), view(k)));
    EXPECT_EQ(ior.n.values.count, 0u);
    EXPECT_EQ(ior.k.values.count, 0u);
    EXPECT_FALSE(Reflectance::LoadComplexIor(ior, view(none), view(k)));

    // k has only two pairs and is accepted: the minimum of four applies to n alone.
    ASSERT_TRUE(Reflectance::LoadComplexIor(ior, view(four), view(k)));
    EXPECT_EQ(ior.n.start, 380.0);
    EXPECT_EQ(ior.n.end, 725.0);
    // 380 nm lies 80 % of the way from 300 nm (1.0) to 400 nm (1.2).
    EXPECT_NEAR(ior.n.values[0], 1.16, 1e-6);
    // Index 255 is the last of the 256 samples and falls exactly on 725 nm.
    EXPECT_NEAR(ior.k.values[255], 1.5, 1e-12);
    EXPECT_NEAR(ior.k.values[0], 0.5, 1e-12);

    // Without k pairs the extinction is zero everywhere.
    ASSERT_TRUE(Reflectance::LoadComplexIor(ior, view(four), view(none)));
    ASSERT_EQ(ior.k.values.count, 256u);
    for (double value : ior.k.values)
        EXPECT_EQ(value, 0.0);
}

TEST(Reflectance, ThinFilmMatchesTheAirySum)
{
    struct Case {
        const char *name;
        float etaI, n, k, filmIor, thickness;
        bool conductor;
    };
    // Films with an index below and above that of glass change the sign of the reflection at the
    // base; the two metals add absorption, the last one with an incident index other than 1.
    const Case cases[] = {
        {"film on glass", 1.0f, 1.5f, 0.0f, 1.33f, 300.0f, false},
        {"high-index film on glass", 1.0f, 1.5f, 0.0f, 2.2f, 120.0f, false},
        {"film on gold", 1.0f, 0.42f, 2.35f, 1.45f, 250.0f, true},
        {"film on aluminium from water", 1.33f, 0.96f, 6.69f, 1.6f, 500.0f, true},
    };
    for (const Case &c : cases) {
        for (double cosine : {1.0, 0.8, 0.5, 0.2}) {
            SCOPED_TRACE(testing::Message() << c.name << " at cosine " << cosine);
            const SpecF kT = lanes(c.k);
            const SpecF f = fresnel(cosine, c.etaI, c.n, c.conductor ? &kT : nullptr,
                                    c.thickness, c.filmIor, 550.0f);
            // The tolerance is a hundred times wider than in the comparison without a film.
            EXPECT_NEAR(f[0], reference(cosine, c.etaI, c.n, c.k, c.thickness, c.filmIor), 2e-3);
        }
    }
    // A quarter-wave film of index sqrt(n) cancels the reflection of the base; a half-wave film
    // leaves it as it was.
    const float base = 1.9044f;
    // 1.9044 is 1.38^2, so both interfaces have the amplitude -0.38 / 2.38 = -0.16. At 550 / (4 x
    // 1.38) = 99.6 nm the round trip flips the sign of the second, and the two cancel.
    EXPECT_LT(fresnel(1.0, 1.0f, base, nullptr, 550.0f / (4.0f * 1.38f), 1.38f)[0], 1e-5f);
    EXPECT_NEAR(fresnel(1.0, 1.0f, base, nullptr, 550.0f / (2.0f * 1.38f), 1.38f)[0],
                fresnel(1.0, 1.0f, base, nullptr)[0], 1e-5);
    // A film of the incident medium's index is invisible.
    const SpecF kT = lanes(2.0f);
    // The upper interface reflects nothing here, and the film only turns the phase of the lower
    // reflection, which leaves its squared modulus as it was.
    EXPECT_NEAR(fresnel(0.6, 1.2f, 0.5f, &kT, 300.0f, 1.2f)[0], fresnel(0.6, 1.2f, 0.5f, &kT)[0],
                1e-5);
    // Thickness 0 is exactly the film-less form, whatever the film index.
    EXPECT_EQ(fresnel(0.6, 1.0f, 0.5f, &kT, 0.0f, 3.0f)[0], fresnel(0.6, 1.0f, 0.5f, &kT)[0]);
}

TEST(Reflectance, ThinFilmColoursVaryWithWavelength)
{
    // Interference shifts with the wavelength: lanes of different wavelengths differ.
    Array<float, 8> wavelengths = tracedWavelengths(0.5f);
    SpecF f;
    Reflectance::ComputeFresnel(f, 1.0, lanes(1.0f), lanes(1.5f), nullptr, wavelengths, 400.0f,
                                1.33f, false);
    // Starting from the opposite ends of the range of reflectance lets the first lane set both.
    float low = 1.0f, high = 0.0f;
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_NEAR(f[i], reference(1.0, 1.0, 1.5, 0.0, 400.0, 1.33, wavelengths[i]), 2e-3);
        low = std::min(low, f[i]);
        high = std::max(high, f[i]);
    }
    // The indices are the same in all lanes, so the spread can come only from the phase of the
    // film.
    EXPECT_GT(high - low, 0.02f);
}

TEST(Reflectance, ReflectionProbabilityByMeanFresnel)
{
    struct Case {
        float mean;
        float probability;
    };
    // Means from 0.125 to 0.875 are used as they are. Small ones fit 100 x mean held to [0.03125,
    // 0.125]: 0.001 gives 0.1, while 0.0001 gives 0.01 and is raised. Large ones mirror this:
    // 0.9995 gives 99.95 - 99 = 0.95. Means within 5e-7 of either end become exactly 0 or 1.
    const Case cases[] = {{0.0001f, 0.03125f}, {0.001f, 0.1f},       {0.01f, 0.125f},
                          {0.1f, 0.125f},      {0.5f, 0.5f},         {0.9f, 0.875f},
                          {0.99f, 0.875f},     {0.9995f, 0.95f},     {0.9999f, 0.96875f},
                          {0.9999995f, 1.0f},  {5e-7f, 0.0f},        {0.0f, 0.0f},
                          {1.0f, 1.0f},        {0.3f, 0.3f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mean);
        // Single precision: 100 x mean - 99 cancels most digits near 1.
        EXPECT_NEAR(Reflectance::reflectionProbability(lanes(c.mean)), c.probability, 3e-5f);
    }
    // The mean counts, not a single lane.
    SpecF mixed;
    // The untouched lanes count as 0, so the mean is 0.8 / 8 = 0.1, which is raised to 0.125.
    // Three such lanes give 2.4 / 8 = 0.3, used unchanged.
    mixed[0] = 0.8f;
    EXPECT_NEAR(Reflectance::reflectionProbability(mixed), 0.125f, 1e-7f);
    mixed[1] = 0.8f;
    mixed[2] = 0.8f;
    EXPECT_NEAR(Reflectance::reflectionProbability(mixed), 0.3f, 1e-7f);
}

TEST(Reflectance, ComplexIndexConsideredDielectric)
{
    std::vector<Pair> n{{380.0, 1.5}, {450.0, 1.5}, {550.0, 1.5}, {650.0, 1.5}, {725.0, 1.5}};
    // A single sample below 0.01 is enough here, even though k is 0.02 at both ends.
    std::vector<Pair> lowAtOne{{380.0, 0.02}, {500.0, 0.0099}, {725.0, 0.02}};
    // The lowest k is exactly 0.01, which no longer counts as a dielectric.
    std::vector<Pair> high{{380.0, 0.02}, {500.0, 0.01}, {725.0, 0.3}};
    std::vector<Pair> none;
    // Three samples in the visible range are too few for n, so the answer is false although k
    // alone would pass.
    std::vector<Pair> tooFew{{400.0, 1.5}, {500.0, 1.5}, {600.0, 1.5}};
    EXPECT_TRUE(Material::AnalyzeComplexIorForConsiderDielectric(view(n), view(lowAtOne)));
    EXPECT_FALSE(Material::AnalyzeComplexIorForConsiderDielectric(view(n), view(high)));
    // Without k the extinction is 0: a dielectric.
    EXPECT_TRUE(Material::AnalyzeComplexIorForConsiderDielectric(view(n), view(none)));
    EXPECT_FALSE(Material::AnalyzeComplexIorForConsiderDielectric(view(tooFew), view(lowAtOne)));
}

} // namespace
} // namespace qx::vantu

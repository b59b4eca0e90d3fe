#include "renderer/core/spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

using qx::vantu::Array;
using qx::vantu::CdfValuesFloat;
using qx::vantu::CieXYZ;
using qx::vantu::float3;
using qx::vantu::PdfValuesDouble;
using qx::vantu::SpecF;
using qx::vantu::Spectrum;
using qx::vantu::SpectrumTools;
using qx::vantu::UniformSpectrum;

namespace {

Spectrum makeSpectrum(std::initializer_list<double> wavelengths,
                      std::initializer_list<double> values)
{
    Spectrum s;
    for (double w : wavelengths)
        s.wavelengths.add() = w;
    for (double v : values)
        s.values.add() = v;
    return s;
}

TEST(SpectrumTools, ObserverTableIsThePublishedOne)
{
    const auto &rows = SpectrumTools::_CIE_1964_10_deg_chromaticity_coordinates();
    struct Case {
        int row;
        float wavelength, x, y, z;
    };
    const Case cases[] = {
        {0, 360, 0.0000001222f, 0.000000013398f, 0.000000535027f},
        {20, 380, 0.000159952f, 0.000017364f, 0.000704776f},
        {197, 557, 0.651901f, 1.0f, 0.000407f},
        {470, 830, 0.00000155314f, 0.0000006297f, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(rows[c.row][0], c.wavelength);
        EXPECT_EQ(rows[c.row][1], c.x);
        EXPECT_EQ(rows[c.row][2], c.y);
        EXPECT_EQ(rows[c.row][3], c.z);
    }
    // The check sum the CIE publishes for the y-bar column.
    double ySum = 0.0;
    for (int i = 0; i < 471; ++i) {
        EXPECT_EQ(rows[i][0], float(360 + i));
        ySum += rows[i][2];
    }
    EXPECT_NEAR(ySum, 116.661877102312, 1e-4);
}

TEST(SpectrumTools, ColorMatchingInterpolatesAndHoldsTheEnds)
{
    const auto &rows = SpectrumTools::_CIE_1964_10_deg_chromaticity_coordinates();
    struct Case {
        float wavelength;
        int lowerRow;
        float f;
    };
    const Case cases[] = {
        {300.0f, 0, 0.0f},  {360.0f, 0, 0.0f},     {NAN, 0, 0.0f},      {557.0f, 197, 0.0f},
        {380.5f, 20, 0.5f}, {829.75f, 469, 0.75f}, {830.0f, 470, 0.0f}, {900.0f, 470, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wavelength);
        const float3 cmf = SpectrumTools::colorMatching(c.wavelength);
        const float *a = rows[c.lowerRow];
        const float *b = rows[c.f > 0.0f ? c.lowerRow + 1 : c.lowerRow];
        EXPECT_FLOAT_EQ(cmf.x, (1.0f - c.f) * a[1] + c.f * b[1]);
        EXPECT_FLOAT_EQ(cmf.y, (1.0f - c.f) * a[2] + c.f * b[2]);
        EXPECT_FLOAT_EQ(cmf.z, (1.0f - c.f) * a[3] + c.f * b[3]);
    }
}

TEST(SpectrumTools, BasisTablesReproduceTheReferenceRows)
{
    const float *tables[6] = {SpectrumTools::pWeightRedSpectrumSRGB(),
                              SpectrumTools::pWeightGreenSpectrumSRGB(),
                              SpectrumTools::pWeightBlueSpectrumSRGB(),
                              SpectrumTools::pWeightRedReflectanceSpectrumSRGB(),
                              SpectrumTools::pWeightGreenReflectanceSpectrumSRGB(),
                              SpectrumTools::pWeightBlueReflectanceSpectrumSRGB()};
    struct Row {
        int k;
        float values[6];
    };
    const Row rows[] = {
        {0, {0.0555f, 0.0000f, 1.2350f, 0.3319f, 0.3334f, 0.3346f}},
        {32, {0.0487f, 0.0000f, 1.2103f, 0.0200f, 0.0404f, 0.9396f}},
        {64, {0.0000f, 0.1286f, 0.7299f, 0.0130f, 0.0425f, 0.9445f}},
        {96, {0.0000f, 1.0501f, 0.0437f, 0.0073f, 0.9749f, 0.0178f}},
        {128, {0.0000f, 1.0384f, 0.0000f, 0.0080f, 0.9869f, 0.0051f}},
        {160, {0.5141f, 0.2181f, 0.0000f, 0.9426f, 0.0527f, 0.0047f}},
        {192, {1.0390f, 0.0000f, 0.0229f, 0.9594f, 0.0329f, 0.0076f}},
        {224, {1.1130f, 0.0000f, 0.0315f, 0.6732f, 0.2445f, 0.0823f}},
        {255, {1.1162f, 0.0000f, 0.0319f, 0.3558f, 0.3413f, 0.3029f}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.k);
        // The reference rows are given to four decimals.
        for (int c = 0; c < 6; ++c)
            EXPECT_NEAR(tables[c][row.k], row.values[c], 0.00005f + 1e-7f) << "table " << c;
    }

    float emissionMin = 10.0f, emissionMax = 0.0f;
    for (int k = 0; k < 256; ++k) {
        SCOPED_TRACE(k);
        for (int c = 0; c < 6; ++c) {
            EXPECT_GE(tables[c][k], 0.0f);
            EXPECT_LE(tables[c][k], 1.235f);
        }
        // White reflectance is the constant spectrum 1.
        EXPECT_NEAR(tables[3][k] + tables[4][k] + tables[5][k], 1.0f, 1e-6f);
        const float emission = tables[0][k] + tables[1][k] + tables[2][k];
        emissionMin = std::fmin(emissionMin, emission);
        emissionMax = std::fmax(emissionMax, emission);
    }
    EXPECT_GE(emissionMin, 0.70f);
    EXPECT_LE(emissionMin, 0.74f);
    EXPECT_GE(emissionMax, 1.28f);
    EXPECT_LE(emissionMax, 1.30f);
}

TEST(SpectrumTools, SpectrumToXYZIntegratesOverTheSamples)
{
    CieXYZ xyz{1, 2, 3};
    SpectrumTools::SpectrumToXYZprecise(xyz, makeSpectrum({550.0}, {1.0}));
    EXPECT_EQ(xyz.X, 0.0f);
    EXPECT_EQ(xyz.Y, 0.0f);
    EXPECT_EQ(xyz.Z, 0.0f);

    // The constant spectrum 1 every nanometre over the whole table: twice the normalisation
    // times the trapezoid areas of y-bar.
    Spectrum constant;
    for (int w = 360; w <= 830; ++w) {
        constant.wavelengths.add() = w;
        constant.values.add() = 1.0;
    }
    SpectrumTools::SpectrumToXYZprecise(xyz, constant);
    const auto &rows = SpectrumTools::_CIE_1964_10_deg_chromaticity_coordinates();
    double area = 0.0;
    for (int i = 0; i < 470; ++i)
        area += 0.5 * (double(rows[i][2]) + double(rows[i + 1][2]));
    EXPECT_NEAR(xyz.Y, 2.0 * 0.00860598310828209 * area, 2e-6);
    EXPECT_NEAR(xyz.Y, 2.008, 0.0005);
    EXPECT_GT(xyz.X, 1.9f);
    EXPECT_GT(xyz.Z, 1.9f);
}

TEST(SpectrumTools, UniformSpectrumToSpecInterpolatesAtTheTracedWavelengths)
{
    UniformSpectrum s;
    s.create(256, 380.0, 725.0);
    for (uint64_t j = 0; j < 256; ++j)
        s.values[j] = 2.0 + 0.5 * double(j);
    const Array<float, 8> wavelengths = {
        {380.0f, 423.125f, 466.25f, 509.375f, 552.5f, 595.625f, 638.75f, 724.9f}};
    SpecF out;
    SpectrumTools::UniformSpectrumToSpec(out, s, wavelengths);
    EXPECT_EQ(out[0], 2.0f);
    for (uint32_t i = 1; i < 8; ++i) {
        SCOPED_TRACE(i);
        const double position = (double(wavelengths[i]) - 380.0) * 255.0 / 345.0;
        EXPECT_NEAR(out[i], 2.0 + 0.5 * position, 2e-4);
    }

    // Beyond the spectrum's end an element keeps what it held; an empty spectrum writes
    // nothing.
    UniformSpectrum shortSpectrum;
    shortSpectrum.create(2, 380.0, 500.0);
    shortSpectrum.values[0] = 1.0;
    shortSpectrum.values[1] = 3.0;
    out[7] = -5.0f;
    SpectrumTools::UniformSpectrumToSpec(out, shortSpectrum, wavelengths);
    EXPECT_FLOAT_EQ(out[1], 1.0f + 2.0f * 43.125f / 120.0f);
    EXPECT_EQ(out[7], -5.0f);
    const SpecF before = out;
    SpectrumTools::UniformSpectrumToSpec(out, UniformSpectrum(), wavelengths);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], before[i]);
}

TEST(SpectrumTools, SpectrumToUniformSpectrumHoldsTheEnds)
{
    const Spectrum table = makeSpectrum({400.0, 550.0, 700.0}, {1.0, 3.0, 2.0});
    UniformSpectrum out;
    SpectrumTools::SpectrumToUniformSpectrum(out, 256, 380.0, 725.0, table);
    ASSERT_EQ(out.values.count, 256u);
    EXPECT_EQ(out.start, 380.0);
    EXPECT_EQ(out.end, 725.0);
    for (uint64_t j = 0; j < 256; ++j) {
        SCOPED_TRACE(j);
        const double x = double(float(double(j) * 345.0 / 255.0 + 380.0));
        if (x <= 400.0)
            EXPECT_EQ(out.values[j], 1.0);
        else if (x >= 700.0)
            EXPECT_EQ(out.values[j], 2.0);
        else if (x <= 550.0)
            EXPECT_NEAR(out.values[j], 1.0 + 2.0 * (x - 400.0) / 150.0, 1e-6);
        else
            EXPECT_NEAR(out.values[j], 3.0 - (x - 550.0) / 150.0, 1e-6);
    }

    SpectrumTools::SpectrumToUniformSpectrum(out, 256, 380.0, 725.0, Spectrum());
    ASSERT_EQ(out.values.count, 256u);
    EXPECT_EQ(out.values[100], 0.0);
}

TEST(UniformSpectrum, CreateAndCopy)
{
    UniformSpectrum a;
    a.create(4, 400.0, 700.0);
    ASSERT_EQ(a.values.count, 4u);
    EXPECT_EQ(a.values[3], 0.0);
    a.values[2] = 7.0;

    UniformSpectrum b;
    b.create(10, 1.0, 2.0);
    b = a;
    EXPECT_EQ(b.values.count, 4u);
    EXPECT_NE(b.values.data, a.values.data);
    EXPECT_EQ(b.values[2], 7.0);
    EXPECT_EQ(b.start, 400.0);
    EXPECT_EQ(b.end, 700.0);

    b = UniformSpectrum();
    EXPECT_EQ(b.values.data, nullptr);
    EXPECT_EQ(b.values.count, 0u);
}

TEST(CdfValuesFloat, CumulativeTableFromWeights)
{
    PdfValuesDouble weights;
    for (double w : {1.0, 1.0, 2.0})
        weights.add() = w;
    CdfValuesFloat table;
    table.createFromPdf(weights);
    ASSERT_EQ(table.cdf.count, 3u);
    EXPECT_EQ(table.cdf[0], 0.25f);
    EXPECT_EQ(table.cdf[1], 0.5f);
    EXPECT_EQ(table.cdf[2], 1.0f);
    EXPECT_EQ(table.invTotal, 1.0);
    EXPECT_EQ(table.belowTotal, 0.99999994f);
}

TEST(CdfValuesFloat, NothingToSampleGivesFiniteZeros)
{
    struct Case {
        const char *name;
        std::initializer_list<double> weights;
    };
    const Case cases[] = {
        {"empty", {}},
        {"zero weights", {0.0, 0.0}},
        {"below 1e-64", {1e-70, 1e-70}},
        {"NaN", {NAN, 1.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PdfValuesDouble weights, valid;
        for (double w : c.weights) {
            weights.add() = w;
            valid.add() = 1.0;
        }
        // A fresh table, and one rebuilt in place over a valid table of the same size.
        CdfValuesFloat fresh, rebuilt;
        rebuilt.createFromPdf(valid);
        for (CdfValuesFloat *table : {&fresh, &rebuilt}) {
            table->createFromPdf(weights);
            EXPECT_EQ(table->cdf.count, weights.count);
            for (float value : table->cdf)
                EXPECT_EQ(value, 0.0f);
            EXPECT_EQ(table->invTotal, 0.0);
            EXPECT_EQ(table->belowTotal, 0.0f);
        }
    }
}

// The running sums are those of one addition after another, in order, also where weights come
// in runs of zeros (of either sign) at any alignment, from a separate table or in place.
TEST(CdfValuesFloat, RunningSumsAreThoseInOrder)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    std::vector<float> weights{0.5f};
    for (int run = 0; run < 300; ++run) {
        const int zeros = int(random() % 40), values = int(random() % 12);
        for (int k = 0; k < zeros; ++k)
            weights.push_back(k % 3 == 0 ? -0.0f : 0.0f);
        for (int k = 0; k < values; ++k)
            weights.push_back(k % 5 == 0 ? uniform(random) * 1e-7f : uniform(random));
    }
    for (uint64_t count : {uint64_t(0), uint64_t(5), uint64_t(17), uint64_t(weights.size())}) {
        SCOPED_TRACE(count);
        double total = 0.0;
        for (uint64_t i = 0; i < count; ++i)
            total += double(weights[i]);
        std::vector<float> expected(count);
        double running = 0.0;
        for (uint64_t i = 0; i < count; ++i) {
            running = running + double(weights[i]) * (1.0 / total);
            expected[i] = float(running);
        }

        PdfValuesDouble pdf;
        CdfValuesFloat separate, inPlace;
        ASSERT_TRUE(pdf.create(count) && inPlace.cdf.create(count));
        for (uint64_t i = 0; i < count; ++i)
            pdf[i] = inPlace.cdf[i] = weights[i];
        separate.createFromPdf(pdf);
        inPlace.createFromOwnWeights();
        for (const CdfValuesFloat *table : {&separate, &inPlace}) {
            ASSERT_EQ(table->cdf.count, count);
            uint64_t differing = 0;
            for (uint64_t i = 0; i < count; ++i)
                differing += std::memcmp(&table->cdf[i], &expected[i], sizeof(float)) != 0;
            EXPECT_EQ(differing, 0u);
            if (count > 0) {
                EXPECT_EQ(table->invTotal, 1.0 / double(expected.back()));
            }
        }
    }
}

} // namespace

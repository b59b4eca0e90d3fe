#include "renderer/core/pdfareaproduct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using qx::vantu::PdfAreaProduct;

namespace {

constexpr double twoToMinus128 = 2.938735877055719e-39;

TEST(PdfAreaProduct, PowersTableHoldsMultiplesOf64)
{
    for (int i = 0; i < 15; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(PdfAreaProduct::Powers2From128[i], std::ldexp(1.0, 64 * (i + 1)));
    }
    EXPECT_EQ(twoToMinus128, std::ldexp(1.0, -128));
}

TEST(PdfAreaProduct, SumsAlignTheSmallerTerm)
{
    struct Case {
        const char *name;
        PdfAreaProduct a, b, expected;
    };
    const Case cases[] = {
        {"equal exponents", {1.5, 128}, {2.5, 128}, {4.0, 128}},
        {"difference of 1024 drops the smaller", {1, 1024}, {1, 0}, {1, 1024}},
        {"difference of 128", {1, 128}, {1, 0}, {1.0 + std::ldexp(1.0, -128), 128}},
        {"smaller on the left", {1, 0}, {1, 128}, {1.0 + std::ldexp(1.0, -128), 128}},
        {"difference below 64", {3, 40}, {4, 0}, {3.0 + std::ldexp(4.0, -40), 40}},
        {"difference of 200", {1, 200}, {std::ldexp(1.0, 190), 0}, {1.0 + 0.0009765625, 200}},
        {"difference of 1023",
         {std::ldexp(1.0, -800), 1023},
         {std::ldexp(1.0, 200), 0},
         {std::ldexp(1.0 + std::ldexp(1.0, -23), -800), 1023}},
        // The scaling of the smaller term is rounded once, as a division by the power is.
        {"difference of 960 into the subnormal range",
         {0, 960},
         {std::ldexp(3.0, -100), 0},
         {std::ldexp(3.0, -1060), 960}},
        {"difference of 960 rounding in the subnormal range",
         {0, 960},
         {std::ldexp(1.0 + std::ldexp(1.0, -52), -100), 0},
         {std::ldexp(1.0, -1060), 960}},
        {"difference of 64", {1, 64}, {3, 0}, {1.0 + std::ldexp(3.0, -64), 64}},
        {"sum beyond 1e64 renormalises", {1e64, 0}, {1e64, 0}, {2e64 * twoToMinus128, 128}},
        {"zero", {0, 0}, {0, 0}, {0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PdfAreaProduct sum = c.a;
        sum += c.b;
        EXPECT_EQ(sum.value, c.expected.value);
        EXPECT_EQ(sum.exponent, c.expected.exponent);
    }
}

TEST(PdfAreaProduct, ProductsRenormaliseAbove1e64)
{
    struct Case {
        const char *name;
        PdfAreaProduct a;
        double factor;
        PdfAreaProduct expected;
    };
    const Case cases[] = {
        {"1e70 alone", {1, 0}, 1e70, {1e70 * twoToMinus128, 128}},
        {"at 1e64 nothing moves", {1, 0}, 1e64, {1e64, 0}},
        {"small factor", {2, 256}, 0.25, {0.5, 256}},
        {"product crosses 1e64", {1e40, 128}, 1e30, {1e40 * 1e30 * twoToMinus128, 256}},
        {"zero", {5, 128}, 0.0, {0, 128}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PdfAreaProduct product = c.a;
        product *= c.factor;
        EXPECT_EQ(product.value, c.expected.value);
        EXPECT_EQ(product.exponent, c.expected.exponent);
    }

    const PdfAreaProduct product = PdfAreaProduct{1e60, 128} * PdfAreaProduct{1e10, 256};
    EXPECT_EQ(product.value, 1e60 * 1e10 * twoToMinus128);
    EXPECT_EQ(product.exponent, 512u);

    const PdfAreaProduct square = PdfAreaProduct{3e40, 384}.squared();
    EXPECT_EQ(square.value, 3e40 * 3e40);
    EXPECT_EQ(square.exponent, 768u);
}

TEST(PdfAreaProduct, InfiniteFactorEndsRenormalising)
{
    PdfAreaProduct product{1, 0};
    product *= std::numeric_limits<double>::infinity();
    EXPECT_TRUE(std::isinf(product.value));
}

TEST(PdfAreaProduct, RatioScalesByTheExponentDifference)
{
    struct Case {
        const char *name;
        PdfAreaProduct a, b;
        float expected;
    };
    const Case cases[] = {
        {"same exponent", {3, 128}, {4, 128}, 0.75f},
        {"numerator larger by 2^128", {1, 128}, {std::ldexp(1.0, 127), 0}, 2.0f},
        {"denominator larger by 2^256", {std::ldexp(1.0, 200), 0}, {1, 256}, std::ldexp(1.0f, -56)},
        {"tiny numerator", {9e-257, 1024}, {1e-300, 0}, 0.0f},
        {"numerator at 1e-256", {1e-256, 0}, {1e-256, 0}, 1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PdfAreaProduct::ratio(c.a, c.b), c.expected);
    }
}

} // namespace

#include "renderer/core/pdfareaproduct.h"

#include <cmath>

namespace qx::vantu {

const double PdfAreaProduct::Powers2From128[15] = {
    0x1p64,  0x1p128, 0x1p192, 0x1p256, 0x1p320, 0x1p384, 0x1p448, 0x1p512,
    0x1p576, 0x1p640, 0x1p704, 0x1p768, 0x1p832, 0x1p896, 0x1p960,
};

namespace {

// Entry i is 2^-(64 (i + 1)): 2^-64 down to 2^-960.
constexpr double InversePowers2From64[15] = {
    0x1p-64,  0x1p-128, 0x1p-192, 0x1p-256, 0x1p-320, 0x1p-384, 0x1p-448, 0x1p-512,
    0x1p-576, 0x1p-640, 0x1p-704, 0x1p-768, 0x1p-832, 0x1p-896, 0x1p-960,
};

} // namespace

PdfAreaProduct &PdfAreaProduct::addFar(const PdfAreaProduct &other)
{
    double larger = value;
    double smaller = other.value;
    uint32_t largerExponent = exponent;
    uint32_t difference = exponent - other.exponent;
    if (other.exponent > exponent) {
        larger = other.value;
        smaller = value;
        largerExponent = other.exponent;
        difference = other.exponent - exponent;
    }
    // Products scale by steps of 2^128, so their exponents differ by whole steps of 2^64:
    // those take the reciprocal power, a product rounded as the division by the power is (both
    // are exact scalings), without the division that every far term of a weight in a fog took.
    if (difference < 1024 && difference % 64 == 0)
        larger += smaller * InversePowers2From64[difference / 64 - 1];
    else if (difference < 1024)
        larger += smaller /
                  (double(uint64_t(1) << (difference % 64)) * Powers2From128[difference / 64 - 1]);
    value = larger;
    exponent = largerExponent;
    renormalise();
    return *this;
}

float PdfAreaProduct::ratio(const PdfAreaProduct &a, const PdfAreaProduct &b)
{
    if (a.value < 1e-256)
        return 0.0f;
    double result = a.value / b.value;
    const int64_t difference = int64_t(a.exponent) - int64_t(b.exponent);
    if (difference != 0) {
        // Beyond +-2^20 the result is 0 or infinite whatever the values; the clamp keeps the
        // shift within ldexp's int argument.
        const int64_t clamped = difference < -(1 << 20)  ? -(1 << 20)
                                : difference > (1 << 20) ? (1 << 20)
                                                         : difference;
        result = std::ldexp(result, int(clamped));
    }
    return float(result);
}

} // namespace qx::vantu

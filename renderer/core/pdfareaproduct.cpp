#include "renderer/core/pdfareaproduct.h"

#include <cmath>

namespace qx::vantu {

const double PdfAreaProduct::Powers2From128[15] = {
    0x1p64,  0x1p128, 0x1p192, 0x1p256, 0x1p320, 0x1p384, 0x1p448, 0x1p512,
    0x1p576, 0x1p640, 0x1p704, 0x1p768, 0x1p832, 0x1p896, 0x1p960,
};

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
    if (difference < 1024)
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

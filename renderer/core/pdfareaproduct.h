#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace qx::vantu {

// A product of many area-measure pdfs, far beyond a double's range: value * 2^exponent with
// value kept at most 1e64. Zero is (0, 0). Values are scaled down in steps of 2^128 and never
// scaled up.
struct PdfAreaProduct {
    double value = 0.0;
    uint32_t exponent = 0;

    // Entry i is 2^(64 (i + 1)): 2^64 up to 2^960.
    static const double Powers2From128[15];

    void renormalise()
    {
        // An infinite value cannot be brought into range; scaling it would never end.
        while (value > 1e64 && value <= std::numeric_limits<double>::max()) {
            value *= 2.938735877055719e-39; // 2^-128
            exponent += 128;
        }
    }

    // Multiplies by f >= 0, itself first brought into range.
    PdfAreaProduct &operator*=(double f)
    {
        PdfAreaProduct factor{f, 0};
        factor.renormalise();
        value *= factor.value;
        exponent += factor.exponent;
        renormalise();
        return *this;
    }

    PdfAreaProduct &operator*=(const PdfAreaProduct &other)
    {
        value *= other.value;
        exponent += other.exponent;
        renormalise();
        return *this;
    }

    PdfAreaProduct squared() const { return {value * value, 2 * exponent}; }

    // The sum; a term smaller by a factor of 2^1024 or more is dropped. Inline: the weights of
    // every connection add up many terms, nearly all of them within 2^64 of each other.
    PdfAreaProduct &operator+=(const PdfAreaProduct &other)
    {
        if (exponent == other.exponent) {
            value += other.value;
            renormalise();
            return *this;
        }
        const bool larger = exponent > other.exponent;
        const uint32_t difference = larger ? exponent - other.exponent : other.exponent - exponent;
        if (difference >= 64)
            return addFar(other);
        // Times 2^-difference, formed from its bits: the same rounding as the division by
        // 2^difference (both are exact scalings), without a division.
        const double scale = std::bit_cast<double>(uint64_t(1023 - difference) << 52);
        if (larger) {
            value += other.value * scale;
        } else {
            value = other.value + value * scale;
            exponent = other.exponent;
        }
        renormalise();
        return *this;
    }

    // a / b as a float; 0 when a's value is below 1e-256.
    static float ratio(const PdfAreaProduct &a, const PdfAreaProduct &b);

private:
    // The sum with a term whose exponent differs by 64 or more.
    PdfAreaProduct &addFar(const PdfAreaProduct &other);
};

inline PdfAreaProduct operator*(PdfAreaProduct a, const PdfAreaProduct &b)
{
    a *= b;
    return a;
}

} // namespace qx::vantu

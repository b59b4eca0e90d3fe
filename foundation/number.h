#pragma once

#include "foundation/string.h"

#include <cmath>
#include <concepts>
#include <cstddef>
#include <limits>
#include <locale.h>
#include <utility>

namespace qx {

// The number text of scene files: fixed notation with min(decimals, 24) decimals in the
// C locale; a last digit that follows a 0 is dropped, then trailing zeros and a trailing
// point (0.5 gives 0.5, 3.0 gives 3, 1.05 at 2 decimals gives 1). Negative decimals count
// as 0. Infinities and NaN give inf, -inf and nan.
String formatDouble(double value, int decimals);
// The same text written into out, which holds FormattedDoubleMax characters, for writers of
// long lists of numbers: its length, or 0 when the value needs formatDouble itself (not
// finite, more than 12 decimals, or too large for them).
constexpr size_t FormattedDoubleMax = 48;
size_t formatDoubleInto(double value, int decimals, char *out);

// The scene text of a float or double that reads back as the same value: formatDouble's text
// at 6 decimals for a float and 12 for a double wherever parseFloat or parseDouble give that
// value back (the usual case, so files keep their text), otherwise the shortest text that
// does, possibly with an exponent (1e-07 for 1e-7f, 1.000001 for 1.000001f).
String formatExact(float value);
String formatExact(double value);
// The same written into out (FormattedDoubleMax characters): its length, or 0 where
// formatDoubleInto gives 0.
size_t formatExactInto(float value, char *out);
size_t formatExactInto(double value, char *out);

// Reads the leading number of a text made only of digits, signs, points and the letters
// of exponents, inf, nan and a float suffix, correctly rounded, in the C locale. False for
// an empty text or any other byte; out is then unchanged.
bool parseFloat(const String &text, float &out);
bool parseDouble(const String &text, double &out);
// The same over length bytes that need not end the text (a piece of a longer list of numbers),
// so that long lists are read without a String per number.
bool parseFloat(const char *text, uint64_t length, float &out);
bool parseDouble(const char *text, uint64_t length, double &out);
// String::parse of integers over length bytes, as above.
template <IntegerNumber T> bool parseInteger(const char *text, uint64_t length, T &out);

// Digits of T's largest value in decimal (Dec) or hexadecimal (Hex).
template <class T> constexpr int numCharsFor(String::Radix radix)
{
    const T base = radix == String::Radix::Dec ? T(10) : T(16);
    int digits = 0;
    for (T rest = std::numeric_limits<T>::max(); rest != 0; rest /= base)
        ++digits;
    return digits;
}

// value converted to the integer type T without undefined behaviour: a real is truncated toward
// zero, values beyond T's range give its nearest end, and NaN gives 0. Numbers from files
// and user input may hold anything.
template <std::integral T, class From> constexpr T saturatingCast(From value)
{
    constexpr T lowest = std::numeric_limits<T>::min();
    constexpr T highest = std::numeric_limits<T>::max();
    if constexpr (std::floating_point<From>) {
        if (std::isnan(value))
            return T(0);
        // The bounds as reals round to powers of two at or beyond the range, so the
        // comparisons send every value that does not fit to an end.
        if (value <= From(lowest))
            return lowest;
        if (value >= From(highest))
            return highest;
        return T(value);
    } else {
        static_assert(std::integral<From>);
        if (std::cmp_less(value, lowest))
            return lowest;
        if (std::cmp_greater(value, highest))
            return highest;
        return T(value);
    }
}

// Makes the classic C locale the calling thread's locale for its lifetime, so that C
// library formatting and parsing on this thread ignore the user's locale. Other threads
// and the process's global locale are not affected.
class CLocale {
public:
    CLocale();
    ~CLocale();
    CLocale(const CLocale &) = delete;
    CLocale &operator=(const CLocale &) = delete;

private:
    locale_t m_previous;
};

} // namespace qx

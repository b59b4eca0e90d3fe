/*
 * Orders two names in one pass from left to right, taking a run of digits as one unit when both
 * sides have one and single characters otherwise. The first real difference returns at once; a
 * difference of case or of leading zeros is only noted in tie, which decides when both names end
 * together.
 */
#include "vantu_gui/controls/naturalorder.h"

#include <cstddef>

namespace qx::gui {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

unsigned char folded(char c)
{
    // Unsigned, so that bytes from 0x80 up rank above ASCII even where char is signed.
    return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

} // namespace

int naturalCompare(const char *a, const char *b)
{
    if (a == b)
        return 0;
    // The first difference of case or of leading zeros, used only when nothing else differs.
    int tie = 0;
    while (*a && *b) {
        if (isDigit(*a) && isDigit(*b)) {
            const char *digitsA = a;
            const char *digitsB = b;
            while (*digitsA == '0')
                ++digitsA;
            while (*digitsB == '0')
                ++digitsB;
            const char *endA = digitsA;
            const char *endB = digitsB;
            while (isDigit(*endA))
                ++endA;
            while (isDigit(*endB))
                ++endB;
            // Without leading zeros, the longer run is the larger number.
            if (endA - digitsA != endB - digitsB)
                return endA - digitsA < endB - digitsB ? -1 : 1;
            // Both runs are equally long here, so the first unequal digit decides. No number is
            // built, so long runs cannot overflow.
            for (const char *x = digitsA, *y = digitsB; x < endA; ++x, ++y)
                if (*x != *y)
                    return *x < *y ? -1 : 1;
            const std::ptrdiff_t zerosA = digitsA - a;
            const std::ptrdiff_t zerosB = digitsB - b;
            if (tie == 0 && zerosA != zerosB)
                tie = zerosA < zerosB ? -1 : 1;
            a = endA;
            b = endB;
            continue;
        }
        const unsigned char x = folded(*a);
        const unsigned char y = folded(*b);
        if (x != y)
            return x < y ? -1 : 1;
        if (tie == 0 && *a != *b)
            tie = static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b) ? -1 : 1;
        ++a;
        ++b;
    }
    // One name has ended: "x5" comes before "x5_2" whatever tie holds.
    if (*a || *b)
        return *a ? 1 : -1;
    return tie;
}

} // namespace qx::gui

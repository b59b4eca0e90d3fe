#include "foundation/number.h"

#include "foundation/logging.h"
#include "foundation/mathtypes.h"
#include "foundation/stringvector.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>

namespace qx {

namespace {

// Inline bytes of the formatting buffer: enough for the longest fixed text of a double
// (309 integer digits, sign, point and 24 decimals), so formatting never allocates.
using NumberBuffer = fmt::basic_memory_buffer<char, 500>;

constexpr int MaxDecimals = 24;

// The classic C locale as a locale object, made once. Parsing passes it explicitly and
// CLocale installs it per thread: switching the global locale while other threads run is
// a data race in the C library.
locale_t classicLocale()
{
    static const locale_t s_locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return s_locale;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isFloatByte(char c)
{
    if (isDigit(c))
        return true;
    switch (c) {
    case '+':
    case '-':
    case '.':
    case 'A':
    case 'E':
    case 'F':
    case 'I':
    case 'N':
    case 'a':
    case 'e':
    case 'f':
    case 'i':
    case 'n': return true;
    default: return false;
    }
}

// Reads the longest number at the start of text (0 when there is none), correctly
// rounded, whatever the process's locale is.
bool parseLeadingDouble(const char *bytes, uint64_t length, double &out)
{
    if (length == 0)
        return false;
    bool decimal = true;
    for (uint64_t i = 0; i < length; ++i) {
        if (!isFloatByte(bytes[i]))
            return false;
        decimal = decimal && (isDigit(bytes[i]) || bytes[i] == '.' || bytes[i] == '-' ||
                              bytes[i] == 'e' || bytes[i] == 'E');
    }
    // The common case, a whole plain decimal number, without the C library: from_chars rounds
    // correctly too, so it gives strtod's value. Anything else (inf, nan, hexadecimal, a sign
    // '+', a number followed by more text, a value out of range) is left to strtod.
    if (decimal) {
        const auto [end, status] = std::from_chars(bytes, bytes + length, out);
        if (status == std::errc() && end == bytes + length)
            return true;
    }
    // strtod needs the end marked: a piece of a longer text is copied out first.
    char shortCopy[64];
    std::string longCopy;
    const char *terminated = shortCopy;
    if (length < sizeof(shortCopy)) {
        std::memcpy(shortCopy, bytes, length);
        shortCopy[length] = '\0';
    } else {
        longCopy.assign(bytes, length);
        terminated = longCopy.c_str();
    }
    out = strtod_l(terminated, nullptr, classicLocale());
    return true;
}

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isSuffixLetter(char c)
{
    return c == 'L' || c == 'U' || c == 'l' || c == 'u';
}

bool hasHexPrefix(const char *text, uint64_t length)
{
    return length >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

template <class T> const char *integerTypeName()
{
    constexpr bool isSigned = std::is_signed_v<T>;
    switch (sizeof(T)) {
    case 1: return isSigned ? "Int8" : "UInt8";
    case 2: return isSigned ? "Int16" : "UInt16";
    case 4: return isSigned ? "Int32" : "UInt32";
    default: return isSigned ? "Int64" : "UInt64";
    }
}

template <class T> String decimalText(T value)
{
    if constexpr (std::is_signed_v<T>)
        return String(int64_t(value));
    else
        return String(uint64_t(value));
}

// Reads 2w hex digits two per byte from the right; an odd leftmost digit is ignored.
uint64_t readHexBytes(const char *digits, uint64_t count)
{
    uint64_t value = 0;
    int shift = 0;
    for (uint64_t end = count; end >= 2; end -= 2, shift += 8) {
        const uint64_t byte = uint64_t(hexValue(digits[end - 2]) * 16 + hexValue(digits[end - 1]));
        value |= byte << shift;
    }
    return value;
}

// The components of each math value record in storage order.
template <class T> auto components(const math::VecT<2, T> &v)
{
    return std::array{v.x, v.y};
}
template <class T> auto components(const math::VecT<3, T> &v)
{
    return std::array{v.x, v.y, v.z};
}
template <class T> auto components(const math::VecT<4, T> &v)
{
    return std::array{v.x, v.y, v.z, v.w};
}
template <class T> auto components(const math::PosT<2, T> &p)
{
    return std::array{p.x, p.y};
}
template <class T> auto components(const math::PosT<3, T> &p)
{
    return std::array{p.x, p.y, p.z};
}
template <class T> auto components(const math::QuatT<T> &q)
{
    return std::array{q.x, q.y, q.z, q.w};
}
template <class T> auto components(const math::RgbaT<T> &c)
{
    return std::array{c.r, c.g, c.b, c.a};
}
template <class T> auto components(const math::RgbT<T> &c)
{
    return std::array{c.r, c.g, c.b};
}
template <int N, class T> auto components(const math::MatT<N, T> &m)
{
    std::array<T, N * N> elements;
    std::copy(std::begin(m.m), std::end(m.m), elements.begin());
    return elements;
}

String componentText(double value)
{
    return formatDouble(value, 12);
}
String componentText(unsigned char value)
{
    return String(uint32_t(value));
}

// Appends a String's text up to its first NUL.
NumberBuffer &operator<<(NumberBuffer &writer, const String &text)
{
    const char *bytes = text.buf();
    writer.append(bytes, bytes + std::strlen(bytes));
    return writer;
}

} // namespace

namespace {

// Drops a stray last digit of binary noise such as the 2 of 0.100000000002, then trailing
// zeros and a trailing point; the new length.
size_t trimmedLength(const char *text, size_t length, int decimals)
{
    const char *point = static_cast<const char *>(std::memchr(text, '.', length));
    if (!point)
        return length;
    const size_t pointIndex = size_t(point - text);
    if (length - pointIndex - 1 == size_t(decimals) && length >= 2 && text[length - 2] == '0')
        --length;
    while (length > pointIndex + 1 && text[length - 1] == '0')
        --length;
    if (length == pointIndex + 1)
        --length;
    return length;
}

// The trimmed fixed text with exact integer arithmetic: value = m 2^e, so value 10^d rounded to the
// nearest integer, ties to even, is (m 10^d) shifted by e with the bits shifted out deciding
// the rounding, as printf rounds. 0 when its scaled value does not fit 64 bits. The number of
// decimals is a constant of each instance, so that its divisions become multiplications.
// units receives the text's magnitude in units of 10^-Decimals.
template <int Decimals> size_t fixedText(uint64_t bits, char *out, uint64_t &units)
{
    constexpr uint64_t power = [] {
        uint64_t p = 1;
        for (int i = 0; i < Decimals; ++i)
            p *= 10;
        return p;
    }();
    const bool negative = bits >> 63;
    const int biased = int((bits >> 52) & 0x7ff);
    const uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
    const uint64_t mantissa = biased ? fraction | (uint64_t(1) << 52) : fraction;
    const int exponent = biased ? biased - 1075 : -1074;
    // Below 2^93: 53 bits of mantissa times at most 40 bits of 10^12.
    const unsigned __int128 scaled = (unsigned __int128)mantissa * power;
    unsigned __int128 rounded = 0;
    if (exponent >= 0) {
        if (exponent > 30)
            return 0;
        rounded = scaled << exponent;
    } else if (-exponent < 94) {
        const int shift = -exponent;
        rounded = scaled >> shift;
        const unsigned __int128 rest = scaled & ((((unsigned __int128)1) << shift) - 1);
        const unsigned __int128 half = ((unsigned __int128)1) << (shift - 1);
        if (rest > half || (rest == half && (rounded & 1)))
            ++rounded;
    }
    // A shift of 94 or more leaves less than half: the value rounds to zero.
    if (rounded > UINT64_MAX)
        return 0;
    const uint64_t whole = uint64_t(rounded) / power;
    uint64_t decimals = uint64_t(rounded) % power;
    units = uint64_t(rounded);
    char *at = out;
    if (negative)
        *at++ = '-';
    at = std::to_chars(at, at + 20, whole).ptr;
    if constexpr (Decimals > 0) {
        // Trimmed as trimmedLength trims: a last digit after a 0 goes, then trailing zeros
        // and the point.
        char digits[Decimals];
        for (int i = Decimals - 1; i >= 0; --i) {
            digits[i] = char('0' + decimals % 10);
            decimals /= 10;
        }
        int length = Decimals;
        if (Decimals >= 2 && digits[Decimals - 2] == '0') {
            --length;
            units -= uint64_t(digits[Decimals - 1] - '0');
        }
        while (length > 0 && digits[length - 1] == '0')
            --length;
        if (length > 0) {
            *at++ = '.';
            std::memcpy(at, digits, size_t(length));
            at += length;
        }
    }
    return size_t(at - out);
}

template <int... D>
size_t fixedTextFor(int decimals, uint64_t bits, char *out, uint64_t &units,
                    std::integer_sequence<int, D...>)
{
    size_t length = 0;
    static_cast<void>(
        ((decimals == D ? (length = fixedText<D>(bits, out, units), true) : false) || ...));
    return length;
}

// 0 when the value is not finite or needs more than 12 decimals.
size_t fixedText(double value, int decimals, char *out, uint64_t &units)
{
    if (!std::isfinite(value))
        return 0;
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return fixedTextFor(decimals, bits, out, units, std::make_integer_sequence<int, 13>());
}

template <class T> bool readsBack(const char *text, size_t length, T value)
{
    T back{};
    bool parsed = false;
    if constexpr (std::is_same_v<T, float>)
        parsed = parseFloat(text, length, back);
    else
        parsed = parseDouble(text, length, back);
    return parsed && std::memcmp(&back, &value, sizeof(T)) == 0;
}

// The shortest text that the readers give back as value. Shortest float digits are made for a
// reader that rounds once; the float readers round through a double, which on rare digits
// rounds twice, so those values take the digits of the widened double, which it reads exactly.
template <class T> size_t shortestText(T value, char *out)
{
    char *end = std::to_chars(out, out + FormattedDoubleMax, value).ptr;
    if constexpr (std::is_same_v<T, float>) {
        // from_chars reads these plain texts as parseFloat does, without its checks.
        double wide = 0.0;
        const auto read = std::from_chars(out, end, wide);
        const auto back = float(wide);
        if (read.ec != std::errc() || std::memcmp(&back, &value, sizeof(float)) != 0)
            end = std::to_chars(out, out + FormattedDoubleMax, double(value)).ptr;
    }
    return size_t(end - out);
}

template <class T> size_t exactTextInto(T value, char *out)
{
    constexpr int Decimals = std::is_same_v<T, float> ? 6 : 12;
    uint64_t units = 0;
    const size_t length = fixedText(double(value), Decimals, out, units);
    if (length == 0)
        return 0;
    // The readers' value of a text below 2^53 units: an exact integer over an exact power of
    // ten, one correctly rounded division, as from_chars rounds. Larger texts are read.
    if (units < (uint64_t(1) << 53)) {
        const double magnitude = double(units) / (Decimals == 6 ? 1e6 : 1e12);
        const T back = T(std::signbit(value) ? -magnitude : magnitude);
        if (std::memcmp(&back, &value, sizeof(T)) == 0)
            return length;
    } else if (readsBack(out, length, value)) {
        return length;
    }
    return shortestText(value, out);
}

template <class T> String exactText(T value)
{
    char fast[FormattedDoubleMax];
    if (const size_t length = exactTextInto(value, fast))
        return String(fast, length);
    const String text = formatDouble(double(value), std::is_same_v<T, float> ? 6 : 12);
    if (!std::isfinite(value) || readsBack(text.buf(), text.length(), value))
        return text;
    return String(fast, shortestText(value, fast));
}

} // namespace

size_t formatDoubleInto(double value, int decimals, char *out)
{
    uint64_t units = 0;
    return fixedText(value, std::clamp(decimals, 0, MaxDecimals), out, units);
}

String formatExact(float value)
{
    return exactText(value);
}

String formatExact(double value)
{
    return exactText(value);
}

size_t formatExactInto(float value, char *out)
{
    return exactTextInto(value, out);
}

size_t formatExactInto(double value, char *out)
{
    return exactTextInto(value, out);
}

String formatDouble(double value, int decimals)
{
    decimals = std::clamp(decimals, 0, MaxDecimals);
    char fast[FormattedDoubleMax];
    if (const size_t length = formatDoubleInto(value, decimals, fast))
        return String(fast, length);
    NumberBuffer buffer;
    // fmt renders fixed notation exactly as printf does in the C locale (correctly rounded,
    // ties to even) without consulting any locale.
    fmt::format_to(std::back_inserter(buffer), "{:.{}f}", value, decimals);
    return String(buffer.data(), trimmedLength(buffer.data(), buffer.size(), decimals));
}

bool parseDouble(const String &text, double &out)
{
    return parseDouble(text.buf(), text.length(), out);
}

bool parseFloat(const String &text, float &out)
{
    return parseFloat(text.buf(), text.length(), out);
}

bool parseDouble(const char *text, uint64_t length, double &out)
{
    return parseLeadingDouble(text, length, out);
}

bool parseFloat(const char *text, uint64_t length, float &out)
{
    double value = 0;
    if (!parseLeadingDouble(text, length, value))
        return false;
    // Narrowed from the double, as the files were always read.
    out = float(value);
    return true;
}

CLocale::CLocale() : m_previous(uselocale(classicLocale()))
{
}

CLocale::~CLocale()
{
    uselocale(m_previous);
}

String::String(float value) : String(formatDouble(double(value), 6))
{
}

String::String(double value) : String(formatDouble(value, 12))
{
}

void String::splitSeq(String &base, unsigned long long &seq) const
{
    base = trimCharsEnd(String("0123456789"));
    seq = ~0ull;
    if (base.length() < length())
        parse(substring(base.length()), seq, Radix::Dec);
}

bool String::parse(const String &text, bool &out)
{
    static const String s_true[] = {String("true"), String("yes"), String("on"), String("1")};
    static const String s_false[] = {String("false"), String("no"), String("off"), String("0")};
    const String word = text.toLower().trim();
    for (const String &candidate : s_true) {
        if (word == candidate) {
            out = true;
            return true;
        }
    }
    for (const String &candidate : s_false) {
        if (word == candidate) {
            out = false;
            return true;
        }
    }
    return false;
}

bool String::parse(const String &text, float &out)
{
    return parseFloat(text, out);
}

bool String::parse(const String &text, double &out)
{
    return parseDouble(text, out);
}

template <IntegerNumber T> String String::format(T value, Radix radix)
{
    if (radix == Radix::Dec)
        return decimalText(value);
    NumberBuffer buffer;
    buffer << String("0x");
    if constexpr (std::is_signed_v<T>) {
        using Unsigned = std::make_unsigned_t<T>;
        Unsigned magnitude = Unsigned(value);
        if (value < 0) {
            buffer.push_back('-');
            magnitude = Unsigned(Unsigned(0) - magnitude);
        }
        fmt::format_to(std::back_inserter(buffer), "{:x}", uint64_t(magnitude));
    } else {
        fmt::format_to(std::back_inserter(buffer), "{:X}", uint64_t(value));
    }
    return String(buffer.data(), buffer.size());
}

template <IntegerNumber T> bool String::parse(const String &text, T &out, Radix)
{
    return parseInteger(text.buf(), text.length(), out);
}

template <IntegerNumber T> bool parseInteger(const char *bytes, uint64_t length, T &out)
{
    using Unsigned = std::make_unsigned_t<T>;
    out = 0;
    uint64_t begin = 0;
    uint64_t end = length;
    if (end == 0)
        return false;
    bool negative = false;
    if (bytes[0] == '-') {
        negative = true;
        begin = 1;
    }
    while (end > begin && isSuffixLetter(bytes[end - 1]))
        --end;
    const uint64_t digitCount = end - begin;
    if (digitCount == 0)
        return true;

    // Only the full-width form is hexadecimal: "0x" and exactly two digits per byte.
    if (digitCount == 2 + 2 * sizeof(T) && hasHexPrefix(bytes + begin, digitCount)) {
        begin += 2;
        negative = false;
        if (begin < end && bytes[begin] == '-') {
            negative = true;
            ++begin;
        }
        while (end > begin && isSuffixLetter(bytes[end - 1]))
            --end;
        if (hasHexPrefix(bytes + begin, end - begin))
            begin += 2;
        for (uint64_t i = begin; i < end; ++i)
            if (hexValue(bytes[i]) < 0)
                return false;
        const Unsigned value = Unsigned(readHexBytes(bytes + begin, end - begin));
        out = T(negative ? Unsigned(Unsigned(0) - value) : value);
        return true;
    }

    uint64_t value = 0;
    for (uint64_t i = begin; i < end; ++i) {
        if (!isDigit(bytes[i]))
            return false;
        value = value * 10 + uint64_t(bytes[i] - '0');
    }
    const Unsigned narrowed = Unsigned(value);
    out = T(negative ? Unsigned(Unsigned(0) - narrowed) : narrowed);
    if (digitCount > uint64_t(numCharsFor<T>(String::Radix::Dec)))
        logWarning("Narrowed %s to %s (%s).", String(bytes, length).buf(), integerTypeName<T>(),
                   decimalText(out).buf());
    return true;
}

template <ValueRecord T> String String::format(uint64_t count, const T &value)
{
    const auto elements = components(value);
    count = std::min<uint64_t>(count, elements.size());
    String result = componentText(elements[0]);
    for (uint64_t i = 1; i < count; ++i)
        result = result + String(" ") + componentText(elements[i]);
    return result;
}

template <ValueRecord T> bool String::parse(const String &text, uint64_t count, T &out)
{
    static_assert(std::is_same_v<T, math::RgbaT<double>>, "only colours are read");
    double *channels[] = {&out.r, &out.g, &out.b, &out.a};
    // A colour has four channels; a larger count cannot be satisfied.
    if (count > std::size(channels))
        return false;
    const StringVector pieces = text.split(' ');
    if (pieces.count() < count)
        return false;
    bool ok = true;
    for (uint64_t i = 0; i < count; ++i)
        ok = parseDouble(pieces[i], *channels[i]) && ok;
    return ok;
}

#define QX_INSTANTIATE_INTEGER(T)                                                                  \
    template String String::format<T>(T, Radix);                                                   \
    template bool String::parse<T>(const String &, T &, Radix);                                    \
    template bool parseInteger<T>(const char *, uint64_t, T &);
QX_INSTANTIATE_INTEGER(signed char)
QX_INSTANTIATE_INTEGER(short)
QX_INSTANTIATE_INTEGER(int)
QX_INSTANTIATE_INTEGER(long)
QX_INSTANTIATE_INTEGER(long long)
QX_INSTANTIATE_INTEGER(unsigned char)
QX_INSTANTIATE_INTEGER(unsigned short)
QX_INSTANTIATE_INTEGER(unsigned int)
QX_INSTANTIATE_INTEGER(unsigned long)
QX_INSTANTIATE_INTEGER(unsigned long long)
#undef QX_INSTANTIATE_INTEGER

template String String::format<math::VecT<2, double>>(uint64_t, const math::VecT<2, double> &);
template String String::format<math::VecT<3, double>>(uint64_t, const math::VecT<3, double> &);
template String String::format<math::VecT<4, double>>(uint64_t, const math::VecT<4, double> &);
template String String::format<math::PosT<2, double>>(uint64_t, const math::PosT<2, double> &);
template String String::format<math::PosT<3, double>>(uint64_t, const math::PosT<3, double> &);
template String String::format<math::QuatT<double>>(uint64_t, const math::QuatT<double> &);
template String String::format<math::MatT<3, double>>(uint64_t, const math::MatT<3, double> &);
template String String::format<math::MatT<4, double>>(uint64_t, const math::MatT<4, double> &);
template String String::format<math::RgbaT<double>>(uint64_t, const math::RgbaT<double> &);
template String String::format<math::RgbT<unsigned char>>(uint64_t,
                                                          const math::RgbT<unsigned char> &);
template bool String::parse<math::RgbaT<double>>(const String &, uint64_t, math::RgbaT<double> &);

} // namespace qx

#pragma once

#include "foundation/refcounted.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace qx {

// Matching mode of the string searches. Character classes are ASCII only.
enum class Comparison : int32_t { Exact = 0, NoCase = 1 };

class StringVector;

// The integer types of the number texts (bool has its own words).
template <class T>
concept IntegerNumber = std::is_integral_v<T> && !std::is_same_v<T, bool>;
// The math value records (foundation/mathtypes.h) with number texts.
template <class T>
concept ValueRecord = std::is_class_v<T>;

namespace impl {

// One immutable string value: its bytes (NUL-terminated, or null for the null string),
// length and the hash computed once at construction.
class String final : public RefCounted {
public:
    String() = default;
    String(const char *text, uint64_t count);
    ~String() override;
    String(const String &) = delete;
    String &operator=(const String &) = delete;

    uint64_t length = 0;
    char *bytes = nullptr;
    uint64_t hash = 0;
};

} // namespace impl

// Immutable, reference-counted string with a cached 64-bit hash. The null string (no text,
// hash 0) and the empty text (hash of zero bytes) are different values of length 0.
class String : public RefersTo<IRefCounted> {
public:
    enum class Radix : int32_t { Dec = 0, Hex = 1 };

    String();
    // A null pointer gives the null string; count 0 takes the text up to its NUL,
    // a count above 0 takes exactly that many bytes, NULs included.
    String(const char *text, uint64_t count = 0);
    explicit String(char c);
    explicit String(int32_t value);
    explicit String(int64_t value);
    explicit String(uint32_t value);
    explicit String(uint64_t value);
    explicit String(long long value) : String(static_cast<int64_t>(value)) {}
    explicit String(unsigned long long value) : String(static_cast<uint64_t>(value)) {}
    // Number texts of scene files (foundation/number.h): 6 decimals for a float, 12 for a
    // double, trailing zeros removed.
    explicit String(float value);
    explicit String(double value);
    String(const String &other) = default;
    ~String() override = default;

    String &operator=(const String &other) = default;
    String &operator=(const char *text);
    template <class T>
    String &operator=(T value)
    {
        return *this = String(value);
    }

    uint64_t length() const { return impl()->length; }
    const char *buf() const { return impl()->bytes ? impl()->bytes : ""; }
    uint64_t hash() const { return impl()->hash; }
    bool isEmpty() const { return impl()->length == 0; }
    // True for the null string only (no text at all).
    bool isNull() const { return impl()->bytes == nullptr; }
    // The implementation object, for identity checks.
    const impl::String *object() const { return impl(); }

    bool operator==(const String &other) const;
    bool operator!=(const String &other) const { return !(*this == other); }
    // Signed-byte order; a text orders before each of its proper prefixes.
    bool operator<(const String &other) const;

    String operator+(const String &other) const;
    String &operator<<(const String &other);
    String &operator<<(const char *text);
    String &operator<<(uint32_t value);

    static String format(const char *format, ...) __attribute__((format(printf, 1, 2)));
    static String formatv(const char *format, va_list args);
    // Local time t (seconds since the epoch; 0 means now) in asctime's form without newline.
    static String formatTime(uint64_t t);

    // Derived strings. Flag and mode parameters documented as without effect are kept
    // because callers pass them.
    int32_t compareNoCase(const String &other) const;
    String toSimpleCID(const String &fallback = String()) const;
    String trim(bool = true, bool = true) const;
    String trimChars(const String &front, const String &back = String()) const;
    String trimCharsEnd(const String &chars) const;
    String toUpper(bool = false) const;
    String toLower(bool = false) const;
    String capitalized(bool = false) const;
    String titleCased(bool = false) const;
    bool contains(const String &s, Comparison c = Comparison::Exact) const;
    bool startsWith(const String &s, Comparison c = Comparison::Exact) const;
    bool endsWith(const String &s, Comparison c = Comparison::Exact) const;
    String substring(size_t start, size_t count = SIZE_MAX) const;
    String replace(const String &from, const String &to, bool repeat = false,
                   Comparison c = Comparison::Exact) const;
    String replace(char from, char to, bool = false, Comparison = Comparison::Exact) const;
    String removeFirst(const String &s, Comparison c = Comparison::Exact) const;
    String escape() const;
    StringVector split(char separator, bool = false, Comparison = Comparison::Exact) const;

    // Number texts and their parsers, locale-independent (defined in number.cpp).

    // base is the text without its trailing digits; seq is their value, or all ones when
    // there are none.
    void splitSeq(String &base, unsigned long long &seq) const;

    // true/yes/on/1 and false/no/off/0, ignoring ASCII case and surrounding white space;
    // out is unchanged on failure.
    static bool parse(const String &text, bool &out);
    static bool parse(const String &text, float &out);
    static bool parse(const String &text, double &out);

    // Signed and unsigned 8 to 64-bit integers. Dec gives plain decimal digits; Hex gives
    // "0x", a minus sign for negative values, and the magnitude's fewest hex digits.
    template <IntegerNumber T> static String format(T value, Radix radix);
    // Reads decimal digits or the full-width "0x" form (exactly twice the byte width of
    // hex digits); the text decides, not radix. out is 0 after a failure.
    template <IntegerNumber T> static bool parse(const String &text, T &out, Radix radix);

    // The first count elements of a math value record (foundation/mathtypes.h) in storage
    // order, separated by single spaces; element 0 is written even for a count of 0.
    template <ValueRecord T> static String format(uint64_t count, const T &value);
    // Reads the first count space-separated numbers into a colour (RgbaT<double>).
    template <ValueRecord T> static bool parse(const String &text, uint64_t count, T &out);

private:
    explicit String(impl::String *object);
    impl::String *impl() const { return static_cast<impl::String *>(m_ptr); }
};

// Three-way signed-byte comparison shared by ordering and compareNoCase.
int32_t compareBytes(const char *a, const char *b, bool noCase);

} // namespace qx

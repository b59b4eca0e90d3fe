#include "foundation/number.h"

#include "foundation/logging.h"
#include "foundation/mathtypes.h"

#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>
#include <locale>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

using namespace qx;

namespace {

using qx::test::LogCapture;

struct IntCase {
    const char *text;
    bool ok;
    long long value;
    const char *warning; // expected warning, or null for none
};

// Parses each text as T and checks the result, the value left in out and the warning.
template <class T> void checkIntegerParse(const std::vector<IntCase> &cases)
{
    for (const IntCase &c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture capture;
        T out = T(99);
        EXPECT_EQ(String::parse(String(c.text), out, String::Radix::Dec), c.ok);
        EXPECT_EQ(out, T(c.value));
        if (c.warning) {
            ASSERT_EQ(capture.texts(LogType::Warning).size(), 1u);
            EXPECT_EQ(capture.texts(LogType::Warning)[0], c.warning);
        } else {
            EXPECT_TRUE(capture.texts(LogType::Warning).empty());
        }
    }
}

} // namespace

TEST(FormatDouble, FixedTextWithoutTrailingZeros)
{
    struct Case {
        double value;
        int decimals;
        const char *text;
    };
    const Case cases[] = {
        {2.5, 12, "2.5"},
        {1.0, 12, "1"},
        {100.0, 12, "100"},
        {-2.5, 12, "-2.5"},
        {1e-13, 12, "0"},
        {-0.0001, 3, "-0"},
        {-0.0, 12, "-0"},
        {0.25, 2, "0.25"},
        {1.25, 2, "1.25"},
        {123.456, 1, "123.5"},
        {0.1, 12, "0.1"},
        {0.1 + 0.2, 12, "0.3"},
        {1.0 / 3.0, 12, "0.333333333333"},
        // A last digit after a 0 is dropped whatever its value.
        {0.100000000002, 12, "0.1"},
        {0.05, 2, "0"},
        {1.05, 2, "1"},
        {1.005, 2, "1"},
        // The integer part is never shortened.
        {1e22, 2, "10000000000000000000000"},
        // Ties round to even, as printf does.
        {2.5, 0, "2"},
        {3.5, 0, "4"},
        {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},
        // More than 24 decimals count as 24; negative ones as 0.
        {0.1, 24, "0.100000000000000005551115"},
        {0.1, 30, "0.100000000000000005551115"},
        {2.7, -3, "3"},
        {std::numeric_limits<double>::infinity(), 12, "inf"},
        {-std::numeric_limits<double>::infinity(), 12, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), 12, "nan"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " at " + std::to_string(c.decimals));
        EXPECT_STREQ(formatDouble(c.value, c.decimals).buf(), c.text);
    }
}

// printf's fixed text with the scene-file trimming: a last digit after a 0 goes, then
// trailing zeros and the point.
std::string printfText(double value, int decimals)
{
    char buffer[400];
    std::string text(buffer, size_t(std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value)));
    const size_t point = text.find('.');
    if (point == std::string::npos)
        return text;
    if (text.size() - point - 1 == size_t(decimals) && text[text.size() - 2] == '0')
        text.pop_back();
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
}

TEST(FormatDouble, AgreesWithPrintfAcrossFloatsAndDoubles)
{
    // Every 9973rd float bit pattern at 6 decimals, as float components are written, and
    // doubles of every scale at 0 to 12 decimals; ties such as 0.0078125 round to even.
    std::vector<std::pair<double, int>> values = {{0.0078125, 6}, {-0.0078125, 6},
                                                  {0.5, 0},       {2.0000005, 6},
                                                  {1e13, 6},      {1.8446744073709552e7, 12},
                                                  {5e-324, 12},   {-1e-300, 12}};
    for (uint64_t bits = 0; bits < (uint64_t(1) << 32); bits += 9973) {
        float f;
        const auto word = uint32_t(bits);
        std::memcpy(&f, &word, sizeof(f));
        if (std::isfinite(f))
            values.push_back({f, 6});
    }
    std::mt19937_64 random(7);
    for (int i = 0; i < 200000; ++i) {
        const double mantissa = double(random() >> 11) * 0x1p-53;
        const double value = std::ldexp(mantissa, int(random() % 100) - 60);
        values.push_back({random() % 2 ? -value : value, int(random() % 13)});
    }
    int mismatches = 0;
    for (const auto &[value, decimals] : values) {
        const std::string expected = printfText(value, decimals);
        char into[FormattedDoubleMax];
        const size_t length = formatDoubleInto(value, decimals, into);
        const bool ok = formatDouble(value, decimals).buf() == expected &&
                        (length == 0 || std::string(into, length) == expected);
        if (!ok && ++mismatches <= 5)
            ADD_FAILURE() << std::hexfloat << value << " at " << decimals << ": expected "
                          << expected;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(FormatDouble, IntoLeavesWhatItCannotWriteToFormatDouble)
{
    char into[FormattedDoubleMax];
    for (const double value :
         {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 1e20})
        EXPECT_EQ(formatDoubleInto(value, 6, into), 0u) << value;
    EXPECT_EQ(formatDoubleInto(0.5, 13, into), 0u);
    ASSERT_EQ(formatDoubleInto(-2.25, 6, into), 5u);
    EXPECT_EQ(std::string(into, 5), "-2.25");
}

template <class T> bool readsBackExactly(const String &text, T value)
{
    T back{};
    const bool parsed = String::parse(text, back);
    return parsed && std::memcmp(&back, &value, sizeof(T)) == 0;
}

// Both forms of the exact text agree, the text reads back bit for bit, and wherever the fixed
// text already reads back it is kept byte for byte.
template <class T> ::testing::AssertionResult exactTextIsSound(T value)
{
    const int decimals = std::is_same_v<T, float> ? 6 : 12;
    const String text = formatExact(value);
    const String fixed = formatDouble(double(value), decimals);
    char into[FormattedDoubleMax];
    const size_t length = formatExactInto(value, into);
    if (length != 0 && std::string(into, length) != text.buf())
        return ::testing::AssertionFailure() << "into gave " << std::string(into, length)
                                             << ", formatExact " << text.buf();
    if (!std::isnan(value) && !readsBackExactly(text, value))
        return ::testing::AssertionFailure() << text.buf() << " does not read back";
    if ((std::isnan(value) || readsBackExactly(fixed, value)) && !(text == fixed))
        return ::testing::AssertionFailure() << text.buf() << " replaced " << fixed.buf();
    return ::testing::AssertionSuccess();
}

TEST(FormatExact, WritesTheShortestExactTextWhereTheFixedTextLosesTheValue)
{
    const struct {
        float value;
        const char *text;
    } floats[] = {
        {1.000001f, "1.000001"},
        {1e-7f, "1e-07"},
        {-1e-9f, "-1e-09"},
        {3e-38f, "3e-38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {1e-40f, "1e-40"},
        {1.2345678e-5f, "1.2345678e-05"},
        // The fixed text reads back: kept as it always was.
        {0.25f, "0.25"},
        {0.1f, "0.1"},
        {-0.0f, "-0"},
        {1.0f, "1"},
        {123.456f, "123.456"},
        {1234.0001f, "1234.000122"},
        {16777216.0f, "16777216"},
        {3e38f, "300000000549775575777803994281145270272"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    for (const auto &c : floats) {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(formatExact(c.value).buf(), c.text);
        EXPECT_TRUE(exactTextIsSound(c.value));
    }
    const struct {
        double value;
        const char *text;
    } doubles[] = {
        {1e-13, "1e-13"},
        {1.0000000000001, "1.0000000000001"},
        {-5e-324, "-5e-324"},
        {0.1, "0.1"},
        {2.5, "2.5"},
        {-0.0, "-0"},
        {1e20, "100000000000000000000"},
    };
    for (const auto &c : doubles) {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(formatExact(c.value).buf(), c.text);
        EXPECT_TRUE(exactTextIsSound(c.value));
    }
    EXPECT_STREQ(formatExact(std::numeric_limits<float>::quiet_NaN()).buf(), "nan");
}

TEST(FormatExact, EveryValueReadsBackAndKeepsTheFixedTextWhereThatReadsBack)
{
    // Every 9973rd float bit pattern, and doubles of every scale, large ones included, whose
    // fixed text is checked by reading it rather than by its integer value.
    int failures = 0;
    for (uint64_t bits = 0; bits < (uint64_t(1) << 32); bits += 9973) {
        float f;
        const auto word = uint32_t(bits);
        std::memcpy(&f, &word, sizeof(f));
        const ::testing::AssertionResult sound = exactTextIsSound(f);
        if (!sound && ++failures <= 5)
            ADD_FAILURE() << std::hexfloat << f << ": " << sound.message();
    }
    std::mt19937_64 random(11);
    for (int i = 0; i < 200000; ++i) {
        const double mantissa = double(random() >> 11) * 0x1p-53;
        const double value = std::ldexp(mantissa, int(random() % 160) - 100);
        const ::testing::AssertionResult sound = exactTextIsSound(random() % 2 ? -value : value);
        if (!sound && ++failures <= 5)
            ADD_FAILURE() << std::hexfloat << value << ": " << sound.message();
    }
    EXPECT_EQ(failures, 0);
}

TEST(FormatDouble, LargestDoubleKeepsAllDigits)
{
    const String text = formatDouble(std::numeric_limits<double>::max(), 24);
    EXPECT_EQ(text.length(), 309u);
    EXPECT_EQ(std::string(text.buf()).substr(0, 17), "17976931348623157");
}

TEST(NumberString, FloatAndDoubleConstructors)
{
    // A float is widened and written with 6 decimals, a double with 12.
    EXPECT_STREQ(String(0.1f).buf(), "0.1");
    EXPECT_STREQ(String(0.1234567f).buf(), "0.123457");
    EXPECT_STREQ(String(1e-7f).buf(), "0");
    EXPECT_STREQ(String(2.5).buf(), "2.5");
    EXPECT_STREQ(String(double(0.1f)).buf(), "0.10000000149");
    EXPECT_STREQ(String(-1e-13).buf(), "-0");
}

TEST(NumberString, SplitSeq)
{
    struct Case {
        const char *name;
        const char *base;
        bool baseNull;
        unsigned long long seq;
    };
    const unsigned long long none = ~0ull;
    const Case cases[] = {
        {"node12", "node", false, 12}, {"node", "node", false, none}, {"a007", "a", false, 7},
        {"v2x", "v2x", false, none},   {"123", "", true, 123},        {"", "", true, none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        String base("stale");
        unsigned long long seq = 5;
        String(c.name).splitSeq(base, seq);
        EXPECT_STREQ(base.buf(), c.base);
        EXPECT_EQ(base.isNull(), c.baseNull);
        EXPECT_EQ(seq, c.seq);
    }
}

TEST(NumberString, SplitSeqWarnsAboutTooManyDigits)
{
    LogCapture capture;
    String base;
    unsigned long long seq = 0;
    String("node100000000000000000000").splitSeq(base, seq);
    EXPECT_STREQ(base.buf(), "node");
    EXPECT_EQ(seq, 7766279631452241920ull);
    ASSERT_EQ(capture.texts(LogType::Warning).size(), 1u);
    EXPECT_EQ(capture.texts(LogType::Warning)[0],
              "Narrowed 100000000000000000000 to UInt64 (7766279631452241920).");
}

TEST(NumberParse, Bool)
{
    struct Case {
        const char *text;
        bool ok;
        bool value;
    };
    const Case cases[] = {
        {"true", true, true},      {"TRUE", true, true},     {"Yes", true, true},
        {"  on\t", true, true},    {"1", true, true},        {"false", true, false},
        {"NO", true, false},       {"Off\r\n", true, false}, {"0", true, false},
        {"enabled", false, false}, {"", false, false},       {"tru", false, false},
        {"1.0", false, false},     {"o n", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        for (bool initial : {false, true}) {
            bool out = initial;
            EXPECT_EQ(String::parse(String(c.text), out), c.ok);
            EXPECT_EQ(out, c.ok ? c.value : initial);
        }
    }
}

TEST(NumberParse, Double)
{
    struct Case {
        const char *text;
        bool ok;
        double value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double untouched = 42.0;
    const Case cases[] = {
        {"1.5", true, 1.5},
        {"-2.25", true, -2.25},
        {"+2", true, 2.0},
        {"1e-3", true, 0.001},
        {"1E3", true, 1000.0},
        {"-inf", true, -inf},
        {"INF", true, inf},
        {"1e400", true, inf},
        {"1.5f", true, 1.5},
        // Only the leading number counts; nothing readable gives 0.
        {"1.2.3", true, 1.2},
        {"-", true, 0.0},
        {"e5", true, 0.0},
        {"..", true, 0.0},
        {"", false, untouched},
        {" 1.5", false, untouched},
        {"1.5 ", false, untouched},
        {"1,5", false, untouched},
        {"0x10", false, untouched},
        {"infinity", false, untouched},
        {"12abc", false, untouched},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        double out = untouched;
        EXPECT_EQ(String::parse(String(c.text), out), c.ok);
        EXPECT_EQ(out, c.value);
    }

    double out = 0;
    EXPECT_TRUE(parseDouble(String("nan"), out));
    EXPECT_TRUE(std::isnan(out));
    EXPECT_TRUE(parseDouble(String("-0"), out));
    EXPECT_TRUE(out == 0.0 && std::signbit(out));
}

TEST(NumberParse, PiecesOfALongerTextReadAsTheirOwnText)
{
    // Long number lists are read piece by piece where they stand; a piece must read as the
    // same text on its own would, whatever follows it, bit for bit.
    const char *const texts[] = {
        "0.1", "-0", "1.5", "5.", ".5", "-.5e-3", "1e+5", "+2", "1e400", "-1e400", "1e-400",
        "4.9e-324", "2.2250738585072011e-308", "1.7976931348623157e308", "0.30000000000000004",
        "123456789012345678901234567890", "1.2.3", "-", "e5", "..", "inf", "-INF", "nan",
        "1.5f", "0x10", "12abc", "", "3.4028235e38", "1e39", "16777217", "7e-46"};
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        const std::string alone(text);
        const std::string longer = alone + "9e9 1";
        double whole = 42;
        double piece = 42;
        EXPECT_EQ(parseDouble(String(text), whole),
                  parseDouble(longer.data(), alone.size(), piece));
        EXPECT_EQ(std::memcmp(&whole, &piece, sizeof(double)), 0);
        float wholeFloat = 42;
        float pieceFloat = 42;
        EXPECT_EQ(parseFloat(String(text), wholeFloat),
                  parseFloat(longer.data(), alone.size(), pieceFloat));
        EXPECT_EQ(std::memcmp(&wholeFloat, &pieceFloat, sizeof(float)), 0);
        int32_t wholeInt = 5;
        int32_t pieceInt = 5;
        LogCapture quiet;
        EXPECT_EQ(String::parse(String(text), wholeInt, String::Radix::Dec),
                  parseInteger(longer.data(), alone.size(), pieceInt));
        EXPECT_EQ(wholeInt, pieceInt);
    }
}

TEST(NumberParse, DoubleIsCorrectlyRounded)
{
    struct Case {
        const char *text;
        double value;
    };
    const Case cases[] = {
        {"0.1", 0.1},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"4.9406564584124654e-324", 4.9406564584124654e-324},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        // Halfway between two doubles: ties go to the even one.
        {"9007199254740993", 9007199254740992.0},
        {"1.00000000000000011102230246251565404236316680908203125", 1.0},
        {"1.00000000000000011102230246251565404236316680908203126", std::nextafter(1.0, 2.0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        double out = 0;
        ASSERT_TRUE(parseDouble(String(c.text), out));
        EXPECT_EQ(out, c.value);
    }
}

TEST(NumberParse, FloatNarrowsTheDouble)
{
    float out = 7.0f;
    EXPECT_TRUE(String::parse(String("0.1"), out));
    EXPECT_EQ(out, 0.1f);
    EXPECT_TRUE(parseFloat(String("1e39"), out));
    EXPECT_TRUE(std::isinf(out));
    // Just above the midpoint between 1 and the next float, but the double read first is
    // the midpoint itself, which narrows to the even neighbour 1.
    EXPECT_TRUE(parseFloat(String("1.000000059604644775390625000000000001"), out));
    EXPECT_EQ(out, 1.0f);
    out = 7.0f;
    EXPECT_FALSE(parseFloat(String("1 "), out));
    EXPECT_EQ(out, 7.0f);
}

TEST(NumberFormat, Integers)
{
    using Radix = String::Radix;
    struct Case {
        String text;
        const char *expected;
    };
    const Case cases[] = {
        {String::format(uint8_t(10), Radix::Hex), "0xA"},
        {String::format(uint8_t(255), Radix::Hex), "0xFF"},
        {String::format(int8_t(-128), Radix::Hex), "0x-80"},
        {String::format(int32_t(-30), Radix::Hex), "0x-1e"},
        {String::format(int32_t(0), Radix::Hex), "0x0"},
        {String::format(int16_t(255), Radix::Hex), "0xff"},
        {String::format(std::numeric_limits<int64_t>::min(), Radix::Hex), "0x-8000000000000000"},
        {String::format(std::numeric_limits<uint64_t>::max(), Radix::Hex), "0xFFFFFFFFFFFFFFFF"},
        {String::format(0xABCDull, Radix::Hex), "0xABCD"},
        {String::format(int32_t(-7), Radix::Dec), "-7"},
        {String::format(int8_t(-128), Radix::Dec), "-128"},
        {String::format(uint16_t(65535), Radix::Dec), "65535"},
        {String::format(std::numeric_limits<int64_t>::min(), Radix::Dec), "-9223372036854775808"},
        {String::format(std::numeric_limits<unsigned long long>::max(), Radix::Dec),
         "18446744073709551615"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_STREQ(c.text.buf(), c.expected);
    }
}

TEST(NumberParse, Int32)
{
    checkIntegerParse<int32_t>({
        {"0x0000001F", true, 31, nullptr},
        {"0X0000001f", true, 31, nullptr},
        {"0x0000001FUL", true, 31, nullptr},
        {"0x-000001F", true, -31, nullptr},
        // A second prefix is skipped; an odd leading digit is ignored.
        {"0x0x00001F", true, 31, nullptr},
        {"0x-F00001F", true, -31, nullptr},
        {"0x1F", false, 0, nullptr},
        {"0x0000001G", false, 0, nullptr},
        {"0x000001F", false, 0, nullptr},
        {"10UL", true, 10, nullptr},
        {"7lu", true, 7, nullptr},
        {"-42", true, -42, nullptr},
        {"-", true, 0, nullptr},
        {"L", true, 0, nullptr},
        {"", false, 0, nullptr},
        {"+5", false, 0, nullptr},
        {"5.0", false, 0, nullptr},
        {" 5", false, 0, nullptr},
        {"--5", false, 0, nullptr},
        {"-2147483648", true, std::numeric_limits<int32_t>::min(), nullptr},
        {"2147483648", true, std::numeric_limits<int32_t>::min(), nullptr},
        {"12345678901", true, -539222987, "Narrowed 12345678901 to Int32 (-539222987)."},
        {"00000000001", true, 1, "Narrowed 00000000001 to Int32 (1)."},
    });
}

TEST(NumberParse, OtherWidths)
{
    {
        SCOPED_TRACE("Int8");
        checkIntegerParse<int8_t>({
            {"0x7F", true, 127, nullptr},
            {"0x80", true, -128, nullptr},
            {"0x-1", true, 0, nullptr},
            {"0x7", false, 0, nullptr},
            {"255", true, -1, nullptr},
            {"1000", true, -24, "Narrowed 1000 to Int8 (-24)."},
        });
    }
    {
        SCOPED_TRACE("UInt8");
        checkIntegerParse<uint8_t>({
            {"-1", true, 255, nullptr},
            {"0xff", true, 255, nullptr},
            {"0256", true, 0, "Narrowed 0256 to UInt8 (0)."},
        });
    }
    {
        SCOPED_TRACE("Int16");
        checkIntegerParse<int16_t>({
            {"0x7fff", true, 32767, nullptr},
            {"-32768", true, -32768, nullptr},
            {"123456", true, -7616, "Narrowed 123456 to Int16 (-7616)."},
        });
    }
    {
        SCOPED_TRACE("UInt32");
        checkIntegerParse<uint32_t>({
            {"4294967295u", true, 4294967295ll, nullptr},
            {"0xFFFFFFFF", true, 4294967295ll, nullptr},
        });
    }
    {
        SCOPED_TRACE("Int64");
        checkIntegerParse<long long>({
            {"0x8000000000000000", true, std::numeric_limits<long long>::min(), nullptr},
            {"0xFFFFFFFFFFFFFFFF", true, -1, nullptr},
            {"-9223372036854775808", true, std::numeric_limits<long long>::min(), nullptr},
            {"10000000000000000000", true, -8446744073709551616ll,
             "Narrowed 10000000000000000000 to Int64 (-8446744073709551616)."},
        });
    }
}

TEST(NumberParse, UInt64)
{
    struct Case {
        const char *text;
        unsigned long long value;
        const char *warning;
    };
    const Case cases[] = {
        {"18446744073709551615", 18446744073709551615ull, nullptr},
        // Twenty digits wrap silently.
        {"18446744073709551616", 0, nullptr},
        {"99999999999999999999", 7766279631452241919ull, nullptr},
        {"100000000000000000000", 7766279631452241920ull,
         "Narrowed 100000000000000000000 to UInt64 (7766279631452241920)."},
        {"0xFFFFFFFFFFFFFFFF", 18446744073709551615ull, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture capture;
        uint64_t out = 1;
        EXPECT_TRUE(String::parse(String(c.text), out, String::Radix::Hex));
        EXPECT_EQ(out, c.value);
        ASSERT_EQ(capture.texts(LogType::Warning).size(), c.warning ? 1u : 0u);
        if (c.warning) {
            EXPECT_EQ(capture.texts(LogType::Warning)[0], c.warning);
        }
    }
}

TEST(NumberParse, FormattedIntegersReadBack)
{
    using Radix = String::Radix;
    // Decimal texts always read back; hexadecimal ones only in the full-width form.
    const int64_t signedValues[] = {std::numeric_limits<int64_t>::min(), -1, 0,
                                    std::numeric_limits<int64_t>::max()};
    for (int64_t value : signedValues) {
        SCOPED_TRACE(value);
        int64_t out = 5;
        EXPECT_TRUE(String::parse(String::format(value, Radix::Dec), out, Radix::Dec));
        EXPECT_EQ(out, value);
    }
    uint32_t out = 0;
    EXPECT_TRUE(String::parse(String::format(0x89ABCDEFu, Radix::Hex), out, Radix::Hex));
    EXPECT_EQ(out, 0x89ABCDEFu);
    EXPECT_FALSE(String::parse(String::format(0xABu, Radix::Hex), out, Radix::Hex));
}

TEST(NumberString, NumCharsFor)
{
    using Radix = String::Radix;
    EXPECT_EQ(numCharsFor<int8_t>(Radix::Dec), 3);
    EXPECT_EQ(numCharsFor<int16_t>(Radix::Dec), 5);
    EXPECT_EQ(numCharsFor<int32_t>(Radix::Dec), 10);
    EXPECT_EQ(numCharsFor<int64_t>(Radix::Dec), 19);
    EXPECT_EQ(numCharsFor<uint64_t>(Radix::Dec), 20);
    EXPECT_EQ(numCharsFor<uint8_t>(Radix::Hex), 2);
    EXPECT_EQ(numCharsFor<int32_t>(Radix::Hex), 8);
    EXPECT_EQ(numCharsFor<uint64_t>(Radix::Hex), 16);
}

TEST(NumberFormat, Tuples)
{
    using namespace qx::math;
    struct Case {
        String text;
        const char *expected;
    };
    const Case cases[] = {
        {String::format(2, VecT<2, double>{1.0, 2.0}), "1 2"},
        {String::format(3, VecT<3, double>{0.1, 0.2, 0.3}), "0.1 0.2 0.3"},
        {String::format(4, VecT<4, double>{-1.5, 0.0, 1e-13, 1e6}), "-1.5 0 0 1000000"},
        {String::format(3, PosT<3, double>{1.0, 2.5, -3.0}), "1 2.5 -3"},
        {String::format(4, QuatT<double>::identity), "0 0 0 1"},
        {String::format(4, RgbaT<double>{1.0, 0.5, 0.0, 1.0}), "1 0.5 0 1"},
        {String::format(9, MatT<3, double>::identity), "1 0 0 0 1 0 0 0 1"},
        {String::format(16, MatT<4, double>::identity), "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"},
        {String::format(3, RgbT<unsigned char>{255, 0, 7}), "255 0 7"},
        // Element 0 is written even for a count of 0; a count past the size stops there.
        {String::format(0, VecT<2, double>{1.0, 2.0}), "1"},
        {String::format(1, VecT<3, double>{0.5, 2.0, 3.0}), "0.5"},
        {String::format(7, PosT<2, double>{1.0, 2.0}), "1 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_STREQ(c.text.buf(), c.expected);
    }
}

TEST(NumberParse, Colour)
{
    using Rgba = math::RgbaT<double>;
    struct Case {
        const char *text;
        uint64_t count;
        bool ok;
        Rgba colour; // the colour afterwards, starting from (9, 9, 9, 9)
    };
    const Case cases[] = {
        {"1 0.5 0 1", 4, true, {1, 0.5, 0, 1}},
        {"  1  0.5   0 1 ", 4, true, {1, 0.5, 0, 1}},
        {"1 0.5 0 1 7", 4, true, {1, 0.5, 0, 1}},
        {"0.2 0.4 0.6", 3, true, {0.2, 0.4, 0.6, 9}},
        {"1 0.5 0", 4, false, {9, 9, 9, 9}},
        {"1\t0.5 0 1", 4, false, {9, 9, 9, 9}},
        // Every piece is read; only the bad one leaves its channel alone.
        {"1 x 0 1", 4, false, {1, 9, 0, 1}},
        {"", 0, true, {9, 9, 9, 9}},
        {"1 2 3 4 5", 5, false, {9, 9, 9, 9}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Rgba colour{9, 9, 9, 9};
        EXPECT_EQ(String::parse(String(c.text), c.count, colour), c.ok);
        EXPECT_EQ(colour.r, c.colour.r);
        EXPECT_EQ(colour.g, c.colour.g);
        EXPECT_EQ(colour.b, c.colour.b);
        EXPECT_EQ(colour.a, c.colour.a);
    }
}

// The user's locale may use a decimal comma; the number texts of scene files must not
// follow it, and nothing here may switch the process's locale.
class DecimalCommaLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previousC = setlocale(LC_ALL, nullptr);
        for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
            if (setlocale(LC_ALL, name)) {
                m_active = true;
                break;
            }
        }
        if (!m_active)
            GTEST_SKIP() << "No German locale is installed (Debian package locales-all).";
        m_previousCpp = std::locale::global(std::locale(setlocale(LC_ALL, nullptr)));
    }

    void TearDown() override
    {
        if (!m_active)
            return;
        std::locale::global(m_previousCpp);
        setlocale(LC_ALL, m_previousC.c_str());
    }

    static std::string printOneAndAHalf()
    {
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", 1.5);
        return text;
    }

private:
    std::string m_previousC;
    std::locale m_previousCpp;
    bool m_active = false;
};

TEST_F(DecimalCommaLocale, NumberTextsAreUnchanged)
{
    ASSERT_EQ(printOneAndAHalf(), "1,5");

    EXPECT_STREQ(formatDouble(2.5, 12).buf(), "2.5");
    EXPECT_STREQ(formatDouble(1234567.125, 3).buf(), "1234567.125");
    EXPECT_STREQ(String(0.25).buf(), "0.25");
    EXPECT_STREQ(String(1.5f).buf(), "1.5");
    EXPECT_STREQ(String::format(4, math::RgbaT<double>{1.0, 0.5, 0.0, 1.0}).buf(), "1 0.5 0 1");
    EXPECT_STREQ(String::format(-30, String::Radix::Hex).buf(), "0x-1e");

    double value = 0;
    EXPECT_TRUE(parseDouble(String("1.5"), value));
    EXPECT_EQ(value, 1.5);
    EXPECT_TRUE(parseDouble(String("2.5e3"), value));
    EXPECT_EQ(value, 2500.0);
    EXPECT_FALSE(parseDouble(String("1,5"), value));
    float single = 0;
    EXPECT_TRUE(parseFloat(String("0.75"), single));
    EXPECT_EQ(single, 0.75f);
    math::RgbaT<double> colour;
    EXPECT_TRUE(String::parse(String("0.5 0.25 1 1"), 4, colour));
    EXPECT_EQ(colour.g, 0.25);

    // None of it touched the process's locale.
    EXPECT_EQ(printOneAndAHalf(), "1,5");
}

TEST_F(DecimalCommaLocale, CLocaleIsPerThread)
{
    {
        CLocale classic;
        EXPECT_EQ(printOneAndAHalf(), "1.5");
    }
    EXPECT_EQ(printOneAndAHalf(), "1,5");

    // While another thread holds the C locale, this thread keeps the user's locale.
    std::promise<void> entered;
    std::promise<void> release;
    std::string otherText;
    std::thread other([&] {
        CLocale classic;
        otherText = printOneAndAHalf();
        entered.set_value();
        release.get_future().wait();
    });
    entered.get_future().wait();
    EXPECT_EQ(printOneAndAHalf(), "1,5");
    release.set_value();
    other.join();
    EXPECT_EQ(otherText, "1.5");
}

TEST(SaturatingCast, RealsTruncateAndStopAtTheEnds)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int64_t asInt32;
        int64_t asInt64;
        uint64_t asUInt32;
        uint64_t asUInt64;
    };
    constexpr int64_t i32min = std::numeric_limits<int32_t>::min();
    constexpr int64_t i32max = std::numeric_limits<int32_t>::max();
    constexpr int64_t i64min = std::numeric_limits<int64_t>::min();
    constexpr int64_t i64max = std::numeric_limits<int64_t>::max();
    constexpr uint64_t u32max = std::numeric_limits<uint32_t>::max();
    constexpr uint64_t u64max = std::numeric_limits<uint64_t>::max();
    const Case cases[] = {
        {0.0, 0, 0, 0, 0},
        {-0.0, 0, 0, 0, 0},
        {2.9, 2, 2, 2, 2},
        {-2.9, -2, -2, 0, 0},
        {nan, 0, 0, 0, 0},
        {inf, i32max, i64max, u32max, u64max},
        {-inf, i32min, i64min, 0, 0},
        {2147483647.5, i32max, 2147483647, 2147483647, 2147483647},
        {2147483648.0, i32max, 2147483648, 2147483648, 2147483648},
        {-2147483648.9, i32min, -2147483648, 0, 0},
        {4294967296.0, i32max, 4294967296, u32max, 4294967296},
        {9223372036854775808.0, i32max, i64max, u32max, 9223372036854775808ull},
        {-9223372036854775808.0, i32min, i64min, 0, 0},
        {1e30, i32max, i64max, u32max, u64max},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(saturatingCast<int32_t>(c.value), c.asInt32);
        EXPECT_EQ(saturatingCast<int64_t>(c.value), c.asInt64);
        EXPECT_EQ(saturatingCast<uint32_t>(c.value), c.asUInt32);
        EXPECT_EQ(saturatingCast<uint64_t>(c.value), c.asUInt64);
    }
    EXPECT_EQ(saturatingCast<int32_t>(3.9f), 3);
    EXPECT_EQ(saturatingCast<uint8_t>(1e10f), 255);
}

TEST(SaturatingCast, IntegersClampAcrossSignedness)
{
    EXPECT_EQ(saturatingCast<int32_t>(int64_t(1) << 40), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(saturatingCast<int32_t>(-(int64_t(1) << 40)), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(saturatingCast<int32_t>(int64_t(-7)), -7);
    EXPECT_EQ(saturatingCast<uint32_t>(int64_t(-1)), 0u);
    EXPECT_EQ(saturatingCast<int64_t>(std::numeric_limits<uint64_t>::max()),
              std::numeric_limits<int64_t>::max());
    EXPECT_EQ(saturatingCast<uint64_t>(std::numeric_limits<int64_t>::min()), 0u);
    EXPECT_EQ(saturatingCast<uint8_t>(300u), 255u);
}

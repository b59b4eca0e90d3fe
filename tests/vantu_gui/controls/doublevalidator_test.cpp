/*
 * Runs DoubleValidator::fixup() over a table of texts and limits. Readable text is kept, and
 * otherwise the last value, then the default, then zero takes its place. Bounds and the number of
 * decimals shape the result, which is written with the decimal mark of the current locale.
 */
#include "vantu_gui/controls/doublevalidator.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <limits>

namespace qx::gui {
namespace {

TEST(DoubleValidator, RepairsTextFromTheLastValueTheDefaultOrZero)
{
    // The largest double stands for "not set" in value, defaultValue and max, and the lowest one
    // does so in min.
    constexpr double none = std::numeric_limits<double>::max();
    constexpr double noMin = std::numeric_limits<double>::lowest();
    struct Case {
        const char *text;
        double value, defaultValue, min, max;
        int decimals;
        const char *repaired;
    };
    // A single comma reads as a decimal mark, so "1,5" gives 1.5, while "1,2,5" is no number and
    // falls back to the last value 2.5. With 1000 decimals allowed, none of these values is
    // shortened.
    const Case cases[] = {
        {"abc", none, none, noMin, none, 1000, "0"},
        {"abc", 2.5, 7.0, noMin, none, 1000, "2.5"},
        {"abc", none, 7.0, noMin, none, 1000, "7"},
        {"", -0.125, none, noMin, none, 1000, "-0.125"},
        {"1,5", 2.5, none, noMin, none, 1000, "1.5"},
        {"1,2,5", 2.5, none, noMin, none, 1000, "2.5"},
        {"1.25", 2.5, none, noMin, none, 1000, "1.25"},
        // Clamped only when both bounds are set.
        {"15", none, none, 0.0, 10.0, 1000, "10"},
        {"-3", none, none, 0.0, 10.0, 1000, "0"},
        {"15", none, none, 0.0, none, 1000, "15"},
        // Never more decimals than the validator allows.
        {"abc", 1.23456, none, noMin, none, 2, "1.23"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        DoubleValidator validator(nullptr);
        validator.value = c.value;
        validator.defaultValue = c.defaultValue;
        validator.min = c.min;
        validator.max = c.max;
        validator.setDecimals(c.decimals);
        QString text = QString::fromLatin1(c.text);
        // Repairs the string in place, so text holds the result afterwards.
        validator.fixup(text);
        // Written for the user: the German run of these tests reads a decimal comma.
        EXPECT_EQ(text, QString::fromLatin1(c.repaired)
                            .replace(QLatin1Char('.'), QLocale().decimalPoint()));
    }
}

} // namespace
} // namespace qx::gui

/*
 * Pins down how names with numbers in them are ordered: digit runs compare by value, letters
 * ignore case, and leading zeros and then case settle what is left. A table feeds naturalCompare
 * pairs of texts in both directions, and a second test hands naturalLess to std::sort. The table
 * wants exactly -1, 0 or 1, not just a sign.
 */
#include "vantu_gui/controls/naturalorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qx::gui {
namespace {

TEST(NaturalOrder, DigitRunsByValueLettersIgnoringCase)
{
    struct Case {
        const char *a;
        const char *b;
        int expected;
    };
    const Case cases[] = {
        {"x5_1", "x5_14", -1},
        {"x5_2", "x5_14", -1},
        {"grp9", "grp99", -1},
        {"grp99", "grp998", -1},
        {"grp998", "grp999", -1},
        {"Box2", "box10", -1},
        {"apple", "Banana", -1},
        {"box", "box1", -1},
        {"a", "", 1},
        {"", "", 0},
        {"part 12", "part 12", 0},
        // Numbers longer than any integer type compare by their digits.
        {"n123456789012345678901234567890", "n123456789012345678901234567891", -1},
        {"n99999999999999999999", "n100000000000000000000", -1},
        // Equal values and letters: leading zeros, then letter case, settle the tie.
        {"v1", "v01", -1},
        {"v01a", "v1b", -1},
        {"Cube", "cube", -1},
        {"cube", "Cube", 1},
        // A digit sorts before a letter, ASCII before other bytes.
        {"sphere 10", "sphere a", -1},
        {"zeta", "\xc3\xa9"
                 "clair",
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(naturalCompare(c.a, c.b), c.expected);
        // Swapping the arguments must negate the result, so a row stands for both directions: "a"
        // against "" gives 1, "" against "a" gives -1.
        EXPECT_EQ(naturalCompare(c.b, c.a), -c.expected);
    }
}

TEST(NaturalOrder, SortsAListAsAReaderExpects)
{
    std::vector<String> names = {String("x5_19"), String("grp9"),  String("x5_1"),
                                 String("grp999"), String("x5_14"), String("grp99"),
                                 String("X5_10"),  String("grp998"), String("x5_2")};
    // X5_10 lands between x5_2 and x5_14, since 2 < 10 < 14 and the capital X does not count.
    std::sort(names.begin(), names.end(), naturalLess);
    std::vector<std::string> sorted;
    for (const String &name : names)
        sorted.emplace_back(name.buf());
    EXPECT_EQ(sorted, (std::vector<std::string>{"grp9", "grp99", "grp998", "grp999", "x5_1",
                                                "x5_2", "X5_10", "x5_14", "x5_19"}));
}

} // namespace
} // namespace qx::gui

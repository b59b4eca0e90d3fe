#include "vantu_sdk/impl/undoactions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace qx::vantu_sdk::test {
namespace {

TEST(UndoActions, RemoveUndoPrefixesDropsTheFirstOccurrenceOfEachTag)
{
    struct Case {
        const char *name, *expected;
    };
    const Case cases[] = {
        {"box", "box"},
        {"$undo_add$box", "box"},
        {"$redo_remove$box", "box"},
        {"bo$redo_add$x", "box"},
        {"$undo_add$$undo_add$box", "$undo_add$box"},
        {"$undo_add$$redo_add$$undo_remove$$redo_remove$box", "box"},
        {"$UNDO_ADD$box", "$UNDO_ADD$box"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(impl::removeUndoPrefixes(String(c.name)).buf(), c.expected);
    }
}

TEST(UndoActions, ColourTextsHoldEachChannelToAByte)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Rgbad colour;
        const char *expected;
    };
    const Case cases[] = {
        {{1.0, 0.5, 0.0, 0.25}, "255,128,0"},
        {{0.2, 0.4, 0.6, 1.0}, "51,102,153"},
        // Out of range after a colour-space conversion: clamped, never wrapped.
        {{1.2, -0.3, 300.0, 1.0}, "255,0,255"},
        {{nan, inf, -inf, 1.0}, "0,255,0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_STREQ(impl::colourDesc(c.colour).buf(), c.expected);
    }
}

} // namespace
} // namespace qx::vantu_sdk::test

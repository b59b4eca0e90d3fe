/*
 * Runs parseMonth over a table: a full English month name gives its number whatever the case,
 * while short forms, surrounding spaces, other words and empty text give 1.
 */
#include "vantu_sdk/month.h"

#include <gtest/gtest.h>

namespace qx::vantu_sdk::test {
namespace {

TEST(MonthTest, WholeNamesMatchInAnyCaseAndAnythingElseIsJanuary)
{
    struct Case {
        const char *name;
        int month;
    };
    const Case cases[] = {
        {"january", 1},   {"December", 12}, {"MAY", 5}, {"september", 9}, {"jan", 1},
        {" december", 1}, {"december ", 1}, {"", 1},    {"décembre", 1},  {"monday", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseMonth(String(c.name)), c.month);
    }
}

} // namespace
} // namespace qx::vantu_sdk::test

#include "vantu_sdk/vantusvg.h"

#include <gtest/gtest.h>

namespace qx::vantu_sdk {
namespace {

TEST(VantuSvg, NamesWithoutAnEmbeddedIconGiveAnEmptyText)
{
    for (const char *name : {"noSuchIcon", "", "_svg"}) {
        SCOPED_TRACE(name);
        const String svg = findVantuSvg(String(name));
        EXPECT_TRUE(svg.isEmpty());
    }
}

} // namespace
} // namespace qx::vantu_sdk

/*
 * Compares the engine's licence notices with the file at VANTU_NOTICES_PATH byte for byte, and
 * pins the SDK build date.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

TEST(Engine, LibraryNoticesAreTheRepositoryTextWhole)
{
    std::ifstream file(VANTU_NOTICES_PATH, std::ios::binary);
    ASSERT_TRUE(file) << VANTU_NOTICES_PATH;
    const std::string expected{std::istreambuf_iterator<char>(file),
                               std::istreambuf_iterator<char>()};
    // Without this, an empty file would match empty notices.
    ASSERT_FALSE(expected.empty());

    const qx::String notices = qx::vantu_sdk::Engine::thirdPartyLicenseInfo();
    EXPECT_EQ(notices.length(), expected.size());
    EXPECT_EQ(std::string(notices.buf(), notices.length()), expected);

    // Decompressed once: every call hands out the same text.
    const qx::String again = qx::vantu_sdk::Engine::thirdPartyLicenseInfo();
    // Comparing the object pointers shows a shared string, which equal text would not.
    EXPECT_EQ(again.object(), notices.object());
}

TEST(Engine, SdkBuildDateIsFixed)
{
    EXPECT_EQ(vantuSdkBuildDate(), 1624760503u);
}

} // namespace

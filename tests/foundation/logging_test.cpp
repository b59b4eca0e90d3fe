#include "foundation/logging.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using qx::LogType;
using qx::String;

namespace {

TEST(Logging, BannerCentresTheTextInEightyColumns)
{
    const std::string run36(36, '=');
    EXPECT_EQ(std::string(qx::bannerLine(String("Render")).buf()), run36 + " Render " + run36);
    EXPECT_EQ(qx::bannerLine(String("Render")).length(), 80u);
    EXPECT_EQ(std::string(qx::bannerLine(String("Vantu")).buf()), run36 + " Vantu " + run36);
    EXPECT_EQ(qx::bannerLine(String("Vantu")).length(), 79u);

    const std::string text76(76, 'x');
    EXPECT_EQ(std::string(qx::bannerLine(String(text76.c_str())).buf()), "= " + text76 + " =");
    const std::string text80(80, 'y');
    EXPECT_EQ(std::string(qx::bannerLine(String(text80.c_str())).buf()),
              "==== " + text80 + " ====");
}

struct Received {
    LogType type;
    std::string text;
};

void collect(void *context, LogType type, const char *text)
{
    static_cast<std::vector<Received> *>(context)->push_back({type, text});
}

// The phases of the logging state's life, in order. The state is process-wide and the flush
// happens once, so this runs in a fresh process (see below).
void checkStartupBufferThenSubscribers()
{
    testing::internal::CaptureStdout();
    qx::logWarning("x %d", 5);
    qx::logInfo("info");
    qx::logError("bad '%s'.", "thing");
    qx::logCustom("%s", "");
    qx::logMessage(static_cast<LogType>(7), String("hidden"));
    qx::logBanner("Render");
    std::vector<Received> lines;
    qx::logSubscribe(&lines, collect); // subscribed but not flushed: still printed
    qx::logInfo("before flush");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "[WARN] x 5\n[INFO] info\n[ERROR] bad 'thing'.\n\n" + std::string(36, '=') +
                           " Render " + std::string(36, '=') + "\n[INFO] before flush\n");
    EXPECT_TRUE(lines.empty());

    qx::logFlushStartupEntries();
    ASSERT_GE(lines.size(), 7u);
    const size_t last = lines.size() - 1;
    EXPECT_EQ(lines[last - 6].type, LogType::Warning);
    EXPECT_EQ(lines[last - 6].text, "x 5");
    EXPECT_EQ(lines[last - 3].text, "");
    EXPECT_EQ(int(lines[last - 2].type), 7);
    EXPECT_EQ(lines[last].text, "before flush");

    lines.clear();
    qx::logFlushStartupEntries(); // once only
    EXPECT_TRUE(lines.empty());

    testing::internal::CaptureStdout();
    qx::logError("after");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].type, LogType::Error);

    // With every subscriber gone, lines are printed again.
    qx::logUnsubscribe(&lines);
    testing::internal::CaptureStdout();
    qx::logInfo("alone");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[INFO] alone\n");
    EXPECT_EQ(lines.size(), 1u);
}

TEST(Logging, StartupBufferThenSubscribers)
{
    // The threadsafe style runs the child as a new process, so no earlier test in this program
    // can have flushed the start-up buffer already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            checkStartupBufferThenSubscribers();
            std::exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace

/*
 * Runs the developer switches and the developer log functions in child processes, which report
 * what they saw through their exit status. Each helper that does not return sets the environment
 * first, then calls the code under test and ends the process with std::_Exit. The tests compare
 * that status using EXPECT_EXIT, so a status has to encode the whole result.
 */
#include "engine/devlog.h"

#include "foundation/logging.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using testing::ExitedWithCode;

namespace {

// The switches are read once per process, so each reading happens in a child process of its
// own (the threadsafe death-test style starts the test binary afresh).
class DevLog : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A null value removes the variable, so one inherited from the shell cannot affect the result; an
// empty string leaves it set but empty, a separate case below.
void setOrUnset(const char *name, const char *value)
{
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// Exit status: bit 0 devMode(), bit 1 devMode2().
[[noreturn]] void exitWithSwitches(const char *dev, const char *dev2)
{
    setOrUnset("VANTU_DEV", dev);
    setOrUnset("VANTU_DEV2", dev2);
    // Both switches on give 1 | 2 = 3.
    std::_Exit((qx::vantu::util::devMode() ? 1 : 0) | (qx::vantu::util::devMode2() ? 2 : 0));
}

TEST_F(DevLog, SwitchesAreOnOnlyForExactlyOne)
{
    struct Case {
        const char *dev;
        const char *dev2;
        int switches;
    };
    // The second switch counts only along with the first: {nullptr, "1"} gives 0, not 2.
    const Case cases[] = {
        {nullptr, nullptr, 0}, {"1", nullptr, 1}, {"1 ", nullptr, 0},
        {"true", nullptr, 0},  {"", nullptr, 0},  {"1", "1", 3},
        {nullptr, "1", 0},     {"0", "1", 0},     {"1", "yes", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.dev ? c.dev : "(unset)") + " / " +
                     (c.dev2 ? c.dev2 : "(unset)"));
        EXPECT_EXIT(exitWithSwitches(c.dev, c.dev2), ExitedWithCode(c.switches), "");
    }
}

[[noreturn]] void exitAfterChangingEnvironment()
{
    setenv("VANTU_DEV", "1", 1);
    unsetenv("VANTU_DEV2");
    // Both switches must be read before the environment changes; as devMode() is expected to be
    // true here, && goes on to call devMode2().
    const bool first = qx::vantu::util::devMode() && !qx::vantu::util::devMode2();
    unsetenv("VANTU_DEV");
    setenv("VANTU_DEV2", "1", 1);
    const bool later = qx::vantu::util::devMode() && !qx::vantu::util::devMode2();
    std::_Exit(first && later ? 0 : 1);
}

TEST_F(DevLog, SwitchesKeepTheirFirstReading)
{
    EXPECT_EXIT(exitAfterChangingEnvironment(), ExitedWithCode(0), "");
}

struct Line {
    qx::LogType type;
    std::string text;
};

void collect(void *context, qx::LogType type, const char *text)
{
    static_cast<std::vector<Line> *>(context)->push_back({type, text});
}

// Logs one line per level, then collects the start-up buffer. Exit status: lines received.
[[noreturn]] void exitWithDevLines(const char *logDev)
{
    setOrUnset("VANTU_LOG_DEV", logDev);
    qx::vantu::logDevInfo("info %d", 1);
    qx::vantu::logDevWarning("warning %s", "two");
    qx::vantu::logDevError("error %c", '3');
    std::vector<Line> lines;
    // The collector has to be subscribed before the flush that hands it the buffered lines.
    qx::logSubscribe(&lines, collect);
    qx::logFlushStartupEntries();
    qx::logUnsubscribe(&lines);
    const bool asExpected =
        lines.empty() ||
        (lines.size() == 3 && lines[0].type == qx::LogType::Info && lines[0].text == "info 1" &&
         lines[1].type == qx::LogType::Warning && lines[1].text == "warning two" &&
         lines[2].type == qx::LogType::Error && lines[2].text == "error 3");
    // 100 marks a wrong count, level or text, so that it cannot pass for the expected 0 or 3.
    std::_Exit(asExpected ? int(lines.size()) : 100);
}

TEST_F(DevLog, DeveloperLinesAreLoggedOnlyWhenSwitchedOn)
{
    EXPECT_EXIT(exitWithDevLines(nullptr), ExitedWithCode(0), "");
    EXPECT_EXIT(exitWithDevLines("yes"), ExitedWithCode(0), "");
    EXPECT_EXIT(exitWithDevLines("1"), ExitedWithCode(3), "");
}

} // namespace

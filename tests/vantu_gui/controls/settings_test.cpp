/*
 * Checks two helpers that depend on state shared by the whole process. Settings written through
 * renderWindowSettings() must reach renderwindow.ini and come back in a later call, and devMode()
 * must read VANTU_DEV once and keep its answer. The first test redirects the QSettings path and
 * then restores it; the second runs each case in a child process and clears the variable at the
 * end.
 */
#include "vantu_gui/controls/settings.h"

#include "support/scratchdir.h"

#include <QByteArray>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdlib>

namespace qx::gui {
namespace {

TEST(RenderWindowSettings, AValueWrittenByOneAccessIsReadByTheNextFromTheRegisteredFile)
{
    qx::test::ScratchDir config;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(config.dir()));
    const QStringList recent = {QStringLiteral("/scenes/a.vsx"), QStringLiteral("/scenes/b.vsx")};
    // The length is given because the data contains a zero byte; without it the array would end
    // there and the test would not cover binary values.
    const QByteArray geometry("\x01\x02\x00\x7f", 4);
    util::renderWindowSettings([&](QSettings &settings) {
        settings.setValue(QStringLiteral("recentFiles"), recent);
        settings.setValue(QStringLiteral("renderwindow.geo"), geometry);
    });
    // The first object is gone and has written its file.
    EXPECT_TRUE(config.exists("renderwindow.ini"));
    QStringList readRecent;
    QByteArray readGeometry;
    QStringList keys;
    util::renderWindowSettings([&](QSettings &settings) {
        readRecent = settings.value(QStringLiteral("recentFiles")).toStringList();
        readGeometry = settings.value(QStringLiteral("renderwindow.geo")).toByteArray();
        keys = settings.allKeys();
    });
    EXPECT_EQ(readRecent, recent);
    EXPECT_EQ(readGeometry, geometry);
    // A dot is part of the key, not a group.
    EXPECT_TRUE(keys.contains(QStringLiteral("renderwindow.geo")));

    // The checks above are all EXPECT, so a failed one does not skip this reset.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

TEST(DevMode, OnlyTheTextOneSwitchesItOnAndTheFirstAnswerStays)
{
    // The switch is fixed by its first call in a process, so each case runs in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *value;
        bool on;
    };
    // Only an exact match counts: 01 and 1 with a trailing space would pass if the text were
    // parsed as a number.
    const Case cases[] = {{nullptr, false}, {"", false},   {"1", true},
                          {"01", false},    {"1 ", false}, {"true", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("VANTU_DEV", c.value, 1);
        else
            unsetenv("VANTU_DEV");
        // The child runs the test body again up to this statement, so it sees the value set above.
        // It then sets the variable to the opposite and asks again. For 01 the first answer is
        // false, the variable becomes 1, and the second must still be false: exit code 0. Code 1
        // means on, and 3 means the answer changed.
        EXPECT_EXIT(
            {
                const bool first = util::devMode();
                setenv("VANTU_DEV", first ? "0" : "1", 1);
                std::exit(util::devMode() != first ? 3 : first ? 1 : 0);
            },
            testing::ExitedWithCode(c.on ? 1 : 0), "");
    }
    unsetenv("VANTU_DEV");
}

} // namespace
} // namespace qx::gui

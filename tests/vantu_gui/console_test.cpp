/*
 * Drives a console widget through its message slot and through the logging functions, then reads
 * the result back from its text document, scroll bar and callbacks. Most tests build the console
 * over a record of what its callbacks received, and that record has to outlive the console. Lines
 * logged on the GUI thread show at once, while lines from another thread wait until events are
 * processed, so the threaded tests join the thread first and process events afterwards. The last
 * test looks at drawn pixels and needs a real screen.
 */
#include "vantu_gui/console.h"

#include "foundation/logging.h"
#include "screenshot.h"
#include "support/logcapture.h"

#include <QApplication>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qx::gui {
namespace {

// The runs of one paragraph as "text@r,g,b".
std::vector<std::string> runs(const QTextBlock &block)
{
    std::vector<std::string> out;
    // Neighbouring characters of equal format form one fragment, so text appended in the same
    // colour lengthens a run instead of adding one; an empty paragraph gives no runs.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const QColor colour = fragment.charFormat().foreground().color();
        out.push_back(fragment.text().toStdString() + "@" + std::to_string(colour.red()) + "," +
                      std::to_string(colour.green()) + "," + std::to_string(colour.blue()));
    }
    return out;
}

// Filled by the callbacks from makeConsole; offGuiThread is never reset, so one call on a wrong
// thread is enough to fail the check at the end.
struct Calls {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    bool offGuiThread = false;
};

std::unique_ptr<Console> makeConsole(Calls &calls)
{
    // The callbacks keep references to the record and to one of its lists, so a test declares its
    // Calls before the console and the console is destroyed first.
    const auto record = [&calls](std::vector<std::string> &into) {
        return [&calls, &into](QString message) {
            if (QThread::currentThread() != qApp->thread())
                calls.offGuiThread = true;
            into.push_back(message.toStdString());
        };
    };
    return std::make_unique<Console>(record(calls.errors), record(calls.warnings), nullptr);
}

TEST(Console, ShowsEachLevelWithItsPrefixColourAndCallback)
{
    struct Case {
        uint type;
        const char *message;
        int blocks;
        std::vector<std::string> lastBlock;
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {0, "Loaded.", 2, {"[INFO] @140,140,140", "Loaded.@200,200,200"}, {}, {}},
        {1, "Slow.", 2, {"[WARN] @255,200,50", "Slow.@200,200,200"}, {}, {"Slow."}},
        {2, "Broken.", 2, {"[ERROR] @255,90,60", "Broken.@200,200,200"}, {"Broken."}, {}},
        // A banner line: a paragraph of its own without prefix.
        {3, "=====", 2, {"=====@200,200,200"}, {}, {}},
        // An unknown level continues the last paragraph.
        {7, " more", 1, {"first more@200,200,200"}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        Calls calls;
        std::unique_ptr<Console> console = makeConsole(calls);
        // Gives every case one existing paragraph: a level that starts its own makes the block
        // count 2, while level 7 leaves it at 1 and turns "first" into "first more".
        console->onMessage(3, QStringLiteral("first"));
        console->onMessage(c.type, QString::fromUtf8(c.message));
        QTextDocument *document = console->document();
        EXPECT_EQ(document->blockCount(), c.blocks);
        EXPECT_EQ(runs(document->lastBlock()), c.lastBlock);
        EXPECT_EQ(calls.errors, c.errors);
        EXPECT_EQ(calls.warnings, c.warnings);
    }
}

TEST(Console, LinesFromOtherThreadsArriveOnTheGuiThread)
{
    qx::test::LogCapture capture;
    Calls calls;
    std::unique_ptr<Console> console = makeConsole(calls);

    // Logged on the GUI thread, the line is shown before the log call returns.
    logWarning("Here \xc3\xa9.");
    // No events are processed before this check, so a line that was merely queued would fail it.
    // The two bytes of the accented letter also have to survive the way through the document.
    EXPECT_EQ(runs(console->document()->lastBlock()),
              (std::vector<std::string>{"[WARN] @255,200,50", "Here \xc3\xa9.@200,200,200"}));

    std::thread renderer([] { logError("From a render thread."); });
    renderer.join();
    // After the join the log call has certainly returned, so an empty list means the line is
    // waiting for the event loop, not that the thread is still to run.
    EXPECT_EQ(calls.errors.size(), 0u);
    QCoreApplication::processEvents();
    EXPECT_EQ(
        runs(console->document()->lastBlock()),
        (std::vector<std::string>{"[ERROR] @255,90,60", "From a render thread.@200,200,200"}));
    EXPECT_EQ(calls.errors, std::vector<std::string>{"From a render thread."});
    EXPECT_EQ(calls.warnings, std::vector<std::string>{"Here \xc3\xa9."});
    EXPECT_FALSE(calls.offGuiThread);
}

TEST(Console, ADestroyedConsoleReceivesNothing)
{
    qx::test::LogCapture capture;
    Calls calls;
    std::unique_ptr<Console> console = makeConsole(calls);
    QPointer<Console> watch(console.get());
    std::thread renderer([] { logError("Queued before the console goes."); });
    renderer.join();
    // Destroyed between the logging and the event processing, while the line from the other thread
    // is still pending.
    console.reset();
    EXPECT_TRUE(watch.isNull());
    // The queued line is dropped with the console, and later lines have nobody to go to.
    QCoreApplication::processEvents();
    std::thread late([] { logError("After the console went."); });
    late.join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(calls.errors.empty());
    // Both lines did reach the log, so the empty error list above comes from the missing console
    // and not from lines that were never logged.
    EXPECT_EQ(capture.texts(LogType::Error).size(), 2u);
}

TEST(Console, FollowsNewLinesOnlyNearTheBottom)
{
    struct Case {
        // Distance in scroll bar units from the end before the new line arrives; 39 still follows
        // and 40 no longer does.
        int fromBottom;
        bool follows;
    };
    const Case cases[] = {{0, true}, {39, true}, {40, false}, {200, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fromBottom);
        Calls calls;
        std::unique_ptr<Console> console = makeConsole(calls);
        console->resize(400, 200);
        console->show();
        for (int i = 0; i < 200; ++i)
            console->onMessage(0, QStringLiteral("line %1").arg(i));
        QScrollBar *bar = console->verticalScrollBar();
        // The largest distance tried is 200, so the range must be longer than that for every start
        // position to be a real one.
        ASSERT_GT(bar->maximum(), 300);
        // Taken before the new line, which moves the maximum: a following view must reach the new
        // maximum, the others must stay at exactly this value.
        const int position = bar->maximum() - c.fromBottom;
        bar->setValue(position);
        console->onMessage(0, QStringLiteral("new line"));
        if (c.follows)
            EXPECT_EQ(bar->value(), bar->maximum());
        else
            EXPECT_EQ(bar->value(), position);
    }
}

} // namespace
} // namespace qx::gui

namespace qx::gui {
namespace {

TEST(ConsoleOnScreen, ShowsThePrefixesInTheirColours)
{
    if (!test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    Calls calls;
    std::unique_ptr<Console> console = makeConsole(calls);
    console->setStyleSheet(QStringLiteral("background: black;"));
    console->resize(480, 160);
    console->onMessage(3, QStringLiteral("==================== Vantu ===================="));
    console->onMessage(0, QStringLiteral("Loaded 'scene.vsx'."));
    console->onMessage(1, QStringLiteral("Texture 'wood.png' not found."));
    console->onMessage(2, QStringLiteral("Render failed."));
    const QImage image = test::showAndGrab(*console, QStringLiteral("console"));
    ASSERT_FALSE(image.isNull());
    // Asks only that each colour occurs, since the number of pixels depends on the font.
    EXPECT_GT(test::pixelsNear(image, QColor(255, 90, 60), 12), 0);
    EXPECT_GT(test::pixelsNear(image, QColor(255, 200, 50), 12), 0);
    EXPECT_GT(test::pixelsNear(image, QColor(200, 200, 200), 12), 0);
}

} // namespace
} // namespace qx::gui

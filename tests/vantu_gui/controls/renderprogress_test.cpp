/*
 * Checks how a progress record becomes one line of text and a bar. The static functions duration()
 * and line() are tested on values alone, without a widget. The other tests set the state of a
 * strip, call update(), and then read its paths and text or the pixels it paints. The call to
 * update() comes after the last change and before any reading, because the strip derives what it
 * draws there. One test needs a real screen and is skipped elsewhere.
 */
#include "vantu_gui/controls/renderprogress.h"

#include "fakeappctx.h"

#include <gtest/gtest.h>

namespace qx::gui {
namespace {

using vantu_sdk::Progress;

// The largest 32-bit value, held in a 64-bit field. Times from this value upwards count as
// unknown, which is why a case below also tries ten more.
constexpr uint64_t kUnknown = 4294967295ull;

// The constructor takes only the text and the fraction; the other fields are written through the
// record that the Progress refers to. Kind 1 is laid out as a solver line and kind 2 as a pass
// line.
Progress record(int kind, const char *text, double value, uint64_t level, uint64_t elapsed,
                uint64_t next, uint64_t remaining, uint64_t bench)
{
    Progress progress(String(text), value);
    vantu_sdk::impl::Progress *r = progress.record();
    r->kind = kind;
    r->level = level;
    r->elapsed = elapsed;
    r->next = next;
    r->remaining = remaining;
    r->bench = bench;
    return progress;
}

TEST(RenderProgress, DurationsCountHoursMinutesAndSeconds)
{
    struct Case {
        uint64_t seconds;
        const char *text;
    };
    // The cases sit on both sides of each carry. Once a larger unit appears the smaller ones stay,
    // even at zero: 3600 gives 1h 0m 0s. Hours do not roll over into days: 90061 is 25 * 3600 +
    // 61, so 25h 1m 1s.
    const Case cases[] = {{0, "0s"},           {59, "59s"},        {60, "1m 0s"},
                          {3599, "59m 59s"},   {3600, "1h 0m 0s"}, {3725, "1h 2m 5s"},
                          {90061, "25h 1m 1s"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RenderProgress::duration(c.seconds), QString::fromLatin1(c.text));
    }
}

TEST(RenderProgress, LineByKindOfRecord)
{
    struct Case {
        const char *what;
        Progress progress;
        const char *line;
    };
    // Percentages are cut, not rounded: 0.457 gives 45% and 0.999 gives 99%, so 100% appears only
    // when the work is done. An unknown next time shows as a question mark, while an unknown
    // remaining time drops its whole part. A label with percent signs must come through unchanged,
    // which fails if it is ever used as a format string.
    const Case cases[] = {
        {"plain", Progress(String("Space Partition"), 0.457), "Space Partition: 45%"},
        {"plain, done", Progress(String("Loading"), 1.0), "Loading: 100%"},
        {"solver", record(1, "Beauty", 0.3, 7, 3725, 59, 600, 12345),
         "Beauty | Level: 7 | Next: 59s | Elapsed: 1h 2m 5s | Remaining: 10m 0s | Bench: 12345"},
        {"solver, no next time", record(1, "Beauty", 0.3, 7, 5, kUnknown, 0, 1),
         "Beauty | Level: 7 | Next: ? | Elapsed: 5s | Remaining: 0s | Bench: 1"},
        {"solver, next beyond", record(1, "Beauty", 0.3, 7, 5, kUnknown + 10, 0, 1),
         "Beauty | Level: 7 | Next: ? | Elapsed: 5s | Remaining: 0s | Bench: 1"},
        {"solver, no remaining time", record(1, "Beauty", 0.3, 2, 60, 3600, kUnknown, 9),
         "Beauty | Level: 2 | Next: 1h 0m 0s | Elapsed: 1m 0s | Bench: 9"},
        {"pass", record(2, "Albedo", 0.999, 0, 61, 0, 0, 0),
         "Albedo | Elapsed: 1m 1s | Progress: 99%"},
        {"unknown kind", record(3, "Beauty", 0.5, 0, 0, 0, 0, 0), ""},
        {"no label", record(1, "", 0.5, 1, 1, 1, 1, 1), ""},
        {"no record", Progress(), ""},
        {"label with a percent sign", Progress(String("100% %s %1"), 0.5), "100% %s %1: 50%"},
        {"label in UTF-8", Progress(String("Lumière"), 0.25), "Lumière: 25%"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RenderProgress::line(c.progress), QString::fromUtf8(c.line));
    }
}

TEST(RenderProgress, BarCoversTheFractionDone)
{
    test::FakeAppCtx context;
    struct Case {
        double value;
        double width;
        bool highlight;
    };
    // Fractions outside 0 to 1 are clamped: 2.0 fills the strip and -0.5 leaves it empty, without
    // a highlight.
    const Case cases[] = {{0.457, 457, true}, {2.0, 1000, true}, {0.0, 0, false}, {-0.5, 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        RenderProgress strip(&context, nullptr);
        // At 1000 pixels wide, each thousandth is one pixel, so 0.457 should end at 457. The empty
        // label keeps text out of the pixels compared below.
        strip.resize(1000, 20);
        strip.progress = Progress(String(""), c.value);
        strip.update();
        EXPECT_NEAR(strip.donePath.boundingRect().width(), c.width, 1e-9);
        EXPECT_EQ(strip.hasProgress, c.highlight);
        EXPECT_EQ(strip.backgroundPath.boundingRect(), QRectF(0, 0, 1000, 20));
        // A QRect built from two points includes both corners, so this is 990 by 20 pixels, with a
        // margin of 10 on the left.
        EXPECT_EQ(strip.textRect, QRect(QPoint(10, 0), QPoint(999, 19)));
        EXPECT_TRUE(strip.text.isEmpty());

        // Done shows in the base colour, the rest in the dark one.
        QPalette palette(Qt::white, QColor(0, 0, 0), Qt::white, QColor(40, 40, 40), Qt::white,
                         Qt::white, Qt::white, QColor(200, 200, 200), QColor(0, 0, 0));
        // A highlight like the base, so that the bar over the done part does not tint it.
        palette.setColor(QPalette::Highlight, QColor(200, 200, 200));
        strip.setPalette(palette);
        strip.update();
        const QImage image = strip.grab().toImage();
        // Column 999 is the last one, so it takes the done colour only when the bar is full.
        EXPECT_EQ(image.pixelColor(999, 10),
                  c.width >= 1000 ? QColor(200, 200, 200) : QColor(40, 40, 40));
        if (c.width == 0) {
            EXPECT_EQ(image.pixelColor(0, 10), QColor(40, 40, 40));
        }
    }
}

TEST(RenderProgress, StartingShowsItsOwnTextOverAnyRecord)
{
    test::FakeAppCtx context;
    RenderProgress strip(&context, nullptr);
    strip.resize(400, 20);
    // Light behind the text, which has the pen of the palette at construction.
    strip.setPalette(QPalette(Qt::white, Qt::white, Qt::white, Qt::white, Qt::white, Qt::white,
                              Qt::white, Qt::white, Qt::white));
    strip.update();
    // The image without text is the reference: if starting drew nothing, the next grab would equal
    // it.
    const QImage empty = strip.grab().toImage();
    strip.starting = true;
    strip.update();
    const QImage starting = strip.grab().toImage();
    EXPECT_NE(empty, starting);
    // The same text whatever the record says.
    strip.progress = Progress(String("Beauty"), 0.0);
    strip.update();
    // With a fraction of 0 the bar stays empty, so a difference could only come from the text. The
    // record's line is still computed, as the next check shows, but it is not painted while
    // starting is set.
    EXPECT_EQ(strip.grab().toImage(), starting);
    EXPECT_EQ(strip.text, QStringLiteral("Beauty: 0%"));
}

} // namespace
} // namespace qx::gui

#include "screenshot.h"

namespace qx::gui {
namespace {

TEST(RenderProgressOnScreen, ShowsTheBarAndTheLine)
{
    if (!test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    test::FakeAppCtx context;
    RenderProgress strip(&context, nullptr);
    strip.resize(700, 22);
    // The bar ends near 0.457 * 700 = 320, so the sampled columns 5 and 690 lie well inside the
    // done and the open part.
    strip.progress = record(1, "beauty", 0.457, 7, 3725, 59, 600, 12345);
    strip.update();
    const QImage shot = test::showAndGrab(strip, QStringLiteral("renderprogress"));
    ASSERT_FALSE(shot.isNull());
    // Done and not done differ left and right of 45.7 %.
    EXPECT_NE(shot.pixelColor(5, 3), shot.pixelColor(690, 3));
}

} // namespace
} // namespace qx::gui

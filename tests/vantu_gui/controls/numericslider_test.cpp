/*
 * Drives a slider through mouse, wheel and typed text and checks the value, the text shown, the
 * signals sent and the shapes painted. The fixture gives the slider a known size and hard range,
 * and its recorder notes the signals as name and value pairs. The slider's fields are set
 * directly, so a test calls update() afterwards to bring the text and the fill in line. Texts
 * depend on the default locale, and expected ones are converted to its decimal mark before
 * comparing.
 */
#include "vantu_gui/controls/numericslider.h"

#include "signalrecorder.h"
#include "vantu_gui/controls/doublevalidator.h"
#include "vantu_gui/controls/numericlineedit.h"

#include <QApplication>
#include <QLocale>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace qx::gui {
namespace {

using Events = std::vector<test::SignalRecorder::Event>;

// A slider 200 pixels wide over [0, 1] with a hard range of [-10, 10].
// A number written in C as the slider shows it to this run's user (the German run of these
// tests writes a decimal comma).
QString userText(const QString &c)
{
    // Works on a copy, since replace changes the string in place. QLocale() is the default at the
    // time of the call, so the result follows a change of default.
    return QString(c).replace(QLatin1Char('.'), QLocale().decimalPoint());
}
QString userText(const char *c)
{
    return userText(QString::fromLatin1(c));
}

// One pixel is worth 0.005, since the 200 pixels cover the display range. Positions may lie
// outside the widget: the drag tests pass such values to go beyond that range.
struct SliderFixture {
    SliderFixture()
    {
        slider.resize(200, 20);
        slider.min = -10.0;
        slider.max = 10.0;
        slider.update();
        // Attached last, so that nothing the set-up may send ends up in a test's events.
        recorder.attach(&slider);
    }

    void press(int x) { QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, 10)); }
    // Built by hand so that the left button is reported as held, as in a real drag. The button
    // that caused the event is none, which is how Qt describes a move.
    void move(int x)
    {
        QMouseEvent event(QEvent::MouseMove, QPointF(x, 10), Qt::NoButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&slider, &event);
    }
    void release(int x)
    {
        QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, 10));
    }
    // setText is not refused by the validator the way a keystroke is, so an unreadable text such
    // as "abc" gets into the field whole. Return then commits it or has it repaired.
    void type(const QString &text)
    {
        slider.lineEdit->setText(text);
        QTest::keyClick(slider.lineEdit, Qt::Key_Return);
    }
    // Qt counts 120 for one notch of a usual wheel. The event goes to the text field, and whether
    // it was accepted is kept to tell a wheel that was used from one left to the surrounding
    // widgets.
    void wheel(int angle)
    {
        QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, angle), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(slider.lineEdit, &event);
        lastWheelAccepted = event.isAccepted();
    }

    NumericSlider slider{nullptr};
    test::SignalRecorder recorder;
    bool lastWheelAccepted = false;
};

TEST(NumericSlider, EachGestureIsBracketedOnce)
{
    struct Case {
        const char *what;
        double start;
        std::function<void(SliderFixture &)> gesture;
        Events events;
        double end;
        // The text after the gesture; the value's with 3 decimals when null.
        const char *shown = nullptr;
    };
    // aboutToChange carries the value from before the gesture and changed the final one. Typing
    // goes from one to the other without changing in between, and text that leaves the value alone
    // sends nothing.
    const Case cases[] = {
        {"drag",
         0.5,
         [](SliderFixture &f) {
             // At 200 pixels, 60 is 0.3 and 90 is 0.45. The press at 40 is announced with the old
             // value 0.5 and sends no changing of its own.
             f.press(40);
             f.move(60);
             // The same position again: no second changing may be sent for an unchanged value.
             f.move(60);
             f.move(90);
             f.release(90);
         },
         {{"aboutToChange", 0.5}, {"changing", 0.3}, {"changing", 0.45}, {"changed", 0.45}},
         0.45},
        {"click without a move",
         0.5,
         [](SliderFixture &f) {
             // Pixel 100 is 0.5, the value already held. The press and release still send their
             // pair of signals, so whoever opens an edit on the first gets the second to close it.
             f.press(100);
             f.release(100);
         },
         {{"aboutToChange", 0.5}, {"changed", 0.5}},
         0.5},
        // Past the right end the drag goes on to the hard maximum.
        {"drag past the end",
         0.5,
         [](SliderFixture &f) {
             f.press(100);
             // 1000 / 200 gives 5.0, past the display range but allowed. The next move would give
             // 25 and is held at the hard maximum of 10.
             f.move(1000);
             f.move(5000);
             f.release(5000);
         },
         {{"aboutToChange", 0.5}, {"changing", 5.0}, {"changing", 10.0}, {"changed", 10.0}},
         10.0},
        {"typed",
         0.5,
         [](SliderFixture &f) { f.type(QStringLiteral("0.25")); },
         {{"aboutToChange", 0.5}, {"changed", 0.25}},
         0.25},
        {"typed beyond the hard range",
         0.5,
         [](SliderFixture &f) { f.type(QStringLiteral("99")); },
         {{"aboutToChange", 0.5}, {"changed", 10.0}},
         10.0},
        // Text that leaves the value as it was is not rewritten.
        {"typed, same value",
         0.5,
         [](SliderFixture &f) { f.type(userText("0.5000")); },
         {},
         0.5,
         "0.5000"},
        {"not a number",
         0.5,
         [](SliderFixture &f) { f.type(QStringLiteral("abc")); },
         {},
         0.5,
         "0.5"},
        // A decimal comma is read whatever the user's locale, never dropped.
        {"decimal comma",
         0.5,
         [](SliderFixture &f) { f.type(QStringLiteral("0,25")); },
         {{"aboutToChange", 0.5}, {"changed", 0.25}},
         0.25},
        {"grouped number",
         0.5,
         [](SliderFixture &f) { f.type(QStringLiteral("1,234.5")); },
         {},
         0.5,
         "0.5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SliderFixture f;
        f.slider.value = c.start;
        f.slider.update();
        c.gesture(f);
        const Events events = f.recorder.take();
        // Fatal, because the loop below indexes both lists with the same counter.
        ASSERT_EQ(events.size(), c.events.size());
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].first, c.events[i].first) << i;
            EXPECT_NEAR(events[i].second, c.events[i].second, 1e-12) << i;
        }
        EXPECT_NEAR(f.slider.value, c.end, 1e-12);
        // The validator keeps its own copy of the value, which it writes when it repairs a text,
        // so it has to follow each change.
        EXPECT_NEAR(f.slider.validator->value, c.end, 1e-12);
        EXPECT_EQ(f.slider.lineEdit->text(),
                  c.shown ? userText(c.shown) : userText(QLocale::c().toString(c.end, 'f', 3)));
        EXPECT_FALSE(f.slider.dragging);
    }
}

TEST(NumericSlider, WheelOverTheFocusedTextStepsAndEndsAfterAPause)
{
    SliderFixture f;
    f.slider.value = 0.5;
    f.slider.update();
    f.slider.show();
    QApplication::setActiveWindow(&f.slider);
    f.slider.lineEdit->setFocus();
    // The wheel acts only on a focused field, and focus arrives through the event loop, so the
    // test waits for it before the first event.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.slider.lineEdit->hasFocus(); }));
    // A notch is one step of 0.01: 120 brings 0.5 to 0.51, and 240 adds two steps at once to reach
    // 0.53 with a single changing.
    f.wheel(120);
    f.wheel(240);
    f.wheel(60); // half a notch is no step
    EXPECT_TRUE(f.lastWheelAccepted);
    EXPECT_NEAR(f.slider.value, 0.53, 1e-12);
    // There is no release that would end a wheel gesture; changed comes after a pause. The event
    // loop has to run meanwhile, for up to three seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!f.slider.wheeling, 3000);
    const Events expected = {
        {"aboutToChange", 0.5}, {"changing", 0.51}, {"changing", 0.53}, {"changed", 0.53}};
    const Events events = f.recorder.take();
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].first, expected[i].first) << i;
        EXPECT_NEAR(events[i].second, expected[i].second, 1e-12) << i;
    }

    // Without focus the wheel scrolls the form around the slider.
    f.slider.lineEdit->clearFocus();
    f.wheel(120);
    EXPECT_FALSE(f.lastWheelAccepted);
    EXPECT_NEAR(f.slider.value, 0.53, 1e-12);
    EXPECT_TRUE(f.recorder.take().empty());
}

TEST(NumericSlider, DragMovesInWholeStepsKeepingTheValuesOffset)
{
    SliderFixture f;
    f.slider.value = 0.123;
    f.slider.update();
    // The value moves in steps of 0.01 from where it was, not onto round numbers: 0.123 less one
    // step is 0.113, the closest to the raw 0.11.
    f.press(22); // raw 0.11
    EXPECT_NEAR(f.slider.value, 0.113, 1e-12);
    f.move(26); // raw 0.13
    EXPECT_NEAR(f.slider.value, 0.133, 1e-12);
    // -500 / 200 is -2.5 raw. 262 steps down from 0.123 give -2.497, so the offset of 0.003
    // survives outside the bar too.
    f.move(-500); // left of the bar: on below the display range
    EXPECT_NEAR(f.slider.value, -2.497, 1e-12);
    // The raw value is -25. The limit wins over the offset, hence the exact comparison with -10.
    f.move(-5000); // held by the hard minimum
    EXPECT_EQ(f.slider.value, -10.0);
    f.release(-5000);
}

TEST(NumericSlider, TypedDecimalsRaiseThePrecisionShown)
{
    struct Case {
        const char *text;
        int precision;
        int decimals;
        bool signalled;
        const char *shown;
    };
    // "1.2500" has four decimals, one more than the precision of 3, and raises the count; a minus
    // sign makes no difference. More typed decimals do not always do so: the five of "0.12345"
    // leave it at 3. With a precision of 0 it stays at 3 as well.
    const Case cases[] = {
        {"1.2500", 3, 4, true, "1.2500"},  {"-1.2500", 3, 4, true, "-1.2500"},
        {"0.12345", 3, 3, false, "0.123"}, {"2.5", 3, 3, false, "2.500"},
        {"1.25", 0, 3, false, "1.250"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        SliderFixture f;
        f.slider.precision = c.precision;
        QSignalSpy spy(&f.slider, &NumericSlider::precisionChanged);
        f.type(QString::fromLatin1(c.text));
        EXPECT_EQ(f.slider.decimals, c.decimals);
        EXPECT_EQ(spy.count(), c.signalled ? 1 : 0);
        // Rewrites the text from the value and the current number of decimals; until then the
        // field may still hold the text as typed.
        f.slider.update();
        EXPECT_EQ(f.slider.lineEdit->text(), userText(c.shown));
    }
}

// Text that cannot be read goes back to the value shown; the repair must not change the
// number of decimals shown.
TEST(NumericSlider, UnreadableTextIsRepairedWithoutNewDecimals)
{
    SliderFixture f;
    f.slider.value = 2.5;
    f.slider.update();
    QSignalSpy spy(&f.slider, &NumericSlider::precisionChanged);
    for (const char *text : {"abc", "1..2", ""}) {
        SCOPED_TRACE(text);
        f.type(QString::fromLatin1(text));
        // The repair writes the value as 2.5, not padded to 2.500. If that text counted as typed,
        // its single decimal could disturb the number of decimals, which has to stay at 3.
        EXPECT_EQ(f.slider.lineEdit->text(), userText("2.5"));
        EXPECT_EQ(f.slider.decimals, 3);
        EXPECT_EQ(f.slider.value, 2.5);
    }
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(f.recorder.take().empty());
}

TEST(NumericSlider, FillAndTextFollowTheValue)
{
    struct Case {
        const char *what;
        double softMin, softMax, value;
        double fillX, fillWidth;
    };
    // The fill starts at zero when the range spans it, otherwise at the left edge. Over [-1, 1]
    // zero is at pixel 100, so -0.5 fills 50 to 100 and 0.5 fills 100 to 150; over [2, 4] the
    // value 3 fills the left half.
    const Case cases[] = {
        {"inside", 0, 1, 0.25, 0, 50},
        {"above the range", 0, 1, 2, 0, 200},
        {"below the range: the 3-pixel minimum", 0, 1, -1, 0, 3},
        {"negative half of a range about zero", -1, 1, -0.5, 50, 50},
        {"positive half of a range about zero", -1, 1, 0.5, 100, 50},
        {"range away from zero", 2, 4, 3, 0, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SliderFixture f;
        f.slider.softMin = c.softMin;
        f.slider.softMax = c.softMax;
        f.slider.value = c.value;
        f.slider.update();
        const QRectF fill = f.slider.fillPath.boundingRect();
        EXPECT_NEAR(fill.x(), c.fillX, 1e-9);
        EXPECT_NEAR(fill.width(), c.fillWidth, 1e-9);
        // The bar covers the whole widget whatever the value is.
        EXPECT_EQ(f.slider.barPath.boundingRect(), QRectF(0, 0, 200, 20));
    }

    // The user's decimal mark, no negative zero, no grouping; typed text in either mark.
    const QLocale previous;
    for (const auto &[locale, point] : {std::pair{QLocale::c(), '.'},
                                        std::pair{QLocale(QLocale::German, QLocale::Germany), ','}}) {
        SCOPED_TRACE(locale.name().toStdString());
        // Set before the slider is built, so that the slider and its validator work under this
        // locale from the start.
        QLocale::setDefault(locale);
        SliderFixture f;
        // Raised so that 1234.5 and 240 are not held at the fixture's limit of 10.
        f.slider.max = 1e9;
        // Plain formatting would write -1e-13 as "-0.000"; the sign has to go once the rounded
        // number is zero. 1234.5 would show a grouping mark if there were one.
        for (const auto &[value, text] : {std::pair{-1e-13, "0.000"}, std::pair{1234.5, "1234.500"},
                                          std::pair{-0.25, "-0.250"}, std::pair{240.0, "240.000"}}) {
            f.slider.value = value;
            f.slider.update();
            EXPECT_EQ(f.slider.lineEdit->text(),
                      QString::fromLatin1(text).replace(QLatin1Char('.'), QLatin1Char(point)));
        }
        // In German the point is the grouping mark, and reading it so would give 1500. It must be
        // read as 1.5 under both locales.
        f.type(QStringLiteral("1.500"));
        EXPECT_EQ(f.slider.value, 1.5);
        f.type(QStringLiteral("0,35"));
        EXPECT_DOUBLE_EQ(f.slider.value, 0.35);
        // A text the validator repairs is written in the user's mark as well.
        f.slider.validator->value = 0.35;
        QString repaired = QStringLiteral("x");
        f.slider.validator->fixup(repaired);
        EXPECT_EQ(repaired, QStringLiteral("0.35").replace(QLatin1Char('.'), QLatin1Char(point)));
    }
    // The default locale is shared by the whole process, so later tests would otherwise run in
    // German.
    QLocale::setDefault(previous);
}

TEST(NumericSlider, CustomColourDrawsAMarkerWithContrastingText)
{
    struct Case {
        QColor colour;
        QColor text;
    };
    // Luma 150 is the last dark one.
    const Case cases[] = {
        {QColor(150, 150, 150), Qt::white}, {QColor(151, 151, 151), Qt::black},
        {QColor(255, 0, 0), Qt::white},     {QColor(0, 255, 0), Qt::white}, // luma 149
        {QColor(255, 255, 0), Qt::black},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.colour.name().toStdString());
        SliderFixture f;
        f.slider.value = 0.5;
        f.slider.color = c.colour;
        f.slider.update();
        EXPECT_EQ(f.slider.textPen.color(), c.text);
        EXPECT_EQ(f.slider.barColor, c.colour);
        // With a custom colour the fill is a marker 6 pixels wide, centred on the value: 0.5 is
        // pixel 100, so it starts at 97.
        EXPECT_EQ(f.slider.fillPath.boundingRect(), QRectF(97, 0, 6, 20));
        const QImage image = f.slider.grab().toImage();
        // Pixel 40 lies well to the left of the marker, so it shows the bar's own colour.
        EXPECT_EQ(image.pixelColor(40, 10).rgb(), c.colour.rgb());
    }
}

} // namespace
} // namespace qx::gui

#include "screenshot.h"

#include <QVBoxLayout>

namespace qx::gui {
namespace {

TEST(NumericSliderOnScreen, ShowsFillsMarkersAndLabels)
{
    if (!test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    QWidget form;
    auto *column = new QVBoxLayout(&form);
    struct Case {
        const char *label;
        double softMin, value;
        QColor colour;
    };
    const Case cases[] = {{"Roughness", 0, 0.25, QColor()},
                          {"Offset", -1, -0.5, QColor()},
                          {"Hue", 0, 0.7, QColor(200, 60, 40)}};
    for (const Case &c : cases) {
        auto *slider = new NumericSlider(&form);
        slider->setFixedSize(260, 22);
        slider->label = QString::fromLatin1(c.label);
        slider->softMin = c.softMin;
        slider->min = -10;
        slider->value = c.value;
        // A default QColor is invalid and stands for no custom colour, so the first two sliders
        // show a normal fill and the third a marker.
        slider->color = c.colour;
        column->addWidget(slider);
        slider->update();
    }
    const QImage shot = test::showAndGrab(form, QStringLiteral("numericslider"));
    ASSERT_FALSE(shot.isNull());
    // The third slider has 260 x 22 = 5720 pixels. Asking for over 1000 near its colour leaves
    // room for the label, the number and the marker.
    EXPECT_GT(test::pixelsNear(shot, QColor(200, 60, 40), 3), 1000);
}

} // namespace
} // namespace qx::gui

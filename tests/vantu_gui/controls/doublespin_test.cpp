/*
 * Checks how a DoubleSpin writes and reads numbers and how it brackets user edits with signals.
 * Text is tested under the C and the German locale, both through textFromValue() and by committing
 * typed text with Return. For the signals, a recorder collects name and value pairs while arrow
 * presses and wheel notches are sent, and expectEvents() compares the whole sequence. Wheel steps
 * depend on keyboard focus, so that part has to show and activate the widget first.
 */
#include "vantu_gui/controls/doublespin.h"

#include "signalrecorder.h"

#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace qx::gui {
namespace {

using Events = std::vector<test::SignalRecorder::Event>;

// The sizes are asserted first, so the loop cannot run past the shorter list. A failed assertion
// leaves only this helper; the calling test goes on.
void expectEvents(const Events &events, const Events &expected)
{
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].first, expected[i].first) << i;
        EXPECT_NEAR(events[i].second, expected[i].second, 1e-12) << i;
    }
}

// Sends one vertical wheel event and tells whether it was accepted. An angle of 120 is one notch
// of an ordinary wheel, a negative angle turns it the other way.
bool sendWheel(QWidget &widget, int angle)
{
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &event);
    return event.isAccepted();
}

TEST(DoubleSpin, TextDropsTrailingZerosWithoutGrouping)
{
    // One decimal stays when decimals are allowed (2.0 gives "2.0"), none when decimals is 0 (20.0
    // gives "20"). A value that rounds to zero loses its minus sign, as -1e-13 shows.
    struct Case {
        double value;
        int decimals;
        const char *text;
    };
    const Case cases[] = {
        {1.5, 3, "1.5"},       {2.0, 3, "2.0"},     {20.0, 0, "20"},    {-0.25, 3, "-0.25"},
        {1234.5, 2, "1234.5"}, {100.0, 2, "100.0"}, {-1e-13, 3, "0.0"},
    };
    // Holds the process-wide default as it was, for putting back at the end; later tests would
    // otherwise run in German.
    const QLocale previous;
    // Shown with the user's decimal mark; typed numbers are read in either mark.
    for (const auto &[locale, point] : {std::pair{QLocale::c(), '.'},
                                        std::pair{QLocale(QLocale::German, QLocale::Germany), ','}}) {
        SCOPED_TRACE(locale.name().toStdString());
        // Set before the spin is made, since a top-level widget takes the default locale at
        // construction.
        QLocale::setDefault(locale);
        DoubleSpin spin(nullptr);
        spin.setRange(-1e6, 1e6);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.text);
            spin.setDecimals(c.decimals);
            EXPECT_EQ(spin.textFromValue(c.value),
                      QString::fromLatin1(c.text).replace(QLatin1Char('.'), QLatin1Char(point)));
        }
        spin.setDecimals(3);
        // Starts from zero, so that text which is not understood cannot pass for the value of the
        // round before.
        spin.setValue(0.0);
        // The text goes into the inner line edit; only the Return key that follows makes the spin
        // read it.
        spin.findChild<QLineEdit *>()->setText(QStringLiteral("1.5"));
        QTest::keyClick(&spin, Qt::Key_Return);
        EXPECT_EQ(spin.value(), 1.5);
        spin.findChild<QLineEdit *>()->setText(QStringLiteral("0,35"));
        QTest::keyClick(&spin, Qt::Key_Return);
        EXPECT_EQ(spin.value(), 0.35);
        // Arrow steps write the value back in the user's mark.
        spin.setSingleStep(0.25);
        // 0.35 + 0.25 = 0.60, written without its last zero.
        spin.stepBy(1);
        EXPECT_EQ(spin.text(), QStringLiteral("0.6").replace(QLatin1Char('.'), QLatin1Char(point)));
    }
    QLocale::setDefault(previous);
}

TEST(DoubleSpin, ArrowPressesAndWheelBurstsAreBracketed)
{
    DoubleSpin spin(nullptr);
    spin.setRange(0.0, 10.0);
    spin.setSingleStep(0.5);
    spin.setValue(1.0);
    spin.resize(120, 30);
    test::SignalRecorder recorder;
    // Attached after the starting value is set, so that setValue(1.0) is not among the recorded
    // events.
    recorder.attach(&spin);

    // The place of the arrows is up to the style, so it is asked for the up arrow's rectangle
    // instead of assuming a position.
    QStyleOptionSpinBox option;
    option.initFrom(&spin);
    option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    const QPoint up = spin.style()
                          ->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, &spin)
                          .center();
    QTest::mousePress(&spin, Qt::LeftButton, Qt::NoModifier, up);
    QTest::mouseRelease(&spin, Qt::LeftButton, Qt::NoModifier, up);
    // The old value comes first, then the stepped one while the button is down, then the final
    // one. take() also empties the recorder, so each check sees only what happened since the last.
    expectEvents(recorder.take(), {{"aboutToChange", 1.0}, {"changing", 1.5}, {"changed", 1.5}});

    // A press on the text is no arrow press.
    QTest::mousePress(&spin, Qt::LeftButton, Qt::NoModifier, QPoint(5, 15));
    QTest::mouseRelease(&spin, Qt::LeftButton, Qt::NoModifier, QPoint(5, 15));
    EXPECT_TRUE(recorder.take().empty());

    // Without focus the wheel is left to the form.
    EXPECT_FALSE(sendWheel(spin, 120));
    EXPECT_EQ(spin.value(), 1.5);
    EXPECT_TRUE(recorder.take().empty());

    spin.show();
    QApplication::setActiveWindow(&spin);
    spin.setFocus();
    // Focus arrives through the event loop, and without it the wheel events below would be
    // ignored.
    ASSERT_TRUE(QTest::qWaitFor([&] { return spin.hasFocus(); }));
    sendWheel(spin, 120);
    sendWheel(spin, 120);
    EXPECT_EQ(spin.value(), 2.5);
    // The burst ends by itself some time after the last notch; waiting here keeps the event loop
    // running so that it can.
    QTRY_VERIFY_WITH_TIMEOUT(!spin.wheeling, 3000);
    // Two notches make one edit, 1.5 to 2.0 to 2.5. The last value of a burst is reported only as
    // changed, so the single notch further down has no changing event at all.
    expectEvents(recorder.take(), {{"aboutToChange", 1.5}, {"changing", 2.0}, {"changed", 2.5}});

    // Losing focus ends a burst at once.
    sendWheel(spin, -120);
    spin.clearFocus();
    EXPECT_FALSE(spin.wheeling);
    expectEvents(recorder.take(), {{"aboutToChange", 2.5}, {"changed", 2.0}});
}

} // namespace
} // namespace qx::gui

#include "screenshot.h"

namespace qx::gui {
namespace {

TEST(DoubleSpinOnScreen, ShowsTheValueWithoutTrailingZeros)
{
    if (!test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    DoubleSpin spin(nullptr);
    spin.setDecimals(4);
    spin.setRange(-100, 100);
    spin.setValue(1.5);
    spin.resize(140, 28);
    const QImage shot = test::showAndGrab(spin, QStringLiteral("doublespin"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(spin.text(), QStringLiteral("1.5"));
    // Black text has softened edges, hence the wide tolerance of 80 and the low count.
    EXPECT_GT(test::pixelsNear(shot, QColor(0, 0, 0), 80), 10);
}

} // namespace
} // namespace qx::gui

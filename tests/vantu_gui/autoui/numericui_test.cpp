// The number widgets: scalar slider, two-component sliders with the ratio lock, and the three-
// and four-component spin boxes; each edit gesture is one undo step.
#include "vantu_gui/autoui/scalarui.h"
#include "vantu_gui/autoui/vec2ui.h"
#include "vantu_gui/autoui/vecspinui.h"

#include "attrwidgettest.h"
#include "qtprint.h"
#include "support/logcapture.h"
#include "vantu_gui/controls/doublespin.h"
#include "vantu_gui/controls/numericlineedit.h"
#include "vantu_gui/controls/numericslider.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <climits>
#include <cmath>
#include <memory>

namespace qx::gui {
namespace {

using vantu_sdk::AttrType;
using vantu_sdk::Input;
using vantu_sdk::Node;
using vantu_sdk::Vec2d;

// A drag step with the left button held (QTest's mouseMove carries no buttons offscreen).
void dragTo(QWidget *widget, QPoint pos)
{
    // A move has no button that caused it, hence NoButton first; the held button goes into the
    // second, the state of all buttons.
    QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    // sendEvent delivers before it returns and does not take the event over, so the event may live
    // on the stack and the caller can check the effect at once.
    QApplication::sendEvent(widget, &move);
}

// Most tests play an edit gesture by hand: aboutToChange starts it, changing reports a step on the
// way, and changed ends it. After changed no undo group may be open, and the whole gesture counts
// as one undo step or, if nothing changed, none.
class NumericUI : public test::AttrWidgetTest {
protected:
    // A made-up input on a node, so limits and steps are the test's own.
    Input custom(const char *type, const char *name, AttrType attrType)
    {
        Node node = make(type);
        return node.createInput(String(name), attrType);
    }
    static Vec2d vec2(const Input &input)
    {
        Vec2d value{};
        input->get(value, false, nullptr);
        return value;
    }
    // Children come in the order they were created, and the tests rely on index 0 being X and 1
    // being Y. Callers use at(), which throws if a slider is missing instead of reading past the
    // end.
    static std::vector<NumericSlider *> sliders(QWidget *widget)
    {
        std::vector<NumericSlider *> list;
        for (NumericSlider *slider : widget->findChildren<NumericSlider *>())
            list.push_back(slider);
        return list;
    }
};

TEST_F(NumericUI, IntegerInputsTruncateTowardZero)
{
    struct Case {
        AttrType type;
        double typed;
        long long stored;
    };
    // The negative case tells truncating from flooring: -2.7 must give -2, not -3. Values out of
    // range stop at the nearest end, so 1e30 becomes LLONG_MAX and -3 in an unsigned input becomes
    // 0 instead of wrapping round to a huge number.
    const Case cases[] = {
        {AttrType::Int, 2.7, 2},  {AttrType::Int, -2.7, -2}, {AttrType::Int, 1e30, LLONG_MAX},
        {AttrType::UInt, 2.7, 2}, {AttrType::UInt, -3.0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        Input input = custom("texform", "number", c.type);
        ScalarUI ui(nullptr, input, &ctx, nullptr, &form);
        // Called directly, without a slider gesture, so the test sees only how the number is
        // converted and written.
        ui.setAttrValueIfChanged(c.typed);
        if (c.type == AttrType::Int) {
            long long value = 0;
            ASSERT_TRUE(input->get(value, false, nullptr));
            EXPECT_EQ(value, c.stored);
        } else {
            // Signed and unsigned inputs are read back in their own type, so the comparison adds
            // no conversion of its own. The expected values for UInt are not negative, which keeps
            // the cast exact.
            unsigned long long value = 0;
            ASSERT_TRUE(input->get(value, false, nullptr));
            EXPECT_EQ(value, (unsigned long long)c.stored);
        }
    }
}

TEST_F(NumericUI, SliderSettingsFollowTheInput)
{
    // Integers: whole numbers, the step rounded.
    Input count = custom("texform", "count", AttrType::Int);
    // The limit is set before the widget is made, so the slider must pick it up while being built.
    ASSERT_TRUE(count->setHardMax(50.0));
    ScalarUI intUi(nullptr, count, &ctx, nullptr, &form);
    NumericSlider *intSlider = sliders(&intUi).at(0);
    EXPECT_EQ(intSlider->decimals, 0);
    EXPECT_EQ(intSlider->precision, 0);
    // Compared with the input's own step and not with a fixed number, so the test holds whatever
    // step the scene gives.
    EXPECT_EQ(intSlider->step, std::round(count->step()));
    EXPECT_EQ(intSlider->max, 50.0);

    // A Real without limits: 0 to 1 both ways.
    ScalarUI realUi(nullptr, custom("texform", "amount", AttrType::Real), &ctx, nullptr, &form);
    NumericSlider *realSlider = sliders(&realUi).at(0);
    EXPECT_EQ(realSlider->min, 0.0);
    EXPECT_EQ(realSlider->max, 1.0);
    EXPECT_EQ(realSlider->softMin, 0.0);
    EXPECT_EQ(realSlider->softMax, 1.0);

    // Camera roll: limits, units and the stored value.
    Node cam = make("camera");
    // Stored before the widget is made: the slider must start at 12.5 without any later update.
    // The limits checked below come from the camera's definition.
    in(cam, "roll")->setReal(12.5);
    ScalarUI rollUi(nullptr, in(cam, "roll"), &ctx, nullptr, &form);
    NumericSlider *roll = sliders(&rollUi).at(0);
    EXPECT_EQ(roll->min, -360.0);
    EXPECT_EQ(roll->max, 360.0);
    EXPECT_EQ(roll->value, 12.5);
    EXPECT_EQ(roll->label, QString::fromUtf8("°"));
}

TEST_F(NumericUI, DecimalsShownAreRememberedPerNodeTypeAndInput)
{
    Node first = make("camera");
    // Held by pointer so that it can be destroyed in the middle of the test, before the next
    // widget is made.
    auto ui = std::make_unique<ScalarUI>(nullptr, in(first, "zoom"), &ctx, nullptr, &form);
    NumericSlider *slider = sliders(ui.get()).at(0);
    EXPECT_EQ(slider->decimals, 2);
    // The signal stands for the user changing the number of decimals on the slider.
    Q_EMIT slider->precisionChanged(5);
    Q_EMIT slider->precisionChanged(-1); // ignored
    // With the first widget gone, the 5 seen below can only come from a memory that outlives the
    // widgets.
    ui.reset();
    // A second camera node, so the remembered number belongs to the node type and input and not to
    // one node.
    ScalarUI later(nullptr, in(make("camera"), "zoom"), &ctx, nullptr, &form);
    EXPECT_EQ(sliders(&later).at(0)->decimals, 5);
    // Only the decimals shown are remembered; the precision keeps its default of 2.
    EXPECT_EQ(sliders(&later).at(0)->precision, 2);
    // Another type and input still starts with 2, so the remembered number is not shared by all
    // sliders.
    ScalarUI otherType(nullptr, in(make("texform"), "rotate"), &ctx, nullptr, &form);
    EXPECT_EQ(sliders(&otherType).at(0)->decimals, 2);
}

TEST_F(NumericUI, ScalarDragIsOneUndoStepAndWritesWhileDraggingOnlyWhenRealtime)
{
    struct Case {
        const char *type;
        const char *input;
        bool realtime;
    };
    // One input of each kind: zoom takes values while the mouse moves, rotation only when the
    // button is released.
    const Case cases[] = {{"camera", "zoom", true}, {"gratingFilter", "rotation", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        Node node = make(c.type);
        Input input = in(node, c.input);
        double start = 0.0;
        input->get(start, false, nullptr);
        ScalarUI ui(nullptr, input, &ctx, nullptr, &form);
        ui.resize(400, 30);
        NumericSlider *slider = sliders(&ui).at(0);
        // A fixed width keeps both mouse positions, 30 and 150, inside the slider and makes the
        // drag the same length in each case.
        slider->resize(300, 20);
        // Counted after the node and the widget are made, so that only the steps of the drag
        // itself are compared.
        const size_t before = undoSteps();

        QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(30, 5));
        dragTo(slider, QPoint(150, 5));
        double moved = 0.0;
        input->get(moved, false, nullptr);
        // Read in the middle of the drag, with the button still down: a realtime input has already
        // left its start value and the other one must still hold it.
        EXPECT_EQ(moved != start, c.realtime);
        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(150, 5));
        double released = 0.0;
        input->get(released, false, nullptr);
        EXPECT_NE(released, start);
        // Whatever happened during the drag, the release must leave the scene with the number the
        // slider shows.
        EXPECT_EQ(released, slider->value);
        EXPECT_FALSE(scene->inUndoGroup());
        // The realtime input was written before the release as well, and still only one step may
        // be added, since all writes of a drag share one undo group.
        EXPECT_EQ(undoSteps(), before + 1);
    }
}

TEST_F(NumericUI, PressAndReleaseThatChangeNothingLeaveNoUndoStep)
{
    Input zoom = in(make("camera"), "zoom");
    ScalarUI ui(nullptr, zoom, &ctx, nullptr, &form);
    NumericSlider *slider = sliders(&ui).at(0);
    const size_t before = undoSteps();
    // Press and release with the same value: a group may be opened, but it must be closed again
    // and leave nothing behind. Otherwise the user's next undo would appear to do nothing.
    Q_EMIT slider->aboutToChange(slider->value);
    Q_EMIT slider->changed(slider->value);
    EXPECT_FALSE(scene->inUndoGroup());
    EXPECT_EQ(undoSteps(), before);
}

TEST_F(NumericUI, TemperatureSliderIsFilledWithItsColour)
{
    for (double kelvin : {1000.0, 6500.0}) {
        SCOPED_TRACE(kelvin);
        Node node = make("temperature");
        in(node, "value")->setReal(kelvin);
        vantu_sdk::Rgbad colour{};
        // The expected colour is taken from the node's own output, so the slider is compared with
        // what the node computes and not with a table in the test.
        ASSERT_TRUE(node->output(String("outColor"))->eval(colour, nullptr));
        ScalarUI ui(nullptr, in(node, "value"), &ctx, nullptr, &form);
        NumericSlider *slider = sliders(&ui).at(0);
        // Components from 0 to 1 are scaled to 0 to 255 and rounded, not cut off: 0.5 gives 127.5
        // and so 128.
        const QColor expected(int(std::lround(colour.r * 255)), int(std::lround(colour.g * 255)),
                              int(std::lround(colour.b * 255)), int(std::lround(colour.a * 255)));
        EXPECT_EQ(slider->color, expected);
        // The usual luma weights decide whether the number is written in black or white. Pure red
        // gives 0.299 * 255 = 76, which is not above 150, so its text is white.
        const int luma = int(0.299 * expected.red() + 0.587 * expected.green() + 0.114 * expected.blue());
        EXPECT_EQ(slider->lineEdit->styleSheet(),
                  luma > 150 ? QStringLiteral("color:rgb(0,0,0)") : QStringLiteral("color:rgb(255,255,255)"));
    }
}

TEST_F(NumericUI, RatioLockNamesGetStackedSlidersLabelsAndTheLockButton)
{
    // suffix0 is the ending of the first component's label. It is null where no lock is expected,
    // and the label checks are skipped then.
    struct Case {
        const char *type;
        const char *input;
        bool lock;
        const char *suffix0;
    };
    const Case cases[] = {
        {"region", "size", true, " X"},
        {"grid", "count", true, " U"},
        {"texform", "repeat", true, " U"},
        {"camera", "resolution", true, " X"},
        {"texform", "center", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + "." + c.input);
        Input input = in(make(c.type), c.input);
        Vec2UI ui(nullptr, input, &ctx, nullptr, &form);
        // The button must exist in every case, even for texform.center, where it is only hidden.
        auto *lock = ui.findChild<QPushButton *>(QStringLiteral("LockRatioButton"));
        ASSERT_NE(lock, nullptr);
        // isHidden() asks about the button's own state. isVisible() would be false for every child
        // here, because the parent has not been shown yet.
        EXPECT_EQ(!lock->isHidden(), c.lock);
        QStringList labels;
        // Keeps the labels that end in the suffix's letter, such as X from " X". They are gathered
        // only to be searched and to be printed if the check fails.
        for (QLabel *label : ui.findChildren<QLabel *>(QStringLiteral("AttrLabel")))
            if (!label->text().isEmpty() && label->text().endsWith(QLatin1Char(c.suffix0 ? c.suffix0[1] : '#')))
                labels << label->text();
        const QString name = QString::fromUtf8(input.label(String("auto")).buf());
        if (c.lock) {
            EXPECT_TRUE(labels.contains(name + QString::fromUtf8(c.suffix0))) << labels.join(',').toStdString();
            // Laid out, the lock covers neither a label nor a slider.
            ui.resize(360, 60);
            // Showing the widget and processing events lets the layout place the children; before
            // that their rectangles say nothing about the final arrangement.
            ui.show();
            QApplication::processEvents();
            // An empty rectangle intersects nothing, so without this check a lock of zero width
            // would pass the overlap test below.
            EXPECT_GT(lock->width(), 0);
            QList<QWidget *> others;
            for (QLabel *label : ui.findChildren<QLabel *>(QStringLiteral("AttrLabel")))
                if (label->isVisible())
                    others << label;
            for (NumericSlider *slider : sliders(&ui))
                others << slider;
            // geometry() is relative to the parent, so the comparison has a meaning only while the
            // lock, the labels and the sliders share one parent.
            for (QWidget *other : others)
                EXPECT_FALSE(lock->geometry().intersects(other->geometry()))
                    << other->metaObject()->className();
            ui.hide();
        }
    }
}

TEST_F(NumericUI, LockStateIsSharedByLaterWidgetsOfTheSameAttribute)
{
    {
        // The inner scope destroys this widget before the next one is made, so the lock state has
        // to be kept outside the widget.
        Vec2UI ui(nullptr, in(make("texform"), "repeat"), &ctx, nullptr, &form);
        ui.findChild<QPushButton *>(QStringLiteral("LockRatioButton"))->setChecked(true);
    }
    // A new texform node, which shows that the state goes with the attribute of the type and not
    // with a single node.
    Vec2UI later(nullptr, in(make("texform"), "repeat"), &ctx, nullptr, &form);
    EXPECT_TRUE(later.findChild<QPushButton *>(QStringLiteral("LockRatioButton"))->isChecked());
    Vec2UI otherType(nullptr, in(make("region"), "size"), &ctx, nullptr, &form);
    EXPECT_FALSE(otherType.findChild<QPushButton *>(QStringLiteral("LockRatioButton"))->isChecked());
}

TEST_F(NumericUI, LockedRatioFollowsTheMovedComponentWithinLimits)
{
    struct Case {
        Vec2d stored;
        bool fromX;
        double moved;
        Vec2d written;
    };
    // A limit hit by the second component scales the moved one back as well. Y from 1000 to 6000
    // asks for X = 12000; X stops at 10000, so Y becomes 5000. X from 2000 to 40 asks for Y = 20;
    // Y is raised to 32, so X becomes 64. Both times the ratio stays 2 to 1.
    const Case cases[] = {
        {{1920, 1080}, true, 3840, {3840, 2160}},
        {{500, 500}, true, 800, {800, 800}},
        // Y at 6000 would make X 12000: the camera's own upper bound 10000 holds.
        {{2000, 1000}, false, 6000, {10000, 5000}},
        {{2000, 1000}, true, 40, {64, 32}}, // lower bound 32 on Y
        // A zero component has no ratio: the moved one goes alone.
        {{0, 1080}, true, 500, {500, 1080}},
        {{1920, 0}, false, 100, {1920, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored.x << "," << c.stored.y << (c.fromX ? " x=" : " y=") << c.moved);
        Input res = in(make("camera"), "resolution");
        ASSERT_TRUE(res->setVec2(c.stored));
        Vec2UI ui(nullptr, res, &ctx, nullptr, &form);
        ui.findChild<QPushButton *>(QStringLiteral("LockRatioButton"))->setChecked(true);
        NumericSlider *x = sliders(&ui).at(0);
        NumericSlider *y = sliders(&ui).at(1);
        NumericSlider *moved = c.fromX ? x : y;
        // Emitting the signal does not move the slider, so its value is set first, as it would be
        // after a real drag.
        moved->value = c.moved;
        Q_EMIT moved->changed(c.moved);
        const Vec2d written = vec2(res);
        // The ratio goes through floating-point division, so the result is compared with a small
        // tolerance.
        EXPECT_NEAR(written.x, c.written.x, 1e-9);
        EXPECT_NEAR(written.y, c.written.y, 1e-9);
    }
    // The locks are kept in a static that outlives each test. Left in place, later widgets for the
    // camera's resolution would start out locked.
    s_ratiosLocked.clear();
}

TEST_F(NumericUI, Vec2MoveKeepsTheOtherComponentAsStored)
{
    // The Y slider shows 1 (clamped for display), but the stored 3 is kept when X moves.
    Input center = in(make("texform"), "center");
    ASSERT_TRUE(center->setHardMax(1.0));
    Vec2d outside{0.5, 3.0};
    center->setVec2(outside);
    ASSERT_EQ(vec2(center).y, 3.0) << "the scene clamps stored values; the case needs another input";
    Vec2UI ui(nullptr, center, &ctx, nullptr, &form);
    NumericSlider *x = sliders(&ui).at(0);
    // The slider can show no more than the hard limit. This is the number that would be written if
    // the widget took Y from the slider and not from the scene.
    EXPECT_EQ(sliders(&ui).at(1)->value, 1.0);
    x->value = 0.7;
    // Only X is reported as moved, so the write must combine the new 0.7 with the stored Y of 3
    // and not with the displayed 1.
    Q_EMIT x->changed(0.7);
    EXPECT_EQ(vec2(center).x, 0.7);
    EXPECT_EQ(vec2(center).y, 3.0);
}

TEST_F(NumericUI, Vec2WritesOnlyChangesAboveTheTolerance)
{
    Input center = in(make("texform"), "center");
    center->setVec2(Vec2d{0.25, 0.5});
    Vec2UI ui(nullptr, center, &ctx, nullptr, &form);
    // The spy is connected before the first signal, so it would also count an emission caused by
    // the tiny change.
    QSignalSpy emitted(&ui, &Vec2UI::valueChanged);
    NumericSlider *x = sliders(&ui).at(0);
    const size_t before = undoSteps();
    // The sum is a different double from 0.25, so a plain comparison would see a change; only the
    // tolerance keeps it from being written.
    x->value = 0.25 + 1e-13;
    Q_EMIT x->changing(x->value);
    EXPECT_EQ(emitted.count(), 0);
    EXPECT_EQ(vec2(center).x, 0.25);
    EXPECT_EQ(undoSteps(), before);
    x->value = 0.75;
    Q_EMIT x->aboutToChange(0.25);
    Q_EMIT x->changing(0.75);
    Q_EMIT x->changed(0.75);
    // changing has already written 0.75, so changed finds nothing new and the gesture emits
    // valueChanged once, not twice.
    EXPECT_EQ(emitted.count(), 1);
    EXPECT_EQ(vec2(center).x, 0.75);
    EXPECT_EQ(undoSteps(), before + 1);
}

TEST_F(NumericUI, SpinVectorsWriteEveryStepAsOneUndoStep)
{
    struct Case {
        const char *type;
        const char *input;
        int components;
    };
    const Case cases[] = {{"mesh", "boxSize", 3}, {"invert", "vector", 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        Input input = in(make(c.type), c.input);
        // Held through the common base, so one test body serves both the three- and the
        // four-component widget.
        std::unique_ptr<AttrUI> ui;
        if (c.components == 3)
            ui = std::make_unique<Vec3UI>(nullptr, input, &ctx, nullptr, &form);
        else
            ui = std::make_unique<Vec4UI>(nullptr, input, &ctx, nullptr, &form);
        const QList<DoubleSpin *> spins = ui->findChildren<DoubleSpin *>();
        // Fatal on purpose: the lines below index into the list and would read past its end if a
        // spin box were missing.
        ASSERT_EQ(spins.size(), c.components);
        const size_t before = undoSteps();
        // The whole gesture by hand, on the second spin box. setValue comes after aboutToChange,
        // so the change falls inside the gesture.
        Q_EMIT spins[1]->aboutToChange(spins[1]->value());
        spins[1]->setValue(spins[1]->value() + 2.0);
        Q_EMIT spins[1]->changing(spins[1]->value());
        Q_EMIT spins[1]->changed(spins[1]->value());
        EXPECT_FALSE(scene->inUndoGroup());
        EXPECT_EQ(undoSteps(), before + 1);
        vantu_sdk::Vec4d value{};
        ASSERT_TRUE(input->get(value, false, nullptr));
        EXPECT_EQ(value.y, spins[1]->value());
        // The widget shows the stored value again after an outside change.
        vantu_sdk::Vec4d outside{0.5, 0.25, 0.125, 1.0};
        // No update() is called: the spin box must follow the change by itself. 0.125 has an exact
        // binary form, so it can be compared for equality.
        input->setVec4(outside);
        EXPECT_EQ(spins[2]->value(), 0.125);
    }
}

TEST_F(NumericUI, SpinVectorEditKeepsTheOtherComponentsAsStored)
{
    // Without limits the spin boxes show what is stored, 5 and -2 and 12 as well as 0.5, and
    // take any typed value; an edit of x writes only x.
    for (const int components : {3, 4}) {
        SCOPED_TRACE(components);
        Input input = custom("mesh", "offset", components == 3 ? AttrType::Vec3 : AttrType::Vec4);
        // Each type is filled through its own setter. The values 5 and -2 lie outside 0 to 1, so
        // limits taken over by mistake would show up as altered numbers.
        ASSERT_TRUE(components == 3 ? input->setVec3(vantu_sdk::Vec3d{0.5, 5.0, -2.0})
                                    : input->setVec4(vantu_sdk::Vec4d{0.5, 5.0, -2.0, 7.0}));
        std::unique_ptr<AttrUI> ui;
        if (components == 3)
            ui = std::make_unique<Vec3UI>(nullptr, input, &ctx, nullptr, &form);
        else
            ui = std::make_unique<Vec4UI>(nullptr, input, &ctx, nullptr, &form);
        const QList<DoubleSpin *> spins = ui->findChildren<DoubleSpin *>();
        ASSERT_EQ(spins.size(), components);
        // The fourth number is used only by the Vec4 widget; the loop stops at the number of
        // components.
        const double shown[] = {0.5, 5.0, -2.0, 7.0};
        for (int i = 0; i < components; ++i)
            EXPECT_EQ(spins[i]->value(), shown[i]) << i;
        // An edit of X alone. The checks after it would catch a widget that writes back the other
        // components changed.
        Q_EMIT spins[0]->aboutToChange(0.5);
        spins[0]->setValue(0.75);
        Q_EMIT spins[0]->changing(0.75);
        Q_EMIT spins[0]->changed(0.75);
        vantu_sdk::Vec4d stored{};
        ASSERT_TRUE(input->get(stored, false, nullptr));
        EXPECT_EQ(stored.x, 0.75);
        EXPECT_EQ(stored.y, 5.0);
        EXPECT_EQ(stored.z, -2.0);
        if (components == 4) {
            EXPECT_EQ(stored.w, 7.0);
        }
        // Typed as a person does: a value far outside 0..1 is taken as it stands.
        QLineEdit *edit = spins[1]->findChild<QLineEdit *>();
        Q_EMIT spins[1]->aboutToChange(5.0);
        // Selecting everything makes the typed text replace the old number instead of being added
        // to it.
        edit->selectAll();
        QTest::keyClicks(spins[1], QStringLiteral("-250.5"));
        // Return ends the typing, so that value() below gives the number typed.
        QTest::keyClick(spins[1], Qt::Key_Return);
        Q_EMIT spins[1]->changed(spins[1]->value());
        ASSERT_TRUE(input->get(stored, false, nullptr));
        EXPECT_EQ(stored.y, -250.5);
        EXPECT_EQ(stored.z, -2.0);
    }
    // A hard limit of the definition still bounds its components: a box has no negative size.
    Input limited = in(make("mesh"), "boxSize");
    // Starts at a value the limit must not have, so a call that left it untouched would fail the
    // comparison with 0.
    double lowest = -1.0;
    ASSERT_TRUE(limited->hardMin(lowest));
    ASSERT_EQ(lowest, 0.0);
    ASSERT_TRUE(limited->setVec3(vantu_sdk::Vec3d{0.5, 5.0, 250.0}));
    Vec3UI ui(nullptr, limited, &ctx, nullptr, &form);
    const QList<DoubleSpin *> spins = ui.findChildren<DoubleSpin *>();
    ASSERT_EQ(spins.size(), 3);
    // Only the lower end is limited here, so 250 must be shown as stored. The loop below checks
    // that all three components got the minimum.
    EXPECT_EQ(spins[2]->value(), 250.0);
    for (DoubleSpin *spin : spins)
        EXPECT_EQ(spin->minimum(), 0.0);
}

// Positions and quaternions share the vector widgets; showing and editing them must not
// convert their values, which the scene reports with a warning on every read and write.
TEST_F(NumericUI, PositionAndQuaternionInputsAreShownAndEditedInTheirOwnType)
{
    struct Case {
        AttrType type;
        int components;
    };
    const Case cases[] = {{AttrType::Pos2, 2}, {AttrType::Pos3, 3}, {AttrType::Quat, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.components);
        Input input = custom("mesh", "place", c.type);
        // Written in the input's own type, so that only the widget can be the one converting.
        auto place = [&](double x, double y, double z) {
            if (c.type == AttrType::Pos2)
                return input->setPos2(vantu_sdk::Pos2d{x, y});
            if (c.type == AttrType::Pos3)
                return input->setPos3(vantu_sdk::Pos3d{x, y, z});
            return input->setQuat(vantu_sdk::Quatd{x, y, z, 1.0});
        };
        ASSERT_TRUE(place(0.5, 0.25, 0.125));
        // Capturing starts before the widget is made, so a converting read during its construction
        // is caught as well.
        qx::test::LogCapture log;
        std::unique_ptr<AttrUI> ui;
        if (c.components == 2)
            ui = std::make_unique<Vec2UI>(nullptr, input, &ctx, nullptr, &form);
        else if (c.components == 3)
            ui = std::make_unique<Vec3UI>(nullptr, input, &ctx, nullptr, &form);
        else
            ui = std::make_unique<Vec4UI>(nullptr, input, &ctx, nullptr, &form);
        // A second write while the widget exists makes it refresh under the capture. The new
        // numbers differ from the first ones, so a widget that kept its old values would be
        // noticed.
        ASSERT_TRUE(place(0.75, 0.5, 0.25));
        if (c.components == 2) {
            NumericSlider *y = sliders(ui.get()).at(1);
            EXPECT_EQ(y->value, 0.5);
            y->value = 0.625;
            Q_EMIT y->changed(0.625);
        } else {
            const QList<DoubleSpin *> spins = ui->findChildren<DoubleSpin *>();
            ASSERT_EQ(spins.size(), c.components);
            // Z is checked although Y is edited next, which shows that the refresh reached more
            // than the component about to be changed.
            EXPECT_EQ(spins[2]->value(), 0.25);
            spins[1]->setValue(0.625);
            Q_EMIT spins[1]->changed(0.625);
        }
        EXPECT_EQ(input->type(), c.type);
        // Has to come before the read below: that one asks for a Vec4d, whatever the input's type,
        // and could itself cause the warning the test looks for.
        EXPECT_TRUE(log.entries().empty()) << log.lines();
        vantu_sdk::Vec4d value{};
        ASSERT_TRUE(input->get(value, false, nullptr));
        // X keeps the 0.75 of the second placement, so the edit of Y wrote back neither the first
        // value nor zero.
        EXPECT_EQ(value.x, 0.75);
        EXPECT_EQ(value.y, 0.625);
    }
}

// A German user reads "1,5" and may type either mark; the scene keeps the number.
TEST_F(NumericUI, NumbersAreShownInTheUserLocaleAndReadInEither)
{
    // A default-constructed QLocale is the current default. It is kept here and put back at the
    // end, because the default holds for the whole process and would change the number texts in
    // later tests.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Input box = in(make("mesh"), "boxSize");
    // 1000.5 is there for the thousands mark: German would group it as 1.000,5, but the box must
    // show 1000,5. A point can then be read as a decimal mark without doubt.
    box->setVec3(vantu_sdk::Vec3d{1.5, 2.25, 1000.5});
    Vec3UI ui(nullptr, box, &ctx, nullptr, &form);
    const QList<DoubleSpin *> spins = ui.findChildren<DoubleSpin *>();
    ASSERT_EQ(spins.size(), 3);
    EXPECT_EQ(spins[0]->text(), QStringLiteral("1,5"));
    EXPECT_EQ(spins[2]->text(), QStringLiteral("1000,5"));
    // Both marks must give the same number. Read by German rules alone, the point would not be a
    // decimal mark.
    EXPECT_EQ(spins[1]->valueFromText(QStringLiteral("0.75")), 0.75);
    EXPECT_EQ(spins[1]->valueFromText(QStringLiteral("0,75")), 0.75);
    Q_EMIT spins[1]->aboutToChange(2.25);
    // The typed text passes through the widget's own parser before it is set, so the stored 0.75
    // covers the way from text to scene.
    spins[1]->setValue(spins[1]->valueFromText(QStringLiteral("0.75")));
    Q_EMIT spins[1]->changed(0.75);
    vantu_sdk::Vec3d stored{};
    ASSERT_TRUE(box->get(stored, false, nullptr));
    EXPECT_EQ(stored.y, 0.75);
    QLocale::setDefault(previous);
}

} // namespace
} // namespace qx::gui

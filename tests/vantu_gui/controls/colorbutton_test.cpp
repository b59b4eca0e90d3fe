/*
 * Drives a ColorButton without a window on screen: colours are set by hand, mouse and drag events
 * are sent straight to it, and the outcome is read from its fields, its signals and a grabbed
 * picture. Colour reaches the button in two ways, by writing color and calling update(), or by a
 * drop that carries colour data. Either way the caption and the swatch must agree with color
 * afterwards. The last test needs a real X server and counts swatch pixels in a screenshot.
 */
#include "vantu_gui/controls/colorbutton.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace qx::gui {
namespace {

TEST(ColorButton, CaptionShowsTheComponentsInAContrastingColour)
{
    // The two greys 150 and 151 pin the switch of the text colour: 150 still gets white text, 151
    // is the first to get black.
    struct Case {
        QColor colour;
        const char *caption;
        QColor text;
    };
    const Case cases[] = {
        {QColor(255, 0, 0), "255 0 0", Qt::white},
        {QColor(200, 200, 200), "200 200 200", Qt::black},
        {QColor(20, 20, 20), "20 20 20", Qt::white},
        {QColor(150, 150, 150), "150 150 150", Qt::white},
        {QColor(151, 151, 151), "151 151 151", Qt::black},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caption);
        ColorButton button(nullptr);
        button.resize(120, 24);
        button.color = c.colour;
        // Writing color alone is not enough; caption and textPen are read right after this call,
        // with no event loop in between.
        button.update();
        EXPECT_EQ(button.caption, QString::fromLatin1(c.caption));
        EXPECT_EQ(button.textPen.color(), c.text);
        const QImage image = button.grab().toImage();
        // The point lies near the left edge at half height, where the plain swatch is expected and
        // not the centred caption.
        EXPECT_EQ(image.pixelColor(4, 12).rgb(), c.colour.rgb());
        // Some of the caption is drawn in the text colour.
        bool textDrawn = false;
        for (int x = 0; x < image.width() && !textDrawn; ++x)
            for (int y = 0; y < image.height() && !textDrawn; ++y)
                textDrawn = image.pixelColor(x, y).rgb() == c.text.rgb();
        EXPECT_TRUE(textDrawn);
    }
}

TEST(ColorButton, TakesDroppedColoursOnly)
{
    ColorButton button(nullptr);
    button.resize(120, 24);
    button.color = Qt::black;
    button.update();
    QSignalSpy drops(&button, &ColorButton::colorDrop);

    // The text names a colour, yet it is plain text and not colour data, so it has to be turned
    // away.
    QMimeData text;
    text.setText(QStringLiteral("red"));
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Cleared by hand, so that an accepted event can only be the button's own doing.
    refused.setAccepted(false);
    QApplication::sendEvent(&button, &refused);
    EXPECT_FALSE(refused.isAccepted());

    QMimeData colour;
    colour.setColorData(QColor(12, 34, 56));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &colour, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &colour, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&button, &drop);
    // Stops here if the signal did not come, because the next line indexes the first emission.
    ASSERT_EQ(drops.count(), 1);
    EXPECT_EQ(drops.at(0).at(0).value<QColor>(), QColor(12, 34, 56));
    EXPECT_EQ(button.color, QColor(12, 34, 56));
    // No update() is called after the drop: the button has to renew its caption itself.
    EXPECT_EQ(button.caption, QStringLiteral("12 34 56"));
}

TEST(ColorButton, ASmallMoveIsStillAClick)
{
    ColorButton button(nullptr);
    button.resize(120, 24);
    QSignalSpy clicks(&button, &QPushButton::clicked);
    QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(50, 12));
    EXPECT_EQ(button.dragStart, QPoint(50, 12));
    // One pixel short of a drag: with a start distance of 10 the pointer goes from x = 50 to 59,
    // which is also still inside the 120 wide button, as a click requires.
    const QPoint near(50 + QApplication::startDragDistance() - 1, 12);
    QMouseEvent move(QEvent::MouseMove, QPointF(near), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&button, &move);
    QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, near);
    EXPECT_EQ(clicks.count(), 1);
    // Other buttons leave the drag start alone.
    QTest::mousePress(&button, Qt::RightButton, Qt::NoModifier, QPoint(7, 7));
    EXPECT_EQ(button.dragStart, QPoint(50, 12));
}

} // namespace
} // namespace qx::gui

#include "screenshot.h"

#include <QHBoxLayout>

namespace qx::gui {
namespace {

TEST(ColorButtonOnScreen, ShowsSwatchesWithTheirComponents)
{
    if (!test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    QWidget row;
    auto *layout = new QHBoxLayout(&row);
    for (const QColor &colour : {QColor(255, 0, 0), QColor(200, 200, 200), QColor(20, 20, 20)}) {
        auto *button = new ColorButton(&row);
        button->setFixedSize(130, 26);
        button->color = colour;
        layout->addWidget(button);
        button->update();
    }
    const QImage shot = test::showAndGrab(row, QStringLiteral("colorbutton"));
    ASSERT_FALSE(shot.isNull());
    // A swatch has 130 x 26 = 3380 pixels, so 2000 leaves room for the caption and the frame.
    EXPECT_GT(test::pixelsNear(shot, QColor(255, 0, 0), 2), 2000);
    EXPECT_GT(test::pixelsNear(shot, QColor(20, 20, 20), 2), 2000);
}

} // namespace
} // namespace qx::gui

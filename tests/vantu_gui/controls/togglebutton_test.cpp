/*
 * Checks that a checkable button fills itself with the Dark palette colour when unchecked and
 * AlternateBase when checked, by grabbing the widget and reading one pixel. The first test also
 * pins when those colours are read, so its order of palette, resize and show matters. The second
 * test draws both states side by side and needs a real screen.
 */
#include "vantu_gui/controls/togglebutton.h"

#include <QPalette>
#include <QTest>

#include <gtest/gtest.h>

namespace qx::gui {
namespace {

QPalette paletteWith(QColor dark, QColor alternateBase)
{
    QPalette palette;
    palette.setColor(QPalette::Dark, dark);
    palette.setColor(QPalette::AlternateBase, alternateBase);
    return palette;
}

TEST(ToggleButton, PaintsItsStateInColoursReadAtTheLastResize)
{
    ToggleButton button(nullptr);
    button.setCheckable(true);
    button.onText = QStringLiteral("Yes");
    button.offText = QStringLiteral("No");
    button.setPalette(paletteWith(QColor(10, 20, 30), QColor(200, 100, 50)));
    button.resize(80, 24);
    // Shown, because grabbing a hidden widget sends it a resize each time.
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));

    struct Case {
        bool checked;
        QColor fill;
    };
    const Case cases[] = {{false, QColor(10, 20, 30)}, {true, QColor(200, 100, 50)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.checked);
        button.setChecked(c.checked);
        EXPECT_EQ(button.grab().toImage().pixelColor(6, 4), c.fill);
    }

    // A new palette shows only after the next resize.
    button.setChecked(false);
    // With the size still 80 x 24, the grab below must give the old (10, 20, 30). Widening to 90
    // then picks up the new colour and stretches the shape to the new bounds.
    button.setPalette(paletteWith(QColor(90, 0, 0), QColor(0, 90, 0)));
    EXPECT_EQ(button.grab().toImage().pixelColor(6, 4), QColor(10, 20, 30));
    button.resize(90, 24);
    EXPECT_EQ(button.grab().toImage().pixelColor(6, 4), QColor(90, 0, 0));
    EXPECT_EQ(button.shape.boundingRect(), QRectF(0, 0, 90, 24));
}

} // namespace
} // namespace qx::gui

#include "screenshot.h"

#include <QHBoxLayout>

namespace qx::gui {
namespace {

TEST(ToggleButtonOnScreen, ShowsYesAndNo)
{
    if (!test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    QWidget row;
    auto *layout = new QHBoxLayout(&row);
    for (const bool on : {true, false}) {
        auto *button = new ToggleButton(&row);
        button->setCheckable(true);
        button->setChecked(on);
        button->onText = QStringLiteral("Yes");
        button->offText = QStringLiteral("No");
        button->setFixedSize(80, 24);
        layout->addWidget(button);
    }
    const QImage shot = test::showAndGrab(row, QStringLiteral("togglebutton"));
    ASSERT_FALSE(shot.isNull());
    const QColor dark = row.palette().color(QPalette::Dark);
    // The unchecked button covers 80 x 24 = 1920 pixels, so 500 leaves ample room for its text and
    // edges.
    EXPECT_GT(test::pixelsNear(shot, dark, 2), 500);
}

} // namespace
} // namespace qx::gui

/*
 * Covers the panel that stacks three mode buttons above a drawing surface, and the surface itself.
 * A click on a button sets the surface's mode to that button's index, and setScene() hands the new
 * scene on and drops the material chosen before. The surface is also built alone, and its pictures
 * with and without a material are compared. No engine is needed for any of it; a null handle is
 * passed.
 */
#include "vantu_gui/controls/drawingpanel.h"

#include "support/logcapture.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace qx::gui {
namespace {

TEST(DrawingPanel, ThreeModeButtonsAboveTheSurface)
{
    DrawingPanel panel(vantu_sdk::Engine(nullptr), nullptr);
    // Three buttons and the surface. The count is asserted because the items are then fetched by
    // index.
    ASSERT_EQ(panel.layout->count(), 4);
    for (int mode = 0; mode < 3; ++mode) {
        auto *button = qobject_cast<QPushButton *>(panel.layout->itemAt(mode)->widget());
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QStringLiteral("Mode %1").arg(mode));
        EXPECT_EQ(button->objectName(), QStringLiteral("Button"));
    }
    EXPECT_EQ(panel.layout->itemAt(3)->widget(), panel.surface);
    // The panel's surface must be the DrawingScattering kind, which only a run-time cast can tell.
    EXPECT_NE(dynamic_cast<DrawingScattering *>(panel.surface), nullptr);
    EXPECT_EQ(panel.surface->mode, 0);
    // Mode 0 is the start, so clicking 2 and then 1 makes each click change the mode.
    QTest::mouseClick(panel.buttons[2], Qt::LeftButton);
    EXPECT_EQ(panel.surface->mode, 2);
    QTest::mouseClick(panel.buttons[1], Qt::LeftButton);
    EXPECT_EQ(panel.surface->mode, 1);

    vantu_sdk::Scene scene;
    // Gives the surface a material to lose: setScene() has to clear it, since it belongs to the
    // scene shown before.
    panel.surface->material =
        vantu_sdk::Node(scene->createNode(String("xform"), String("m"), String()));
    panel.setScene(scene);
    EXPECT_FALSE(panel.surface->material);
    EXPECT_EQ(panel.surface->scene.get(), scene.get());
}

TEST(DrawingSurface, NamesTheSelectedMaterial)
{
    vantu_sdk::Scene scene;
    {
        // Log output is captured only while the definitions load; they have to be there before the
        // material node is created.
        qx::test::LogCapture quiet;
        scene->loadDefs(String());
    }
    DrawingSurface surface(scene, vantu_sdk::Node(), vantu_sdk::Engine(nullptr), 0, nullptr);
    surface.resize(400, 60);
    // Black behind the text, so that the light grey of the name stands out when pixels are
    // counted.
    surface.backgroundBrush = QBrush(Qt::black);
    const QImage none = surface.grab().toImage();
    EXPECT_EQ(surface.sizeHint(), QSize(400, 60));
    EXPECT_EQ(surface.minimumSizeHint(), QSize(400, 60));

    surface.material =
        vantu_sdk::Node(scene->createNode(String("material"), String("Gold"), String()));
    ASSERT_TRUE(surface.material);
    const QImage named = surface.grab().toImage();
    // Compares the pictures pixel by pixel: naming the material must change what is painted.
    EXPECT_NE(none, named);
    // The name is written in light grey, the placeholder in the default pen.
    int grey = 0;
    for (int y = 0; y < named.height(); ++y)
        for (int x = 0; x < named.width(); ++x)
            grey += named.pixelColor(x, y) == QColor(200, 200, 200);
    EXPECT_GT(grey, 10);
}

} // namespace
} // namespace qx::gui

#include "screenshot.h"

namespace qx::gui {
namespace {

TEST(DrawingPanelOnScreen, ShowsThreeModeButtonsAboveABlankSurface)
{
    if (!test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    DrawingPanel panel(vantu_sdk::Engine(nullptr), nullptr);
    panel.resize(300, 240);
    const QImage shot = test::showAndGrab(panel, QStringLiteral("drawingpanel"));
    ASSERT_FALSE(shot.isNull());
    for (QPushButton *button : panel.buttons)
        EXPECT_TRUE(button->isVisible());
    // The buttons must not take up all the height of the panel.
    EXPECT_GT(panel.surface->height(), 0);
}

} // namespace
} // namespace qx::gui

/*
 * Checks when a ProgressDlg becomes visible and what the user can do to it. The first show() opens
 * the dialog modally and handles pending events; a later one does neither. Calls queued on the
 * application object serve as probes: their flag turns true once events have been handled. The
 * on-screen test looks at the drawn pixels instead.
 */
#include "vantu_gui/windows/progressdlg.h"

#include "screenshot.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace qx::gui {
namespace {

TEST(ProgressDlg, StaysHiddenUntilShown)
{
    ProgressDlg progress(QStringLiteral("Opening 'a.vsx'"), nullptr);
    QCoreApplication::processEvents();
    EXPECT_FALSE(progress.shown);
    EXPECT_FALSE(progress.dialog.isVisible());
    // Qt's own timer would show the dialog after its minimum duration.
    for (QTimer *timer : progress.dialog.findChildren<QTimer *>())
        EXPECT_FALSE(timer->isActive());
    // With minimum and maximum both 0, Qt draws a moving busy bar instead of a percentage.
    EXPECT_EQ(progress.dialog.minimum(), 0);
    EXPECT_EQ(progress.dialog.maximum(), 0);
    EXPECT_EQ(progress.dialog.labelText(), QStringLiteral("Opening 'a.vsx'"));
}

TEST(ProgressDlg, ShowsOnceModallyWithoutAWayToCancel)
{
    ProgressDlg progress(QStringLiteral("Import"), nullptr);
    bool delivered = false;
    QMetaObject::invokeMethod(
        qApp, [&delivered] { delivered = true; }, Qt::QueuedConnection);
    progress.show();
    EXPECT_TRUE(progress.shown);
    EXPECT_TRUE(progress.dialog.isVisible());
    EXPECT_EQ(progress.dialog.windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(progress.dialog.findChildren<QPushButton *>().isEmpty());
    // Showing lets pending events through.
    EXPECT_TRUE(delivered);

    // Escape would normally cancel a QProgressDialog, even one without a button.
    QTest::keyClick(&progress.dialog, Qt::Key_Escape);
    EXPECT_FALSE(progress.dialog.wasCanceled());

    // A second show neither shows the dialog again nor processes events.
    progress.dialog.hide();
    // The probe is armed again, so a flag that stays false shows that the second show() handled no
    // events.
    delivered = false;
    QMetaObject::invokeMethod(
        qApp, [&delivered] { delivered = true; }, Qt::QueuedConnection);
    progress.show();
    EXPECT_FALSE(progress.dialog.isVisible());
    EXPECT_FALSE(delivered);
    // The probe arrives now, which proves that it was waiting and had not been lost.
    QCoreApplication::processEvents();
    EXPECT_TRUE(delivered);
}

} // namespace
} // namespace qx::gui

namespace qx::gui {
namespace {

TEST(ProgressDlgOnScreen, ShowsItsLabelAndABusyBar)
{
    if (!test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    ProgressDlg progress(QStringLiteral("Opening 'a.vsx'"), nullptr);
    progress.show();
    const QImage image = test::showAndGrab(progress.dialog, QStringLiteral("progressdlg"));
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(progress.dialog.findChildren<QPushButton *>().isEmpty());
    // Text and bar draw dark pixels on the light default background.
    EXPECT_GT(test::pixelsNear(image, QColor(0, 0, 0), 60), 20);
}

} // namespace
} // namespace qx::gui

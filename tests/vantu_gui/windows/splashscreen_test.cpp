/*
 * Checks the splash window in three cases: its picture and timed closing, the notices dialog
 * behind its link, and its look on a real screen. The first two read widget state directly, while
 * the last grabs pixels and is skipped without a real X server. In the link case a modal dialog
 * holds up the code that opens it, so the handler that inspects it is set up before the signal is
 * sent.
 */
#include "vantu_gui/windows/splashscreen.h"

#include "darkstylescope.h"
#include "modalanswer.h"
#include "screenshot.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using qx::gui::SplashScreen;

TEST(SplashScreen, ShowsTheArtworkAndClosesItselfAfterFiveSeconds)
{
    SplashScreen splash(nullptr);
    EXPECT_EQ(splash.pixmap().size(), QSize(800, 463));
    EXPECT_TRUE(splash.windowFlags() & Qt::WindowStaysOnTopHint);
    // The artwork covers the fill colour of a missing picture.
    const QImage picture = splash.pixmap().toImage();
    EXPECT_NE(picture.pixelColor(400, 230), QColor(160, 128, 128, 170));

    splash.show();
    // Waiting 4 seconds and then at most 3 more places the closing between about 4 and 7 seconds
    // after show(), which leaves a slow machine some room.
    QTest::qWait(4000);
    EXPECT_TRUE(splash.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!splash.isVisible(), 3000);
}

std::string notices()
{
    std::ifstream file(VANTU_NOTICES_PATH, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(SplashScreen, TheLinkClosesItAndShowsTheNoticesInAWindowOfTheirOwn)
{
    QWidget owner;
    auto *splash = new SplashScreen(&owner);
    splash->show();
    auto *link = splash->findChild<QLabel *>();
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->text().contains(QStringLiteral("3rd-Party License Info")));
    EXPECT_EQ(link->toolTip(),
              QStringLiteral("View license information for third-party libraries used in Vantu."));

    bool splashVisible = true;
    QString title, text;
    QSize size;
    // Starts as a non-null pointer, so the later comparison with nullptr passes only if the
    // handler has overwritten it.
    QWidget *parent = &owner;
    qx::gui::test::ModalAnswer<QDialog> answer([&](QDialog &dialog) {
        splashVisible = splash->isVisible();
        title = dialog.windowTitle();
        size = dialog.size();
        parent = dialog.parentWidget();
        if (auto *view = dialog.findChild<QPlainTextEdit *>(QStringLiteral("BufferView")))
            text = view->toPlainText();
        dialog.reject();
    });
    Q_EMIT link->linkActivated(QStringLiteral("#"));
    EXPECT_TRUE(answer.answered());
    EXPECT_FALSE(splashVisible);
    EXPECT_EQ(title, QStringLiteral("Vantu 3rd-party License Info"));
    EXPECT_EQ(size, QSize(750, 400));
    EXPECT_EQ(parent, nullptr);
    const std::string expected = notices();
    ASSERT_FALSE(expected.empty());
    // Latin-1 turns each byte into one character, so the comparison does not depend on the
    // encoding of the file.
    EXPECT_EQ(text, QString::fromLatin1(expected.data(), int(expected.size())));
    // Owned by its parent, which deletes it.
    EXPECT_EQ(splash->parentWidget(), &owner);
    EXPECT_TRUE(splash->isWindow());
}

TEST(SplashScreenOnScreen, ShowsNameVersionAndLink)
{
    if (!qx::gui::test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    const qx::gui::test::DarkStyleScope dark;
    SplashScreen splash(nullptr);
    const QImage shot = qx::gui::test::showAndGrab(splash, QStringLiteral("splashscreen"));
    ASSERT_EQ(shot.size(), QSize(800, 463));
    // The version text is drawn in (160, 160, 160) near the top-left corner.
    const QImage corner = shot.copy(10, 8, 200, 22);
    // The strip holds 200 x 22 = 4400 pixels, of which more than 20 must match.
    EXPECT_GT(qx::gui::test::pixelsNear(corner, QColor(160, 160, 160), 30), 20);
}

} // namespace

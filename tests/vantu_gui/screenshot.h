#pragma once

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace qx::gui::test {

// True in the run on a real X server (the screenshot run); the offscreen runs skip the tests
// that need one.
inline bool onRealScreen()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Shows the widget at a fixed place, waits until the X server shows it, and returns the server's
// pixels under it, saved as screenshots/<name>.png in the build folder.
inline QImage showAndGrab(QWidget &widget, const QString &name)
{
    widget.move(100, 100);
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget))
        return QImage();
    // Exposed is not yet painted: let the first paint and its flush through.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(20);
    }
    const QRect frame = widget.frameGeometry();
    const QImage image = widget.screen()
                             ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                             .toImage();
    QDir().mkpath(QStringLiteral(VANTU_SCREENSHOT_DIR));
    image.save(QStringLiteral(VANTU_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
    return image;
}

// How many pixels are within tolerance (per channel) of colour.
inline int pixelsNear(const QImage &image, const QColor &colour, int tolerance)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) <= tolerance &&
                std::abs(pixel.green() - colour.green()) <= tolerance &&
                std::abs(pixel.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    return count;
}

} // namespace qx::gui::test

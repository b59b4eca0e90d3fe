#pragma once

#include <QImage>
#include <QSplashScreen>
#include <QTimer>

class QLabel;
class QPainter;

namespace qx::gui {

// The picture shown while the program starts and from the About item: the product's name,
// version and notice lines over the splash artwork, with a link to the notices of the
// libraries the program uses. Closes itself 5 s after it was made.
class SplashScreen : public QSplashScreen {
public:
    explicit SplashScreen(QWidget *parent);
    ~SplashScreen() override;

protected:
    void drawContents(QPainter *painter) override;

private:
    // Closes the splash screen, then shows the notices in a modal window of their own.
    void showNotices();

    QImage m_background;
    QLabel *m_link = nullptr;
    QTimer m_closeTimer;
};

} // namespace qx::gui

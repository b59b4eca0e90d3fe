#pragma once

#include <QApplication>
#include <QProxyStyle>

class QPalette;
class QStyleOption;
class QWidget;

namespace qx::gui {

// The one application object of a run, made by the start-up with the command line's words.
// Constructing it sets the process locale from the environment; the constructor puts number
// formatting back to "C" at once, so that scene values and log lines keep "." as the decimal
// separator whatever the user's language.
class App : public QApplication {
public:
    App(int &argc, char **argv);
};

} // namespace qx::gui

// The application's look: a dark palette, a font one point smaller than the platform's, the
// style sheet ":/darkstyle/darkstyle.qss", small widgets and 22-pixel small icons, over Qt's
// Fusion style. Made once by the start-up and owned by the application.
class DarkStyle : public QProxyStyle {
    Q_OBJECT

public:
    DarkStyle();

    void polish(QWidget *widget) override;
    void polish(QApplication *app) override;
    void polish(QPalette &palette) override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;

private:
    // Setting the application's style sheet wraps this style in Qt's style-sheet style, which
    // polishes the application through it a second time: the font is made smaller only once.
    bool m_applicationPolished = false;
};

#include "vantu_gui/app.h"

#include <QColor>
#include <QFile>
#include <QFont>
#include <QMenu>
#include <QPalette>
#include <QStyleFactory>

#include <clocale>

namespace {

const QColor s_vantuBlue(0, 104, 180, 180);

} // namespace

namespace qx::gui {

App::App(int &argc, char **argv) : QApplication(argc, argv)
{
    std::setlocale(LC_NUMERIC, "C");
}

} // namespace qx::gui

// Each style gets its own base style, which the proxy owns and deletes with itself: a base
// shared between instances would dangle once the first of them is gone. Without Fusion the
// proxy works over Qt's default style.
DarkStyle::DarkStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

void DarkStyle::polish(QPalette &palette)
{
    const QColor grey(33, 33, 33, 255);
    const QColor white(255, 255, 255, 255);

    palette.setColor(QPalette::Window, grey.lighter(120));
    palette.setColor(QPalette::WindowText, white.darker(120));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, white.darker(150));
    palette.setColor(QPalette::ToolTipBase, grey.lighter(120));
    palette.setColor(QPalette::ToolTipText, white.darker(125));
    palette.setColor(QPalette::Text, white.darker(140));
    palette.setColor(QPalette::Disabled, QPalette::Text, white.darker(150));
    palette.setColor(QPalette::Shadow, grey.darker(150));
    palette.setColor(QPalette::Dark, grey.darker(110));
    palette.setColor(QPalette::Base, grey.lighter(150));
    palette.setColor(QPalette::AlternateBase, grey.lighter(175));
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Link, QColor(42, 130, 218, 255));
    palette.setColor(QPalette::Highlight, s_vantuBlue);
}

void DarkStyle::polish(QApplication *app)
{
    if (!app || m_applicationPolished)
        return;
    m_applicationPolished = true;
    QFont font = QApplication::font();
    // A font sized in pixels has no point size to reduce.
    if (font.pointSizeF() > 1.0) {
        font.setPointSizeF(font.pointSizeF() - 1.0);
        QApplication::setFont(font);
    }

    // Without the sheet the palette and the font still give the dark look.
    QFile sheet(QStringLiteral(":/darkstyle/darkstyle.qss"));
    if (!sheet.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    const QByteArray bytes = sheet.readAll();
    const int end = bytes.indexOf('\0');
    app->setStyleSheet(QString::fromLatin1(end < 0 ? bytes : bytes.left(end)));
    sheet.close();
}

void DarkStyle::polish(QWidget *widget)
{
    // The base style's widget polish is left out on purpose: the sheet styles the widgets.
    if (!widget || qobject_cast<QMenu *>(widget) || widget->testAttribute(Qt::WA_MacNormalSize))
        return;
    widget->setAttribute(Qt::WA_MacSmallSize);
}

int DarkStyle::pixelMetric(PixelMetric metric, const QStyleOption *option,
                           const QWidget *widget) const
{
    if (metric == QStyle::PM_SmallIconSize)
        return 22;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

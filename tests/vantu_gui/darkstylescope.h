#pragma once

#include "vantu_gui/app.h"

#include <QApplication>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>

namespace qx::gui::test {

// Gives the test program the application's dark style as the start-up does (palette, smaller
// font, style sheet), and puts the previous style, font and an empty sheet back at the end so
// later tests see the plain test application again.
class DarkStyleScope {
public:
    DarkStyleScope()
        : m_font(QApplication::font()), m_styleName(QApplication::style()->objectName())
    {
        QApplication::setStyle(new DarkStyle);
    }
    ~DarkStyleScope()
    {
        qApp->setStyleSheet(QString());
        QApplication::setStyle(QStyleFactory::create(m_styleName));
        QApplication::setFont(m_font);
    }
    DarkStyleScope(const DarkStyleScope &) = delete;
    DarkStyleScope &operator=(const DarkStyleScope &) = delete;

    const QFont &previousFont() const { return m_font; }

private:
    QFont m_font;
    QString m_styleName;
};

} // namespace qx::gui::test

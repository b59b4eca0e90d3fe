#include "vantu_gui/scalefactor.h"

#include <QApplication>
#include <QFontMetrics>

#include <cmath>

namespace qx::gui {

double scaleFactor()
{
    static double s_factor = 0.0;
    if (std::abs(s_factor) >= 1e-12)
        return s_factor;
    // A font without height gives 0, which the next call measures again.
    s_factor = QFontMetrics(QApplication::font()).height() * 0.625;
    return s_factor;
}

} // namespace qx::gui

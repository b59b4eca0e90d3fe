#include "vantu_gui/scalefactor.h"

#include <QApplication>
#include <QFontMetrics>

namespace qx::gui {

double scaleFactor()
{
    static const double s_factor = QFontMetrics(QApplication::font()).height() * 0.625;
    return s_factor;
}

} // namespace qx::gui

#include "guiapp.h"

#include <QApplication>

#include <cstdlib>

namespace qx::bench {

QApplication &guiApplication()
{
    static int s_argc = 1;
    static char s_name[] = "vantu_gui_bench";
    static char *s_argv[] = {s_name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication s_app(s_argc, s_argv);
    return s_app;
}

} // namespace qx::bench

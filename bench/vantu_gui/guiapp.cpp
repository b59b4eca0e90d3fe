#include "guiapp.h"

#include "bench.h"

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <thread>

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

bool waitFor(const std::function<bool()> &done, double seconds)
{
    const double deadline = now() + seconds;
    while (!done()) {
        if (now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace qx::bench

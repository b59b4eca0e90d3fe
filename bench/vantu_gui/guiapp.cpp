/*
 * Keeps one QApplication in a static that creation and teardown share, and pumps its events while
 * a caller waits.
 */
#include "guiapp.h"

#include "bench.h"

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace qx::bench {

namespace {

std::unique_ptr<QApplication> &application()
{
    static std::unique_ptr<QApplication> s_app;
    return s_app;
}

} // namespace

QApplication &guiApplication()
{
    // QApplication keeps references to argc and argv, so both must outlive it.
    static int s_argc = 1;
    static char s_name[] = "vantu_gui_bench";
    static char *s_argv[] = {s_name, nullptr};
    // Must precede construction, which picks the platform; the 0 keeps a value already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!application())
        application() = std::make_unique<QApplication>(s_argc, s_argv);
    return *application();
}

void endGuiApplication()
{
    application().reset();
}

bool waitFor(const std::function<bool()> &done, double seconds)
{
    const double deadline = now() + seconds;
    // done is asked before the clock, so a condition already met succeeds even with zero seconds.
    while (!done()) {
        if (now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace qx::bench

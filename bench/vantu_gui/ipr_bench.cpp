// The main window on the example box: the time from pressing IPR until the first interactive
// image is in the render view's beauty viewer (goal: 150 ms on 8 cores). The first run also
// pays for the Embree device and the renderer's tables; the figure is the median of the runs
// after it. Each run aborts the IPR and clears the view first.
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "bench.h"
#include "guiapp.h"

#include "engine/impl/engine.h"
#include "foundation/args.h"
#include "vantu_gui/console.h"
#include "vantu_gui/controls/imageviewer.h"
#include "vantu_gui/panels/renderbuffer.h"
#include "vantu_gui/windows/renderwindow.h"

#include <QApplication>
#include <QTest>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qx::bench {
namespace {

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return in ? one + " " + five + " " + fifteen : std::string("unknown");
}

} // namespace

VANTU_BENCHMARK(ipr_window_first_image)
{
    guiApplication();
    namespace stdfs = std::filesystem;
    const stdfs::path user = stdfs::temp_directory_path() / "vantu-bench-ipr-window";
    stdfs::create_directories(user);
    ::setenv("VANTU_USER_DIR", user.c_str(), 1);

    const std::string input = "-i:" VANTU_EXAMPLES_DIR "/cornellbox.vsa";
    const char *argv[] = {"vantu", input.c_str()};
    const Args args(2, argv);
    {
        gui::RenderWindow window(args);
        window.setWindowState(Qt::WindowNoState);
        window.resize(1280, 800);
        window.show();
        if (!waitFor(
                [&] {
                    return window.console()->toPlainText().contains(QStringLiteral("COMMAND-LINE"));
                },
                30.0) ||
            !window.scene().findNode("beauty")) {
            report("ipr_window_first_image", "the example box did not open");
            return;
        }
        gui::RenderBuffer &view = *window.renderBuffer();
        const auto imageShown = [&view] {
            gui::ImageViewer *const *viewer = view._viewers.tryGet(String("beauty"));
            return viewer && !(*viewer)->image.isNull();
        };

        constexpr int Runs = 8;
        std::vector<double> times;
        QSize size;
        for (int run = 0; run < Runs; ++run) {
            window.engine().abort();
            view.clear();
            QCoreApplication::processEvents();
            const double start = now();
            window.performIprAction();
            if (!waitFor(imageShown, 30.0)) {
                report("ipr_window_first_image", "no image within 30 s");
                return;
            }
            times.push_back(now() - start);
            size = (*view._viewers.tryGet(String("beauty")))->image.size();
        }
        window.engine().abort();
        const double first = times.front();
        std::vector<double> warm(times.begin() + 1, times.end());
        std::sort(warm.begin(), warm.end());
        report("ipr_window_first_image",
               fmt::format("cornellbox IPR {}x{}: first image in the window {:.1f} ms after "
                           "pressing IPR (median of {} warm runs, min {:.1f}, max {:.1f}; goal "
                           "< 150 ms on 8 cores); first run {:.1f} ms; load average {}",
                           size.width(), size.height(), warm[warm.size() / 2] * 1e3, warm.size(),
                           warm.front() * 1e3, warm.back() * 1e3, first * 1e3, loadAverage()));
    }
    std::error_code code;
    stdfs::remove_all(user, code);
}

} // namespace qx::bench

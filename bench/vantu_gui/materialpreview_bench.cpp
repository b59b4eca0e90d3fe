// The material preview's answer to an edit: the time from a colour change of the shown material
// until the preview viewer shows an image in the new colour, through the real preview engine,
// offscreen. The change counts as shown once the sphere's red-to-green ratio in the viewer has
// crossed halfway (geometrically) between the two colours' settled ratios. Also the time from
// switching the preview on to its first image.
// VANTU_BENCH_PREVIEW_EDITS changes the number of edits (default 20).

#include "bench.h"
#include "fakeappctx.h"
#include "guiapp.h"

#include "foundation/string.h"
#include "vantu_gui/controls/imageviewer.h"
#include "vantu_gui/panels/materialeditor.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/scene.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QTest>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace qx::bench {
namespace {

using vantu_sdk::Input;
using vantu_sdk::Scene;

const char *const s_document = R"(global global:
  .states[*] = state;
state state:
  .settings = settings;
settings settings:
lambert paint:
  .reflectance = rgba(0.8 0.8 0.8 1);
)";

// Red over green on the sphere in the middle of the image; not a number for no image or a black
// middle. A green image may read exactly 0: the coarse first images trace one set of wavelengths.
double redOverGreen(const QImage &image)
{
    if (image.isNull())
        return std::numeric_limits<double>::quiet_NaN();
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    double red = 0.0;
    double green = 0.0;
    const int half = rgb.width() / 12;
    for (int y = rgb.height() / 2 - half; y < rgb.height() / 2 + half; ++y)
        for (int x = rgb.width() / 2 - half; x < rgb.width() / 2 + half; ++x) {
            const QColor c = rgb.pixelColor(x, y);
            red += c.red();
            green += c.green();
        }
    if (red + green == 0.0)
        return std::numeric_limits<double>::quiet_NaN();
    return red / std::max(green, 1.0);
}

// Pumps events until done() holds; the seconds it took, or a negative figure after 10 s.
template <class F> double waitFor(F &&done)
{
    const double start = now();
    while (!done()) {
        if (now() - start > 10.0)
            return -1.0;
        QCoreApplication::processEvents();
        QTest::qWait(1);
    }
    return now() - start;
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one;
    file >> one;
    return one.empty() ? std::string("?") : one;
}

VANTU_BENCHMARK(material_preview)
{
    guiApplication();
    const char *editsText = std::getenv("VANTU_BENCH_PREVIEW_EDITS");
    const int edits = editsText ? std::max(1, std::atoi(editsText)) : 20;
    Scene doc;
    doc.loadDefs(String());
    doc.parse(String(s_document));
    gui::test::FakeAppCtx ctx(doc);
    gui::MaterialEditor editor(&ctx, nullptr);
    editor.setScene(doc);
    editor.selectNode(String("paint"), String("nodelist"));
    const std::string loadBefore = loadAverage();

    double start = now();
    editor.startStopRender();
    const double first = waitFor([&] { return !editor.preview()->image.isNull(); });
    const double firstImage = first < 0.0 ? first : now() - start;
    // Past the coarse first blocks before the edits begin.
    QTest::qWait(500);

    const Input reflectance(doc->parseInputPath(String("paint.reflectance")));
    const vantu_sdk::Rgbad colours[2] = {{0.8, 0.05, 0.05, 1}, {0.05, 0.8, 0.05, 1}};
    // The settled red-to-green ratio of each colour; an image shows the change once its ratio
    // has crossed the geometric mean of the two.
    double settled[2] = {0.0, 0.0};
    for (int c = 0; c < 2; ++c) {
        reflectance->setRgba(colours[c]);
        QTest::qWait(1000);
        settled[c] = redOverGreen(editor.preview()->image);
    }
    const double threshold = settled[0] * settled[1] > 0.0 ? std::sqrt(settled[0] * settled[1])
                                                           : 0.5 * (settled[0] + settled[1]);
    std::vector<double> times;
    int failed = 0;
    for (int i = 0; i < edits; ++i) {
        const bool red = i % 2 == 0;
        start = now();
        reflectance->setRgba(colours[red ? 0 : 1]);
        const double seconds = waitFor([&] {
            const double ratio = redOverGreen(editor.preview()->image);
            return red ? ratio > threshold : ratio < threshold;
        });
        if (seconds < 0.0)
            ++failed;
        else
            times.push_back(seconds);
        // Lets the render settle as a user's next edit would find it.
        QTest::qWait(200);
    }
    editor.shutDown();
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) {
        return times.empty() ? -1.0 : times[size_t(q * double(times.size() - 1) + 0.5)] * 1e3;
    };
    report("material_preview",
           fmt::format("first image {:.0f} ms; colour edit to shown: median {:.0f} ms, 90th "
                       "percentile {:.0f} ms, worst {:.0f} ms over {} edits ({} not shown "
                       "within 10 s; red over green settles at {:.2f} and {:.2f}); load "
                       "average {} before, {} after",
                       firstImage * 1e3, at(0.5), at(0.9), at(1.0), times.size(), failed,
                       settled[0], settled[1], loadBefore, loadAverage()));
}

} // namespace
} // namespace qx::bench

// A program of the start-up tests: makes the application object under the environment's
// locale, then writes numbers the ways the program writes and reads them.
#include "foundation/logging.h"
#include "foundation/string.h"
#include "vantu_gui/app.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qx::gui::App app(argc, argv);
    // Proof that the environment's locale was taken: the character classes follow it.
    std::printf("ctype %s\n", std::setlocale(LC_CTYPE, nullptr));
    qx::logInfo("logged %.2f", 0.25);
    std::printf("strtod %g\n", std::strtod("0.75", nullptr));
    float scanned = 0;
    std::sscanf("1.5", "%f", &scanned);
    std::printf("sscanf %g\n", double(scanned));
    double parsed = 0;
    const bool ok = qx::String::parse(qx::String("2.5"), parsed);
    std::printf("parse %d %g\n", ok ? 1 : 0, parsed);
    return 0;
}

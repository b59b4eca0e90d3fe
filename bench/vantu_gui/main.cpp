// The benchmark program of the interface: runs every registered benchmark of bench/vantu_gui/,
// or those whose name contains one of the arguments, and prints one line of figures per
// measurement.

#include "bench.h"
#include "guiapp.h"

int main(int argc, char **argv)
{
    const int result = qx::bench::runBenchmarks(argc, argv);
    qx::bench::endGuiApplication();
    return result;
}

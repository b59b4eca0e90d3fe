// The benchmark program of the libraries below the interface: runs every registered benchmark,
// or those whose name contains one of the arguments, and prints one line of figures per
// measurement; "render <scene> [options]" renders one scene file instead (rendercommand.h), and
// "agree [options]" holds the modes against each other on generated scenes (agree.h).
// It links no Qt, so that a render's figures, its peak memory above all, are the renderer's.

#include "agree.h"
#include "bench.h"
#include "rendercommand.h"

#include <cstring>

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "render") == 0)
        return qx::bench::renderCommand(argc - 2, argv + 2);
    if (argc >= 2 && std::strcmp(argv[1], "agree") == 0)
        return qx::bench::agreeCommand(argc - 2, argv + 2);
    return qx::bench::runBenchmarks(argc, argv);
}

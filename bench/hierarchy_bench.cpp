// The scene hierarchy panel on a 50,000-node scene: building and expanding the tree, loading
// every "show more" list, expanding every row, and scrolling through it page by page, each
// frame painted. The measuring lives beside the panel (Qt stays in the GUI folders).

#include "bench.h"

#include "vantu_gui/tools/hierarchybench.h"

#include <string>

VANTU_BENCHMARK(hierarchy_50k)
{
    for (const std::string &line : qx::gui::bench::measureHierarchy())
        qx::bench::report("hierarchy_50k", line);
}

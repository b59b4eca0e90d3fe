// Model import of a million triangles: a grid written as a binary STL file (every triangle
// with its own three vertices and a face normal) and as OBJ files of shared vertices with and
// without normals, each imported into a fresh scene through Assimp and the import's three
// passes. Goal: under 3 s. Without normals in the file, Assimp's smooth-normal step does most
// of the work.

#include "bench.h"
#include "guiapp.h"

#include "foundation/string.h"
#include "support/scratchdir.h"
#include "vantu_gui/import.h"
#include "vantu_gui/importprocess.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace qx::bench {
namespace {

// A grid of cells x cells squares, two triangles each, in the z = 0 plane.
void writeStl(const std::string &path, int cells)
{
    std::ofstream out(path, std::ios::binary);
    const std::string header(80, ' ');
    out.write(header.data(), 80);
    const uint32_t count = uint32_t(2 * cells * cells);
    out.write(reinterpret_cast<const char *>(&count), 4);
    for (int y = 0; y < cells; ++y)
        for (int x = 0; x < cells; ++x) {
            const float x0 = float(x), x1 = float(x + 1), y0 = float(y), y1 = float(y + 1);
            const float triangles[2][12] = {{0, 0, 1, x0, y0, 0, x1, y0, 0, x1, y1, 0},
                                            {0, 0, 1, x0, y0, 0, x1, y1, 0, x0, y1, 0}};
            for (const auto &t : triangles) {
                out.write(reinterpret_cast<const char *>(t), sizeof t);
                out.write("\0\0", 2);
            }
        }
}

void writeObj(const std::string &path, int cells, bool normals)
{
    std::ofstream out(path, std::ios::binary);
    std::string text;
    for (int y = 0; y <= cells; ++y)
        for (int x = 0; x <= cells; ++x)
            text += fmt::format("v {} {} 0\n", x, y);
    if (normals)
        text += "vn 0 0 1\n";
    const char *normal = normals ? "//1" : "";
    const auto index = [cells](int x, int y) { return y * (cells + 1) + x + 1; };
    for (int y = 0; y < cells; ++y)
        for (int x = 0; x < cells; ++x) {
            text += fmt::format("f {}{} {}{} {}{}\n", index(x, y), normal, index(x + 1, y), normal,
                                index(x + 1, y + 1), normal);
            text += fmt::format("f {}{} {}{} {}{}\n", index(x, y), normal, index(x + 1, y + 1),
                                normal, index(x, y + 1), normal);
        }
    out << text;
}

} // namespace

VANTU_BENCHMARK(import_1m)
{
    guiApplication();
    gui::setImportHelperPath(VANTU_IMPORT_HELPER);
    const int cells = 708; // 2 * 708 * 708 = 1,002,528 triangles
    qx::test::ScratchDir dir;
    const std::string stl = dir.path("grid.stl"), obj = dir.path("grid.obj"),
                      plainObj = dir.path("grid_no_normals.obj");
    writeStl(stl, cells);
    writeObj(obj, cells, true);
    writeObj(plainObj, cells, false);

    for (const std::string &path : {stl, obj, plainObj}) {
        vantu_sdk::Scene scene;
        scene.loadDefs(String());
        vantu_sdk::Node root;
        const double t0 = now();
        const bool ok = gui::import(String(path.c_str()), scene, root, nullptr);
        const double seconds = now() - t0;
        report("import_1m", fmt::format("{}: {} triangles in {:.2f} s ({}; goal 3 s), {} nodes",
                                        path.substr(path.rfind('/') + 1), 2 * cells * cells,
                                        seconds, ok ? "read" : "FAILED", scene->nodeCount()));
    }
}

} // namespace qx::bench

// Writes the seed inputs of the fuzz harnesses: the example scenes and the test fixtures as
// text, binary and zipped scene files, and render-state files of the forms the tests use.
//
//     makeseeds <corpus folder> <scene file>...
//
// makes <corpus folder>/vsa, vsx, vsz and vsi.

#include "fuzzsupport.h"

#include "foundation/fs.h"
#include "foundation/path.h"
#include "renderer/image/vsi.h"
#include "vsitestsupport.h"
#include "vsxtestsupport.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

void put(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace qx;
    if (argc < 2) {
        std::fprintf(stderr, "usage: makeseeds <corpus folder> <scene file>...\n");
        return 1;
    }
    const std::string out = argv[1];
    for (const char *kind : {"vsa", "vsx", "vsz", "vsi"})
        fs::mkDir(String((out + "/" + kind).c_str()));

    int failures = 0;
    for (int i = 2; i < argc; ++i) {
        vantu_sdk::Scene scene = fuzz::sceneWithDefs();
        if (!scene->read(String(argv[i]))) {
            std::fprintf(stderr, "makeseeds: cannot read '%s'.\n", argv[i]);
            ++failures;
            continue;
        }
        const std::string stem = fs::Path::file(String(argv[i]), false, false).buf();
        for (const char *kind : {"vsa", "vsx", "vsz"}) {
            const std::string path = out + "/" + kind + "/" + stem + "." + kind;
            if (!scene->write(String(path.c_str()))) {
                std::fprintf(stderr, "makeseeds: cannot write '%s'.\n", path.c_str());
                ++failures;
            }
        }
    }

    // The binary fixtures of the reader's tests: every command, and the value kinds.
    using vantu_sdk::test::VsxBytes;
    put(out + "/vsx/commands.vsx", VsxBytes()
                                       .header()
                                       .create("xform", "a")
                                       .create("box", "b")
                                       .assign(14, "b.notes")
                                       .str("text")
                                       .assign(4, "a.scale")
                                       .f64(0.5)
                                       .assign(15, "a.children[*]")
                                       .str("b")
                                       .connect("a.material", "b.outColor")
                                       .remove("b")
                                       .u32(255)
                                       .data());
    put(out + "/vsx/header.vsx", VsxBytes().header().data());

    // Render states: headers of each version the reader knows, and one whole small state.
    using vantu_sdk::test::HeaderBytes;
    for (uint64_t version : {4, 5, 6, 7}) {
        HeaderBytes header;
        header.version = version;
        header.xRes = header.yRes = 4;
        put(out + "/vsi/header" + std::to_string(version) + ".vsi", header.bytes());
    }
    vantu::Vsi vsi;
    if (!vsi.createProduction({4, 4}, 0.25f, nullptr) ||
        !vsi.save(vantu_sdk::Node(), String((out + "/vsi/state.vsi").c_str()), nullptr)) {
        std::fprintf(stderr, "makeseeds: cannot write a render state.\n");
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}

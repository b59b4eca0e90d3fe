// Writes the seed corpus of import_fuzz: the model streams that the model reader makes of the
// import tests' model files and of Assimp's test models where they are installed.
// Usage: import_fuzz_seeds <corpus folder>

#include "modelfiles.h"

#include "vantu_gui/modelreader.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Returns 2 on wrong usage, 1 when no seed was produced and 0 otherwise, so one unreadable model
// does not fail the run.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path corpus(argv[1]);
    std::filesystem::create_directories(corpus);
    const qx::gui::test::ModelDir fixtures;
    std::vector<std::string> paths = {fixtures.path("box.obj"), fixtures.path("inst.dae")};
    const std::filesystem::path testModels(qx::gui::test::AssimpTestModelDir);
    // These models are optional: a missing folder or file is passed over silently, and the two
    // fixtures still give seeds.
    if (std::filesystem::is_directory(testModels))
        for (const char *model : {"OBJ/box.obj", "OBJ/spider.obj", "STL/triangle.stl",
                                  "Collada/duck.dae", "3DS/fels.3ds", "FBX/box.fbx"})
            if (std::filesystem::exists(testModels / model))
                paths.push_back((testModels / model).string());

    int written = 0;
    for (const std::string &path : paths) {
        // Declared inside the loop so that each model starts with an empty stream; the callback
        // appends the pieces as they arrive.
        std::string stream, error;
        const bool read = qx::gui::readModelFile(
            path, 0x239048,
            [&stream](const char *data, size_t size) {
                stream.append(data, size);
                return true;
            },
            error);
        if (!read) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
            continue;
        }
        // The extension stays part of the name, so box.obj becomes box_obj.vmdl and box.fbx
        // becomes box_fbx.vmdl instead of both claiming box.vmdl.
        std::string name = std::filesystem::path(path).filename().string();
        std::replace(name.begin(), name.end(), '.', '_');
        std::ofstream(corpus / (name + ".vmdl"), std::ios::binary) << stream;
        ++written;
    }
    std::printf("%d seeds in %s\n", written, corpus.string().c_str());
    return written > 0 ? 0 : 1;
}

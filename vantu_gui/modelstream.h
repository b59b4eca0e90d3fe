#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct aiNode;
struct aiScene;

namespace qx::gui {

// What the model reader hands the window: the parts of a read model that the import uses (node
// tree, meshes with positions, normals, first UV channel and faces, materials with all their
// properties), written by the reader and read back by the window with every count checked
// against the bytes that follow, so that no result of the reader can make the window read or
// allocate beyond its data.

// The most levels of nodes (the root's being the first) that the import takes: its passes over
// the tree recurse, and deeper trees would exhaust their stack.
constexpr uint32_t ModelMaxNodeLevels = 4096;

// How many levels of nodes the tree under root has (1 for a root without children, 0 without
// a root).
uint64_t modelNodeLevels(const aiNode *root);

// Writes the model through write, in pieces; false when write fails. The model's tree must
// have at most ModelMaxNodeLevels levels.
bool writeModelStream(const aiScene &model,
                      const std::function<bool(const char *data, size_t size)> &write);

// Frees a scene that readModelStream made: its arrays of positions, normals, UVs and face indices
// are the stream's own bytes, which stay as long as the scene through data.
struct AiSceneDelete {
    std::shared_ptr<const void> data;
    void operator()(aiScene *scene) const;
};
using AiScenePtr = std::unique_ptr<aiScene, AiSceneDelete>;

// The model written by writeModelStream, read in place: its large arrays stay in data, which
// owner keeps (data must be aligned for floats). Null with the reason in error when the bytes
// are not one whole model.
AiScenePtr readModelStream(const char *data, size_t size, std::shared_ptr<const void> owner,
                           std::string &error);
// The same over a copy of the bytes.
AiScenePtr readModelStream(const char *data, size_t size, std::string &error);

} // namespace qx::gui

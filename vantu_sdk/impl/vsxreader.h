#pragma once

#include "foundation/file.h"
#include "foundation/hashmap.h"
#include "foundation/string.h"
#include "foundation/vector.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/pathparser.h"

#include <cstdint>

namespace qx::vantu_sdk::interfaces {
class IInput;
class IScene;
} // namespace qx::vantu_sdk::interfaces

namespace qx::vantu_sdk::impl {

struct AttrData;

// Node references read from a binary scene, applied after the last command: the input that
// received a Node value and the name of the node it refers to. The handle keeps the input
// alive whatever later commands do to its node.
struct VsxReference {
    vantu_sdk::Input input;
    String name;
};
using VsxReferenceTable = ds::HashMap<interfaces::IInput *, VsxReference>;

// Replays the commands of a binary scene file into scene, from the file's position (just
// after the header) to its end. Nodes are created and inputs found or created along their
// paths as the commands come; node references and connections, which may name nodes created
// later, are applied after the last command. Every problem is logged. False at the first
// command that cannot be read or applied: what earlier commands did stays in the scene, and
// references and connections are then not applied. scene must not be null.
bool parseVsxSection(interfaces::IScene *scene, File file);

// Reads and applies one assign command (after its command code). A value that cannot be
// placed is logged and dropped without failing the command.
bool parseAssign(File file, interfaces::IScene *scene, VsxReferenceTable &references);

// Walks tokens from step index on below parent, creating what is missing, and sets value on
// the last step. The input of the last step, or an empty handle.
vantu_sdk::Input createInput(File file, vantu_sdk::Input parent, const AttrData &value,
                             const ds::Vector<PathParser::Token> &tokens, uint64_t index);

// Sets value on input when the input's type can take the value's type; logs why not.
bool setData(File file, vantu_sdk::Input input, const AttrData &value);

} // namespace qx::vantu_sdk::impl

#pragma once

#include "foundation/bufref.h"
#include "foundation/string.h"
#include "vantu_sdk/attrtype.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"
#include "vantu_sdk/valuetypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace qx::vantu_sdk::impl {

// The stored value of one input (its connection not followed), held apart from any scene: a
// plain value, a text or a copy of a buffer's items. Node, Array and Object inputs hold their
// links and children elsewhere, so their value is empty.
class CapturedValue {
public:
    CapturedValue() = default;
    static CapturedValue of(const Input &input);
    // Stores the value into destination through the setter of its type; false when the value
    // is empty or refused.
    bool assignTo(const Input &destination) const;

private:
    struct Buffer {
        std::vector<uint8_t> bytes;
        DataType type = DataType::Null;
        uint64_t count = 0;
        uint64_t stride = 0;
    };
#define QX_CAPTURED_ALTERNATIVE(name, T) , T
    std::variant<std::monostate QX_INPUT_VALUE_SETTERS(QX_CAPTURED_ALTERNATIVE), String,
                 std::shared_ptr<const Buffer>>
        m_value;
#undef QX_CAPTURED_ALTERNATIVE
};

// One input as it was when captured: its value, the name of the node it links, its elements
// or members in order, and the output it is connected to (by node name and output path).
struct InputImage {
    String name;
    AttrType type = AttrType::Null;
    CapturedValue value;
    String linked;
    std::vector<InputImage> children;
    String outputNode;
    String outputPath;
};

// A node as it was when captured, enough to make it again in another scene.
struct NodeImage {
    String type;
    String name;
    std::vector<InputImage> inputs;
};

struct NameHash {
    size_t operator()(const String &name) const { return size_t(name.hash()); }
};
using NameSet = std::unordered_set<String, NameHash>;

// The nodes an edit may have to make in the core scene, captured on the editing thread, and
// what makes them there on the update thread. A node is captured only when the core scene may
// lack it (known says which names it will hold by then), and so are the nodes it reads from
// through links and connections, so that making it there copies the network it needs.
class NodeImages {
public:
    // Whether the core scene holds a node of that name when the images are applied.
    using Known = std::function<bool(const String &name)>;

    // Captures node and, through its links and connections, every node it reads from that
    // known does not name; nothing for an empty node or a known one.
    void capture(const Node &node, const Known &known);
    // The image of input with its elements, members, link and connection; the nodes it
    // reads from are captured as capture does.
    InputImage captureInput(const Input &input, const Known &known);
    // The name of the node input links (empty for none), capturing that node as capture does.
    String captureLink(const Input &input, const Known &known);
    // The names of the captured nodes, in the order of capture.
    std::vector<String> names() const;
    bool empty() const { return m_nodes.empty(); }

    // The core node of that name; when the core scene lacks it and it was captured, it is
    // made there with its inputs and the network they read from. Empty when neither.
    Node find(Scene &core, const String &name) const;
    // Gives destination (of the core scene) the image's value, structure and connection;
    // nothing when the types differ.
    void apply(const InputImage &image, Input destination) const;

private:
    Node make(Scene &core, const NodeImage &image) const;

    std::vector<NodeImage> m_nodes;
    std::unordered_map<String, size_t, NameHash> m_index;
};

// The mesh preparation of a render writes face lists derived from the others, and the
// tangents, into the core mesh itself. Before one list or the UVs (named changed) are copied
// into coreMesh, that derived data is dropped so that the next preparation derives it again
// from the copied buffers. Nothing for other inputs and other node types.
void dropDerivedMeshData(const Node &coreMesh, const String &changed);

} // namespace qx::vantu_sdk::impl

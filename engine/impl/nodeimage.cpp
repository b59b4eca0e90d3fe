/*
 * Copies input values and whole node networks out of one scene into images that hold no live
 * nodes, and builds them again in another. NodeImages::capture follows links, children and
 * connections from a node, stops at names already indexed or known, and stores plain values as
 * CapturedValue. In the other direction, find prefers a node the core scene already has; otherwise
 * make creates it and apply fills its inputs, calling find for each link. Images refer to each
 * other by name only, which lets networks with cycles be stored and rebuilt.
 */
#include "engine/impl/nodeimage.h"

#include "engine/devlog.h"
#include "foundation/logging.h"
#include "renderer/cameras/nodevalues.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/output.h"

#include <cstring>

namespace qx::vantu_sdk::impl {

namespace {

void setEmptyBuffer(interfaces::IInput *input, DataType type, uint64_t stride)
{
    BufRef empty;
    empty.type = type;
    empty.stride = stride;
    input->setBuffer(empty);
}

// The test by name and type comes first, so a mesh without such a buffer input is passed over.
void setEmptyBuffer(interfaces::INode *mesh, const char *name, DataType type, uint64_t stride)
{
    if (mesh->hasInput(String(name), AttrType::Buffer))
        setEmptyBuffer(mesh->input(String(name)), type, stride);
}

} // namespace

// Empties the buffers that no longer fit once one part of the mesh changes. For "quads", triangles
// and polygons are emptied and quads is left for the caller to assign; for "uvs", the three face
// lists stay. In each of these cases the tangents of all steps are emptied. Other input names and
// other node types change nothing.
void dropDerivedMeshData(const Node &coreMesh, const String &changed)
{
    const bool triangles = changed == String("triangles");
    const bool quads = changed == String("quads");
    const bool polygons = changed == String("polygons");
    if (!coreMesh || !coreMesh.isTypeOf(String("mesh")) ||
        !(triangles || quads || polygons || changed == String("uvs")))
        return;
    interfaces::INode *mesh = coreMesh.get();
    if (!triangles && (quads || polygons))
        setEmptyBuffer(mesh, "triangles", DataType::Vec3u, 12);
    if (!quads && (triangles || polygons))
        setEmptyBuffer(mesh, "quads", DataType::Vec4u, 16);
    if (!polygons && (triangles || quads))
        setEmptyBuffer(mesh, "polygons", DataType::Vec4u, 16);
    if (!mesh->hasInput(String("steps"), AttrType::Array))
        return;
    interfaces::IInput *steps = mesh->input(String("steps"));
    for (uint64_t i = 0; i < steps->inputCount(); ++i) {
        interfaces::IInput *step = steps->input(i);
        if (step && step->hasInput(String("tangents"), AttrType::Buffer))
            setEmptyBuffer(step->input(String("tangents")), DataType::Vec3f, 12);
    }
}

// The result stays empty when the input is empty, its type has no case here or the read fails;
// assignTo then writes nothing and returns false. Otherwise it holds its own copy, independent of
// later edits of the source.
CapturedValue CapturedValue::of(const Input &input)
{
    CapturedValue captured;
    if (!input)
        return captured;
    switch (input.type()) {
#define QX_CAPTURE_PLAIN(name, T)                                                                  \
    case AttrType::name: {                                                                         \
        T value{};                                                                                 \
        if (input->get(value, false, nullptr))                                                     \
            captured.m_value.emplace<T>(value);                                                    \
        break;                                                                                     \
    }
        QX_INPUT_VALUE_SETTERS(QX_CAPTURE_PLAIN)
#undef QX_CAPTURE_PLAIN
    case AttrType::String: {
        String text;
        if (input->get(text, false, nullptr))
            captured.m_value.emplace<String>(text);
        break;
    }
    case AttrType::Buffer: {
        BufRef view;
        if (!input->get(view, false, nullptr))
            break;
        auto buffer = std::make_shared<Buffer>();
        const uint64_t size = typeSize(view.type);
        buffer->type = view.type;
        // A view without data, or of a type of size zero, is stored as a buffer of no items. That
        // is still a value: assigning it empties the destination, unlike a failed read.
        buffer->count = view.ptr && size ? view.count : 0;
        buffer->stride = size;
        // Packed items: the view may be strided, the copy need not be.
        buffer->bytes.resize(buffer->count * size);
        // The single copy needs items without gaps. With three 12-byte items spaced 16 bytes
        // apart, the loop packs them at offsets 0, 12 and 24 into 36 bytes. The count test keeps
        // item(0) from being taken of an empty view.
        if (view.step() == size && buffer->count)
            std::memcpy(buffer->bytes.data(), view.item(0), buffer->bytes.size());
        else
            for (uint64_t i = 0; i < buffer->count; ++i)
                std::memcpy(buffer->bytes.data() + i * size, view.item(i), size);
        // Held through a shared pointer to const, so copies of the captured value share the bytes
        // instead of duplicating them.
        captured.m_value.emplace<std::shared_ptr<const Buffer>>(std::move(buffer));
        break;
    }
    default: break;
    }
    return captured;
}

bool CapturedValue::assignTo(const Input &destination) const
{
    if (!destination)
        return false;
    if (const auto *buffer = std::get_if<std::shared_ptr<const Buffer>>(&m_value)) {
        BufRef view;
        // The view points into bytes this value owns. The cast only fits the view's pointer type.
        view.ptr = (*buffer)->count ? const_cast<uint8_t *>((*buffer)->bytes.data()) : nullptr;
        view.type = (*buffer)->type;
        view.count = (*buffer)->count;
        view.stride = (*buffer)->stride;
        return destination->setBuffer(view);
    }
    return std::visit(
        [&destination](const auto &value) {
            using T = std::decay_t<decltype(value)>;
            // The buffer case was handled above, but visit compiles the lambda for each
            // alternative, so both types without a matching set call need this branch.
            if constexpr (std::is_same_v<T, std::monostate> ||
                          std::is_same_v<T, std::shared_ptr<const Buffer>>)
                return false;
            else
                return destination->set(value);
        },
        m_value);
}

// The name is the key, so a second node of the same name is taken as already captured. A known
// node is not entered, and nothing behind it is captured through it.
void NodeImages::capture(const Node &node, const Known &known)
{
    if (!node)
        return;
    const String name = node->name();
    if (m_index.count(name) || (known && known(name)))
        return;
    // Indexed before its inputs are read, so that a network that reads back into the node
    // ends there.
    const size_t at = m_nodes.size();
    m_index.emplace(name, at);
    m_nodes.push_back(NodeImage{node->type(), name, {}});
    // Reading the inputs can append more nodes to m_nodes and move its storage. The inputs are
    // therefore gathered in a local and stored by index afterwards; a reference to the new entry
    // could dangle.
    std::vector<InputImage> inputs;
    inputs.reserve(node->inputCount());
    for (uint64_t i = 0; i < node->inputCount(); ++i) {
        const Input source(node->input(i));
        if (source)
            inputs.push_back(captureInput(source, known));
    }
    m_nodes[at].inputs = std::move(inputs);
}

// Returns the name even when the node is known and was not captured, since find will meet it in
// the core scene. An empty name means no link, and apply then clears the destination's link.
String NodeImages::captureLink(const Input &input, const Known &known)
{
    const Node linked = qx::vantu::nodevalues::readNode(input);
    if (!linked)
        return String("");
    capture(linked, known);
    return linked->name();
}

InputImage NodeImages::captureInput(const Input &input, const Known &known)
{
    InputImage image;
    image.name = input.name();
    image.type = input.type();
    switch (image.type) {
    case AttrType::Node: image.linked = captureLink(input, known); break;
    case AttrType::Array:
    case AttrType::Object:
        image.children.reserve(input->inputCount());
        for (uint64_t i = 0; i < input->inputCount(); ++i) {
            const Input child(input->input(i));
            // An empty element keeps its place, so that the later ones keep their index.
            if (child || image.type == AttrType::Array)
                image.children.push_back(child ? captureInput(child, known) : InputImage());
        }
        break;
    default: image.value = CapturedValue::of(input); break;
    }
    // The connection is stored beside the value, not instead of it, and the node it comes from is
    // captured like a linked one.
    if (input.connected()) {
        const Output output = input.output();
        const Node source = output ? output.node() : Node();
        if (source) {
            capture(source, known);
            image.outputNode = source->name();
            image.outputPath = output.path();
        }
    }
    return image;
}

// Action::capture adds these names to the held ones, so that later actions do not carry the same
// nodes again.
std::vector<String> NodeImages::names() const
{
    std::vector<String> names;
    names.reserve(m_nodes.size());
    for (const NodeImage &node : m_nodes)
        names.push_back(node.name);
    return names;
}

// A node already in the core scene is returned as it is, without its image being applied. Repeated
// calls thus make a node once and do not overwrite edits made to it since.
Node NodeImages::find(Scene &core, const String &name) const
{
    if (!core || name.length() == 0)
        return Node();
    if (interfaces::INode *found = core->findNode(name))
        return Node(found);
    const auto at = m_index.find(name);
    return at == m_index.end() ? Node() : make(core, m_nodes[at->second]);
}

Node NodeImages::make(Scene &core, const NodeImage &image) const
{
    // Created before its inputs are applied: if a links to b and b back to a, applying b finds the
    // unfinished a by name instead of making it again.
    Node copy = core.createNode(image.type, image.name, String());
    if (!copy)
        return Node();
    // Under another name the copy cannot be found by image.name, so a network leading back to it
    // could make it over and over. It is returned without its inputs.
    if (copy->name() != image.name) {
        if (qx::vantu::util::devMode())
            logWarning("Failed to find required '%s' node '%s' in core scene.", image.type.buf(),
                       image.name.buf());
        return copy;
    }
    // Inputs pair by name, made where the copy lacks them: the source may have gained or lost
    // inputs since its creation, which moves the others.
    for (const InputImage &input : image.inputs)
        apply(input, Input(copy->createInput(input.name, input.type)));
    return copy;
}

// Writes into the scene the destination belongs to, and makes linked nodes there. A type mismatch
// skips the input with all its children and its connection.
void NodeImages::apply(const InputImage &image, Input destination) const
{
    if (!destination || image.type != destination.type())
        return;
    const Node destinationNode = destination.node();
    Scene core(destinationNode ? destinationNode->scene() : nullptr);
    switch (image.type) {
    case AttrType::Node: {
        const Node found = find(core, image.linked);
        destination->setNode(found.get());
        break;
    }
    case AttrType::Buffer:
        dropDerivedMeshData(destinationNode, image.name);
        image.value.assignTo(destination);
        break;
    case AttrType::Array:
        // The destination never loses elements.
        for (uint64_t i = 0; i < image.children.size(); ++i) {
            // With two elements here and four in the image, two are appended; with five here and
            // three in the image, the last two keep their values. If an append fails, the return
            // also skips the connection below.
            while (destination->inputCount() <= i)
                if (!destination->appendElement())
                    return;
            apply(image.children[i], Input(destination->input(i)));
        }
        break;
    case AttrType::Object:
        // Members pair by name: the two objects need not hold them in the same order.
        for (const InputImage &member : image.children)
            apply(member, Input(destination->createInput(member.name, member.type)));
        break;
    default: image.value.assignTo(destination); break;
    }
    // Connected after the value is set. Without a stored or found output, a connection the
    // destination already has is left in place.
    if (image.outputNode.length() > 0) {
        const Node source = find(core, image.outputNode);
        if (interfaces::IOutput *output = source ? source->findOutput(image.outputPath) : nullptr)
            destination->connect(output);
    }
}

} // namespace qx::vantu_sdk::impl

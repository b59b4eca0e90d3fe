#include "engine/impl/engine.h"

#include "engine/devlog.h"
#include "foundation/bufref.h"
#include "foundation/logging.h"
#include "renderer/cameras/nodevalues.h"
#include "renderer/scene/scene.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <mutex>

namespace qx::vantu_sdk::impl {

namespace {

using qx::vantu::UpdateFlags;

Scene sceneOf(const Node &node)
{
    return Scene(node ? node->scene() : nullptr);
}

bool parentIsContainer(const Input &input)
{
    const interfaces::IInput *parent = input ? input->parent() : nullptr;
    return parent && (parent->type() == AttrType::Array || parent->type() == AttrType::Object);
}

void setEmptyBuffer(interfaces::INode *mesh, const char *name, DataType type, uint64_t stride)
{
    if (!mesh->hasInput(String(name), AttrType::Buffer))
        return;
    BufRef empty;
    empty.type = type;
    empty.stride = stride;
    mesh->input(String(name))->setBuffer(empty);
}

// The mesh preparation of a render writes face lists derived from the others, and the
// tangents, into the core mesh itself. When one list or the UVs change, that derived data is
// dropped first so that the next preparation derives it again from the copied buffers.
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
        if (!step || !step->hasInput(String("tangents"), AttrType::Buffer))
            continue;
        BufRef empty;
        empty.type = DataType::Vec3f;
        empty.stride = 12;
        step->input(String("tangents"))->setBuffer(empty);
    }
}

} // namespace

Node Engine::findNode(Scene &core, const Node &node, bool create)
{
    if (!node || !core)
        return Node();
    if (interfaces::INode *found = core->findNode(node->name()))
        return Node(found);
    if (!create)
        return Node();
    const String name = node->name();
    Node copy = core.createNode(node->type(), name, String());
    if (!copy)
        return Node();
    if (copy->name() != name) {
        if (qx::vantu::util::devMode())
            logWarning("Failed to find required '%s' node '%s' in core scene.", node->type().buf(),
                       name.buf());
        return copy;
    }
    // Inputs pair by name, made where the copy lacks them: the source may have gained or lost
    // inputs since its creation, which moves the others.
    for (uint64_t i = 0; i < node->inputCount(); ++i) {
        const Input source(node->input(i));
        if (source)
            copyInput(source, Input(copy->createInput(source.name(), source.type())));
    }
    return copy;
}

Input Engine::findInput(Scene &core, const Input &input, bool create)
{
    if (!input)
        return Input();
    const Node node = findNode(core, input.node(), create);
    if (!node)
        return Input();
    return Input(node->parseInputPath(input.path()));
}

Output Engine::findOutput(Scene &core, const Output &output)
{
    if (!output)
        return Output();
    const Node node = findNode(core, output.node(), true);
    if (!node)
        return Output();
    return Output(node->findOutput(output.path()));
}

void Engine::copyInput(const Input &source, Input destination)
{
    if (source.type() != destination.type() || !source)
        return;
    const Node destinationNode = destination.node();
    Scene core = sceneOf(destinationNode);
    switch (source.type()) {
    case AttrType::Node: {
        const Node linked = qx::vantu::nodevalues::readNode(source);
        const Node found = linked ? findNode(core, linked, true) : Node();
        destination->setNode(found.get());
        break;
    }
    case AttrType::Buffer:
        dropDerivedMeshData(destinationNode, source.name());
        destination->set(source.get());
        break;
    case AttrType::Array:
        // The destination never loses elements.
        for (uint64_t i = 0; i < source->inputCount(); ++i) {
            while (destination->inputCount() <= i)
                if (!destination->appendElement())
                    return;
            copyInput(Input(source->input(i)), Input(destination->input(i)));
        }
        break;
    case AttrType::Object:
        // Members pair by name: the two objects need not hold them in the same order.
        for (uint64_t i = 0; i < source->inputCount(); ++i) {
            const Input member(source->input(i));
            if (member)
                copyInput(member, Input(destination->createInput(member.name(), member.type())));
        }
        break;
    default: destination->set(source.get()); break;
    }
    if (source.connected()) {
        const Output output = findOutput(core, source.output());
        if (output) {
            const Input input = findInput(core, source, true);
            if (input)
                input->connect(output.get());
        }
    }
}

void Engine::Action::applyTo(Scene &core, Path &cameraPath, UpdateFlags &flags) const
{
    switch (kind) {
    case NodeAdded: {
        Node coreNode = findNode(core, node, false);
        if (!coreNode && node) {
            // Undoing a removal brings back the core scene's own removed node.
            coreNode = core.restoreNode(node->name());
            if (!coreNode)
                coreNode = findNode(core, node, true);
        }
        if (coreNode)
            checkFlags(core, cameraPath, coreNode, Input(), flags);
        break;
    }
    case NodeRemoved: {
        const Node coreNode = findNode(core, node, false);
        if (coreNode && core->removeNode(coreNode.get()))
            checkFlags(core, cameraPath, coreNode, Input(), flags);
        break;
    }
    case InputAdded: {
        if (!input || parentIsContainer(input))
            break;
        const Node coreNode = findNode(core, input.node(), false);
        if (!coreNode)
            break;
        Input coreInput = findInput(core, input, false);
        if (!coreInput)
            coreInput = Input(coreNode->createInput(input.name(), input.type()));
        if (coreInput)
            coreInput->set(input.get());
        break;
    }
    case InputRemoved: {
        if (!input || !parentIsContainer(input))
            break;
        const Input parent(input->parent());
        const Input coreParent = findInput(core, parent, false);
        if (coreParent)
            coreParent->removeInput(input.name());
        break;
    }
    case InputChanged: {
        if (!input)
            break;
        const Input parent(input->parent());
        if (parent && parent.type() == AttrType::Array) {
            const Input coreParent = findInput(core, parent, true);
            if (coreParent)
                while (coreParent->inputCount() < parent->inputCount())
                    if (!coreParent->appendElement())
                        break;
        }
        Input coreInput = findInput(core, input, true);
        if (!coreInput || coreInput.type() != input.type())
            break;
        checkFlags(core, cameraPath, coreInput.node(), coreInput, flags);
        if (input.type() == AttrType::Node) {
            const Node linked = qx::vantu::nodevalues::readNode(input);
            const Node coreLinked = linked ? findNode(core, linked, true) : Node();
            coreInput->setNode(coreLinked.get());
            if (coreLinked)
                checkFlags(core, cameraPath, coreLinked, coreInput, flags);
        } else {
            dropDerivedMeshData(coreInput.node(), input.name());
            coreInput->set(input.get());
        }
        break;
    }
    case InputConnected: {
        Input coreInput = findInput(core, input, true);
        if (!coreInput)
            break;
        const Output output = input.connected() ? findOutput(core, input.output()) : Output();
        if (output)
            coreInput->connect(output.get());
        else
            coreInput->disconnect();
        checkFlags(core, cameraPath, coreInput.node(), coreInput, flags);
        break;
    }
    default: break;
    }
}

} // namespace qx::vantu_sdk::impl
